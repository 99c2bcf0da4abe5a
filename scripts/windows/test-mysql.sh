# A step of scripts/test-windows, sourced there after scripts/windows/test-setup.sh:
# the MySQL target (MariaDB), natively and under wine: the same tables with
# the same rows; the native run first, then both architectures at once.

step "the MySQL target (MariaDB), native and under wine"
sql() { mariadb --no-defaults --user=root --socket="$QUARROW_TEST_MARIADB_SOCKET" -N -B -e "$1"; }
run_side native "$work/native/MYSQL" MYSQL
mysql_of() {  # mysql_of ARCH
  local arch=$1 db tables theirs problems count t a b
  run_side "wine-$arch" "$work/wine-$arch/MYSQL" MYSQL
  db=sage_wine_$arch
  tables=$(sql "SELECT table_name FROM information_schema.tables WHERE table_schema='sage_native' ORDER BY 1")
  theirs=$(sql "SELECT table_name FROM information_schema.tables WHERE table_schema='$db' ORDER BY 1")
  problems=()
  [ "$tables" = "$theirs" ] || problems+=("the table lists differ")
  [ "$(cat "$work/native/MYSQL/status.txt")" = "$(cat "$work/wine-$arch/MYSQL/status.txt")" ] ||
    problems+=("exit status $(cat "$work/native/MYSQL/status.txt") natively, $(cat "$work/wine-$arch/MYSQL/status.txt") under wine")
  count=0
  for t in $tables; do
    a=$(sql "SELECT COUNT(*) FROM sage_native.\`$t\`; CHECKSUM TABLE sage_native.\`$t\`" | awk '{print $NF}' | paste -sd' ')
    b=$(sql "SELECT COUNT(*) FROM $db.\`$t\`; CHECKSUM TABLE $db.\`$t\`" 2>/dev/null | awk '{print $NF}' | paste -sd' ' || true)
    if [ "$a" = "$b" ]; then
      echo "  $arch MYSQL: $t (rows, checksum: $a) same"
      count=$((count + 1))
    else
      echo "  $arch MYSQL: $t DIFFERS: native [$a], wine [$b]"
      problems+=("$t differs")
    fi
  done
  [ "$count" -gt 0 ] || problems+=("no tables")
  if [ ${#problems[@]} -eq 0 ]; then
    pass; echo "$arch MYSQL: same ($count tables, exit status $(cat "$work/native/MYSQL/status.txt"))"
  else
    fail "$arch MYSQL: ${problems[*]}"
  fi
}
each_arch mysql_of
