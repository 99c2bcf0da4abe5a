#!/usr/bin/env python3
"""The include check against deliberate bad includes, one per line below.

Each case adds one line to a file of a copy of the tree (or makes the file)
and runs the copy's scripts/check-includes: a bad include must fail it with
the file and line named, a good one must leave it passing. The unchanged copy
passes first. Exits non-zero on the first case that goes the wrong way.
"""
import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))

BAD = [  # (file, line added at its end)
    # the spellings of one include that points up
    ("src/base/failure.h", '#include  "downloads/runner.h"'),
    ("src/base/failure.h", '#\tinclude "downloads/runner.h"'),
    ("src/base/failure.h", '  #  include "downloads/runner.h"'),
    ("src/base/failure.h", '%:include "downloads/runner.h"'),
    ("src/base/failure.h", '#include <downloads/runner.h>'),
    ("src/base/failure.h", '#include "../downloads/runner.h"'),
    ("src/base/failure.h", '#include "downloads\\runner.h"'),
    ("src/base/failure.h", '#include_next "downloads/runner.h"'),
    ("src/base/failure.h", '#include "downloads/runner.h"  // after all'),
    # includes the check cannot place
    ("src/base/failure.h", '#include QUARROW_HEADER'),
    ("src/base/failure.h", '#include "downloads/no_such_header.h"'),
    ("src/base/failure.h", '#include "support/scratch_folder.h"'),
    ("src/base/failure.h", '#include "../../tests/support/scratch_folder.h"'),
    ("src/base/failure.h", '#include "../../../outside.h"'),
    ("src/plugins/extra.h", '#include "base/failure.h"'),
    ("tests/scratch/extra_test.cpp", '#include "base/failure.h"'),
    # outside libraries out of their folders
    ("src/table/cell_text.h", '#include <sql.h>'),
    ("src/run/messages.h", '#include <sqlext.h>'),
    ("src/downloads/runner.h", '#include <sqltypes.h>'),
    ("src/extras/views.h", '# include <sqlucode.h>'),
    ("src/control/program.h", '#include "sql.h"'),
    ("src/downloads/runner.h", '#include <sqlite3.h>'),
    ("src/extras/views.h", '#include <mysql.h>'),
    ("src/run/messages.h", '#include <mariadb/mysql.h>'),
    ("src/control/program.h", '#include <QWidget>'),
    ("src/extras/views.h", '#include <QtCore/QString>'),
    ("src/readers/odbc.h", '#include <windows.h>'),
    ("tests/control/program_test.cpp", '#include <QTest>'),
    ("tests/downloads/runner_test.cpp", '#include <sql.h>'),
    ("tools/quarrow-encipher.cpp", '#include <sqlite3.h>'),
    # tests, benchmarks and tools above their place
    ("tests/base/utf8_test.cpp", '#include "run/settings.h"'),
    ("tests/table/cell_text_test.cpp", '#include "extras/extras_fixture.h"'),
    ("tests/support/process.h", '#include "run/settings.h"'),
    ("tests/fuzz/settings_fuzz.cpp", '#include "window/display.h"'),
    ("bench/read_bench.cpp", '#include "window/operator_window.h"'),
    ("tools/quarrow-encipher.cpp", '#include "window/operator_window.h"'),
]

GOOD = [
    ("src/writers/delimited_writer.cpp", '# include <sqlite3.h>'),
    ("src/window/display.h", '#include <QWidget>'),
    ("src/main.cpp", '#include "window/operator_window.h"'),
    ("tests/downloads/runner_test.cpp", '#include\t<sqlite3.h>'),
    ("tests/readers/odbc_test.cpp", '#include <sqlext.h>'),
    ("tests/control/program_test.cpp", '#include "extras/extras_fixture.h"'),
    ("bench/read_bench.cpp", '#include "downloads/runner.h"'),
]


def check(tree):
    run = subprocess.run([sys.executable, os.path.join(tree, "scripts", "check-includes")],
                         capture_output=True, text=True)
    return run.returncode, run.stderr


def main():
    with tempfile.TemporaryDirectory(prefix="quarrow-includes-") as tree:
        for top in ("src", "tests", "bench", "tools"):
            shutil.copytree(os.path.join(ROOT, top), os.path.join(tree, top))
        os.makedirs(os.path.join(tree, "scripts"))
        shutil.copy(os.path.join(ROOT, "scripts", "check-includes"), os.path.join(tree, "scripts"))

        status, err = check(tree)
        if status != 0:
            print("the unchanged tree fails:\n" + err)
            return 1
        failures = 0
        for cases, bad in ((BAD, True), (GOOD, False)):
            for rel, line in cases:
                path = os.path.join(tree, rel)
                before = open(path).read() if os.path.exists(path) else None
                os.makedirs(os.path.dirname(path), exist_ok=True)
                text = (before or "") + line + "\n"
                with open(path, "w") as f:
                    f.write(text)
                status, err = check(tree)
                named = f"{rel}:{text.count(chr(10))}:" in err or (before is None and rel in err)
                if bad and (status == 0 or not named):
                    print(f"{rel}: '{line}' passes the check (or is not named):\n{err}")
                    failures += 1
                if not bad and status != 0:
                    print(f"{rel}: '{line}' fails the check:\n{err}")
                    failures += 1
                if before is None:
                    os.remove(path)
                else:
                    with open(path, "w") as f:
                        f.write(before)
        print(f"check_includes_test: {len(BAD)} bad includes fail the check, {len(GOOD)} good ones pass"
              if not failures else f"check_includes_test: {failures} cases went wrong")
        return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
