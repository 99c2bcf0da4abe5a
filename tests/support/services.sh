#!/usr/bin/env bash
# Services the tests need: private MariaDB and PostgreSQL servers on free
# ports of 127.0.0.1, each with its data, log and socket in a private folder
# under /tmp (a socket's path must stay short, about 100 bytes), removed when
# it stops. Two ways in, and nothing else of this file is meant for callers:
#
# Sourced (scripts/test, scripts/windows/test-setup.sh), it defines:
#   services_start DIR           every server the tests need (below)
#   services_start_mariadb [OPTION...]
#                                one MariaDB server (OPTIONs go to mariadbd)
#   services_start_postgresql    one PostgreSQL server
#   services_stop                stops every server started here, by its pid;
#                                safe to call more than once
# Run as a command, by a program of any language:
#   tests/support/services.sh mariadb|postgresql
# starts that one server, prints what services_start_mariadb or
# services_start_postgresql exports as KEY=VALUE lines, closes its standard
# output (read it to its end: then the server answers), and keeps the server
# until its standard input ends (its caller closed it, or ended) or it gets
# SIGTERM or SIGINT; then stops it and exits. It exits 1, having printed
# nothing, when the server does not start (why, on standard error).
#
# services_start_mariadb starts a server as background processes, listening
# on 127.0.0.1 only, on a free port and its own socket, utf8mb4, with a test
# user of a random password, and exports:
#   QUARROW_TEST_MARIADB_PORT, QUARROW_TEST_MARIADB_SOCKET,
#   QUARROW_TEST_MARIADB_USER, QUARROW_TEST_MARIADB_PASSWORD  (host 127.0.0.1)
#   QUARROW_TEST_MARIADB_PID     mariadbd's process id
# services_start_postgresql starts one the same way (127.0.0.1, a free port,
# UTF-8, the same test user and password: as root, the server runs as Debian's
# postgres user, who may not reach a clone in a home folder of mode 700, so
# its folder is one that only that user can enter) and exports:
#   QUARROW_TEST_POSTGRESQL_PORT, QUARROW_TEST_POSTGRESQL_SOCKET_DIR,
#   QUARROW_TEST_POSTGRESQL_USER, QUARROW_TEST_POSTGRESQL_PASSWORD  (host 127.0.0.1)
#   QUARROW_TEST_POSTGRESQL_DATA  the server's data folder (owned, as root, by
#                                 the user the server runs as)
# Each starts at most one server (a second call fails) until services_stop.
#
# services_start DIR starts two MariaDB servers (DIR's path may hold spaces,
# which Debian's mariadb-install-db does not take: they do not keep their
# data there): the main one, and a small one that refuses LOAD DATA LOCAL
# (local_infile=OFF, as MySQL 8 has it by default), both with the same test
# user, and exports what services_start_mariadb does (of the main one) and
#   QUARROW_TEST_MARIADB_NO_LOCAL_INFILE_PORT                  (the second server)
# It then starts the PostgreSQL server, when Debian's postgresql is installed,
# and loads the demo company of the driver matrix into it and into the main
# MariaDB server (tools/demo-company-server.py: the company at scale 1, cut
# to what both servers store, in DIR/matrix/company.db), and exports what
# services_start_postgresql does and:
#   QUARROW_TEST_MATRIX_COMPANY    the cut company file, the stand-in's copy
#   QUARROW_TEST_MATRIX_DATABASE   the database of that company on both servers
# Without postgresql it says so, leaves those unset, and the matrix skips.

_quarrow_mariadb_pids=()
_quarrow_mariadb_rundir=""
_quarrow_postgres_data=""
_quarrow_postgres_rundir=""
_quarrow_postgres_as=()
_quarrow_password=""

_quarrow_free_port() {
  /usr/bin/python3 -c 'import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])'
}

# The test user's password, the same on every server started here.
_quarrow_password_once() {
  [ -n "$_quarrow_password" ] || _quarrow_password="$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')"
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

  # Debian's mariadb-install-db takes no data folder whose path holds a
  # space: such a folder is made under /tmp and moved into place.
  local install="$base/data"
  [[ $base == *[[:space:]]* ]] && install="$(mktemp -d /tmp/quarrow-mariadb-install.XXXXXX)"
  if ! mariadb-install-db --no-defaults "${as_user[@]}" --datadir="$install" \
      --auth-root-authentication-method=normal --skip-test-db >"$base/install.log" 2>&1; then
    echo "services: mariadb-install-db failed:" >&2
    cat "$base/install.log" >&2
    [ "$install" = "$base/data" ] || rm -rf "$install"
    return 1
  fi
  if [ "$install" != "$base/data" ]; then
    find "$install" -mindepth 1 -maxdepth 1 -exec mv -t "$base/data" {} +
    rmdir "$install"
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

# _quarrow_postgres_run COMMAND...: as the user that owns the PostgreSQL data
# (the server refuses to run as root: then as Debian's postgres user), from
# the root folder, which that user can enter whatever the current folder is.
_quarrow_postgres_run() { (cd / && "${_quarrow_postgres_as[@]}" "$@"); }

# _quarrow_postgres_start RUNDIR PORT PASSWORD
# Starts the server with its data, log and socket in RUNDIR (a new private
# folder) and creates the test user.
_quarrow_postgres_start() {
  local rundir="$1" port="$2" password="$3" bin base socketdir
  bin="$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)"
  base="$rundir/server" socketdir="$rundir"
  mkdir -p "$base"
  _quarrow_postgres_as=()
  if [ "$(id -u)" -eq 0 ]; then
    _quarrow_postgres_as=(runuser -u postgres --)
    chown postgres "$base" "$socketdir"
  fi
  if ! _quarrow_postgres_run "$bin/initdb" --pgdata="$base/data" --username=postgres --encoding=UTF8 --no-locale \
      --auth-local=trust --auth-host=scram-sha-256 >"$base/initdb.log" 2>&1; then
    echo "services: initdb failed:" >&2
    cat "$base/initdb.log" >&2
    return 1
  fi
  _quarrow_postgres_data="$base/data"
  if ! _quarrow_postgres_run "$bin/pg_ctl" start --pgdata="$base/data" --wait --timeout=60 --log="$base/server.log" \
      -o "-c listen_addresses=127.0.0.1 -c port=$port -c unix_socket_directories=$socketdir -c fsync=off -c synchronous_commit=off -c full_page_writes=off -c max_connections=200" \
      >/dev/null 2>&1; then
    echo "services: PostgreSQL did not start:" >&2
    cat "$base/server.log" >&2
    return 1
  fi
  _quarrow_postgres_run psql --no-psqlrc --quiet --host="$socketdir" --port="$port" --username=postgres \
    --dbname=postgres --set=ON_ERROR_STOP=1 \
    --command="CREATE ROLE quarrow_test LOGIN SUPERUSER PASSWORD '$password'" >/dev/null
}

# _quarrow_matrix_load DIR: the demo company of the driver matrix, cut to
# what the servers store, into both servers' database quarrow_matrix.
_quarrow_matrix_load() {
  local dir="$1" root tools
  root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
  tools="$root/tools"
  rm -rf "$dir"
  mkdir -p "$dir"
  "$tools/demo-company.sh" "$dir/company.db" 1
  "$tools/demo-company-server.py" cut "$dir/company.db"
  "$tools/demo-company-server.py" sql mariadb "$dir/company.db" >"$dir/mariadb.sql"
  "$tools/demo-company-server.py" sql postgresql "$dir/company.db" >"$dir/postgresql.sql"
  mariadb --no-defaults --user=root --socket="$_quarrow_mariadb_rundir/mariadb.sock" \
    -e "DROP DATABASE IF EXISTS quarrow_matrix; CREATE DATABASE quarrow_matrix CHARACTER SET utf8mb4;"
  mariadb --no-defaults --user=root --socket="$_quarrow_mariadb_rundir/mariadb.sock" --default-character-set=utf8mb4 \
    quarrow_matrix <"$dir/mariadb.sql"
  local psql=(psql --no-psqlrc --quiet --host="$_quarrow_postgres_rundir" --port="$QUARROW_TEST_POSTGRESQL_PORT"
              --username=postgres --set=ON_ERROR_STOP=1)
  _quarrow_postgres_run "${psql[@]}" --dbname=postgres \
    --command="CREATE DATABASE quarrow_matrix ENCODING 'UTF8' TEMPLATE template0" >/dev/null
  _quarrow_postgres_run "${psql[@]}" --dbname=quarrow_matrix --file=- <"$dir/postgresql.sql" >/dev/null
}

services_start_mariadb() {
  if [ -n "$_quarrow_mariadb_rundir" ]; then
    echo "services: services_start_mariadb was called before" >&2
    return 1
  fi
  _quarrow_password_once
  # A socket path must stay short (about 100 bytes); keep them in their own folder under /tmp.
  _quarrow_mariadb_rundir="$(mktemp -d /tmp/quarrow-mariadb.XXXXXX)"
  local port
  port="$(_quarrow_free_port)"
  _quarrow_mariadb_start "$_quarrow_mariadb_rundir/main" "$port" "$_quarrow_mariadb_rundir/mariadb.sock" \
    "$_quarrow_password" "$@" || return 1
  export QUARROW_TEST_MARIADB_PORT="$port"
  export QUARROW_TEST_MARIADB_SOCKET="$_quarrow_mariadb_rundir/mariadb.sock"
  export QUARROW_TEST_MARIADB_USER="quarrow_test"
  export QUARROW_TEST_MARIADB_PASSWORD="$_quarrow_password"
  export QUARROW_TEST_MARIADB_PID="${_quarrow_mariadb_pids[-1]}"
}

services_start_postgresql() {
  if [ -n "$_quarrow_postgres_rundir" ]; then
    echo "services: services_start_postgresql was called before" >&2
    return 1
  fi
  _quarrow_password_once
  _quarrow_postgres_rundir="$(mktemp -d /tmp/quarrow-postgresql.XXXXXX)"
  local port
  port="$(_quarrow_free_port)"
  _quarrow_postgres_start "$_quarrow_postgres_rundir" "$port" "$_quarrow_password" || return 1
  export QUARROW_TEST_POSTGRESQL_PORT="$port"
  export QUARROW_TEST_POSTGRESQL_SOCKET_DIR="$_quarrow_postgres_rundir"
  export QUARROW_TEST_POSTGRESQL_USER="quarrow_test"
  export QUARROW_TEST_POSTGRESQL_PASSWORD="$_quarrow_password"
  export QUARROW_TEST_POSTGRESQL_DATA="$_quarrow_postgres_data"
}

services_start() {
  local dir="$1"
  mkdir -p "$dir"
  dir="$(cd "$dir" && pwd)"

  # Their data beside their sockets, outside DIR.
  rm -rf "$dir/mariadb" "$dir/mariadb-no-local-infile"  # where an earlier version kept the data
  services_start_mariadb --innodb-buffer-pool-size=256M --innodb-log-file-size=256M || { services_stop; return 1; }
  local second_port
  second_port="$(_quarrow_free_port)"
  _quarrow_mariadb_start "$_quarrow_mariadb_rundir/second" "$second_port" "$_quarrow_mariadb_rundir/second.sock" \
    "$_quarrow_password" --local-infile=0 --innodb-buffer-pool-size=64M --innodb-log-file-size=48M \
    || { services_stop; return 1; }
  export QUARROW_TEST_MARIADB_NO_LOCAL_INFILE_PORT="$second_port"
  echo "services: MariaDB on 127.0.0.1:$QUARROW_TEST_MARIADB_PORT, without local infile on 127.0.0.1:$second_port (pids ${_quarrow_mariadb_pids[*]})"

  if ! ls /usr/lib/postgresql/*/bin/postgres >/dev/null 2>&1; then
    echo "services: no PostgreSQL server (Debian's postgresql, scripts/install-deps): the driver matrix skips"
    return 0
  fi
  rm -rf "$dir/postgresql"  # where an earlier version kept the data
  services_start_postgresql || { services_stop; return 1; }
  _quarrow_matrix_load "$dir/matrix" || { echo "services: the driver matrix's company did not load" >&2; services_stop; return 1; }
  export QUARROW_TEST_MATRIX_COMPANY="$dir/matrix/company.db"
  export QUARROW_TEST_MATRIX_DATABASE="quarrow_matrix"
  echo "services: PostgreSQL on 127.0.0.1:$QUARROW_TEST_POSTGRESQL_PORT; the driver matrix's company in both servers"
}

services_stop() {
  local pid i
  if [ -n "$_quarrow_postgres_data" ]; then
    _quarrow_postgres_run "$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n 1)/pg_ctl" stop \
      --pgdata="$_quarrow_postgres_data" --mode=fast --wait >/dev/null 2>&1 || true
    _quarrow_postgres_data=""
  fi
  if [ -n "$_quarrow_postgres_rundir" ]; then
    rm -rf "$_quarrow_postgres_rundir"
    _quarrow_postgres_rundir=""
  fi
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
  _quarrow_password=""
}

# The command form (see the top of this file).
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  case ${1:-} in
    mariadb|postgresql) ;;
    *) echo "usage: $0 mariadb|postgresql" >&2; exit 2 ;;
  esac
  trap services_stop EXIT
  trap 'exit 0' TERM INT
  # Its output is only the addresses: a program that reads them to their end
  # must not wait for the servers, which keep none of this process's files open.
  unset "${!QUARROW_TEST_@}"  # only what the server's start exports
  "services_start_$1" >&2 || exit 1
  for name in "${!QUARROW_TEST_@}"; do echo "$name=${!name}"; done
  exec >&-
  read -r _ || true
fi
