-- Times are microseconds since 1970 UTC in 64-bit integers; record data is JSON text kept
-- exactly as the device sent it.
CREATE TABLE users (
  id TEXT PRIMARY KEY,
  email TEXT NOT NULL UNIQUE,
  password_hash TEXT NOT NULL,
  password_salt TEXT NOT NULL,
  created_at BIGINT NOT NULL,
  updated_at BIGINT NOT NULL
);
CREATE TABLE auth_sessions (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL,
  refresh_token_hash TEXT NOT NULL UNIQUE,
  created_at BIGINT NOT NULL,
  refreshed_at BIGINT NOT NULL,
  revoked_at BIGINT
);
CREATE INDEX auth_sessions_user ON auth_sessions (user_id);
CREATE TABLE tenants (
  id TEXT PRIMARY KEY,
  root_id TEXT NOT NULL,
  parent_tenant_id TEXT,
  business_name TEXT NOT NULL DEFAULT '',
  trade_name TEXT NOT NULL DEFAULT '',
  tax_id TEXT,
  address TEXT NOT NULL DEFAULT '',
  city TEXT NOT NULL DEFAULT '',
  phone TEXT NOT NULL DEFAULT '',
  ticket_slogan TEXT NOT NULL DEFAULT '',
  ticket_footer TEXT NOT NULL DEFAULT '',
  paper_width TEXT NOT NULL DEFAULT '80mm',
  business_type TEXT NOT NULL DEFAULT '',
  is_branch BIGINT NOT NULL DEFAULT 0,
  is_sandbox BIGINT NOT NULL DEFAULT 0,
  created_by TEXT,
  created_at BIGINT NOT NULL,
  updated_at BIGINT NOT NULL
);
CREATE INDEX tenants_root ON tenants (root_id);
CREATE INDEX tenants_parent ON tenants (parent_tenant_id);
CREATE TABLE tenant_members (
  tenant_id TEXT NOT NULL,
  user_id TEXT NOT NULL,
  role TEXT NOT NULL,
  created_at BIGINT NOT NULL,
  PRIMARY KEY (tenant_id, user_id)
);
CREATE INDEX tenant_members_user ON tenant_members (user_id);
CREATE TABLE terminals (
  id TEXT PRIMARY KEY,
  tenant_id TEXT NOT NULL,
  secret_hash TEXT NOT NULL,
  name TEXT NOT NULL DEFAULT '',
  device_class TEXT NOT NULL DEFAULT 'POS',
  status TEXT NOT NULL DEFAULT 'PENDING',
  series_slot BIGINT,
  registered_at BIGINT NOT NULL,
  last_seen_at BIGINT,
  app_version TEXT,
  platform TEXT,
  health TEXT,
  health_at BIGINT
);
CREATE INDEX terminals_tenant ON terminals (tenant_id, registered_at);
CREATE TABLE sync_records (
  tenant_id TEXT NOT NULL,
  entity TEXT NOT NULL,
  id TEXT NOT NULL,
  data TEXT,
  updated_at BIGINT NOT NULL,
  deleted_at BIGINT,
  written_by TEXT NOT NULL DEFAULT '',
  PRIMARY KEY (tenant_id, entity, id)
) PARTITION BY HASH (tenant_id);
CREATE INDEX sync_records_pull ON sync_records (tenant_id, updated_at, entity, id);
-- The last stamp given to each tenant's records: stamps only grow, and a writer holds the
-- tenant's row until it commits, so later commits always carry later stamps.
CREATE TABLE tenant_clocks (
  tenant_id TEXT PRIMARY KEY,
  last_at BIGINT NOT NULL
);
CREATE TABLE stock_ops (
  tenant_id TEXT NOT NULL,
  op_id TEXT NOT NULL,
  entity TEXT NOT NULL,
  record_id TEXT NOT NULL,
  delta TEXT NOT NULL,
  applied_at BIGINT NOT NULL,
  PRIMARY KEY (tenant_id, op_id)
) PARTITION BY HASH (tenant_id);
CREATE TABLE device_series (
  series_space TEXT NOT NULL,
  tenant_id TEXT NOT NULL,
  device_id TEXT NOT NULL,
  code TEXT NOT NULL,
  PRIMARY KEY (tenant_id, device_id),
  UNIQUE (series_space, code)
);
CREATE TABLE series_counters (
  tenant_id TEXT NOT NULL,
  series TEXT NOT NULL,
  last_correlative BIGINT NOT NULL,
  PRIMARY KEY (tenant_id, series)
);
-- Sixteen hash partitions per tenant-keyed table: every query names its tenant, so each
-- touches one partition, and the same key distributes the tables on a distributed PostgreSQL.
DO $$
BEGIN
  FOR i IN 0..15 LOOP
    EXECUTE format('CREATE TABLE sync_records_p%s PARTITION OF sync_records FOR VALUES WITH (MODULUS 16, REMAINDER %s)', i, i);
    EXECUTE format('CREATE TABLE stock_ops_p%s PARTITION OF stock_ops FOR VALUES WITH (MODULUS 16, REMAINDER %s)', i, i);
  END LOOP;
END $$;
