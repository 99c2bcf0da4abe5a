#!/usr/bin/env python3
"""Whole-run benchmark: `quarrow all` on the demo company at several scales,
for every export type, beside floors measured in the same run.

Started by bench/run, which builds Quarrow and starts the private MariaDB
server for the mysql export. For every scale it measures the floors over the
same DSN (run_floors: a bare block-fetch loop and a bare prepared-insert loop
into SQLite; the sqlite3 command-line shell copying the same tables between
two files), then `quarrow all` in a fresh working folder for every export
type, and prints one table with each figure beside its floor and its growth
from the scale before.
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

# The export types benchmarked, in the order of the table.
EXPORT_TYPES = ["sqlite", "csv", "tab", "xml", "json", "excel", "mysql"]

CONFIG = """LOGLEVEL: INFO
DEFAULTCONFIG: BENCH
FILTERDELETED: "NO"
FILTERCOMPLETED: "NO"
FILTERINACTIVE: "NO"
FILTERINVOICES: ""
FILTERSOS: ""
FILTERPOS: ""
FILTERAUDITTRAIL: ""
CSVQUOTES: MINIMAL
LOADLOOKUPTABLE: lookup.xlsx
CONFIGS:
  BENCH:
    DSN: {dsn}
    UID: manager
    PWD: ""
    EXPORT_TYPE: {export_type}
    PREFIX: ""
{extra}"""

# Kept out of the output bytes: what the run itself reads or logs.
NOT_OUTPUT = {"Config.yaml", "Quarrow.log", "archived_logs", "stdout.txt", "stderr.txt"}

MIB = 1024.0 * 1024.0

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
        downloads = {}
        for runtype, source, _ in tables:
            downloads[runtype] = downloads.get(runtype, 0) + table_bytes.get(source, 0)
        self.largest_download, self.largest_bytes = max(downloads.items(), key=lambda item: item[1])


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

    def measure_export(self, company, export_type, runtype="all"):
        folder = self.folder(f"{export_type}-{company.scale}-{runtype}")
        extra = ""
        if export_type == "mysql":
            self.mysql_client(f"DROP DATABASE IF EXISTS {MYSQL_DATABASE}")
            extra = self.mysql_extra()
        (folder / "Config.yaml").write_text(CONFIG.format(dsn=DSN, export_type=export_type, extra=extra))
        seconds, peak, status, out = run_measured([str(self.quarrow), runtype], folder, company.env)
        errors = [line for line in (folder / "Quarrow.log").read_text(errors="replace").splitlines()
                  if "| ERROR " in line]
        note = None
        if export_type == "excel" and errors and all(SHEET_LIMIT in line for line in errors):
            # A worksheet's row limit is the format's: the download of that table fails, the rest is written.
            note = f"excel, scale {company.scale}: " + "; ".join(line.split("| ERROR    | ")[-1] for line in errors)
        elif status != 0 or (runtype == "all" and "Number of data exports run: 34" not in out):
            tail = "\n".join(out.splitlines()[-5:])
            fail(f"quarrow {runtype} ({export_type}, scale {company.scale}) ended with status {status}:\n{tail}")
        if export_type == "mysql":
            datadir = pathlib.Path(self.mysql_client("SELECT @@datadir"))
            output = tree_bytes(datadir / MYSQL_DATABASE)
            self.mysql_client(f"DROP DATABASE IF EXISTS {MYSQL_DATABASE}")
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
                    print(f"scale {scale}: quarrow all, {export_type} ...", flush=True)
                    e = self.measure_export(company, export_type)
                    best = exports.get(export_type)
                    if best is None or e["seconds"] < best["seconds"]:
                        exports[export_type] = e
                # The largest download on its own: the memory that `all` needs at least.
                alone_type = "sqlite" if "sqlite" in self.args.types else self.args.types[0]
                print(f"scale {scale}: quarrow {company.largest_download}, {alone_type} ...", flush=True)
                a = self.measure_export(company, alone_type, company.largest_download)
                if "alone" not in floors or a["peak"] < floors["alone"]["peak"]:
                    floors["alone"] = dict(a, type=alone_type)
            results.append((company, floors, exports))
        report(results, self.args.types)


def ratio_text(value, digits=2):
    return f"{value:.{digits}f}" if value is not None else "-"


def report(results, types):
    print()
    print("Floors: the tables `quarrow all` reads, over the same DSN, filters off")
    print(f"{'scale':>6} {'rows':>10} {'company MiB':>12} {'fetch s':>8} {'insert s':>9} {'fetch+insert s':>15}"
          f" {'sqlite3 copy s':>15}  largest download: its tables, and quarrow's peak for it alone")
    for company, floors, _ in results:
        alone = floors["alone"]
        print(f"{company.scale:>6} {floors['rows']:>10} {company.bytes / MIB:>12.1f} {floors['fetch']:>8.2f}"
              f" {floors['insert']:>9.2f} {floors['fetch'] + floors['insert']:>15.2f} {floors['shell']:>15.2f}"
              f"  {company.largest_download} {company.largest_bytes / MIB:.1f} MiB,"
              f" peak {alone['peak'] / MIB:.1f} MiB ({alone['type']})")
    print()
    print("quarrow all: seconds over the fetch floor (every type) and over fetch+insert (sqlite);")
    print("peak resident memory over the largest download's tables in the company file (at small scales")
    print("the program's own 28 MiB or so outweighs the tables);")
    print("growth: factor from the scale before, time beside rows, memory beside the largest download")
    print(f"{'type':<7} {'scale':>6} {'rows':>10} {'seconds':>8} {'rows/s':>10} {'x fetch':>8} {'x f+i':>6}"
          f" {'peak MiB':>9} {'x largest':>10} {'output MiB':>11}  {'time growth':<16} {'memory growth':<16}")
    for export_type in types:
        previous = None
        for company, floors, exports in results:
            e = exports[export_type]
            rows = floors["rows"]
            copy_floor = e["seconds"] / (floors["fetch"] + floors["insert"]) if export_type == "sqlite" else None
            growth_time = growth_memory = "-"
            if previous:
                p_company, p_floors, p_e = previous
                growth_time = f"x{e['seconds'] / p_e['seconds']:.2f} / x{rows / p_floors['rows']:.2f}"
                growth_memory = f"x{e['peak'] / p_e['peak']:.2f} / x{company.largest_bytes / p_company.largest_bytes:.2f}"
            mark = "*" if e["note"] else " "
            print(f"{export_type:<6}{mark} {company.scale:>6} {rows:>10} {e['seconds']:>8.2f} {rows / e['seconds']:>10.0f}"
                  f" {e['seconds'] / floors['fetch']:>8.2f} {ratio_text(copy_floor):>6}"
                  f" {e['peak'] / MIB:>9.1f} {e['peak'] / company.largest_bytes:>10.2f} {e['output'] / MIB:>11.1f}"
                  f"  {growth_time:<16} {growth_memory:<16}")
            previous = (company, floors, e)
    notes = [e["note"] for _, _, exports in results for e in exports.values() if e["note"]]
    for note in notes:
        print("* " + note)
    print()
    company, floors, exports = results[-1]
    print(f"Targets at scale {company.scale}:")

    def verdict(ok):
        return "met" if ok else "MISSED"

    if "sqlite" in exports:
        r = exports["sqlite"]["seconds"] / (floors["fetch"] + floors["insert"])
        print(f"  sqlite export over the fetch+insert floor: {r:.2f} (target <= 1.20: {verdict(r <= 1.2)})")
    worst = max(exports.items(), key=lambda item: item[1]["peak"])
    r = worst[1]["peak"] / company.largest_bytes
    print(f"  highest peak memory ({worst[0]}) over the largest download's tables: {r:.2f}"
          f" (target < 2.00: {verdict(r < 2.0)})")
    alone = floors["alone"]
    if alone["type"] in exports:
        r = exports[alone["type"]]["peak"] / alone["peak"]
        print(f"  peak memory of all over that of {company.largest_download} alone ({alone['type']}): {r:.2f}"
              f" (memory follows the largest download, not the run: {verdict(r <= 1.1)})")
    if "sqlite" in exports and "csv" in exports:
        r = exports["csv"]["seconds"] / exports["sqlite"]["seconds"]
        print(f"  csv export time over sqlite export time: {r:.2f} (target <= 1.00: {verdict(r <= 1.0)})")
    if len(results) > 1:
        p_company, p_floors, p_exports = results[-2]
        data = floors["rows"] / p_floors["rows"]
        largest = company.largest_bytes / p_company.largest_bytes
        for export_type in types:
            if exports[export_type]["note"] or p_exports[export_type]["note"]:
                print(f"  {export_type}: not all of it written at both scales (*), growth not judged")
                continue
            t = exports[export_type]["seconds"] / p_exports[export_type]["seconds"] / data
            m = exports[export_type]["peak"] / p_exports[export_type]["peak"] / largest
            print(f"  {export_type}: from scale {p_company.scale}, time grew {t:.2f} and memory {m:.2f} times as fast"
                  f" as the data (linear: <= 1.20: {verdict(t <= 1.2 and m <= 1.2)})")


def main():
    parser = argparse.ArgumentParser(prog="bench/run", description=__doc__.split("\n\n")[0])
    parser.add_argument("--scales", default="1,10,100,300",
                        help="demo company scales, comma-separated (default 1,10,100,300)")
    parser.add_argument("--types", default=",".join(EXPORT_TYPES),
                        help="export types, comma-separated (default all: " + ",".join(EXPORT_TYPES) + ")")
    parser.add_argument("--rounds", type=int, default=1, help="rounds per measurement, the best kept (default 1)")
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
    if args.rounds < 1:
        fail("--rounds takes a whole number above 0")
    args.work = args.work or str(pathlib.Path(args.build) / "bench-run")
    Bench(args).run()


if __name__ == "__main__":
    main()
