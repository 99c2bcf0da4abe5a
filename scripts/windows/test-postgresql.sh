# A step of scripts/test-windows, sourced there after scripts/windows/test-setup.sh:
# the PostgreSQL target, natively and under wine: the same tables, each with
# the same rows (counted, and every row's text digested in row-number order);
# the native run first, then both architectures at once. The Windows
# programs reach the server over TLS, the server's certificate checked
# (PGSSLMODE=verify-full against a certificate made here), through the
# OpenSSL linked into them.

step "the PostgreSQL target, native and under wine (over TLS)"
psql_of_side() {  # psql_of_side DATABASE SQL
  PGPASSWORD=$QUARROW_TEST_MARIADB_PASSWORD psql --no-psqlrc --quiet --tuples-only --no-align --host=127.0.0.1 \
    --port="$QUARROW_TEST_POSTGRESQL_PORT" --username="$QUARROW_TEST_MARIADB_USER" --dbname="$1" \
    --set=ON_ERROR_STOP=1 --command="$2"
}
# TLS on the private server: a certificate for 127.0.0.1, its key beside the
# server's data (owned by the user the server runs as), and a reload.
tls=$work/tls
mkdir -p "$tls"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=127.0.0.1" -addext "subjectAltName=IP:127.0.0.1" \
  -keyout "$tls/server.key" -out "$tls/server.crt" >/dev/null 2>&1
pg_data=$QUARROW_TEST_POSTGRESQL_DATA  # where tests/support/services.sh put the server's data
install -m 600 "$tls/server.key" "$pg_data/quarrow-tls.key"
install -m 644 "$tls/server.crt" "$pg_data/quarrow-tls.crt"
[ "$(id -u)" -ne 0 ] || chown postgres "$pg_data/quarrow-tls.key" "$pg_data/quarrow-tls.crt"
psql_of_side postgres "ALTER SYSTEM SET ssl_cert_file = 'quarrow-tls.crt'" >/dev/null
psql_of_side postgres "ALTER SYSTEM SET ssl_key_file = 'quarrow-tls.key'" >/dev/null
psql_of_side postgres "ALTER SYSTEM SET ssl = on" >/dev/null
psql_of_side postgres "SELECT pg_reload_conf()" >/dev/null
run_side native "$work/native/POSTGRES" POSTGRES
postgresql_of() {  # postgresql_of ARCH
  local arch=$1 db tables theirs problems count t a b
  # The certificate's path as the Windows program sees it (wine's Z: is /).
  PGSSLMODE=verify-full PGSSLROOTCERT="Z:${tls//\//\\}\\server.crt" \
    run_side "wine-$arch" "$work/wine-$arch/POSTGRES" POSTGRES
  db=sage_wine_$arch
  local list="SELECT tablename FROM pg_tables WHERE schemaname = current_schema() ORDER BY 1"
  tables=$(psql_of_side sage_native "$list")
  theirs=$(psql_of_side "$db" "$list" 2>/dev/null || true)
  problems=()
  [ "$tables" = "$theirs" ] || problems+=("the table lists differ")
  [ "$(cat "$work/native/POSTGRES/status.txt")" = "$(cat "$work/wine-$arch/POSTGRES/status.txt")" ] ||
    problems+=("exit status $(cat "$work/native/POSTGRES/status.txt") natively, $(cat "$work/wine-$arch/POSTGRES/status.txt") under wine")
  count=0
  for t in $tables; do
    local digest="SELECT count(*) || ' ' || md5(coalesce(string_agg(r::text, E'\\n' ORDER BY r.\"index\"), '')) FROM \"$t\" r"
    a=$(psql_of_side sage_native "$digest")
    b=$(psql_of_side "$db" "$digest" 2>/dev/null || true)
    if [ "$a" = "$b" ]; then
      echo "  $arch POSTGRES: $t (rows, digest: $a) same"
      count=$((count + 1))
    else
      echo "  $arch POSTGRES: $t DIFFERS: native [$a], wine [$b]"
      problems+=("$t differs")
    fi
  done
  [ "$count" -gt 0 ] || problems+=("no tables")
  if [ ${#problems[@]} -eq 0 ]; then
    pass; echo "$arch POSTGRES: same ($count tables, exit status $(cat "$work/native/POSTGRES/status.txt"))"
  else
    fail "$arch POSTGRES: ${problems[*]}"
  fi
}
each_arch postgresql_of
