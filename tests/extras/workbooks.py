"""Independent reader and writer of the files around the views export and the
lookup import, for the extras tests.

workbooks.py make OUT SPEC   writes a workbook with openpyxl; SPEC is JSON
                             [[sheet name, [row, ...]], ...], one list of cell
                             values per row (null: no value)
workbooks.py dump FILE       prints FILE as JSON: a workbook as
                             [[sheet name, [row values, ...]], ...], a JSON
                             file as parsed, an XML file as its rows, each a
                             list of [element, text]
"""
import json
import sys
import xml.etree.ElementTree as ET

import openpyxl


def make(out, spec):
    wb = openpyxl.Workbook()
    wb.remove(wb.active)
    for name, rows in json.loads(spec):
        ws = wb.create_sheet(name)
        for row in rows:
            ws.append(row)
    wb.save(out)


def dump(path):
    if path.endswith(".xlsx"):
        wb = openpyxl.load_workbook(path)
        return [[ws.title, [list(r) for r in ws.iter_rows(values_only=True)]] for ws in wb.worksheets]
    if path.endswith(".json"):
        with open(path, encoding="ascii") as f:
            return json.load(f)
    root = ET.parse(path).getroot()
    return [[[child.tag, child.text] for child in row] for row in root]


if sys.argv[1] == "make":
    make(sys.argv[2], sys.argv[3])
else:
    print(json.dumps(dump(sys.argv[2]), default=str, ensure_ascii=False))
