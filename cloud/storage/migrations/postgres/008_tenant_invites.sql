-- An administrator's invitation of a manager to a business: accepted by the invited account,
-- it becomes that account's membership with the role the business gave the person.
CREATE TABLE tenant_invites (
  id TEXT PRIMARY KEY,
  tenant_id TEXT NOT NULL,
  root_id TEXT NOT NULL,
  user_id TEXT NOT NULL,
  email TEXT NOT NULL,
  role TEXT NOT NULL,
  invited_by TEXT NOT NULL,
  status TEXT NOT NULL,
  created_at BIGINT NOT NULL,
  decided_at BIGINT
);
CREATE INDEX tenant_invites_user ON tenant_invites (user_id, status);
