-- The public receipt links customers receive (/b/<token>): which sale each token shows.
CREATE TABLE receipt_links (
  token TEXT PRIMARY KEY,
  tenant_id TEXT NOT NULL,
  sale_id TEXT NOT NULL
);
INSERT OR IGNORE INTO receipt_links (token, tenant_id, sale_id)
  SELECT json_extract(data, '$.receiptToken'), tenant_id, id FROM sync_records
  WHERE entity = 'sales' AND deleted_at IS NULL AND json_valid(data)
    AND length(json_extract(data, '$.receiptToken')) = 22;
