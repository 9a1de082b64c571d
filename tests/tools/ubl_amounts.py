#!/usr/bin/env python3
"""Checks the amounts of UBL invoices and credit notes with Python's decimal module.

Reads JSON lines {"xml", "rate", "total", "lines": [{"charged", "discount"}]} (amounts as
text) and writes one JSON line per case: the list of problems found, empty when the document's
numbers agree with what was sold. Nothing here comes from the program being checked: each line
must split what was charged into a value and its tax at the rate to the cent, and the totals
must be the sums of the lines.
"""
import json
import sys
import xml.etree.ElementTree as ET
from decimal import Decimal, ROUND_HALF_UP

CENT = Decimal("0.01")
NS = {
    "cac": "urn:oasis:names:specification:ubl:schema:xsd:CommonAggregateComponents-2",
    "cbc": "urn:oasis:names:specification:ubl:schema:xsd:CommonBasicComponents-2",
}


def amount(node, path):
    found = node.find(path, NS)
    if found is None:
        raise ValueError("falta " + path)
    text = found.text or ""
    if "currencyID" in found.attrib and found.attrib["currencyID"] != "PEN":
        raise ValueError("moneda " + found.attrib["currencyID"] + " en " + path)
    return Decimal(text)


def check(case):
    problems = []
    root = ET.fromstring(case["xml"].encode("utf-8"))
    rate = Decimal(case["rate"]) / 100
    kind = "CreditNote" if root.tag.endswith("CreditNote") else "Invoice"
    line_tag = "cac:" + kind + "Line"
    quantity_tag = "cbc:CreditedQuantity" if kind == "CreditNote" else "cbc:InvoicedQuantity"
    lines = root.findall(line_tag, NS)
    if len(lines) != len(case["lines"]):
        return ["%d lineas en el XML y %d vendidas" % (len(lines), len(case["lines"]))]
    values, taxes = Decimal(0), Decimal(0)
    for n, (line, sold) in enumerate(zip(lines, case["lines"]), start=1):
        value = amount(line, "cbc:LineExtensionAmount")
        tax = amount(line, "cac:TaxTotal/cbc:TaxAmount")
        charged = Decimal(sold["charged"])
        if value + tax != charged:
            problems.append("linea %d: valor %s + IGV %s no es lo cobrado %s" % (n, value, tax, charged))
        if abs(tax - value * rate) > CENT:
            problems.append("linea %d: IGV %s no es %s%% de %s" % (n, tax, case["rate"], value))
        for places in (value, tax):
            if places != places.quantize(CENT):
                problems.append("linea %d: %s no esta en centimos" % (n, places))
        subtotal = line.find("cac:TaxTotal/cac:TaxSubtotal", NS)
        if amount(subtotal, "cbc:TaxableAmount") != value:
            problems.append("linea %d: base imponible distinta del valor" % n)
        if Decimal(subtotal.find("cac:TaxCategory/cbc:Percent", NS).text) != Decimal(case["rate"]):
            problems.append("linea %d: tasa del IGV distinta" % n)
        quantity = Decimal(line.find(quantity_tag, NS).text)
        with_tax = amount(line, "cac:PricingReference/cac:AlternativeConditionPrice/cbc:PriceAmount")
        discount = Decimal(sold.get("discount", "0"))
        # The unit price with IGV times the quantity, less the discount, is what was charged.
        if abs(with_tax * quantity - discount - charged) > CENT:
            problems.append("linea %d: %s x %s - %s no es %s" % (n, with_tax, quantity, discount, charged))
        allowance = line.find("cac:AllowanceCharge", NS)
        if discount > 0:
            if allowance is None:
                problems.append("linea %d: el descuento no esta escrito" % n)
            else:
                off = amount(allowance, "cbc:Amount")
                base = amount(allowance, "cbc:BaseAmount")
                factor = Decimal(allowance.find("cbc:MultiplierFactorNumeric", NS).text)
                expected = (discount / (1 + rate)).quantize(CENT, ROUND_HALF_UP)
                if abs(off - expected) > CENT:
                    problems.append("linea %d: descuento sin IGV %s, se esperaba %s" % (n, off, expected))
                # SUNAT takes the factor with five decimals: it is off by at most half its last
                # digit times the base (SUNAT itself allows a sol either way).
                if abs(base * factor - off) > base * Decimal("0.000005") + Decimal("0.005"):
                    problems.append("linea %d: %s x %s no es el descuento %s" % (n, base, factor, off))
                if base - off != value:
                    problems.append("linea %d: base %s - descuento %s no es el valor %s" % (n, base, off, value))
        elif allowance is not None:
            problems.append("linea %d: descuento que no se hizo" % n)
        values += value
        taxes += tax
    total = root.find("cac:LegalMonetaryTotal", NS)
    if total is None:
        total = root.find("cac:RequestedMonetaryTotal", NS)
    document_tax = amount(root, "cac:TaxTotal/cbc:TaxAmount")
    if amount(total, "cbc:LineExtensionAmount") != values:
        problems.append("valor de venta %s no es la suma %s" % (amount(total, "cbc:LineExtensionAmount"), values))
    if document_tax != taxes:
        problems.append("IGV %s no es la suma %s" % (document_tax, taxes))
    if amount(root, "cac:TaxTotal/cac:TaxSubtotal/cbc:TaxableAmount") != values:
        problems.append("base imponible del documento distinta")
    if amount(total, "cbc:TaxInclusiveAmount") != values + taxes:
        problems.append("precio de venta no es valor + IGV")
    if amount(total, "cbc:PayableAmount") != Decimal(case["total"]):
        problems.append("importe total %s no es lo cobrado %s" % (amount(total, "cbc:PayableAmount"), case["total"]))
    return problems


def main():
    for text in sys.stdin:
        if not text.strip():
            continue
        try:
            problems = check(json.loads(text))
        except (ValueError, AttributeError, ET.ParseError) as error:
            problems = ["no se pudo leer: %s" % error]
        print(json.dumps(problems, ensure_ascii=False))


if __name__ == "__main__":
    main()
