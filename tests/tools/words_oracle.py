#!/usr/bin/env python3
"""The legend "SON: ... CON nn/100 SOLES" of each amount in céntimos given on the command line,
one per line, from python3-num2words (Spanish) with its accents removed. num2words writes
"veintiuno mil" where Spanish shortens to "veintiún mil": that one form is shortened here."""
import re
import sys
import unicodedata

from num2words import num2words

for arg in sys.argv[1:]:
    cents = int(arg)
    words = num2words(cents // 100, lang="es")
    words = "".join(c for c in unicodedata.normalize("NFD", words) if unicodedata.category(c) != "Mn").upper()
    words = re.sub(r"UNO (MIL|MILLONES)\b", r"UN \1", words)
    print(f"SON: {words} CON {cents % 100:02d}/100 SOLES")
