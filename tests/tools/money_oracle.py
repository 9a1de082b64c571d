#!/usr/bin/python3
"""Independent oracle for the money tests: reads one JSON case per line, answers one JSON
result per line, computed with Python's decimal and fractions modules (round half up, which
in decimal means half away from zero)."""
import json
import sys
from decimal import Decimal, ROUND_HALF_UP, getcontext
from fractions import Fraction

getcontext().prec = 200


def dec(x):
    # A stored number means its shortest round-trip text, as JavaScript writes it.
    return Decimal(repr(float(x)))


def rounded(value, places):
    return Decimal(value).quantize(Decimal(1).scaleb(-places), rounding=ROUND_HALF_UP)


def half_away(fr):
    sign = -1 if fr < 0 else 1
    q, r = divmod(abs(fr.numerator), fr.denominator)
    if 2 * r >= fr.denominator:
        q += 1
    return sign * q


def fraction_rounded(fr, places):
    return Decimal(half_away(fr * 10**places)).scaleb(-places)


def apportion(amount, weights):
    w = [Fraction(Decimal(x)) for x in weights]
    if all(v == 0 for v in w):
        w = [Fraction(1)] * len(w)
    scale = max(max((-Decimal(x).as_tuple().exponent) for x in weights), 0)
    ints = [int(v * 10**scale) for v in w]
    total = sum(ints)
    mag = abs(amount)
    shares = [mag * v // total for v in ints]
    rema = [mag * v % total for v in ints]
    left = mag - sum(shares)
    order = sorted(range(len(ints)), key=lambda i: (-rema[i], i))
    k = 0
    while left > 0:
        shares[order[k % len(order)]] += 1
        k += 1
        left -= 1
    return [-s if amount < 0 else s for s in shares]


def answer(case):
    op = case["op"]
    if op == "sum":
        return str(rounded(sum(dec(x) for x in case["values"]), case["places"]))
    if op == "multiply":
        return str(rounded(dec(case["a"]) * dec(case["b"]), case["places"]))
    if op == "quotient":
        return str(fraction_rounded(Fraction(dec(case["a"])) / Fraction(dec(case["b"])), case["places"]))
    if op == "round":
        return str(rounded(dec(case["x"]), case["places"]))
    if op == "split":
        rate = Fraction(Decimal(case["rate"]))
        base = half_away(Fraction(case["amount"]) * 100 / (100 + rate))
        return [base, case["amount"] - base]
    if op == "apportion":
        return apportion(case["amount"], case["weights"])
    if op == "times":
        return half_away(Fraction(case["cents"]) * Fraction(Decimal(case["quantity"])))
    raise ValueError(op)


for line in sys.stdin:
    if line.strip():
        print(json.dumps(answer(json.loads(line))))
