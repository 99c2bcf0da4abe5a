#!/usr/bin/env bash
# Builds the demo company, a Sage 50 shaped SQLite file, from demo-company.sql.
# Usage: tools/demo-company.sh OUT.db [SCALE]
# SCALE (a whole number, default 1) multiplies the row counts; 300 gives
# about 2.7 million audit trail splits. An existing OUT.db is replaced.
set -euo pipefail
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 OUT.db [SCALE]" >&2
  exit 2
fi
out=$1
scale=${2:-1}
case $scale in
  ''|*[!0-9]*|0) echo "demo-company: SCALE must be a whole number above 0: $scale" >&2; exit 2 ;;
esac
here=$(cd "$(dirname "$0")" && pwd)
rm -f "$out"
{
  printf 'CREATE TEMP TABLE demo_scale(n INTEGER); INSERT INTO demo_scale VALUES (%d);\n' "$scale"
  cat "$here/demo-company.sql"
} | sqlite3 -batch -bail "$out" >/dev/null
