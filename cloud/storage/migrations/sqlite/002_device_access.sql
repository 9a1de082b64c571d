-- Device access: what a terminal tells about itself, the requests a new device files, the
-- one-time codes e-mailed to an administrator and the devices each administrator trusts.
ALTER TABLE terminals ADD COLUMN fingerprint TEXT NOT NULL DEFAULT '';
ALTER TABLE terminals ADD COLUMN os_info TEXT NOT NULL DEFAULT '';
ALTER TABLE terminals ADD COLUMN browser_info TEXT NOT NULL DEFAULT '';
ALTER TABLE terminals ADD COLUMN hardware_summary TEXT NOT NULL DEFAULT '';
ALTER TABLE terminals ADD COLUMN approved_at INTEGER;
ALTER TABLE terminals ADD COLUMN approved_by TEXT;
ALTER TABLE terminals ADD COLUMN requested_by TEXT;
ALTER TABLE terminals ADD COLUMN requested_at INTEGER;
ALTER TABLE terminals ADD COLUMN notes TEXT;
CREATE TABLE device_access_requests (
  id TEXT PRIMARY KEY,
  tenant_id TEXT NOT NULL,
  root_id TEXT NOT NULL,
  email TEXT NOT NULL,
  requested_by TEXT NOT NULL DEFAULT '',
  device_id TEXT NOT NULL,
  secret_hash TEXT NOT NULL,
  nonce_hash TEXT NOT NULL UNIQUE,
  device_name TEXT NOT NULL,
  device_info TEXT NOT NULL DEFAULT '{}',
  status TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL,
  grant_expires_at INTEGER,
  decided_by TEXT,
  decided_at INTEGER,
  decision_note TEXT
);
CREATE INDEX device_access_requests_root ON device_access_requests (root_id, status);
CREATE INDEX device_access_requests_device ON device_access_requests (device_id);
-- Codes are kept as digests; a code burns after its tries.
CREATE TABLE admin_device_codes (
  email TEXT NOT NULL,
  device_id TEXT NOT NULL,
  code_hash TEXT NOT NULL,
  sent_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL,
  failures INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (email, device_id)
);
CREATE TABLE trusted_admin_devices (
  user_id TEXT NOT NULL,
  device_id TEXT NOT NULL,
  secret_hash TEXT NOT NULL,
  trusted_at INTEGER NOT NULL,
  PRIMARY KEY (user_id, device_id)
);
