"""Writes the workbooks that the reader tests read, into the folder given.

rules.xlsx      written by openpyxl: one sheet per reading rule
raw.xlsx        parts written by hand: formulas with stored results, errors,
                inline and rich strings, cells without references, date1904
bigsheet.xlsx   a sheet part larger than the parts that are read whole
notzip.xlsx, bomb.xlsx, liar.xlsx, malformed.xlsx, wide.xlsx, badref.xlsx,
nosheetpart.xlsx, ...: hostile or broken files, one fault each
"""
import datetime
import os
import struct
import sys
import zipfile

import openpyxl
from openpyxl.styles import Font

out = sys.argv[1]


def rules():
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "headers"
    ws.append(["Code", "Name", None, "Code", "Code", "Code.1", 2024, 1.5])
    ws.append([1, 2, 3, 4, 5, 6, 7, 8])

    ws = wb.create_sheet("markers")
    ws.append(["m", "keep"])
    for m in ["NA", "x", "NULL", "#N/A", "n/a", "None", "nan", "<NA>", "-1.#IND", "N/A"]:
        ws.append([m, m])
    ws["B2"] = "NA "  # not a marker: the whole text counts

    ws = wb.create_sheet("numeric")
    ws.append(["texts", "decimals", "mixed", "whole", "floating", "numbers_and_texts"])
    ws.append(["001", "1.5", "001", 1, 1, 7])
    ws.append(["002", "-2e3", "abc", 2.0, 2.5, "8"])

    ws = wb.create_sheet("yesno")
    ws.append(["flags", "with_blank", "not_all", "cells"])
    ws.append(["True", "TRUE", "yes", True])
    ws.append(["FALSE", None, "True", False])
    ws.append(["true", "false", "False", True])

    ws = wb.create_sheet("dates")
    ws.append(["stamp", "day", "amount", "quoted", "clock"])
    ws.append([datetime.datetime(2024, 1, 31, 10, 20, 30), datetime.datetime(2024, 2, 29), 1.25, 3,
               datetime.time(10, 30)])
    ws["B2"].number_format = "dd/mm/yyyy"
    ws["C2"].number_format = "0.00"
    ws["D2"].number_format = '"d"0;[Red]-0'
    ws["E2"].number_format = "hh:mm"

    ws = wb.create_sheet("gaps")
    ws.append(["a", "b"])
    ws.append([1, "x"])
    ws.append([None, None])
    ws.append([3, "z"])
    ws.cell(row=6, column=1).font = Font(bold=True)  # a styled cell without value
    ws.cell(row=7, column=5).font = Font(bold=True)

    wb.create_sheet("Lookup").append(["found"])
    wb.create_sheet("blank")
    wb.save(os.path.join(out, "rules.xlsx"))


CONTENT_TYPES = """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">
<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>
<Default Extension="xml" ContentType="application/xml"/>
</Types>"""
ROOT_RELS = """<?xml version="1.0" encoding="UTF-8"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/>
</Relationships>"""
WORKBOOK = """<?xml version="1.0" encoding="UTF-8"?>
<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">
<workbookPr date1904="{date1904}"/>
<sheets><sheet name="other" sheetId="1" r:id="rId1"/><sheet name="s" sheetId="2" r:id="rId2"/></sheets>
</workbook>"""
WORKBOOK_RELS = """<?xml version="1.0" encoding="UTF-8"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>
<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="/xl/worksheets/{sheet2}"/>
<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/>
<Relationship Id="rId4" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>
</Relationships>"""
STYLES = """<?xml version="1.0" encoding="UTF-8"?>
<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">
<numFmts count="1"><numFmt numFmtId="164" formatCode="yyyy\\-mm\\-dd"/></numFmts>
<cellXfs count="3"><xf numFmtId="0"/><xf numFmtId="14"/><xf numFmtId="164"/></cellXfs>
</styleSheet>"""
SHARED = """<?xml version="1.0" encoding="UTF-8"?>
<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" count="3" uniqueCount="3">
<si><t>plain</t></si>
<si><r><rPr><b/></rPr><t>rich </t></r><r><t xml:space="preserve">text </t></r><rPh><t>PHONETIC</t></rPh></si>
<si><t>cr_x000D_lf</t></si>
</sst>"""
OTHER = """<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>
<row r="1"><c r="A1" t="inlineStr"><is><t>other</t></is></c></row></sheetData></worksheet>"""
RAW_SHEET = """<?xml version="1.0" encoding="UTF-8"?>
<x:worksheet xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><x:sheetData>
<x:row r="1"><x:c t="inlineStr"><x:is><x:t>formula</x:t></x:is></x:c><x:c t="inlineStr"><x:is><x:t>text</x:t></x:is></x:c><x:c t="s"><x:v>0</x:v></x:c><x:c t="inlineStr"><x:is><x:t>error</x:t></x:is></x:c><x:c t="inlineStr"><x:is><x:t>date</x:t></x:is></x:c><x:c t="inlineStr"><x:is><x:t>flag</x:t></x:is></x:c></x:row>
<x:row r="2"><x:c r="A2"><x:f>1+1</x:f><x:v>2</x:v></x:c><x:c r="B2" t="str"><x:f>"a"&amp;"b"</x:f><x:v>ab</x:v></x:c><x:c r="C2" t="s"><x:v>1</x:v></x:c><x:c r="D2" t="e"><x:v>#N/A</x:v></x:c><x:c r="E2" s="1"><x:v>0</x:v></x:c><x:c r="F2" t="b"><x:v>1</x:v></x:c></x:row>
<x:row r="3"><x:c r="A3"><x:f>A2/0</x:f><x:v>0.5</x:v></x:c><x:c r="B3" t="inlineStr"><x:is><x:r><x:t>in</x:t></x:r><x:r><x:t>line</x:t></x:r></x:is></x:c><x:c r="C3" t="s"><x:v>2</x:v></x:c><x:c r="D3" t="e"><x:f>1/0</x:f><x:v>#DIV/0!</x:v></x:c><x:c r="E3" s="2"><x:v>1.5</x:v></x:c><x:c r="F3" t="b"><x:v>0</x:v></x:c></x:row>
</x:sheetData></x:worksheet>"""


def package(name, sheet2_xml, date1904="0", sheet2_name="sheet2.xml", extra=None, members=None, shared=SHARED,
            styles=STYLES):
    parts = members or {
        "[Content_Types].xml": CONTENT_TYPES,
        "_rels/.rels": ROOT_RELS,
        "xl/workbook.xml": WORKBOOK.format(date1904=date1904),
        "xl/_rels/workbook.xml.rels": WORKBOOK_RELS.format(sheet2=sheet2_name),
        "xl/styles.xml": styles,
        "xl/sharedStrings.xml": shared,
        "xl/worksheets/sheet1.xml": OTHER,
    }
    if shared is None:
        del parts["xl/sharedStrings.xml"]
    if sheet2_xml is not None:
        parts["xl/worksheets/sheet2.xml"] = sheet2_xml
    path = os.path.join(out, name)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for n, data in parts.items():
            z.writestr(n, data)
        if extra:
            extra(z)
    return path


def sheet_of(rows_xml):
    return ('<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>'
            + rows_xml + "</sheetData></worksheet>")


def hostile():
    with open(os.path.join(out, "notzip.xlsx"), "w") as f:
        f.write("id,name\n1,a\n")

    def big_shared(z):
        with z.open("xl/sharedStrings.xml", "w") as f:
            f.write(b"<sst><si><t>a</t></si>")
            chunk = b" " * (1 << 20)
            for _ in range(140):
                f.write(chunk)
            f.write(b"</sst>")

    package("bomb.xlsx", sheet_of('<row r="1"><c r="A1" t="s"><v>0</v></c></row>'), shared=None, extra=big_shared)

    # The same, with the declared sizes of the shared strings made small.
    data = bytearray(open(os.path.join(out, "bomb.xlsx"), "rb").read())
    name = b"xl/sharedStrings.xml"
    for sig, size_at in ((b"PK\x03\x04", 22), (b"PK\x01\x02", 24)):
        pos = 0
        while True:
            pos = data.find(sig, pos)
            if pos < 0:
                break
            name_at = pos + (30 if sig == b"PK\x03\x04" else 46)
            if data[name_at:name_at + len(name)] == name:
                data[pos + size_at:pos + size_at + 4] = struct.pack("<I", 1000)
            pos += 4
    open(os.path.join(out, "liar.xlsx"), "wb").write(bytes(data))

    package("malformed.xlsx", sheet_of('<row r="1"><c r="A1"><v>1</v></c>'))
    package("wide.xlsx", sheet_of('<row r="1"><c r="A1"><v>1</v></c></row>'
                                  '<row r="1048576"><c r="XFD1048576"><v>2</v></c></row>'))
    package("badref.xlsx", sheet_of('<row r="1"><c r="A0"><v>1</v></c></row>'))
    package("badnumber.xlsx", sheet_of('<row r="1"><c r="A1"><v>1x</v></c></row>'))
    package("badshared.xlsx", sheet_of('<row r="1"><c r="A1" t="s"><v>99</v></c></row>'))
    package("nosheetpart.xlsx", None)
    package("rowsdown.xlsx", sheet_of('<row r="2"><c r="A2"><v>1</v></c></row><row r="1"><c r="A1"><v>2</v></c></row>'))
    package("cellsback.xlsx", sheet_of('<row r="1"><c r="B1"><v>1</v></c><c r="A1"><v>2</v></c></row>'))
    package("cellrow.xlsx", sheet_of('<row r="1"><c r="A2"><v>1</v></c></row>'))
    package("lastrow.xlsx", sheet_of('<row r="1048577"><c><v>1</v></c></row>'))
    package("lastcol.xlsx", sheet_of('<row r="1"><c r="XFE1"><v>1</v></c></row>'))
    package("manycells.xlsx", sheet_of("<row>" + "<c><v>1</v></c>" * 16385 + "</row>"))
    package("doctype.xlsx", '<!DOCTYPE worksheet [<!ENTITY a "aaaaaaaa">]>' + sheet_of(
        '<row r="1"><c r="A1" t="inlineStr"><is><t>&a;</t></is></c></row>'))
    package("longtext.xlsx", sheet_of('<row r="1"><c r="A1" t="str"><v>' + "x" * ((1 << 20) + 1) + "</v></c></row>"))


def nesting():
    """Elements nested some 60,000 deep (rich-text runs in runs), in files of under 3 KB."""
    deep = "<r>" * 60000 + "<t>x</t>" + "</r>" * 60000
    package("deepshared.xlsx", sheet_of('<row r="1"><c r="A1" t="s"><v>0</v></c></row>'),
            shared="<sst><si>" + deep + "</si></sst>")
    package("deepinline.xlsx", sheet_of('<row r="1"><c r="A1" t="inlineStr"><is>' + deep + "</is></c></row>"))
    package("deepstyles.xlsx", sheet_of('<row r="1"><c r="A1" t="inlineStr"><is><t>x</t></is></c></row>'),
            styles="<styleSheet>" + "<a>" * 60000 + "</a>" * 60000 + "</styleSheet>")


def many_shared():
    """3,000 shared strings of 500 characters: more than one block of the table's texts."""
    texts = ["%04d" % i + "x" * 496 for i in range(3000)]
    shared = "<sst>" + "".join("<si><t>%s</t></si>" % t for t in texts) + "</sst>"
    rows = "".join('<row r="%d"><c r="A%d" t="s"><v>%d</v></c></row>' % (r + 1, r + 1, i)
                   for r, i in enumerate([0, 0, 2096, 2097, 2999]))
    package("manyshared.xlsx", sheet_of(rows), shared=shared)


def big_sheet():
    """A sheet part of 140 MB, over the cap of the parts read whole: header, padding, one record."""
    def sheet(z):
        with z.open("xl/worksheets/sheet2.xml", "w") as f:
            f.write(b'<worksheet><sheetData><row r="1"><c t="inlineStr"><is><t>a</t></is></c></row>')
            chunk = b" " * (1 << 20)
            for _ in range(140):
                f.write(chunk)
            f.write(b'<row r="2"><c><v>7</v></c></row></sheetData></worksheet>')

    package("bigsheet.xlsx", None, extra=sheet)


rules()
package("raw.xlsx", RAW_SHEET)
package("raw1904.xlsx", RAW_SHEET, date1904="1")
hostile()
nesting()
many_shared()
big_sheet()
