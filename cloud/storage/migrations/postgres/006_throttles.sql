-- Whether a device's access request came with the requester's password checked by the cloud
-- (requests filed before the check was required did not).
ALTER TABLE device_access_requests ADD COLUMN credentials_checked BIGINT NOT NULL DEFAULT 0;
-- Wrong passwords per address and per client address: kept here so that every server process
-- of a deployment counts the same tries.
CREATE TABLE auth_throttles (
  key TEXT PRIMARY KEY,
  failures BIGINT NOT NULL,
  window_start BIGINT NOT NULL,
  blocked_until BIGINT NOT NULL DEFAULT 0
);
