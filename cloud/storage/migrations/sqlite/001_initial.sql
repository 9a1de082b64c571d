-- Times are microseconds since 1970 UTC in 64-bit integers; record data is JSON text kept
-- exactly as the device sent it.
CREATE TABLE users (
  id TEXT PRIMARY KEY,
  email TEXT NOT NULL UNIQUE,
  password_hash TEXT NOT NULL,
  password_salt TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE auth_sessions (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL,
  refresh_token_hash TEXT NOT NULL UNIQUE,
  created_at INTEGER NOT NULL,
  refreshed_at INTEGER NOT NULL,
  revoked_at INTEGER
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
  is_branch INTEGER NOT NULL DEFAULT 0,
  is_sandbox INTEGER NOT NULL DEFAULT 0,
  created_by TEXT,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX tenants_root ON tenants (root_id);
CREATE INDEX tenants_parent ON tenants (parent_tenant_id);
CREATE TABLE tenant_members (
  tenant_id TEXT NOT NULL,
  user_id TEXT NOT NULL,
  role TEXT NOT NULL,
  created_at INTEGER NOT NULL,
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
  series_slot INTEGER,
  registered_at INTEGER NOT NULL,
  last_seen_at INTEGER,
  app_version TEXT,
  platform TEXT,
  health TEXT,
  health_at INTEGER
);
CREATE INDEX terminals_tenant ON terminals (tenant_id, registered_at);
CREATE TABLE sync_records (
  tenant_id TEXT NOT NULL,
  entity TEXT NOT NULL,
  id TEXT NOT NULL,
  data TEXT,
  updated_at INTEGER NOT NULL,
  deleted_at INTEGER,
  written_by TEXT NOT NULL DEFAULT '',
  PRIMARY KEY (tenant_id, entity, id)
);
CREATE INDEX sync_records_pull ON sync_records (tenant_id, updated_at, entity, id);
-- The last stamp given to each tenant's records: stamps only grow, and a writer holds the
-- tenant's row until it commits, so later commits always carry later stamps.
CREATE TABLE tenant_clocks (
  tenant_id TEXT PRIMARY KEY,
  last_at INTEGER NOT NULL
);
CREATE TABLE stock_ops (
  tenant_id TEXT NOT NULL,
  op_id TEXT NOT NULL,
  entity TEXT NOT NULL,
  record_id TEXT NOT NULL,
  delta TEXT NOT NULL,
  applied_at INTEGER NOT NULL,
  PRIMARY KEY (tenant_id, op_id)
);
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
  last_correlative INTEGER NOT NULL,
  PRIMARY KEY (tenant_id, series)
);
