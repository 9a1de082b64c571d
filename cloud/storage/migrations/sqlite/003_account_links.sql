-- One-time links the cloud mails to an account (a password reset): only the token's digest is
-- kept, with where the link returns to and until when it works.
CREATE TABLE auth_links (
  token_hash TEXT PRIMARY KEY,
  user_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  redirect_to TEXT NOT NULL,
  created_at BIGINT NOT NULL,
  expires_at BIGINT NOT NULL,
  used_at BIGINT
);
CREATE INDEX auth_links_user ON auth_links (user_id, created_at);
