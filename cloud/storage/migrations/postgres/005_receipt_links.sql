-- The public receipt links customers receive (/b/<token>): which sale each token shows.
CREATE TABLE receipt_links (
  token TEXT PRIMARY KEY,
  tenant_id TEXT NOT NULL,
  sale_id TEXT NOT NULL
);
INSERT INTO receipt_links (token, tenant_id, sale_id)
  SELECT data::jsonb ->> 'receiptToken', tenant_id, id FROM sync_records
  WHERE entity = 'sales' AND deleted_at IS NULL AND data IS NOT NULL
    AND length(data::jsonb ->> 'receiptToken') = 22
  ON CONFLICT DO NOTHING;
