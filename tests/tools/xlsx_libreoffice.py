#!/usr/bin/env python3
"""Converts a workbook with LibreOffice (headless, its own profile, a time limit) to ODS and to
one CSV per sheet, and prints as JSON the chart objects the ODS holds and each sheet's rows."""
import csv
import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
import zipfile

CHART = "urn:oasis:names:tc:opendocument:xmlns:chart:1.0"
XLINK = "http://www.w3.org/1999/xlink"
DRAW = "urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
TABLE = "urn:oasis:names:tc:opendocument:xmlns:table:1.0"

source = os.path.abspath(sys.argv[1])
work = tempfile.mkdtemp(prefix="tiquel-lo-")
try:
    profile = "file://" + os.path.join(work, "profile")
    shutil.copy(source, os.path.join(work, "libro.xlsx"))
    book = os.path.join(work, "libro.xlsx")

    def convert(target):
        subprocess.run(["soffice", "-env:UserInstallation=" + profile, "--headless", "--norestore",
                        "--convert-to", target, "--outdir", work, book],
                       check=True, timeout=180, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    convert("ods")
    # Comma, double quote, UTF-8, from line 1, cells as shown (token 9), every sheet (token 12).
    convert("csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,true,false,false,-1")

    out = {"charts": [], "sheets": {}}
    with zipfile.ZipFile(os.path.join(work, "libro.ods")) as ods:
        content = ET.fromstring(ods.read("content.xml"))
        for table in content.iter("{%s}table" % TABLE):
            for obj in table.iter("{%s}object" % DRAW):
                href = obj.get("{%s}href" % XLINK).lstrip("./")
                chart = ET.fromstring(ods.read(href + "/content.xml")).find(".//{%s}chart" % CHART)
                series = chart.findall(".//{%s}series" % CHART)
                out["charts"].append({
                    "sheet": table.get("{%s}name" % TABLE),
                    "class": chart.get("{%s}class" % CHART),
                    "series": len(series),
                    "values": [s.get("{%s}values-cell-range-address" % CHART) for s in series],
                })
    for path in sorted(glob.glob(os.path.join(work, "libro-*.csv"))):
        name = os.path.basename(path)[len("libro-"):-len(".csv")]
        with open(path, encoding="utf-8", newline="") as f:
            out["sheets"][name] = list(csv.reader(f))
    print(json.dumps(out, ensure_ascii=False))
finally:
    shutil.rmtree(work, ignore_errors=True)
