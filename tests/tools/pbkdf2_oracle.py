#!/usr/bin/env python3
# An independent PBKDF2-HMAC-SHA256 for the password tests: reads lines
# "<password hex>\t<salt text>\t<iterations>" and writes the 64-hex digest of each.
import hashlib
import sys

for line in sys.stdin:
    password_hex, salt, iterations = line.rstrip("\n").split("\t")
    digest = hashlib.pbkdf2_hmac("sha256", bytes.fromhex(password_hex), salt.encode("utf-8"), int(iterations), 32)
    print(digest.hex())
