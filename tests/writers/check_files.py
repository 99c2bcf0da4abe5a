"""Reads a file written from the sample table (writer_fixtures.h) with a
standard Python reader and checks what it finds.

Usage: check_files.py KIND PATH, KIND being the golden file's name
(minimal.csv, all.csv, nonnumeric.csv, none.csv, views.csv, tab.txt,
sample.xml, sample.json) or "workbook".
Exit status 0 when everything agrees; the first difference is printed.
"""
import csv
import datetime
import json
import sys
import xml.etree.ElementTree as ET

NAMES = ["id", "qty", "price", "ratio", "flag", "posted", "stamp", "day", "clock", "text", "note", "mixed"]
ROWNUMBERS = [0, 3, 4]
TEXTS = ["caf\u00e9 \u20ac \U0001F600", 'say "hi", then\ttab', "line\nbreak\r\nback\\slash a/b <&>"]

# The texts of the delimited files and of XML, row by row (None: missing).
DELIMITED = [
    ["1", "7.0", "10.0", "0.3333333333333333", "True", "2024-01-31", "2024-01-31 10:20:30.123", "2024-01-31",
     "10:20:30", TEXTS[0], "", "5"],
    ["-2", "", "1e-05", "2.0", "False", "", "2024-02-01 00:00:00.000", "", "23:59:59.123456", TEXTS[1], "", "2.5"],
    ["30", "8.0", "1e+16", "-inf", "True", "2024-02-01", "1999-12-31 23:59:59.500", "1999-12-31", "", TEXTS[2],
     "plain", "False"],
]


def fail(text):
    print(text)
    sys.exit(1)


def expect(what, got, want):
    if got != want:
        fail(f"{what}: got {got!r}, want {want!r}")


def check_delimited(path, kind):
    dialect = {"delimiter": "\t" if kind == "tab.txt" else ","}
    if kind == "none.csv":
        dialect.update(quoting=csv.QUOTE_NONE, escapechar="\\")
    with open(path, newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f, **dialect))
    rownumbers = kind != "views.csv"
    expect("header", rows[0], ([""] if rownumbers else []) + NAMES)
    expect("record count", len(rows), 4)
    for i, want in enumerate(DELIMITED):
        want = ([str(ROWNUMBERS[i])] if rownumbers else []) + want
        expect(f"record {i + 1}", rows[i + 1], want)


def check_xml(path):
    with open(path, "rb") as f:
        head = f.read(39)
    expect("declaration", head, b"<?xml version='1.0' encoding='utf-8'?>\n")
    root = ET.parse(path).getroot()
    expect("root", root.tag, "data")
    rows = list(root)
    expect("rows", [r.tag for r in rows], ["row"] * 3)
    xml_texts = [list(r) for r in DELIMITED]
    xml_texts[0][5] = "2024-01-31 00:00:00"
    xml_texts[2][5] = "2024-02-01 00:00:00"
    xml_texts[0][6] = "2024-01-31 10:20:30.123000"
    xml_texts[1][6] = "2024-02-01 00:00:00"
    xml_texts[2][6] = "1999-12-31 23:59:59.500000"
    xml_texts[2][9] = "line\nbreak\nback\\slash a/b <&>"  # parsers turn CR LF into LF
    for i, row in enumerate(rows):
        expect(f"row {i} names", [c.tag for c in row], ["index"] + NAMES)
        got = [c.text for c in row]
        want = [str(ROWNUMBERS[i])] + [t if t != "" else None for t in xml_texts[i]]
        expect(f"row {i}", got, want)


def check_json(path):
    with open(path, "rb") as f:
        raw = f.read()
    raw.decode("ascii")
    data = json.loads(raw)
    want = [
        {"id": 1, "qty": 7.0, "price": 10.0, "ratio": 0.3333333333, "flag": True, "posted": "2024-01-31T00:00:00.000",
         "stamp": "2024-01-31T10:20:30.123", "day": "2024-01-31T00:00:00.000", "clock": "10:20:30", "text": TEXTS[0],
         "note": "", "mixed": 5},
        {"id": -2, "qty": None, "price": 1e-05, "ratio": 2.0, "flag": False, "posted": None,
         "stamp": "2024-02-01T00:00:00.000", "day": None, "clock": "23:59:59.123456", "text": TEXTS[1],
         "note": None, "mixed": 2.5},
        {"id": 30, "qty": 8.0, "price": 1e16, "ratio": None, "flag": True, "posted": "2024-02-01T00:00:00.000",
         "stamp": "1999-12-31T23:59:59.500", "day": "1999-12-31T00:00:00.000", "clock": None, "text": TEXTS[2],
         "note": "plain", "mixed": False},
    ]
    expect("objects", data, want)
    expect("member order", [list(o) for o in data], [NAMES] * 3)
    expect("qty is floating", type(data[0]["qty"]), float)
    expect("id is whole", type(data[0]["id"]), int)


def check_workbook(path):
    import openpyxl

    wb = openpyxl.load_workbook(path)
    expect("sheets", wb.sheetnames, ["Sample", "Empty", "Reduced", "Last"])
    expect("active sheet", wb.active.title, "Sample")
    ws = wb["Sample"]
    expect("A1", ws["A1"].value, None)
    expect("A1 style", ws["A1"].font.b, False)
    expect("header", [c.value for c in ws[1]][1:], NAMES)
    expect("row numbers", [ws.cell(row=r, column=1).value for r in (2, 3, 4)], ROWNUMBERS)
    for cell in list(ws[1])[1:] + [ws["A2"], ws["A3"], ws["A4"]]:
        expect(f"{cell.coordinate} bold", cell.font.b, True)
        for side in ("left", "right", "top", "bottom"):
            expect(f"{cell.coordinate} {side} border", getattr(cell.border, side).style, "thin")
        expect(f"{cell.coordinate} horizontal", cell.alignment.horizontal, "center")
        expect(f"{cell.coordinate} vertical", cell.alignment.vertical, "top")
    dt = datetime.datetime
    want = [
        [1, 7, 10, 1 / 3, True, dt(2024, 1, 31), dt(2024, 1, 31, 10, 20, 30, 123000), dt(2024, 1, 31), "10:20:30",
         TEXTS[0], None, 5],
        [-2, None, 1e-05, 2, False, None, dt(2024, 2, 1), None, "23:59:59.123456", TEXTS[1], None, 2.5],
        [30, 8, 1e16, "-inf", True, dt(2024, 2, 1), dt(1999, 12, 31, 23, 59, 59, 500000), dt(1999, 12, 31), None,
         TEXTS[2], "plain", False],
    ]
    for r, row in enumerate(want):
        cells = list(ws[r + 2])[1:]
        # A worksheet stores CR as _x000D_, which Excel shows as CR and openpyxl leaves as it is.
        values = [c.value.replace("_x000D_", "\r") if isinstance(c.value, str) else c.value for c in cells]
        expect(f"row {r + 2}", values, row)
        expect(f"row {r + 2} data style", [c.font.b for c in cells], [False] * len(cells))
    formats = {ws.cell(row=2, column=c).number_format for c in (7, 8)}
    expect("date-and-time format", formats, {"YYYY-MM-DD HH:MM:SS"})
    expect("date format", ws.cell(row=2, column=9).number_format, "YYYY-MM-DD")
    expect("boolean type", ws.cell(row=2, column=6).data_type, "b")
    expect("number type", ws.cell(row=2, column=2).data_type, "n")
    expect("time is text", ws.cell(row=2, column=10).data_type, "s")
    empty = wb["Empty"]
    expect("empty sheet", [[c.value for c in row] for row in empty.iter_rows()], [[None, "id", "text"]])
    reduced = wb["Reduced"]
    expect("reduced row numbers", [reduced.cell(row=r, column=1).value for r in (2, 3, 4)], ROWNUMBERS)


def main():
    kind, path = sys.argv[1], sys.argv[2]
    if kind.endswith(".csv") or kind.endswith(".txt"):
        check_delimited(path, kind)
    elif kind.endswith(".xml"):
        check_xml(path)
    elif kind.endswith(".json"):
        check_json(path)
    elif kind == "workbook":
        check_workbook(path)
    else:
        fail("unknown kind " + kind)


main()
