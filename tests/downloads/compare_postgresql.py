#!/usr/bin/python3
"""Compares every table of an SQLite file with the same table of a PostgreSQL
database, read through independent clients (Python's sqlite3 and psycopg2):
the same tables, the same columns in order, the same row counts and every
value the same, row by row in row-number order. Work tables (quarrow_...)
in the PostgreSQL database fail the comparison.

Usage: compare_postgresql.py SQLITE_FILE HOST PORT USER DATABASE
(the password in PGPASSWORD). Prints what differs; exits 1 when anything does.
"""
import datetime
import math
import sqlite3
import sys

import psycopg2


def same(lite_type, pg_type, lite, pg):
    """Whether the SQLite value and the PostgreSQL value are the same value."""
    if lite is None or pg is None:
        return lite is None and pg is None
    if lite_type in ("DATETIME", "TIME") and pg_type == "text":
        # Times finer than PostgreSQL's microseconds stay their own texts
        # there, with nine fraction digits; SQLite keeps six of them.
        return isinstance(lite, str) and (pg == lite or (len(pg) == len(lite) + 3 and pg.startswith(lite)))
    if pg_type == "double precision":
        if isinstance(lite, (int, float)) and math.isnan(lite) and math.isnan(pg):
            return True
        return isinstance(lite, (int, float)) and float(lite) == pg
    if pg_type == "boolean":
        return lite in (0, 1) and bool(lite) == pg
    if pg_type == "timestamp without time zone":
        return lite == pg.isoformat(" ", "microseconds")
    if pg_type == "date":
        return lite == pg.isoformat()
    if pg_type == "time without time zone":
        return lite == pg.isoformat("microseconds")
    if pg_type == "bytea":
        return bytes(lite) == bytes(pg)
    if pg_type in ("smallint", "integer", "bigint"):
        # SQLite's column of whole numbers with a NULL in it is FLOAT.
        return type(lite) in (int, float) and lite == pg
    if pg_type == "numeric":
        # The double SQLite holds, written with the column's scale.
        return type(lite) in (int, float) and float(pg) == lite
    return type(lite) is type(pg) and lite == pg


def main():
    sqlite_file, host, port, user, database = sys.argv[1:6]
    lite = sqlite3.connect(f"file:{sqlite_file}?mode=ro", uri=True)
    pg = psycopg2.connect(host=host, port=port, user=user, dbname=database)
    cur = pg.cursor()
    failures = []
    # The views registry (ViewsToRun) belongs to SQLite runs alone.
    lite_tables = [n for (n,) in lite.execute("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT IN "
                                              "('ViewsToRun', 'sqlite_sequence') ORDER BY name")]
    cur.execute("SELECT tablename FROM pg_tables WHERE schemaname = current_schema() ORDER BY tablename")
    pg_tables = [n for (n,) in cur.fetchall()]
    if sorted(lite_tables) != sorted(pg_tables):
        failures.append(f"tables: SQLite {lite_tables}, PostgreSQL {pg_tables}")
    values = 0
    for table in sorted(set(lite_tables) & set(pg_tables)):
        lite_info = [(r[1], r[2]) for r in lite.execute(f'PRAGMA table_info("{table}")')]
        lite_columns = [c for c, _ in lite_info]
        cur.execute("SELECT column_name, data_type FROM information_schema.columns WHERE table_schema = "
                    "current_schema() AND table_name = %s ORDER BY ordinal_position", (table,))
        pg_columns = cur.fetchall()
        if lite_columns != [c for c, _ in pg_columns]:
            failures.append(f"{table}: columns SQLite {lite_columns}, PostgreSQL {[c for c, _ in pg_columns]}")
            continue
        order = lite_columns[0].replace('"', '""')
        lite_rows = lite.execute(f'SELECT * FROM "{table}" ORDER BY "{order}"').fetchall()
        cur.execute(f'SELECT * FROM "{table}" ORDER BY "{order}"')
        pg_rows = cur.fetchall()
        if len(lite_rows) != len(pg_rows):
            failures.append(f"{table}: {len(lite_rows)} rows in SQLite, {len(pg_rows)} in PostgreSQL")
            continue
        for lite_row, pg_row in zip(lite_rows, pg_rows):
            for (column, pg_type), (_, lite_type), a, b in zip(pg_columns, lite_info, lite_row, pg_row):
                values += 1
                if not same(lite_type, pg_type, a, b):
                    failures.append(f"{table}.{column} ({pg_type}): SQLite {a!r}, PostgreSQL {b!r}")
    for f in failures[:50]:
        print(f)
    print(f"compare_postgresql: {len(lite_tables)} tables, {values} values, {len(failures)} differences")
    return 1 if failures or not lite_tables else 0


if __name__ == "__main__":
    sys.exit(main())
