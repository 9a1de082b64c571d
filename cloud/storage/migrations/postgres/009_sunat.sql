-- The billing service: each store's registration with SUNAT, the documents it issued for the
-- devices (one per store and idempotency key, its answer kept for a repeated request), and the
-- devices' copy of their outboxes.
CREATE TABLE sunat_companies (
  tenant_id TEXT PRIMARY KEY,
  ruc TEXT NOT NULL,
  legal_name TEXT NOT NULL DEFAULT '',
  trade_name TEXT NOT NULL DEFAULT '',
  address_line TEXT NOT NULL DEFAULT '',
  ubigeo TEXT NOT NULL DEFAULT '',
  department TEXT NOT NULL DEFAULT '',
  province TEXT NOT NULL DEFAULT '',
  district TEXT NOT NULL DEFAULT '',
  establishment_code TEXT NOT NULL DEFAULT '0000',
  environment TEXT NOT NULL DEFAULT 'BETA',
  sol_user TEXT,
  sol_password_sealed TEXT,
  -- The certificate itself is public; its private key is kept only sealed.
  certificate_der TEXT,
  key_sealed TEXT,
  certificate_expires_at BIGINT,
  certificate_subject TEXT,
  updated_at BIGINT NOT NULL
);
CREATE TABLE sunat_documents (
  tenant_id TEXT NOT NULL,
  idempotency_key TEXT NOT NULL,
  kind TEXT NOT NULL,
  request_hash TEXT NOT NULL,
  series TEXT NOT NULL,
  correlative BIGINT NOT NULL,
  status TEXT NOT NULL,
  answer TEXT NOT NULL,
  environment TEXT NOT NULL,
  xml TEXT,
  cdr TEXT,
  attempts INTEGER NOT NULL DEFAULT 0,
  next_attempt_at BIGINT,
  ticket TEXT,
  last_error TEXT,
  device_id TEXT NOT NULL,
  created_at BIGINT NOT NULL,
  updated_at BIGINT NOT NULL,
  PRIMARY KEY (tenant_id, idempotency_key)
);
CREATE INDEX sunat_documents_queue ON sunat_documents (status, next_attempt_at);
CREATE TABLE sunat_backups (
  tenant_id TEXT NOT NULL,
  id TEXT NOT NULL,
  sale_id TEXT NOT NULL,
  series TEXT NOT NULL,
  correlative BIGINT NOT NULL,
  status TEXT NOT NULL,
  signed_xml TEXT,
  signed_payload TEXT,
  last_error TEXT,
  created_at TEXT NOT NULL,
  device_id TEXT NOT NULL,
  updated_at BIGINT NOT NULL,
  PRIMARY KEY (tenant_id, id)
);
