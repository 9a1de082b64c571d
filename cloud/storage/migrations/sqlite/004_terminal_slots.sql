-- Each till's place among the tills of its store: its own BOLETA and FACTURA series come from
-- it. A slot is given once in a store and never again, even after its till is revoked.
CREATE TABLE terminal_slots (
  tenant_id TEXT NOT NULL,
  slot INTEGER NOT NULL,
  device_id TEXT NOT NULL,
  assigned_at INTEGER NOT NULL,
  PRIMARY KEY (tenant_id, slot),
  UNIQUE (tenant_id, device_id)
);
-- Terminal codes handed out before slots existed were never taken by a till.
DELETE FROM device_series;
