#!/usr/bin/env python3
"""Checks a workbook for what Excel demands and lenient readers forgive. Prints each fault on a
line of its own and exits with 1 when there is any; prints "ok" otherwise."""
import os
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
import zipfile
import zlib

MAIN = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"
REL = "{http://schemas.openxmlformats.org/package/2006/relationships}"
TYPES = "{http://schemas.openxmlformats.org/package/2006/content-types}"
OFFICE_REL = "{http://schemas.openxmlformats.org/officeDocument/2006/relationships}"

faults = []


def fault(text):
    faults.append(text)


def column_number(letters):
    n = 0
    for ch in letters:
        n = n * 26 + ord(ch) - 64
    return n


def split_ref(ref):
    m = re.fullmatch(r"([A-Z]+)(\d+)", ref)
    return column_number(m.group(1)), int(m.group(2))


def raw_deflate(data):
    c = zlib.compressobj(zlib.Z_DEFAULT_COMPRESSION, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


path = sys.argv[1]
with zipfile.ZipFile(path) as z:
    if z.testzip() is not None:
        fault("CRC incorrecto en " + z.testzip())
    names = z.namelist()
    parts = {n: z.read(n) for n in names}
    for info in z.infolist():
        if (info.create_version, info.extract_version, info.flag_bits) != (20, 20, 0) and not (
                info.flag_bits == 0x800 and not info.filename.isascii()):
            fault(f"{info.filename}: version {info.create_version}/{info.extract_version}, flags {info.flag_bits}")
        if info.date_time != (1980, 0, 0, 0, 0, 0):
            fault(f"{info.filename}: fecha y hora {info.date_time}")
        data = parts[info.filename]
        smaller = len(raw_deflate(data)) < len(data)
        if info.compress_type == zipfile.ZIP_DEFLATED and not info.compress_size < info.file_size:
            fault(f"{info.filename}: comprimido sin ganar espacio")
        if info.compress_type == zipfile.ZIP_STORED and smaller:
            fault(f"{info.filename}: guardado sin comprimir aunque comprimido ocupa menos")

# Every part is well-formed XML (xmllint, the reader Excel's strictness is closest to).
with tempfile.TemporaryDirectory() as tmp:
    for i, (name, data) in enumerate(parts.items()):
        part = os.path.join(tmp, f"part{i}.xml")
        with open(part, "wb") as f:
            f.write(data)
        lint = subprocess.run(["xmllint", "--noout", part], capture_output=True, text=True)
        if lint.returncode != 0:
            fault(f"{name}: XML mal formado: {lint.stderr.strip()}")
if faults:
    print("\n".join(faults))
    sys.exit(1)

xml = {n: ET.fromstring(d) for n, d in parts.items()}

# Content types: every part has one, every override names a part.
types = xml["[Content_Types].xml"]
defaults = {d.get("Extension"): d.get("ContentType") for d in types.iter(TYPES + "Default")}
overrides = {o.get("PartName").lstrip("/"): o.get("ContentType") for o in types.iter(TYPES + "Override")}
for name in overrides:
    if name not in parts:
        fault(f"tipo de contenido para una parte que no existe: {name}")
for name in parts:
    if name == "[Content_Types].xml":
        continue
    if name not in overrides and name.rsplit(".", 1)[-1] not in defaults:
        fault(f"parte sin tipo de contenido: {name}")
    if name.startswith("xl/") and not name.endswith(".rels") and name not in overrides:
        fault(f"parte de Excel sin tipo propio: {name}")

# Relationship targets exist.
for name, root in xml.items():
    if not name.endswith(".rels"):
        continue
    base = os.path.dirname(os.path.dirname(name))
    ids = set()
    for r in root.iter(REL + "Relationship"):
        if r.get("Id") in ids:
            fault(f"{name}: relacion repetida {r.get('Id')}")
        ids.add(r.get("Id"))
        target = os.path.normpath(os.path.join(base, r.get("Target"))).lstrip("/")
        if target not in parts:
            fault(f"{name}: destino inexistente {r.get('Target')}")


def rels_of(part):
    name = os.path.join(os.path.dirname(part), "_rels", os.path.basename(part) + ".rels")
    if name not in xml:
        return {}
    return {r.get("Id"): os.path.normpath(os.path.join(os.path.dirname(part), r.get("Target")))
            for r in xml[name].iter(REL + "Relationship")}


# Styles: the count attributes say how many children there are.
styles = xml["xl/styles.xml"]
for element in styles:
    count = element.get("count")
    if count is not None and int(count) != len(list(element)):
        fault(f"styles.xml: {element.tag[len(MAIN):]} dice {count} y tiene {len(list(element))}")

strings = [("".join(t.text or "" for t in si.iter(MAIN + "t"))) for si in xml["xl/sharedStrings.xml"]]
sst = xml["xl/sharedStrings.xml"]
if int(sst.get("uniqueCount")) != len(strings):
    fault(f"sharedStrings.xml: uniqueCount {sst.get('uniqueCount')} con {len(strings)} textos")
if len(set(strings)) != len(strings):
    fault("sharedStrings.xml: textos repetidos")

# Sheets: unique names of at most 31 characters; rows and cells ascending.
workbook = xml["xl/workbook.xml"]
book_rels = rels_of("xl/workbook.xml")
seen_names = set()
uses = 0
table_ids, table_names = set(), set()
for sheet in workbook.iter(MAIN + "sheet"):
    name = sheet.get("name")
    if len(name) > 31:
        fault(f"hoja de mas de 31 caracteres: {name}")
    if name.lower() in seen_names:
        fault(f"hoja repetida: {name}")
    seen_names.add(name.lower())
    part = book_rels[sheet.get(OFFICE_REL + "id")]
    root = xml[part]
    values = {}
    last_row = 0
    for row in root.iter(MAIN + "row"):
        r = int(row.get("r"))
        if r <= last_row:
            fault(f"{part}: fila {r} despues de {last_row}")
        last_row = r
        last_column = 0
        for c in row.iter(MAIN + "c"):
            column, at = split_ref(c.get("r"))
            if at != r or column <= last_column:
                fault(f"{part}: celda {c.get('r')} fuera de orden en la fila {r}")
            last_column = column
            v = c.find(MAIN + "v")
            if c.get("t") == "s":
                uses += 1
                values[c.get("r")] = strings[int(v.text)]
    sheet_rels = rels_of(part)
    for tp in root.iter(MAIN + "tablePart"):
        table = xml[sheet_rels[tp.get(OFFICE_REL + "id")]]
        if table.get("id") in table_ids or table.get("name") in table_names:
            fault(f"tabla repetida: {table.get('name')}")
        table_ids.add(table.get("id"))
        table_names.add(table.get("name"))
        first, _ = table.get("ref").split(":")
        column, header_row = split_ref(first)
        for k, tc in enumerate(table.iter(MAIN + "tableColumn")):
            letters = ""
            n = column + k
            while n:
                n, rem = divmod(n - 1, 26)
                letters = chr(65 + rem) + letters
            header = values.get(f"{letters}{header_row}")
            if header != tc.get("name"):
                fault(f"{table.get('name')}: columna {tc.get('name')!r} con encabezado {header!r}")
if int(sst.get("count")) != uses:
    fault(f"sharedStrings.xml: count {sst.get('count')} con {uses} usos")

print("\n".join(faults) if faults else "ok")
sys.exit(1 if faults else 0)
