#!/usr/bin/python3
"""Copies the demo company (tools/demo-company.sh) into a database server.

Usage:
  tools/demo-company-server.py cut COMPANY.db
      Cuts, in place, what a server cannot store of the company file: time
      and timestamp fractions beyond microseconds (the digits after the sixth
      are dropped, as a server that is given the value cut would hold it).
  tools/demo-company-server.py sql postgresql|mariadb COMPANY.db
      Writes to standard output the SQL that creates every table of the
      company on that server and fills it with the same rows, in the same
      order: the file's table and column names (upper case; in PostgreSQL the
      table names are left unquoted, so that they fold to lower case as an
      unquoted query names them, and the column names are quoted, so that they
      stay upper case as the stand-in reports them), each value as SQLite
      holds it. Run `cut` first: a fraction beyond microseconds would be
      rounded by PostgreSQL and dropped by MariaDB.

Column types, by the file's declared type:
  declared     postgresql          mariadb
  INTEGER      integer (bigint)    INT (BIGINT)       bigint where a value needs it
  VARCHAR(n)   varchar(n)          VARCHAR(n)         n widened to the longest value
  DOUBLE       double precision    DOUBLE
  DATE         date                DATE
  TIME         time                TIME(6)
  TIMESTAMP    timestamp           DATETIME(6)
  BIT          boolean             BIT(1)
  TEXT         text                LONGTEXT
"""
import re
import sqlite3
import sys

TYPES = {
    "postgresql": {"INTEGER": "integer", "BIGINT": "bigint", "VARCHAR": "varchar({n})", "DOUBLE": "double precision",
                   "DATE": "date", "TIME": "time", "TIMESTAMP": "timestamp", "BIT": "boolean", "TEXT": "text"},
    "mariadb": {"INTEGER": "INT", "BIGINT": "BIGINT", "VARCHAR": "VARCHAR({n})", "DOUBLE": "DOUBLE",
                "DATE": "DATE", "TIME": "TIME(6)", "TIMESTAMP": "DATETIME(6)", "BIT": "BIT(1)", "TEXT": "LONGTEXT"},
}
ROWS_PER_INSERT = 500


def fail(text):
    print("demo-company-server: " + text, file=sys.stderr)
    sys.exit(2)


def tables(db):
    return [r[0] for r in db.execute("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                                     "ORDER BY rowid")]


def columns(db, table):
    """(name, declared type, length) of each column of `table`."""
    out = []
    for _, name, declared, *_ in db.execute(f'PRAGMA table_info("{table}")'):
        m = re.fullmatch(r"([A-Z]+)(?:\((\d+)\))?", declared.upper())
        if not m or m.group(1) not in TYPES["mariadb"]:
            fail(f"{table}.{name}: declared type {declared} has no server type")
        out.append((name, m.group(1), int(m.group(2) or 0)))
    return out


def cut(path):
    db = sqlite3.connect(path)
    for table in tables(db):
        for name, kind, _ in columns(db, table):
            # 'HH:MM:SS.ffffff' is 15 characters, 'YYYY-MM-DD HH:MM:SS.ffffff' 26.
            keep = {"TIME": 15, "TIMESTAMP": 26}.get(kind)
            if keep:
                db.execute(f'UPDATE "{table}" SET "{name}" = substr("{name}", 1, {keep}) '
                           f"WHERE typeof(\"{name}\") = 'text' AND length(\"{name}\") > {keep} "
                           f"AND substr(\"{name}\", {keep - 6}, 1) = '.'")
    db.commit()
    db.close()


def literal(value, kind):
    """A value as a MariaDB literal."""
    if value is None:
        return "NULL"
    if kind == "BIT":
        return "b'1'" if value else "b'0'"
    if isinstance(value, int):
        return str(value)
    if isinstance(value, float):
        return repr(value)  # the shortest text that reads back as the same double
    if isinstance(value, bytes):
        fail("byte strings are not copied")
    # A backslash starts an escape in MariaDB's literals; the client takes a
    # carriage return before a line break as part of the line end.
    value = value.replace("'", "''").replace("\\", "\\\\").replace("\r", "\\r").replace("\n", "\\n")
    return "'" + value + "'"


def copy_field(value, kind):
    """A value in PostgreSQL's COPY text format."""
    if value is None:
        return "\\N"
    if kind == "BIT":
        return "t" if value else "f"
    if isinstance(value, float):
        return repr(value)
    if isinstance(value, bytes):
        fail("byte strings are not copied")
    text = str(value)
    for raw, escaped in (("\\", "\\\\"), ("\t", "\\t"), ("\n", "\\n"), ("\r", "\\r")):
        text = text.replace(raw, escaped)
    return text


def sql(dialect, path):
    db = sqlite3.connect(path)
    quote = (lambda n: f'"{n}"') if dialect == "postgresql" else (lambda n: f"`{n}`")
    out = sys.stdout
    if dialect == "mariadb":
        out.write("SET NAMES utf8mb4;\nSET sql_mode = 'STRICT_ALL_TABLES';\n")
    else:
        out.write("SET client_encoding = 'UTF8';\nSET client_min_messages = warning;\n")
    for table in tables(db):
        cols = columns(db, table)
        defs = []
        for name, kind, n in cols:
            if kind == "INTEGER":
                top = db.execute(f'SELECT max(abs("{name}")) FROM "{table}"').fetchone()[0] or 0
                kind = "BIGINT" if top > 2**31 - 1 else kind
            if kind == "VARCHAR":
                n = max(n, db.execute(f'SELECT max(length("{name}")) FROM "{table}"').fetchone()[0] or 0, 1)
            defs.append(quote(name) + " " + TYPES[dialect][kind].format(n=n))
        table_name = table if dialect == "postgresql" else quote(table)
        names = ", ".join(quote(c[0]) for c in cols)
        select = ", ".join(f'"{c[0]}"' for c in cols)
        rows = db.execute(f'SELECT {select} FROM "{table}" ORDER BY rowid').fetchall()
        out.write("BEGIN;\n")
        out.write(f"DROP TABLE IF EXISTS {table_name};\n")
        out.write(f"CREATE TABLE {table_name} ({', '.join(defs)});\n")
        if dialect == "postgresql":
            # COPY into a table created in the same transaction fills its
            # pages in order (no earlier page's free space is reused), so that
            # a plain SELECT reads the rows in the order of the file.
            out.write(f"COPY {table_name} ({names}) FROM STDIN;\n")
            for row in rows:
                out.write("\t".join(copy_field(v, c[1]) for v, c in zip(row, cols)) + "\n")
            out.write("\\.\n")
        else:
            # InnoDB keeps a table without a primary key in the order of its inserts.
            for start in range(0, len(rows), ROWS_PER_INSERT):
                values = ",\n".join("(" + ", ".join(literal(v, c[1]) for v, c in zip(row, cols)) + ")"
                                    for row in rows[start:start + ROWS_PER_INSERT])
                out.write(f"INSERT INTO {table_name} ({names}) VALUES\n{values};\n")
        out.write("COMMIT;\n")
    db.close()


def main(args):
    if len(args) == 2 and args[0] == "cut":
        cut(args[1])
    elif len(args) == 3 and args[0] == "sql" and args[1] in TYPES:
        sql(args[1], args[2])
    else:
        fail("usage: demo-company-server.py cut COMPANY.db | sql postgresql|mariadb COMPANY.db")


if __name__ == "__main__":
    main(sys.argv[1:])
