-- Whether a device's access request came with the requester's password checked by the cloud
-- (requests filed before the check was required did not).
ALTER TABLE device_access_requests ADD COLUMN credentials_checked INTEGER NOT NULL DEFAULT 0;
-- Wrong passwords per address and per client address: kept here so that every server process
-- of a deployment counts the same tries.
CREATE TABLE auth_throttles (
  key TEXT PRIMARY KEY,
  failures INTEGER NOT NULL,
  window_start INTEGER NOT NULL,
  blocked_until INTEGER NOT NULL DEFAULT 0
);
