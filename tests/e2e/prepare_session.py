#!/usr/bin/python3
"""Writes a signed-in local session into a Tiquel data folder, in the formats the login uses:
the token in settings.json, its SHA-256 digest as an appMeta record of the database; and the
device's state as an approved till of the user's store, as the device check stores it.
    prepare_session.py DATA_DIR EMAIL"""
import hashlib
import json
import os
import secrets
import sqlite3
import sys
import time

data_dir, email = sys.argv[1], sys.argv[2]
db = sqlite3.connect(os.path.join(data_dir, "Panetro_LocalDB.sqlite"))
row = db.execute('SELECT k, doc FROM users WHERE "c_email" = ?', (email,)).fetchone()
if row is None:
    sys.exit(f"no user {email}")
token = secrets.token_hex(32)
now_ms = int(time.time() * 1000)
session = {"userId": row[0], "expiresAt": now_ms + 3600_000, "sessionId": secrets.token_hex(16),
           "startedAt": time.strftime("%Y-%m-%dT%H:%M:%S.000Z", time.gmtime())}
key = "session:" + hashlib.sha256(token.encode()).hexdigest()
record = {"key": key, "value": json.dumps(session), "updatedAt": session["startedAt"]}
db.execute("INSERT OR REPLACE INTO appMeta (k, doc) VALUES (?, ?)", (key, json.dumps(record)))
db.commit()
settings_file = os.path.join(data_dir, "settings.json")
settings = json.load(open(settings_file)) if os.path.exists(settings_file) else {}
settings["kadeno_session_token"] = token
if "kadeno_device_state_v1" not in settings:
    settings["kadeno_device_state_v1"] = json.dumps({
        "status": "APPROVED", "tenantId": json.loads(row[1])["tenantId"], "deviceName": "Caja 1",
        "checkedAt": session["startedAt"], "deviceClass": "POS"})
with open(settings_file, "w") as f:
    json.dump(settings, f)
