#!/usr/bin/python3
r"""The edge company: one small table per kind of value at its edges, and the
check that an export holds exactly those values, read back by the standard
readers (sqlite3, csv, xml.etree, json, openpyxl).

Usage:
  edge_company.py sqlite COMPANY.db        makes the stand-in's company file
  edge_company.py sql postgresql|mariadb   prints the statements that make it
                                           on that server, one a line
  edge_company.py check TYPE FOLDER        checks the files (or Quarrow.db) of
                                           `quarrow projects` in FOLDER; TYPE is
                                           sqlite, csv, tab, xml, json, excel, or
                                           mysql: the tables as the test read them
                                           from the server, OUTPUT.tsv each (\N
                                           for NULL; \\, \t, \n, \r escaped)
  edge_company.py check postgresql DATABASE
                                           checks the tables of that database on
                                           the private PostgreSQL server of the
                                           tests (QUARROW_TEST_POSTGRESQL_PORT,
                                           its user and password), through psycopg2
  edge_company.py queries                  the download tables, edge tables and
                                           outputs, one table a line
  edge_company.py numbers postgresql|mariadb
                                           prints the statements that make the
                                           table of declared numbers there
  edge_company.py check-numbers postgresql|mariadb DATABASE
                                           checks the column types and values of
                                           that table as read from that server and
                                           written to DATABASE on the private
                                           PostgreSQL server (table SageFunds)

Each table is read through one of the eight tables of the projects download
(SQLQUERIES maps PROJECT to EDGE_INTEGERS, ...), so one run writes them all.
"""
import csv
import datetime
import json
import math
import sqlite3
import sys
import xml.etree.ElementTree as ET

D = datetime.date
T = datetime.time
DT = datetime.datetime
LONG = "x" * 70000 + "end"
LONG_WIDE = "\u00e9\u20ac\U0001F600" * 12000  # 36,000 characters, beyond a worksheet cell's 32,767

# (source table, download table, output name, column type, values); the ID
# column counts the rows from 1.
TABLES = [
    ("EDGE_INTEGERS", "PROJECT", "SageProjects", "bigint",
     [-9223372036854775808, 9223372036854775807, 0, -1, 9007199254740993]),
    ("EDGE_NULLS", "PROJECT_ONLY_TRAN", "SageProjectsOnlyTrans", "integer", [7, None, 0]),
    ("EDGE_FLOATS", "PROJECT_TRAN", "SageProjectsTrans", "double",
     [1.5e308, -2.5e-307, 0.1, 0.0, 123456789012345.0, -7.25, None]),
    ("EDGE_DATES", "PROJECT_RESOURCE", "SageProjectsResources", "date",
     [D(1, 1, 1), D(1899, 12, 31), D(1900, 1, 1), D(1900, 3, 1), D(1970, 1, 1), D(9999, 12, 31), None]),
    ("EDGE_STAMPS", "PROJECT_COST_CODE", "SageProjectsCostCodes", "timestamp",
     [DT(1, 1, 1), DT(1677, 9, 21, 0, 12, 43, 145224), DT(1899, 12, 31, 23, 59, 59, 500000),
      DT(1900, 1, 1), DT(2262, 4, 12, 0, 0, 0, 1), DT(9999, 12, 31, 23, 59, 59, 999999),
      "infinity", None]),
    ("EDGE_TIMES", "PROJECT_COST_TYPE", "SageProjectsCostTypes", "time",
     [T(0, 0, 0), T(23, 59, 59, 999999), T(12, 0, 0, 500000), None]),
    ("EDGE_TEXTS", "PROJECT_REVENUE_CODE", "SageProjectsRevenueCodes", "text",
     ["Zo\u00eb caf\u00e9 \u20ac \u00a310", "\U0001F600 \u6f22\u5b57", "", None, 'a,b "q"\nline\ttab', LONG,
      LONG_WIDE]),
    ("EDGE_BOOLS", "PROJECT_BUDGET", "SageProjectsBudgets", "boolean", [True, False, None]),
]
# PostgreSQL's `infinity` comes through psqlODBC as the last second of 9999;
# the other sources are given that second itself.
INFINITY = DT(9999, 12, 31, 23, 59, 59)

TYPES = {
    "sqlite": {"bigint": "INTEGER", "integer": "INTEGER", "double": "DOUBLE", "date": "DATE", "timestamp": "TIMESTAMP",
               "time": "TIME", "text": "TEXT", "boolean": "BIT"},
    "postgresql": {"bigint": "bigint", "integer": "integer", "double": "double precision", "date": "date",
                   "timestamp": "timestamp", "time": "time", "text": "text", "boolean": "boolean"},
    "mariadb": {"bigint": "BIGINT", "integer": "INT", "double": "DOUBLE", "date": "DATE", "timestamp": "DATETIME(6)",
                "time": "TIME(6)", "text": "LONGTEXT", "boolean": "BIT(1)"},
}


# The table of declared numbers, EDGE_NUMBERS: (column, its type on
# PostgreSQL and on MariaDB, values as decimal texts, the type the
# PostgreSQL target gives it from each). An unconstrained NUMERIC
# comes with a default scale too small for its values: it stays a double;
# MariaDB has no such NUMERIC, so there it is a DECIMAL(65,30).
NUMBERS = [
    ("S", "smallint", "SMALLINT", ["-32768", "32767", "0"], "smallint", "smallint"),
    ("I", "integer", "INT", ["2147483647", None, "-2147483648"], "integer", "integer"),
    ("B", "bigint", "BIGINT", ["9223372036854775807", "-1", "9007199254740993"], "bigint", "bigint"),
    ("N10", "numeric(10,2)", "DECIMAL(10,2)", ["12345678.99", "-0.01", "1.50"], "numeric(10,2)", "numeric(10,2)"),
    ("N30", "numeric(30,10)", "DECIMAL(30,10)", ["123456789.5", "-98765.4321", "0.0000000001"], "numeric(30,10)",
     "numeric(30,10)"),
    ("NU", "numeric", "DECIMAL(65,30)", ["0.123456789", "1.5", None], "double precision", "numeric(65,30)"),
]


def numbers_sql(server):
    q = '`' if server == "mariadb" else '"'
    column = 1 if server == "postgresql" else 2
    columns = ", ".join(f"{q}{n[0]}{q} {n[column]}" for n in NUMBERS)
    rows = ", ".join("(" + ", ".join([str(r + 1)] + [n[3][r] or "NULL" for n in NUMBERS]) + ")" for r in range(3))
    return ["DROP TABLE IF EXISTS edge_numbers", f"CREATE TABLE edge_numbers ({q}ID{q} integer, {columns})",
            f"INSERT INTO edge_numbers VALUES {rows}"]


def check_numbers(server, database):
    import decimal
    import os
    import psycopg2
    c = Checker()
    db = psycopg2.connect(host="127.0.0.1", port=os.environ["QUARROW_TEST_POSTGRESQL_PORT"],
                          user=os.environ["QUARROW_TEST_MARIADB_USER"],
                          password=os.environ["QUARROW_TEST_MARIADB_PASSWORD"], dbname=database)
    cur = db.cursor()
    cur.execute("SELECT column_name, CASE WHEN data_type = 'numeric' THEN format('numeric(%s,%s)', numeric_precision, "
                "numeric_scale) ELSE data_type END FROM information_schema.columns WHERE table_schema = "
                "current_schema() AND table_name = 'SageFunds' ORDER BY ordinal_position")
    written = 4 if server == "postgresql" else 5
    c.same("types", cur.fetchall(), [("index", "bigint"), ("ID", "integer")] + [(n[0], n[written]) for n in NUMBERS])
    cur.execute('SELECT * FROM "SageFunds" ORDER BY "index"')
    got = cur.fetchall()
    want = []
    for r in range(3):
        row = [r, r + 1]
        for n in NUMBERS:
            v = n[3][r]
            if v is None:
                row.append(None)
            elif n[written].startswith("numeric"):
                row.append(decimal.Decimal(v))
            elif n[written] == "double precision":
                row.append(float(v))
            else:
                row.append(int(v))
        want.append(tuple(row))
    c.rows("SageFunds", got, want)
    db.close()
    for f in c.failures:
        print(f)
    return 1 if c.failures else 0


def value_put_in(v, server):
    """The value as given to a server: `infinity` only to PostgreSQL."""
    if isinstance(v, str) and v == "infinity":
        return "infinity" if server == "postgresql" else INFINITY
    return v


def expected(v):
    return INFINITY if isinstance(v, str) and v == "infinity" else v


def literal(v, server):
    if v is None:
        return "NULL"
    if isinstance(v, bool):
        return ("TRUE" if v else "FALSE") if server == "postgresql" else ("1" if v else "0")
    if isinstance(v, (int, float)):
        return repr(v)
    if isinstance(v, DT):
        return "'" + v.isoformat(" ") + "'"
    if isinstance(v, (D, T)):
        return "'" + v.isoformat() + "'"
    text = v.replace("\\", "\\\\").replace("'", "''").replace("\n", "\\n").replace("\t", "\\t")
    return ("E'" if server == "postgresql" else "'") + text + "'"


def sql(server):
    lines = []
    for name, _, _, kind, values in TABLES:
        table = name.lower() if server == "postgresql" else name
        lines.append(f"DROP TABLE IF EXISTS {table}")
        lines.append(f'CREATE TABLE {table} ("ID" integer, "V" {TYPES[server][kind]})'.replace(
            '"', '`' if server == "mariadb" else '"'))
        rows = ", ".join(f"({i + 1}, {literal(value_put_in(v, server), server)})" for i, v in enumerate(values))
        lines.append(f"INSERT INTO {table} VALUES {rows}")
    return lines


def make_sqlite(path):
    db = sqlite3.connect(path)
    for name, _, _, kind, values in TABLES:
        db.execute(f'CREATE TABLE {name} ("ID" INTEGER, "V" {TYPES["sqlite"][kind]})')
        for i, v in enumerate(values):
            v = value_put_in(v, "sqlite")
            if isinstance(v, DT):
                v = v.isoformat(" ")
            elif isinstance(v, (D, T)):
                v = v.isoformat()
            elif isinstance(v, bool):
                v = int(v)
            db.execute(f"INSERT INTO {name} VALUES (?, ?)", (i + 1, v))
    db.commit()
    db.close()


# ---- the texts each writer gives a value ----

def fraction(v, digits):
    return "" if digits == 0 else "." + f"{v.microsecond:06d}000"[:digits]


def stamp_digits(values):
    """The fewest of 0, 3, 6 digits that show every value of a date-and-time column."""
    micros = [v.microsecond for v in values if v is not None]
    if any(m % 1000 for m in micros):
        return 6
    return 3 if any(micros) else 0


def float_text(v):
    """Shortest round trip, always with a point, exponents from 1e16 and below 1e-4."""
    r = repr(v)
    if "e" in r or "E" in r:
        mantissa, exponent = r.split("e")
        return f"{mantissa}e{int(exponent):+03d}"
    return r if "." in r else r + ".0"


def delimited_text(kind, v, column):
    if v is None:
        return ""
    if kind == "timestamp":
        if all(x is None or (x.time() == T(0)) for x in column):
            return v.date().isoformat()
        return iso_stamp(v, stamp_digits(column))
    if kind in ("bigint",):
        return str(v)
    if kind in ("integer", "double"):  # a whole-number column with a NULL is floating
        return float_text(float(v))
    if kind == "boolean":
        return "True" if v else "False"
    if kind == "date":
        return v.isoformat()
    if kind == "time":
        return v.strftime("%H:%M:%S") + (f".{v.microsecond:06d}" if v.microsecond else "")
    return v


def iso_stamp(v, digits):
    return f"{v.year:04d}-{v.month:02d}-{v.day:02d} {v.hour:02d}:{v.minute:02d}:{v.second:02d}" + fraction(v, digits)


class Checker:
    def __init__(self):
        self.failures = []

    def same(self, what, got, want):
        if got != want and not (isinstance(want, float) and isinstance(got, float) and math.isnan(want) and math.isnan(got)):
            self.failures.append(f"{what}: {str(got)[:120]!r} instead of {str(want)[:120]!r}")

    def rows(self, name, got, want):
        self.same(f"{name} rows", len(got), len(want))
        for i, (g, w) in enumerate(zip(got, want)):
            self.same(f"{name} row {i + 1}", g, w)


def column_values(values):
    return [expected(v) for v in values]


def check_delimited(folder, separator, extension, c):
    for _, _, output, kind, values in TABLES:
        column = column_values(values)
        with open(f"{folder}/{output}{extension}", newline="", encoding="utf-8") as f:
            records = list(csv.reader(f, delimiter=separator))
        c.same(f"{output} header", records[0], ["", "ID", "V"])
        want = [[str(i), str(i + 1), delimited_text(kind, v, column)] for i, v in enumerate(column)]
        c.rows(output, records[1:], want)


def check_sqlite(folder, c):
    db = sqlite3.connect(f"{folder}/Quarrow.db")
    for _, _, output, kind, values in TABLES:
        got = db.execute(f'SELECT "index", "ID", "V" FROM "{output}" ORDER BY "index"').fetchall()
        want = []
        for i, v in enumerate(column_values(values)):
            if v is None:
                stored = None
            elif kind == "timestamp":
                stored = iso_stamp(v, 6)
            elif kind in ("date", "time"):
                stored = v.isoformat() if kind == "date" else v.strftime("%H:%M:%S") + f".{v.microsecond:06d}"
            elif kind == "boolean":
                stored = int(v)
            elif kind == "integer":
                stored = float(v)
            else:
                stored = v
            want.append((i, i + 1, stored))
        c.rows(output, got, want)


def check_xml(folder, c):
    for _, _, output, kind, values in TABLES:
        root = ET.parse(f"{folder}/{output}.xml").getroot()
        got = [(r.findtext("index"), r.findtext("ID"), r.findtext("V") or None) for r in root.findall("row")]
        want = []
        for i, v in enumerate(column_values(values)):
            if v is None or v == "":
                text = None
            elif kind == "timestamp":
                text = iso_stamp(v, 6 if v.microsecond else 0)
            else:
                text = delimited_text(kind, v, [v])
            want.append((str(i), str(i + 1), text))
        c.rows(output, got, want)


def check_json(folder, c):
    for _, _, output, kind, values in TABLES:
        with open(f"{folder}/{output}.json", encoding="ascii") as f:
            got = json.load(f)
        want = []
        for i, v in enumerate(column_values(values)):
            if v is None:
                value = None
            elif kind == "timestamp":
                value = iso_stamp(v, 3).replace(" ", "T")
            elif kind == "date":
                value = v.isoformat() + "T00:00:00.000"
            elif kind == "time":
                value = delimited_text(kind, v, [v])
            elif kind in ("integer", "double"):
                value = float(v) if abs(v) >= 1e16 else float(f"{float(v):.10f}")  # ten digits after the point
            else:
                value = v
            want.append({"ID": i + 1, "V": value})
        c.rows(output, got, want)


def check_excel(folder, c):
    import openpyxl
    book = openpyxl.load_workbook(f"{folder}/SageProjects.xlsx")
    c.same("sheets", book.sheetnames, [t[2] for t in TABLES])
    for _, _, output, kind, values in TABLES:
        sheet = book[output]
        got = list(sheet.iter_rows(values_only=True))
        c.same(f"{output} header", got[0], (None, "ID", "V"))
        want = []
        for i, v in enumerate(column_values(values)):
            if v is None or v == "":
                cell = None
            elif kind == "bigint" and abs(v) > 2 ** 53:
                cell = str(v)  # a worksheet's numbers are doubles: beyond 2^53 the digits, as text
            elif kind == "timestamp":
                if v < DT(1900, 1, 1) or v > DT(9999, 12, 31, 23, 59, 59, 999000):
                    cell = iso_stamp(v, 6 if v.microsecond else 0)
                else:
                    cell = v
            elif kind == "date":
                cell = DT(v.year, v.month, v.day) if v >= D(1900, 1, 1) else v.isoformat()
            elif kind == "time":
                cell = delimited_text(kind, v, [v])
            elif kind == "text":
                cell = v[:32767]
            else:
                cell = v
            want.append((i, i + 1, cell))
        for i, (g, w) in enumerate(zip(got[1:], want)):
            if isinstance(w[2], DT) and isinstance(g[2], DT):
                # A worksheet holds a date and time as a number of days: to the millisecond.
                c.same(f"{output} row {i + 1}", (g[:2], abs((g[2] - w[2]).total_seconds()) < 0.0005), (w[:2], True))
            else:
                c.same(f"{output} row {i + 1}", g, w)
        c.same(f"{output} rows", len(got) - 1, len(want))


def unescaped(field):
    if field == "\\N":
        return None
    out, i = [], 0
    while i < len(field):
        if field[i] == "\\" and i + 1 < len(field):
            out.append({"t": "\t", "n": "\n", "r": "\r"}.get(field[i + 1], field[i + 1]))
            i += 2
        else:
            out.append(field[i])
            i += 1
    return "".join(out)


def check_mysql(folder, c):
    for _, _, output, kind, values in TABLES:
        with open(f"{folder}/{output}.tsv", encoding="utf-8", newline="") as f:
            got = [tuple(unescaped(x) for x in line.split("\t")) for line in f.read().split("\n") if line]
        want = []
        for i, v in enumerate(column_values(values)):
            if v is None:
                text = None
            elif kind == "timestamp":
                text = iso_stamp(v, 6)
            elif kind == "time":
                text = v.strftime("%H:%M:%S") + f".{v.microsecond:06d}"
            elif kind == "date":
                text = v.isoformat()
            elif kind == "boolean":
                text = "1" if v else "0"
            elif kind in ("integer", "double"):
                text = float(v)  # compared as the double the server's text reads as
            else:
                text = str(v)
            want.append((str(i), str(i + 1), text))
        got = [(g[0], g[1], float(g[2])) if kind in ("integer", "double") and g[2] is not None else g for g in got]
        c.rows(output, got, want)


def check_postgresql(database, c):
    import os
    import psycopg2
    db = psycopg2.connect(host="127.0.0.1", port=os.environ["QUARROW_TEST_POSTGRESQL_PORT"],
                          user=os.environ["QUARROW_TEST_MARIADB_USER"],
                          password=os.environ["QUARROW_TEST_MARIADB_PASSWORD"], dbname=database)
    cur = db.cursor()
    for _, _, output, kind, values in TABLES:
        cur.execute(f'SELECT "index", "ID", "V" FROM "{output}" ORDER BY "index"')
        got = cur.fetchall()
        want = []
        for i, v in enumerate(column_values(values)):
            # A whole-number column with a NULL is floating in the table: INTEGER where
            # the source declares it so, else double precision (equal as numbers).
            want.append((i, i + 1, float(v) if kind == "integer" and v is not None else v))
        c.rows(output, got, want)
    db.close()


def check(kind, folder):
    c = Checker()
    {"sqlite": lambda: check_sqlite(folder, c),
     "csv": lambda: check_delimited(folder, ",", ".csv", c),
     "tab": lambda: check_delimited(folder, "\t", ".txt", c),
     "xml": lambda: check_xml(folder, c),
     "json": lambda: check_json(folder, c),
     "excel": lambda: check_excel(folder, c),
     "mysql": lambda: check_mysql(folder, c),
     "postgresql": lambda: check_postgresql(folder, c)}[kind]()
    for f in c.failures:
        print(f)
    return 1 if c.failures else 0


def main(argv):
    if len(argv) == 3 and argv[1] == "sqlite":
        make_sqlite(argv[2])
        return 0
    if len(argv) == 3 and argv[1] == "sql":
        for line in sql(argv[2]):
            print(line)
        return 0
    if len(argv) == 4 and argv[1] == "check":
        return check(argv[2], argv[3])
    if len(argv) == 3 and argv[1] == "numbers":
        for line in numbers_sql(argv[2]):
            print(line)
        return 0
    if len(argv) == 4 and argv[1] == "check-numbers":
        return check_numbers(argv[2], argv[3])
    if len(argv) == 2 and argv[1] == "queries":
        for name, source, output, _, _ in TABLES:
            print(f"{source} {name} {output}")
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
