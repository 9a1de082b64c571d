#!/usr/bin/env python3
"""Reads a workbook with openpyxl and prints what a test checks, as JSON."""
import json
import sys
from decimal import Decimal

import openpyxl

path = sys.argv[1]
book = openpyxl.load_workbook(path)
cached = openpyxl.load_workbook(path, data_only=True)
out = {"sheets": []}
for ws in book.worksheets:
    c = cached[ws.title]
    sheet = {
        "name": ws.title,
        "state": ws.sheet_state,
        "freeze": ws.freeze_panes,
        "tables": {name: (t if isinstance(t, str) else t.ref) for name, t in ws.tables.items()},
        "paper": ws.page_setup.paperSize,
        "orientation": ws.page_setup.orientation,
        "fitWidth": ws.page_setup.fitToWidth,
        "margins": [ws.page_margins.left, ws.page_margins.right, ws.page_margins.top, ws.page_margins.bottom,
                    ws.page_margins.header, ws.page_margins.footer],
        "cells": {},
        "validations": [{"ref": str(v.sqref), "list": v.formula1} for v in ws.data_validations.dataValidation],
        "widths": {k: d.width for k, d in ws.column_dimensions.items()},
    }
    for chart in ws._charts:
        anchor = chart.anchor._from
        series = []
        for ser in chart.series:
            cat = ser.cat.strRef if ser.cat is not None and ser.cat.strRef is not None else None
            series.append({
                "name": ser.tx.strRef.f if ser.tx is not None and ser.tx.strRef is not None else None,
                "values": ser.val.numRef.f,
                "cached": [[p.idx, p.v] for p in ser.val.numRef.numCache.pt],
                "categories": cat.f if cat is not None else None,
                "categoryCache": [p.v for p in cat.strCache.pt] if cat is not None else [],
                "points": [[p.idx, getattr(p.spPr.solidFill.srgbClr, "val", p.spPr.solidFill.srgbClr)] for p in ser.dPt],
                "marker": [ser.marker.symbol, ser.marker.size] if getattr(ser, "marker", None) is not None else None,
            })
        sheet.setdefault("charts", []).append({
            "type": chart.tagname,
            "title": "".join(r.t for p in chart.title.tx.rich.p for r in (p.r or [])) if chart.title else None,
            "from": [anchor.col, anchor.row],
            "series": series,
            "holeSize": getattr(chart, "holeSize", None),
            "gapWidth": getattr(chart, "gapWidth", None),
            "overlap": getattr(chart, "overlap", None),
            "legend": chart.legend.position if chart.legend is not None else None,
        })
    for row in ws.iter_rows():
        for cell in row:
            if cell.value is None:
                continue
            value = cell.value
            if hasattr(value, "isoformat"):
                value = value.isoformat()
            sheet["cells"][cell.coordinate] = {
                "value": value,
                "cached": c[cell.coordinate].value if not hasattr(c[cell.coordinate].value, "isoformat")
                else c[cell.coordinate].value.isoformat(),
                "format": cell.number_format,
                "bold": bool(cell.font.b),
                "fill": cell.fill.fgColor.rgb if cell.fill.fill_type == "solid" else None,
            }
    # An independent sum of each table column's numbers, in exact decimals of the written values.
    sums = {}
    for table in ws.tables.values():
        (first, last) = table.ref.split(":")
        rows = list(ws[first:last])[1:]
        for column in zip(*rows):
            numbers = [Decimal(repr(c.value)) for c in column if isinstance(c.value, (int, float))]
            if numbers:
                sums[column[0].column_letter] = str(sum(numbers))
    sheet["decimalSums"] = sums
    out["sheets"].append(sheet)
print(json.dumps(out, default=str))
