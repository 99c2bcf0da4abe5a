# Services the tests need, started by scripts/test and stopped when it ends.
# Sourced; defines services_start DIR and services_stop.
#
# services_start DIR starts a private MariaDB server: its own data directory
# under DIR, listening on 127.0.0.1 only, on a free port and its own socket,
# utf8mb4, as a background process. It creates a test user with a random
# password and exports, for the tests:
#   QUARROW_TEST_MARIADB_PORT, QUARROW_TEST_MARIADB_SOCKET,
#   QUARROW_TEST_MARIADB_USER, QUARROW_TEST_MARIADB_PASSWORD  (host 127.0.0.1)
# services_stop stops it by its pid; safe to call more than once.

_quarrow_mariadb_pid=""
_quarrow_mariadb_rundir=""

_quarrow_free_port() {
  /usr/bin/python3 -c 'import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])'
}

services_start() {
  local dir="$1"
  local base="$dir/mariadb"
  rm -rf "$base"
  mkdir -p "$base/data"
  base="$(cd "$base" && pwd)"
  # A socket path must stay short (about 100 bytes); keep it in its own folder under /tmp.
  _quarrow_mariadb_rundir="$(mktemp -d /tmp/quarrow-mariadb.XXXXXX)"
  local socket="$_quarrow_mariadb_rundir/mariadb.sock"
  local port
  port="$(_quarrow_free_port)"
  local as_user=()
  [ "$(id -u)" -eq 0 ] && as_user=(--user=root)

  if ! mariadb-install-db --no-defaults "${as_user[@]}" --datadir="$base/data" \
      --auth-root-authentication-method=normal --skip-test-db >"$base/install.log" 2>&1; then
    echo "services: mariadb-install-db failed:" >&2
    cat "$base/install.log" >&2
    return 1
  fi

  mariadbd --no-defaults "${as_user[@]}" --datadir="$base/data" \
    --bind-address=127.0.0.1 --port="$port" --socket="$socket" --pid-file="$base/mariadbd.pid" \
    --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci \
    --skip-name-resolve --innodb-buffer-pool-size=256M --innodb-log-file-size=256M \
    --max-allowed-packet=64M --log-error="$base/error.log" >/dev/null 2>&1 &
  _quarrow_mariadb_pid=$!

  local i
  for i in $(seq 1 300); do
    if mariadb-admin --no-defaults --user=root --socket="$socket" ping >/dev/null 2>&1; then break; fi
    if ! kill -0 "$_quarrow_mariadb_pid" 2>/dev/null; then
      echo "services: mariadbd ended during start-up:" >&2
      cat "$base/error.log" >&2
      _quarrow_mariadb_pid=""
      return 1
    fi
    sleep 0.1
  done
  if ! mariadb-admin --no-defaults --user=root --socket="$socket" ping >/dev/null 2>&1; then
    echo "services: mariadbd did not answer within 30 s:" >&2
    cat "$base/error.log" >&2
    services_stop
    return 1
  fi

  local password
  password="$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')"
  mariadb --no-defaults --user=root --socket="$socket" -e "
    CREATE USER 'quarrow_test'@'127.0.0.1' IDENTIFIED BY '$password';
    GRANT ALL PRIVILEGES ON *.* TO 'quarrow_test'@'127.0.0.1' WITH GRANT OPTION;
    CREATE USER 'quarrow_test'@'localhost' IDENTIFIED BY '$password';
    GRANT ALL PRIVILEGES ON *.* TO 'quarrow_test'@'localhost' WITH GRANT OPTION;" || { services_stop; return 1; }

  export QUARROW_TEST_MARIADB_PORT="$port"
  export QUARROW_TEST_MARIADB_SOCKET="$socket"
  export QUARROW_TEST_MARIADB_USER="quarrow_test"
  export QUARROW_TEST_MARIADB_PASSWORD="$password"
  echo "services: MariaDB on 127.0.0.1:$port (pid $_quarrow_mariadb_pid)"
}

services_stop() {
  if [ -n "$_quarrow_mariadb_pid" ]; then
    kill "$_quarrow_mariadb_pid" 2>/dev/null || true
    local i
    for i in $(seq 1 100); do
      kill -0 "$_quarrow_mariadb_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -9 "$_quarrow_mariadb_pid" 2>/dev/null || true
    wait "$_quarrow_mariadb_pid" 2>/dev/null || true
    _quarrow_mariadb_pid=""
  fi
  if [ -n "$_quarrow_mariadb_rundir" ]; then
    rm -rf "$_quarrow_mariadb_rundir"
    _quarrow_mariadb_rundir=""
  fi
}
