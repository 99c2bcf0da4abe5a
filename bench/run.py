#!/usr/bin/env python3
"""Whole-run benchmark: `quarrow all` on the demo company at several scales,
for every export type, beside floors measured in the same run.

Started by bench/run, which builds Quarrow and starts the private MariaDB
server for the mysql export and the private PostgreSQL server for the
postgresql one. For every scale it measures the floors over the
same DSN (run_floors: a bare block-fetch loop and a bare prepared-insert loop
into SQLite; the sqlite3 command-line shell copying the same tables between
two files), then `quarrow all` in a fresh working folder for every export
type (at each READERS count of --readers), and prints one table with each
figure beside its floor and its growth from the scale before.
"""
import argparse
import os
import pathlib
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
DSN = "SageBench"
MYSQL_DATABASE = "quarrow_bench"
POSTGRESQL_DATABASE = "quarrow_bench"

# The export types benchmarked, in the order of the table.
EXPORT_TYPES = ["sqlite", "csv", "tab", "xml", "json", "excel", "mysql", "postgresql"]

# Config.yaml: the settings of tests/support/Config.yaml (but its own comment), then the one named config.
SETTINGS = "".join(line for line in (ROOT / "tests" / "support" / "Config.yaml").read_text().splitlines(True)
                   if not line.startswith("#"))
CONFIG = SETTINGS + """{budget}CONFIGS:
  DEMO:
    DSN: {dsn}
    UID: manager
    PWD: ""
    EXPORT_TYPE: {export_type}
    PREFIX: ""
    READERS: {readers}
{extra}"""

# Kept out of the output bytes: what the run itself reads or logs.
NOT_OUTPUT = {"Config.yaml", "Quarrow.log", "archived_logs", "stdout.txt", "stderr.txt"}

MIB = 1024.0 * 1024.0

# The memory budget when MEMORYBUDGET is missing, in MiB.
DEFAULT_BUDGET = 256

# The failure text of a table longer than a worksheet holds.
SHEET_LIMIT = "a worksheet holds at most"


def fail(text):
    sys.exit("bench/run: " + text)


def run_measured(cmd, cwd, env, stdin=None):
    """Runs a command; returns (seconds, peak resident bytes, exit status, stdout)."""
    cwd = pathlib.Path(cwd)
    with open(cwd / "stdout.txt", "wb") as out, open(cwd / "stderr.txt", "wb") as err:
        start = time.perf_counter()
        process = subprocess.Popen(cmd, cwd=cwd, env=env, stdin=stdin, stdout=out, stderr=err)
        _, status, usage = os.wait4(process.pid, 0)
        seconds = time.perf_counter() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    return seconds, usage.ru_maxrss * 1024, process.returncode, (cwd / "stdout.txt").read_text(errors="replace")


def sqlite_query(path, sql):
    result = subprocess.run(["sqlite3", "-batch", "-noheader", "-separator", "\t", str(path), sql],
                            check=True, capture_output=True, text=True)
    return [line.split("\t") for line in result.stdout.splitlines() if line]


def tree_bytes(path, skip=()):
    total = 0
    for entry in pathlib.Path(path).iterdir():
        if entry.name in skip:
            continue
        if entry.is_dir():
            total += tree_bytes(entry)
        else:
            total += entry.stat().st_size
    return total


class Company:
    """The demo company at one scale, served as DSN through its own odbc.ini."""

    def __init__(self, work, scale, tables):
        self.scale = scale
        self.folder = work / "company"
        self.folder.mkdir(parents=True, exist_ok=True)
        self.path = self.folder / f"scale-{scale}.db"
        sql = ROOT / "tools" / "demo-company.sql"
        if not self.path.exists() or self.path.stat().st_mtime < sql.stat().st_mtime:
            print(f"making the demo company at scale {scale} ...", flush=True)
            subprocess.run([str(ROOT / "tools" / "demo-company.sh"), str(self.path), str(scale)], check=True)
        odbc = self.folder / f"odbc-{scale}"
        subprocess.run([str(ROOT / "scripts" / "odbc-setup"), str(odbc), str(self.path), DSN], check=True,
                       stdout=subprocess.DEVNULL)
        self.env = dict(os.environ, ODBCSYSINI=str(odbc), ODBCINI=str(odbc / "odbc.ini"))
        self.bytes = self.path.stat().st_size
        # Pages of each table with its indexes; a download's size is that of its tables.
        table_bytes = {name: int(size) for name, size in sqlite_query(
            self.path, "SELECT m.tbl_name, SUM(d.pgsize) FROM dbstat d "
                       "JOIN sqlite_master m ON m.name = d.name GROUP BY m.tbl_name")}
        downloads = {}  # in the order of `all`
        for runtype, source, _ in tables:
            downloads[runtype] = downloads.get(runtype, 0) + table_bytes.get(source, 0)
        self.largest_download, self.largest_bytes = max(downloads.items(), key=lambda item: item[1])
        # With READERS above 1 a download is read while the one before it is written.
        order = list(downloads.items())
        pairs = [(f"{a[0]}+{b[0]}", a[1] + b[1]) for a, b in zip(order, order[1:])] or order
        self.largest_pair, self.largest_pair_bytes = max(pairs, key=lambda item: item[1])


class Bench:
    def __init__(self, args):
        self.args = args
        self.build = pathlib.Path(args.build).resolve()
        self.work = pathlib.Path(args.work).resolve()
        self.quarrow = self.build / "quarrow"
        self.floors = self.build / "bench" / "run_floors"
        for program in (self.quarrow, self.floors):
            if not program.exists():
                fail(f"{program} is missing; build first")
        listing = subprocess.run([str(self.floors), "tables"], check=True, capture_output=True, text=True).stdout
        self.tables = [line.split() for line in listing.splitlines()]
        self.mysql = None
        if "mysql" in args.types:
            try:
                self.mysql = {key: os.environ["QUARROW_TEST_MARIADB_" + key.upper()]
                              for key in ("port", "socket", "user", "password")}
            except KeyError:
                fail("the mysql export needs the private MariaDB server that bench/run starts")
        self.postgresql = None
        if "postgresql" in args.types:
            try:
                self.postgresql = {"port": os.environ["QUARROW_TEST_POSTGRESQL_PORT"],
                                   "user": os.environ["QUARROW_TEST_MARIADB_USER"],
                                   "password": os.environ["QUARROW_TEST_MARIADB_PASSWORD"]}
            except KeyError:
                fail("the postgresql export needs the private PostgreSQL server that bench/run starts")

    def folder(self, name):
        path = self.work / "runs" / name
        if path.exists():
            subprocess.run(["rm", "-rf", str(path)], check=True)
        path.mkdir(parents=True)
        return path

    def measure_floors(self, company):
        folder = self.folder(f"floors-{company.scale}")
        seconds, _, status, out = run_measured([str(self.floors), "copy", DSN, str(folder / "floor.db")],
                                               folder, company.env)
        if status != 0:
            fail("run_floors failed: " + (folder / "stderr.txt").read_text())
        rows, fetch, insert = out.split()
        # The sqlite3 shell copies the same tables, under their output names, from file to file.
        script = folder / "copy.sql"
        lines = ["ATTACH DATABASE '{}' AS company;".format(str(company.path).replace("'", "''")), "BEGIN;"]
        for _, source, output in self.tables:
            lines.append(f'CREATE TABLE main."{output}" AS SELECT * FROM company."{source}";')
        lines.append("COMMIT;")
        script.write_text("\n".join(lines) + "\n")
        with open(script) as stdin:
            shell, _, status, _ = run_measured(["sqlite3", "-batch", "-bail", str(folder / "copy.db")],
                                               folder, company.env, stdin=stdin)
        if status != 0:
            fail("sqlite3 copy failed: " + (folder / "stderr.txt").read_text())
        if not self.args.keep:
            subprocess.run(["rm", "-rf", str(folder)], check=True)
        return {"rows": int(rows), "fetch": float(fetch), "insert": float(insert), "shell": shell}

    def mysql_extra(self):
        m = self.mysql
        return (f"    DATABASE: {MYSQL_DATABASE}\n    SERVERNAME: \"127.0.0.1:{m['port']}\"\n"
                f"    USERNAME: \"{m['user']}\"\n    PASSWORD: \"{m['password']}\"\n")

    def mysql_client(self, sql):
        result = subprocess.run(["mariadb", "--no-defaults", "--user=root", "--socket=" + self.mysql["socket"],
                                 "--batch", "--skip-column-names", "-e", sql],
                                check=True, capture_output=True, text=True)
        return result.stdout.strip()

    def postgresql_extra(self):
        p = self.postgresql
        return (f"    DATABASE: {POSTGRESQL_DATABASE}\n    SERVERNAME: \"127.0.0.1:{p['port']}\"\n"
                f"    USERNAME: \"{p['user']}\"\n    PASSWORD: \"{p['password']}\"\n")

    def postgresql_client(self, sql, database="postgres"):
        p = self.postgresql
        result = subprocess.run(["psql", "--no-psqlrc", "--quiet", "--tuples-only", "--no-align", "--host=127.0.0.1",
                                 f"--port={p['port']}", f"--username={p['user']}", f"--dbname={database}",
                                 "--set=ON_ERROR_STOP=1", f"--command={sql}"],
                                check=True, capture_output=True, text=True, env={**os.environ, "PGPASSWORD": p["password"]})
        return result.stdout.strip()

    def measure_export(self, company, export_type, runtype="all", readers=1):
        folder = self.folder(f"{export_type}-{company.scale}-{runtype}-r{readers}")
        extra = ""
        if export_type == "mysql":
            self.mysql_client(f"DROP DATABASE IF EXISTS {MYSQL_DATABASE}")
            extra = self.mysql_extra()
        if export_type == "postgresql":
            self.postgresql_client(f"DROP DATABASE IF EXISTS {POSTGRESQL_DATABASE} WITH (FORCE)")
            extra = self.postgresql_extra()
        budget = "" if self.args.budget is None else f"MEMORYBUDGET: {self.args.budget}\n"
        (folder / "Config.yaml").write_text(CONFIG.format(dsn=DSN, export_type=export_type, readers=readers,
                                                          extra=extra, budget=budget))
        seconds, peak, status, out = run_measured([str(self.quarrow), runtype], folder, company.env)
        errors = [line for line in (folder / "Quarrow.log").read_text(errors="replace").splitlines()
                  if "| ERROR " in line]
        note = None
        if export_type == "excel" and errors and all(SHEET_LIMIT in line for line in errors):
            # A worksheet's row limit is the format's: the download of that table fails, the rest is written.
            note = f"excel, scale {company.scale}: " + "; ".join(line.split("| ERROR    | ")[-1] for line in errors)
        elif status != 0 or (runtype == "all" and "Number of data exports run: 34" not in out):
            tail = "\n".join(out.splitlines()[-5:])
            fail(f"quarrow {runtype} ({export_type}, READERS {readers}, scale {company.scale}) ended with status"
                 f" {status}:\n{tail}")
        if export_type == "mysql":
            datadir = pathlib.Path(self.mysql_client("SELECT @@datadir"))
            output = tree_bytes(datadir / MYSQL_DATABASE)
            self.mysql_client(f"DROP DATABASE IF EXISTS {MYSQL_DATABASE}")
        elif export_type == "postgresql":
            output = int(self.postgresql_client(f"SELECT pg_database_size('{POSTGRESQL_DATABASE}')"))
            self.postgresql_client(f"DROP DATABASE IF EXISTS {POSTGRESQL_DATABASE} WITH (FORCE)")
        else:
            output = tree_bytes(folder, NOT_OUTPUT)
        if not self.args.keep:
            for entry in folder.iterdir():
                if entry.name not in NOT_OUTPUT:
                    subprocess.run(["rm", "-rf", str(entry)], check=True)
        return {"seconds": seconds, "peak": peak, "output": output, "note": note}

    def run(self):
        results = []  # (company, floors, {type: measure})
        for scale in self.args.scales:
            company = Company(self.work, scale, self.tables)
            floors, exports = None, {}
            for _ in range(self.args.rounds):
                f = self.measure_floors(company)
                if floors is None:
                    floors = f
                else:
                    for key in ("fetch", "insert", "shell"):
                        floors[key] = min(floors[key], f[key])
                for export_type in self.args.types:
                    for readers in self.args.readers:
                        print(f"scale {scale}: quarrow all, {export_type}, READERS {readers} ...", flush=True)
                        e = self.measure_export(company, export_type, readers=readers)
                        best = exports.get((export_type, readers))
                        if best is None or e["seconds"] < best["seconds"]:
                            exports[(export_type, readers)] = e
                # The largest download on its own: the memory that `all` needs at least.
                alone_type = "sqlite" if "sqlite" in self.args.types else self.args.types[0]
                print(f"scale {scale}: quarrow {company.largest_download}, {alone_type} ...", flush=True)
                a = self.measure_export(company, alone_type, company.largest_download)
                if "alone" not in floors or a["peak"] < floors["alone"]["peak"]:
                    floors["alone"] = dict(a, type=alone_type)
            results.append((company, floors, exports))
        report(results, self.args.types, self.args.readers, self.args.budget_bytes)


def ratio_text(value, digits=2):
    return f"{value:.{digits}f}" if value is not None else "-"


def report(results, types, readers_list, budget):
    print()
    print("Floors: the tables `quarrow all` reads, over the same DSN, filters off, on one connection")
    print(f"{'scale':>6} {'rows':>10} {'company MiB':>12} {'fetch s':>8} {'insert s':>9} {'fetch+insert s':>15}"
          f" {'sqlite3 copy s':>15}  largest download: its tables, and quarrow's peak for it alone;"
          f" largest adjacent pair")
    for company, floors, _ in results:
        alone = floors["alone"]
        print(f"{company.scale:>6} {floors['rows']:>10} {company.bytes / MIB:>12.1f} {floors['fetch']:>8.2f}"
              f" {floors['insert']:>9.2f} {floors['fetch'] + floors['insert']:>15.2f} {floors['shell']:>15.2f}"
              f"  {company.largest_download} {company.largest_bytes / MIB:.1f} MiB,"
              f" peak {alone['peak'] / MIB:.1f} MiB ({alone['type']}); {company.largest_pair}"
              f" {company.largest_pair_bytes / MIB:.1f} MiB")
    print()
    print("quarrow all, one row per export type and scale, each READERS count side by side: seconds, over the")
    print("fetch floor (every type) and over fetch+insert (sqlite), peak resident memory and that over the")
    print(f"memory budget of the tables ({budget / MIB:.0f} MiB: beyond it they spill to a temporary file, so the")
    print("peak follows the budget, not the company); at small scales the program's own 28 MiB or so is most of it.")
    print("Growth (of the first READERS count): factor from the scale before, time beside rows, memory beside")
    print("the largest download")
    head = f"{'type':<7} {'scale':>6} {'rows':>10}"
    for r in readers_list:
        head += f" | R{r:<2} {'s':>6} {'x fetch':>7} {'x f+i':>5} {'MiB':>7} {'x bud':>5}"
    print(head + f" | {'output MiB':>10}  {'time growth':<16} {'memory growth':<16}")
    for export_type in types:
        previous = None
        for company, floors, exports in results:
            rows = floors["rows"]
            line = f"{export_type:<6}"
            first = exports[(export_type, readers_list[0])]
            line += f"{'*' if first['note'] else ' '} {company.scale:>6} {rows:>10}"
            for r in readers_list:
                e = exports[(export_type, r)]
                copy_floor = e["seconds"] / (floors["fetch"] + floors["insert"]) if export_type == "sqlite" else None
                line += (f" | {'':3} {e['seconds']:>6.2f} {e['seconds'] / floors['fetch']:>7.2f}"
                         f" {ratio_text(copy_floor):>5} {e['peak'] / MIB:>7.1f} {e['peak'] / budget:>5.2f}")
            growth_time = growth_memory = "-"
            if previous:
                p_company, p_floors, p_e = previous
                growth_time = f"x{first['seconds'] / p_e['seconds']:.2f} / x{rows / p_floors['rows']:.2f}"
                growth_memory = (f"x{first['peak'] / p_e['peak']:.2f} /"
                                 f" x{company.largest_bytes / p_company.largest_bytes:.2f}")
            print(line + f" | {first['output'] / MIB:>10.1f}  {growth_time:<16} {growth_memory:<16}")
            previous = (company, floors, first)
    notes = sorted({e["note"] for _, _, exports in results for e in exports.values() if e["note"]})
    for note in notes:
        print("* " + note)
    print()

    def verdict(ok):
        return "met" if ok else "MISSED"

    company, floors, exports = results[-1]
    fetch_insert = floors["fetch"] + floors["insert"]
    print(f"Targets at scale {company.scale}:")
    many = [r for r in readers_list if r > 1]
    if ("sqlite", 1) in exports:
        r = exports[("sqlite", 1)]["seconds"] / fetch_insert
        print(f"  sqlite export, READERS 1, over the fetch+insert floor: {r:.2f} (target <= 1.10: {verdict(r <= 1.1)})")
    for n in many:
        if ("sqlite", n) in exports:
            r = exports[("sqlite", n)]["seconds"] / fetch_insert
            print(f"  sqlite export, READERS {n}, over the one-connection fetch+insert floor: {r:.2f}"
                  f" (target <= 0.50: {verdict(r <= 0.5)})")
        if ("csv", n) in exports:
            r = exports[("csv", n)]["seconds"] / floors["fetch"]
            print(f"  csv export, READERS {n}, over the one-connection fetch floor: {r:.2f}"
                  f" (target <= 0.40: {verdict(r <= 0.4)})")
    if ("mysql", 1) in exports:
        r = exports[("mysql", 1)]["seconds"] / floors["fetch"]
        print(f"  mysql export, READERS 1, over the fetch floor: {r:.2f} (target <= 1.80: {verdict(r <= 1.8)})")
    for n in readers_list:
        if ("postgresql", n) in exports and ("csv", n) in exports:
            r = exports[("postgresql", n)]["seconds"] / exports[("csv", n)]["seconds"]
            print(f"  postgresql export time over csv export time, READERS {n}: {r:.2f}"
                  f" (target <= 1.50: {verdict(r <= 1.5)})")
    for n in readers_list:
        worst = max(((t, e) for (t, m), e in exports.items() if m == n), key=lambda item: item[1]["peak"])
        r = worst[1]["peak"] / budget
        print(f"  highest peak memory, READERS {n} ({worst[0]}): {worst[1]['peak'] / MIB:.1f} MiB, over the budget"
              f" of {budget / MIB:.0f} MiB: {r:.2f} (target <= 2.00: {verdict(r <= 2.0)})")
    alone = floors["alone"]
    if (alone["type"], 1) in exports:
        r = exports[(alone["type"], 1)]["peak"] / alone["peak"]
        print(f"  peak memory of all over that of {company.largest_download} alone ({alone['type']}), READERS 1:"
              f" {r:.2f} (memory follows the largest download, not the run: {verdict(r <= 1.1)})")
    for n in readers_list:
        if ("sqlite", n) in exports and ("csv", n) in exports:
            r = exports[("csv", n)]["seconds"] / exports[("sqlite", n)]["seconds"]
            print(f"  csv export time over sqlite export time, READERS {n}: {r:.2f}"
                  f" (target <= 1.00: {verdict(r <= 1.0)})")
    if len(results) > 1:
        p_company, p_floors, p_exports = results[-2]
        data = floors["rows"] / p_floors["rows"]
        largest = company.largest_bytes / p_company.largest_bytes
        for export_type in types:
            key = (export_type, readers_list[0])
            if exports[key]["note"] or p_exports[key]["note"]:
                print(f"  {export_type}: not all of it written at both scales (*), growth not judged")
                continue
            t = exports[key]["seconds"] / p_exports[key]["seconds"] / data
            m = exports[key]["peak"] / p_exports[key]["peak"] / largest
            print(f"  {export_type}, READERS {readers_list[0]}: from scale {p_company.scale}, time grew {t:.2f} and"
                  f" memory {m:.2f} times as fast as the data (linear: <= 1.20: {verdict(t <= 1.2 and m <= 1.2)})")


def main():
    parser = argparse.ArgumentParser(prog="bench/run", description=__doc__.split("\n\n")[0])
    parser.add_argument("--scales", default="1,10,100,300,900",
                        help="demo company scales, comma-separated (default 1,10,100,300,900)")
    parser.add_argument("--types", default=",".join(EXPORT_TYPES),
                        help="export types, comma-separated (default all: " + ",".join(EXPORT_TYPES) + ")")
    parser.add_argument("--rounds", type=int, default=1, help="rounds per measurement, the best kept (default 1)")
    parser.add_argument("--readers", default="1,4",
                        help="READERS counts of every export, comma-separated, 1 to 16 (default 1,4)")
    parser.add_argument("--budget", type=int, default=None,
                        help=f"MEMORYBUDGET of the runs in MB (default none: {DEFAULT_BUDGET})")
    parser.add_argument("--build", default=str(ROOT / "build"), help="the build folder (default build)")
    parser.add_argument("--work", default=None, help="working folder (default BUILD/bench-run)")
    parser.add_argument("--keep", action="store_true", help="keep the output files and floor databases")
    args = parser.parse_args()
    try:
        args.scales = [int(s) for s in args.scales.split(",")]
    except ValueError:
        fail("--scales takes whole numbers, e.g. 1,10,100")
    if not args.scales or min(args.scales) < 1:
        fail("--scales takes whole numbers above 0")
    args.types = [t.strip().lower() for t in args.types.split(",") if t.strip()]
    unknown = [t for t in args.types if t not in EXPORT_TYPES]
    if unknown or not args.types:
        fail("--types takes " + ",".join(EXPORT_TYPES))
    try:
        args.readers = [int(r) for r in args.readers.split(",")]
    except ValueError:
        fail("--readers takes whole numbers, e.g. 1,4")
    if not args.readers or min(args.readers) < 1 or max(args.readers) > 16:
        fail("--readers takes whole numbers from 1 to 16")
    if args.budget is not None and args.budget < 0:
        fail("--budget takes a whole number of megabytes")
    args.budget_bytes = (DEFAULT_BUDGET if args.budget is None else max(args.budget, 1)) * MIB
    if args.rounds < 1:
        fail("--rounds takes a whole number above 0")
    args.work = args.work or str(pathlib.Path(args.build) / "bench-run")
    Bench(args).run()


if __name__ == "__main__":
    main()
