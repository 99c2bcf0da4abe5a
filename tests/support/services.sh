# Services the tests need, started by scripts/test and stopped when it ends.
# Sourced; defines services_start DIR and services_stop.
#
# services_start DIR starts two private MariaDB servers, each with its own
# data directory under DIR, listening on 127.0.0.1 only, on a free port and
# its own socket, utf8mb4, as background processes: the main one, and a
# small one that refuses LOAD DATA LOCAL (local_infile=OFF, as MySQL 8 has
# it by default). Both have the same test user with a random password, and
# services_start exports, for the tests:
#   QUARROW_TEST_MARIADB_PORT, QUARROW_TEST_MARIADB_SOCKET,
#   QUARROW_TEST_MARIADB_USER, QUARROW_TEST_MARIADB_PASSWORD  (host 127.0.0.1)
#   QUARROW_TEST_MARIADB_NO_LOCAL_INFILE_PORT                  (the second server)
# services_stop stops them by their pids; safe to call more than once.

_quarrow_mariadb_pids=()
_quarrow_mariadb_rundir=""

_quarrow_free_port() {
  /usr/bin/python3 -c 'import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])'
}

# _quarrow_mariadb_start BASE PORT SOCKET PASSWORD [mariadbd options...]
# Starts one server with its data under BASE and creates the test user.
_quarrow_mariadb_start() {
  local base="$1" port="$2" socket="$3" password="$4"
  shift 4
  local as_user=()
  [ "$(id -u)" -eq 0 ] && as_user=(--user=root)
  rm -rf "$base"
  mkdir -p "$base/data"

  if ! mariadb-install-db --no-defaults "${as_user[@]}" --datadir="$base/data" \
      --auth-root-authentication-method=normal --skip-test-db >"$base/install.log" 2>&1; then
    echo "services: mariadb-install-db failed:" >&2
    cat "$base/install.log" >&2
    return 1
  fi

  mariadbd --no-defaults "${as_user[@]}" --datadir="$base/data" \
    --bind-address=127.0.0.1 --port="$port" --socket="$socket" --pid-file="$base/mariadbd.pid" \
    --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci \
    --skip-name-resolve --max-allowed-packet=64M --log-error="$base/error.log" "$@" >/dev/null 2>&1 &
  local pid=$!
  _quarrow_mariadb_pids+=("$pid")

  local i
  for i in $(seq 1 300); do
    if mariadb-admin --no-defaults --user=root --socket="$socket" ping >/dev/null 2>&1; then break; fi
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "services: mariadbd ended during start-up:" >&2
      cat "$base/error.log" >&2
      return 1
    fi
    sleep 0.1
  done
  if ! mariadb-admin --no-defaults --user=root --socket="$socket" ping >/dev/null 2>&1; then
    echo "services: mariadbd did not answer within 30 s:" >&2
    cat "$base/error.log" >&2
    return 1
  fi

  mariadb --no-defaults --user=root --socket="$socket" -e "
    CREATE USER 'quarrow_test'@'127.0.0.1' IDENTIFIED BY '$password';
    GRANT ALL PRIVILEGES ON *.* TO 'quarrow_test'@'127.0.0.1' WITH GRANT OPTION;
    CREATE USER 'quarrow_test'@'localhost' IDENTIFIED BY '$password';
    GRANT ALL PRIVILEGES ON *.* TO 'quarrow_test'@'localhost' WITH GRANT OPTION;"
}

services_start() {
  local dir="$1"
  mkdir -p "$dir"
  dir="$(cd "$dir" && pwd)"
  # A socket path must stay short (about 100 bytes); keep them in their own folder under /tmp.
  _quarrow_mariadb_rundir="$(mktemp -d /tmp/quarrow-mariadb.XXXXXX)"
  local password port second_port
  password="$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')"
  port="$(_quarrow_free_port)"
  second_port="$(_quarrow_free_port)"

  _quarrow_mariadb_start "$dir/mariadb" "$port" "$_quarrow_mariadb_rundir/mariadb.sock" "$password" \
    --innodb-buffer-pool-size=256M --innodb-log-file-size=256M || { services_stop; return 1; }
  _quarrow_mariadb_start "$dir/mariadb-no-local-infile" "$second_port" "$_quarrow_mariadb_rundir/second.sock" \
    "$password" --local-infile=0 --innodb-buffer-pool-size=64M --innodb-log-file-size=48M \
    || { services_stop; return 1; }

  export QUARROW_TEST_MARIADB_PORT="$port"
  export QUARROW_TEST_MARIADB_SOCKET="$_quarrow_mariadb_rundir/mariadb.sock"
  export QUARROW_TEST_MARIADB_USER="quarrow_test"
  export QUARROW_TEST_MARIADB_PASSWORD="$password"
  export QUARROW_TEST_MARIADB_NO_LOCAL_INFILE_PORT="$second_port"
  echo "services: MariaDB on 127.0.0.1:$port, without local infile on 127.0.0.1:$second_port (pids ${_quarrow_mariadb_pids[*]})"
}

services_stop() {
  local pid i
  for pid in "${_quarrow_mariadb_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${_quarrow_mariadb_pids[@]}"; do
    for i in $(seq 1 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  _quarrow_mariadb_pids=()
  if [ -n "$_quarrow_mariadb_rundir" ]; then
    rm -rf "$_quarrow_mariadb_rundir"
    _quarrow_mariadb_rundir=""
  fi
}
