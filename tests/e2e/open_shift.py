#!/usr/bin/python3
"""Writes an OPEN cash shift for a user of a Tiquel data folder, as the shift opening stores
it (the record and its index columns).
    open_shift.py DATA_DIR EMAIL INITIAL_CASH"""
import json
import os
import sqlite3
import sys
import time
import uuid

data_dir, email, initial = sys.argv[1], sys.argv[2], float(sys.argv[3])
db = sqlite3.connect(os.path.join(data_dir, "Panetro_LocalDB.sqlite"))
row = db.execute('SELECT doc FROM users WHERE "c_email" = ?', (email,)).fetchone()
if row is None:
    sys.exit(f"no user {email}")
user = json.loads(row[0])
now = time.strftime("%Y-%m-%dT%H:%M:%S.000Z", time.gmtime())
shift = {"id": str(uuid.uuid4()), "tenantId": user["tenantId"], "terminalName": "Caja Mostrador",
         "cashierId": user["id"], "cashierName": user["name"], "openedAt": now, "closedAt": None,
         "status": "OPEN", "initialCash": initial, "initialCashUSD": 0, "cashSales": 0, "cashSalesUSD": 0,
         "yapeSales": 0, "cardSales": 0, "transferSales": 0, "creditSales": 0, "totalSales": 0,
         "salesCount": 0, "cashDeposits": 0, "cashWithdrawals": 0, "expectedCash": initial,
         "expectedCashUSD": 0}
db.execute('INSERT INTO cashShifts (k, doc, "c_tenantId", "c_cashierId", "c_status", "c_openedAt") '
           'VALUES (?, ?, ?, ?, ?, ?)',
           (shift["id"], json.dumps(shift), shift["tenantId"], shift["cashierId"], "OPEN", now))
db.commit()
print(shift["id"])
