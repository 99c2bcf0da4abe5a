# What the steps of scripts/test-windows share; sourced there once the programs
# are built. Sets up, in $work: a private wine prefix, the demo company with an
# ODBC set-up per architecture (odbc_env), private MariaDB and PostgreSQL
# servers (stopped on exit), the Config.yaml of the runs and run_side, which runs
# `quarrow all CONFIG` natively or under wine.

rm -rf "$work"
mkdir -p "$work"
# Wine: a private prefix, made once per build folder; no display unless asked.
export WINEPREFIX=$build/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Wine reads the command line and file names as UTF-8 in this locale, and its
# ANSI code page stays 1252: a path decoded in the ANSI code page shows.
export LC_ALL=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY
# wine_prefix_ready: makes $WINEPREFIX when it is missing or was left half
# made, and waits until wine has written it whole: wineboot can return while
# its server still fills the prefix, and a program started meanwhile finds no
# kernel32.dll there for good.
wine_prefix_ready() {
  [ -f "$WINEPREFIX/system.reg" ] && [ -f "$WINEPREFIX/drive_c/windows/system32/kernel32.dll" ] && return 0
  rm -rf "$WINEPREFIX"
  "$(windows_wine x86_64)" wineboot --init >/dev/null 2>&1
  "$(dirname "$(windows_wine x86_64)")/wineserver" -w
}
wine_prefix_ready

# The demo company, and a private ODBC set-up per architecture (the 32-bit
# programs reach the 32-bit unixODBC and need the 32-bit driver). unixODBC
# under wine reads ODBCSYSINI and ODBCINI only from wine's environment at start.
"$root/tools/demo-company.sh" "$work/company.db" 1 >/dev/null
odbc_make() {  # odbc_make ARCH FOLDER: a copy of the demo company and an ODBC set-up for ARCH over it
  local folder=$2 deb_arch
  deb_arch=$(dpkg --print-architecture)
  [ "$1" = i686 ] && deb_arch=i386
  mkdir -p "$folder"
  cp "$work/company.db" "$folder/company.db"
  ODBC_SETUP_ARCH=$deb_arch "$root/scripts/odbc-setup" "$folder" "$folder/company.db" SageDemo >/dev/null
}
for arch in native "${archs[@]}"; do
  odbc_make "$arch" "$work/odbc-$arch"
done
odbc_env() {  # odbc_env ARCH [FOLDER]: sets `envs`, the environment of a run over that set-up (default $work/odbc-ARCH)
  local folder=${2:-$work/odbc-$1}
  envs=("ODBCSYSINI=$folder" "ODBCINI=$folder/odbc.ini" "QUARROW_TEST_DEMO_FOLDER=$folder")
}

source "$root/tests/support/services.sh"
xvfb_pid=""
window_pid=""
window_stop() {  # the window and the Xvfb display of scripts/windows/test-window.sh, if running
  [ -z "$window_pid" ] || kill "$window_pid" 2>/dev/null || true
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
}
cleanup() {
  window_stop
  services_stop
}
trap cleanup EXIT
services_start "$work/services" >/dev/null

# The named configs of every export type, with a plain and a non-ASCII PREFIX,
# and of the MySQL and PostgreSQL targets against the private servers.
configs=(DEMO CSV TAB XML JSON EXCEL)
cat >"$work/Config.yaml" <<YAML
LOGLEVEL: INFO
DEFAULTCONFIG: DEMO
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
  DEMO:      {DSN: SageDemo, UID: manager, PWD: "", EXPORT_TYPE: sqlite, PREFIX: ""}
  CSV:       {DSN: SageDemo, UID: manager, PWD: "", EXPORT_TYPE: csv,    PREFIX: csv_}
  TAB:       {DSN: SageDemo, UID: manager, PWD: "", EXPORT_TYPE: tab,    PREFIX: tab_}
  XML:       {DSN: SageDemo, UID: manager, PWD: "", EXPORT_TYPE: xml,    PREFIX: xml_}
  JSON:      {DSN: SageDemo, UID: manager, PWD: "", EXPORT_TYPE: json,   PREFIX: json_}
  EXCEL:     {DSN: SageDemo, UID: manager, PWD: "", EXPORT_TYPE: excel,  PREFIX: excel_}
  CAFÉDEMO:  {DSN: SageDemo, UID: manager, PWD: "", EXPORT_TYPE: sqlite, PREFIX: "Café_"}
  CAFÉCSV:   {DSN: SageDemo, UID: manager, PWD: "", EXPORT_TYPE: csv,    PREFIX: "Café_"}
  CAFÉTAB:   {DSN: SageDemo, UID: manager, PWD: "", EXPORT_TYPE: tab,    PREFIX: "Café_"}
  CAFÉXML:   {DSN: SageDemo, UID: manager, PWD: "", EXPORT_TYPE: xml,    PREFIX: "Café_"}
  CAFÉJSON:  {DSN: SageDemo, UID: manager, PWD: "", EXPORT_TYPE: json,   PREFIX: "Café_"}
  CAFÉEXCEL: {DSN: SageDemo, UID: manager, PWD: "", EXPORT_TYPE: excel,  PREFIX: "Café_"}
  MYSQL:     {DSN: SageDemo, UID: manager, PWD: "", EXPORT_TYPE: mysql,  PREFIX: "", DATABASE: "sage_SIDE",
              SERVERNAME: "127.0.0.1:$QUARROW_TEST_MARIADB_PORT", USERNAME: "$QUARROW_TEST_MARIADB_USER",
              PASSWORD: "$QUARROW_TEST_MARIADB_PASSWORD"}
  POSTGRES:  {DSN: SageDemo, UID: manager, PWD: "", EXPORT_TYPE: postgresql, PREFIX: "", DATABASE: "sage_SIDE",
              SERVERNAME: "127.0.0.1:$QUARROW_TEST_POSTGRESQL_PORT", USERNAME: "$QUARROW_TEST_MARIADB_USER",
              PASSWORD: "$QUARROW_TEST_MARIADB_PASSWORD"}
YAML

run_side() {  # run_side SIDE FOLDER CONFIG: quarrow all CONFIG in a fresh FOLDER
  local side=$1 folder=$2 config=$3
  rm -rf "$folder"; mkdir -p "$folder"
  sed "s/sage_SIDE/sage_${side//-/_}/" "$work/Config.yaml" >"$folder/Config.yaml"
  local status=0
  if [ "$side" = native ]; then
    odbc_env native
    (cd "$folder" && env "${envs[@]}" "$native" all "$config" >stdout.txt 2>stderr.txt) || status=$?
  else
    local arch=${side#wine-}
    odbc_env "$arch"
    (cd "$folder" && env "${envs[@]}" "$(windows_wine "$arch")" "$build/$arch/quarrow.exe" all "$config" \
       >stdout.txt 2>stderr.txt) || status=$?
  fi
  echo $status >"$folder/status.txt"
}

