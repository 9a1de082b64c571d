#!/usr/bin/env python3
"""What a customer owes, computed apart from the program with Python's decimal module.

Reads one JSON object per line: {"opening": "12.30", "credits": [{"date", "amount",
"cancelled"}], "payments": ["5.00", ...]} and prints {"balance", "favour", "credit_total",
"paid_total", "oldest_open"} per line: the payments cover the oldest debts first (the opening
balance before all), cancelled credits owe nothing.
"""
import json
import sys
from decimal import Decimal

for line in sys.stdin:
    case = json.loads(line)
    debts = []
    opening = Decimal(case["opening"])
    if opening > 0:
        debts.append(("", opening))
    for c in sorted((c for c in case["credits"] if not c["cancelled"]), key=lambda c: c["date"]):
        debts.append((c["date"], Decimal(c["amount"])))
    paid = sum((Decimal(p) for p in case["payments"]), Decimal(0))
    remaining = paid
    balance = Decimal(0)
    oldest = None
    for date, total in debts:
        cover = min(remaining, total)
        remaining -= cover
        if total - cover > 0:
            balance += total - cover
            if oldest is None:
                oldest = date
    print(json.dumps({
        "balance": str(balance.quantize(Decimal("0.01"))),
        "favour": str(max(remaining, Decimal(0)).quantize(Decimal("0.01"))),
        "credit_total": str(sum((t for _, t in debts), Decimal(0)).quantize(Decimal("0.01"))),
        "paid_total": str(paid.quantize(Decimal("0.01"))),
        "oldest_open": oldest,
    }))
