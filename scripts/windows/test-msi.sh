# A step of scripts/test-windows, sourced there after scripts/windows/test-setup.sh,
# in a wine prefix where nothing else runs (WINEPREFIX): the installer of each
# architecture, one after the other: `msiexec /i` quietly, the programs and
# docs in Program Files (the x86 ones in Program Files (x86)), the working
# folder C:\Quarrow with its Config.yaml (the example, or the one it already
# held), the Start-menu shortcut's target and working folder, the installed
# `quarrow.exe all DEMO` run there by an operator's Config.yaml against the
# native run, upgrades to a later version and to a rebuild of it keeping that
# Config.yaml, the older package refused, and `msiexec /x` removing the
# programs and the shortcut but leaving the working folder.

step "the installers under wine"
msi_drive=$WINEPREFIX/drive_c
msi_folder=$msi_drive/Quarrow
# winemenubuilder would write the shortcuts' desktop entries into $HOME.
msi_env=(WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=")
# The native run the installed programs' runs are compared with.
run_side native "$work/msi-native" DEMO

windows_path() { local p=${1//\//\\}; echo "Z:$p"; }  # a path outside the prefix (Z: is /)
# msiexec ARGUMENT... /qn, its log kept in $work/msi-logs (numbered in order);
# prints its exit status (modulo 256, as wine gives it).
mkdir -p "$work/msi-logs"
msi_run() {  # msi_run ARGUMENT...
  local status=0 n
  n=$(($(find "$work/msi-logs" -name '*.log' | wc -l) + 1))
  env "${msi_env[@]}" "$(windows_wine x86_64)" msiexec "$@" /qn \
    /l*v "$(windows_path "$work/msi-logs/$n.log")" >/dev/null 2>&1 || status=$?
  echo $status
}
msi_property() {  # msi_property MSI NAME
  msiinfo export "$1" Property | tr -d '\r' | awk -F'\t' -v name="$2" '$1 == name {print $2}'
}
msi_expect() {  # msi_expect LABEL COMMAND...: a check of this architecture's installer
  if "${@:2}"; then pass; echo "  $arch installer: $1"; else fail "$arch installer: $1"; fi
}
# The target, working folder and arguments of a shell link, one a line
# (its link info's local path and its string data).
shortcut_of() {  # shortcut_of LNK
  /usr/bin/python3 - "$1" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
flags = struct.unpack_from("<I", data, 20)[0]
pos = 76
if flags & 0x1:  # an item id list
    pos += 2 + struct.unpack_from("<H", data, pos)[0]
target = ""
if flags & 0x2:  # link info
    size, header, info_flags, _, base = struct.unpack_from("<5I", data, pos)
    if info_flags & 0x1:
        if header >= 0x24:
            start = pos + struct.unpack_from("<I", data, pos + 28)[0]
            end = start
            while data[end:end + 2] != b"\0\0":
                end += 2
            target = data[start:end].decode("utf-16-le")
        else:
            target = data[pos + base:data.index(b"\0", pos + base)].decode("cp1252")
    pos += size
strings = {}
unicode = flags & 0x80
for bit, name in ((0x4, "description"), (0x8, "relative"), (0x10, "folder"), (0x20, "arguments"), (0x40, "icon")):
    if flags & bit:
        count = struct.unpack_from("<H", data, pos)[0]
        width = 2 if unicode else 1
        strings[name] = data[pos + 2:pos + 2 + count * width].decode("utf-16-le" if unicode else "cp1252")
        pos += 2 + count * width
print(target)
print(strings.get("folder", "").rstrip("\0").rstrip("\\"))
print(strings.get("arguments", "").rstrip("\0"))
PY
}
# The shortcut NAME: Windows puts it in the all-users Start menu of a
# per-machine package, wine 8's installer in the user's.
find_shortcut() {  # find_shortcut NAME
  find "$msi_drive/ProgramData/Microsoft/Windows/Start Menu/Programs" \
       "$msi_drive"/users/*/AppData/Roaming/Microsoft/Windows/"Start Menu"/Programs \
       -maxdepth 1 -name "$1.lnk" 2>/dev/null || true
}
same_file() { cmp -s "$1" "$2"; }
is_missing() { [ ! -e "$1" ]; }
files_exist() { local f; for f in "$@"; do [ -f "$f" ] || return 1; done; }

# The life of one architecture's package. Called in a condition, so that a
# command that fails (set -e is off there) shows as the checks after it
# failing, and the other architecture still runs.
msi_lifecycle() {  # msi_lifecycle ARCH
  local arch=$1 tag program_files shortcut msi stage installed expected_config lnk link status
  local year month patch previous kind next f
  case $arch in
    x86_64) tag=x64 program_files="Program Files" shortcut=Quarrow ;;
    i686) tag=x86 program_files="Program Files (x86)" shortcut="Quarrow (32-bit)" ;;
  esac
  msi=$root/dist/quarrow-windows-$tag.msi
  stage=$build/dist/quarrow-windows-$tag
  installed=$msi_drive/$program_files/Quarrow
  echo "-- $arch: $(basename "$msi")"

  # The working folder holds a Config.yaml already when another architecture's
  # package was installed before: it must be kept, else the example is placed.
  expected_config=$stage/Config.yaml
  if [ -f "$msi_folder/Config.yaml" ]; then
    cp "$msi_folder/Config.yaml" "$work/msi-config-before"
    expected_config=$work/msi-config-before
  fi
  msi_expect "msiexec /i exits 0" [ "$(msi_run /i "$(windows_path "$msi")")" = 0 ]
  for f in quarrow.exe quarrow-encipher.exe README-windows.txt Config.yaml; do
    msi_expect "$program_files\\Quarrow\\$f installed" same_file "$stage/$f" "$installed/$f"
  done
  [ "$arch" = x86_64 ] || msi_expect "nothing in the 64-bit Program Files" is_missing "$msi_drive/Program Files/Quarrow"
  msi_expect "C:\\Quarrow\\Config.yaml is $([ "$expected_config" = "$stage/Config.yaml" ] && echo "the example" || echo "the one it held")" \
    same_file "$expected_config" "$msi_folder/Config.yaml"

  lnk=$(find_shortcut "$shortcut")
  if [ -n "$lnk" ]; then
    mapfile -t link < <(shortcut_of "$lnk")
    msi_expect "shortcut \"$shortcut\" starts C:\\$program_files\\Quarrow\\quarrow.exe" \
      [ "${link[0]:-}" = "C:\\$program_files\\Quarrow\\quarrow.exe" ]
    msi_expect "shortcut \"$shortcut\" works in C:\\Quarrow" [ "${link[1]:-}" = "C:\\Quarrow" ]
    msi_expect "shortcut \"$shortcut\" has no arguments (the window)" [ -z "${link[2]:-}" ]
  else
    fail "$arch installer: no Start-menu shortcut \"$shortcut\""
  fi

  # An operator's Config.yaml in the working folder, and a run there of the
  # installed program (outputs of an earlier architecture's run cleared).
  find "$msi_folder" -mindepth 1 -maxdepth 1 ! -name Config.yaml -exec rm -rf {} +
  cp "$work/Config.yaml" "$msi_folder/Config.yaml"
  odbc_env "$arch"
  status=0
  (cd "$msi_folder" && env "${envs[@]}" "${msi_env[@]}" "$(windows_wine "$arch")" \
     "C:\\$program_files\\Quarrow\\quarrow.exe" all DEMO >stdout.txt 2>stderr.txt) || status=$?
  echo $status >"$msi_folder/status.txt"
  if /usr/bin/python3 "$root/scripts/windows/compare-outputs" "$arch installed DEMO" \
       "$work/msi-native" "$msi_folder"; then
    pass
  else
    fail "$arch installer: the installed quarrow.exe's outputs differ"
  fi

  # A later version, then a rebuild of that version: each replaces the
  # installed package (whose product code is then unknown: 1605, 69 modulo
  # 256) and keeps the operator's Config.yaml. The first package, older now,
  # is refused (1603, 67 modulo 256).
  IFS=. read -r year month patch <<<"$(sed -n 's/^project(Quarrow VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
  previous=$msi
  for kind in later rebuilt; do
    next=$work/quarrow-windows-$tag-$kind.msi
    "$root/scripts/windows/build-msi" "$arch" "$stage" "$next" "$year.$month.$((patch + 1))" >/dev/null
    msi_expect "the $kind package's msiexec /i exits 0" [ "$(msi_run /i "$(windows_path "$next")")" = 0 ]
    msi_expect "the $kind package keeps the operator's Config.yaml" \
      same_file "$work/Config.yaml" "$msi_folder/Config.yaml"
    msi_expect "the $kind package replaced the installed one" \
      [ "$(msi_run /x "$(msi_property "$previous" ProductCode)")" = 69 ]
    previous=$next
  done
  msi_expect "the older package is refused" [ "$(msi_run /i "$(windows_path "$msi")")" = 67 ]
  msi_expect "the programs are those installed" same_file "$stage/quarrow.exe" "$installed/quarrow.exe"
  msi_expect "one shortcut \"$shortcut\"" [ "$(find_shortcut "$shortcut" | wc -l)" = 1 ]

  msi_expect "msiexec /x exits 0" [ "$(msi_run /x "$(windows_path "$next")")" = 0 ]
  msi_expect "msiexec /x removes $program_files\\Quarrow" is_missing "$installed"
  msi_expect "msiexec /x removes the shortcut" [ -z "$(find_shortcut "$shortcut")" ]
  msi_expect "msiexec /x leaves the operator's Config.yaml" same_file "$work/Config.yaml" "$msi_folder/Config.yaml"
  msi_expect "msiexec /x leaves the run's outputs" files_exist "$msi_folder/Quarrow.db" "$msi_folder/Quarrow.log"
}
for arch in "${archs[@]}"; do
  msi_lifecycle "$arch" || true
done
env "${msi_env[@]}" "$(dirname "$(windows_wine x86_64)")/wineserver" -k 2>/dev/null || true
