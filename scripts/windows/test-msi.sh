# A step of scripts/test-windows, sourced there after scripts/windows/test-setup.sh,
# in a wine prefix where nothing else runs (WINEPREFIX): the installer of each
# architecture, one after the other: `msiexec /i` quietly, the programs and
# docs in Program Files (the x86 ones in Program Files (x86)), the working
# folder C:\Quarrow with its Config.yaml (the example, or the one it already
# held), the build's version alike in the programs' version resources, the
# About box's text and the package (whose ProductVersion Windows Installer
# compares), the Add/Remove Programs entry, the Start-menu shortcut's target
# and working folder, the installed `quarrow.exe all DEMO` run there by an
# operator's Config.yaml against the native run, upgrades to the next build
# and to a rebuild of it keeping that Config.yaml, the earlier build refused
# over the later, and the uninstall by product code, as an administrator's
# script finds it in the registry, removing the programs and the shortcut but
# leaving the working folder.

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
# Add/Remove Programs' entries, as `reg query /s` prints them, of both
# registry views (wine writes a 32-bit package's in the 32-bit one).
arp_entries() {
  local view
  for view in "" "Wow6432Node\\"; do
    env "${msi_env[@]}" "$(windows_wine x86_64)" reg query \
      "HKLM\\Software\\${view}Microsoft\\Windows\\CurrentVersion\\Uninstall" /s 2>/dev/null | tr -d '\r'
  done
}
# The values of the entry of PRODUCT_CODE, "NAME<TAB>VALUE" a line.
arp_entry() {  # arp_entry PRODUCT_CODE
  arp_entries | awk -v key="$1" '
    /^HKEY_/ { inside = substr($0, length($0) - length(key)) == ("\\" key); next }
    inside && match($0, /^    [^ ]+    REG_[A-Z_]+    ?/) {
      name = $1; value = substr($0, RLENGTH + 1); print name "\t" value }'
}
arp_value() { awk -F'\t' -v name="$2" '$1 == name {print $2}' <<<"$1"; }  # arp_value ENTRY NAME
# The product code of the installed package named DISPLAY_NAME, as an
# administrator's script finds it: the Uninstall entry with that DisplayName.
installed_product_code() {  # installed_product_code DISPLAY_NAME
  arp_entries | awk -v name="$1" '
    /^HKEY_/ { code = $0; sub(/.*\\/, "", code); next }
    match($0, /^    DisplayName    REG_SZ    /) && substr($0, RLENGTH + 1) == name { print code; exit }'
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
  local arch=$1 tag program_files shortcut title msi stage installed expected_config lnk link status
  local year month patch build_number product_version entry code previous kind next next_version next_stage f
  case $arch in
    x86_64) tag=x64 program_files="Program Files" shortcut=Quarrow title="Quarrow (64-bit)" ;;
    i686) tag=x86 program_files="Program Files (x86)" shortcut="Quarrow (32-bit)" title="Quarrow (32-bit)" ;;
  esac
  msi=$root/dist/$(windows_package_name "$arch").msi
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
  for f in quarrow.exe quarrow-encipher.exe README-windows.txt THIRD-PARTY-NOTICES.txt Config.yaml; do
    msi_expect "$program_files\\Quarrow\\$f installed" same_file "$stage/$f" "$installed/$f"
  done

  # One build's version everywhere: the programs' version resources
  # (YEAR.MONTH.PATCH.BUILD), the About box's text, and the package's
  # ProductVersion, which Windows Installer compares (YEAR-2000.MONTH.BUILD).
  read -r year month patch <<<"$(windows_project_version)"
  build_number=$(windows_build_number)
  product_version=$((year - 2000)).$month.$build_number
  for f in quarrow.exe quarrow-encipher.exe; do
    msi_expect "$f's version resource is $year.$month.$patch.$build_number" \
      [ "$(windows_file_version "$installed/$f")" = "$year.$month.$patch.$build_number" ]
  done
  msi_expect "quarrow.exe's About box names the build $(windows_build_version)" \
    grep -aqF "Build $(windows_build_version). Copyright" "$installed/quarrow.exe"
  msi_expect "the package's ProductVersion is $product_version" [ "$(msi_property "$msi" ProductVersion)" = "$product_version" ]

  # Add/Remove Programs: the entry of the product code, as wine writes it.
  # The icon and the size Windows itself adds (ARPPRODUCTICON, and the size
  # it costed); wine does not, so the package's icon is checked instead.
  code=$(msi_property "$msi" ProductCode)
  entry=$(arp_entry "$code")
  msi_expect "Add/Remove Programs: \"$title\" $product_version by Quarrow developers" \
    [ "$(arp_value "$entry" DisplayName)|$(arp_value "$entry" DisplayVersion)|$(arp_value "$entry" Publisher)" = \
      "$title|$product_version|Quarrow developers" ]
  msi_expect "Add/Remove Programs: installed in C:\\$program_files\\Quarrow, help README-windows.txt" \
    [ "$(arp_value "$entry" InstallLocation)|$(arp_value "$entry" HelpLink)" = \
      "C:\\$program_files\\Quarrow\\|C:\\$program_files\\Quarrow\\README-windows.txt" ]
  msi_expect "Add/Remove Programs: the comment names the build $(windows_build_version)" \
    [ "$(arp_value "$entry" Comments)" = "Quarrow $(windows_build_version)" ]
  msi_expect "the package's icon is Add/Remove Programs' (ARPPRODUCTICON) and the shortcut's" \
    [ "$(msi_property "$msi" ARPPRODUCTICON)|$(msiinfo export "$msi" Shortcut | tr -d '\r' | awk -F'\t' 'NR > 3 {print $9}')" = \
      "quarrow.ico|quarrow.ico" ]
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

  # The next build (the same commit, its build number one more:
  # scripts/build-windows with QUARROW_BUILD_NUMBER), then a rebuild of it
  # (the same build's files in a package of its own product code): each
  # replaces the installed package (whose product code is then unknown: 1605,
  # 69 modulo 256) and keeps the operator's Config.yaml. The first build,
  # earlier now, is refused (1603, 67 modulo 256) and changes nothing.
  next_version=$(windows_build_version $((build_number + 1)))
  QUARROW_BUILD_NUMBER=$((build_number + 1)) QUARROW_WINDOWS_BUILD_DIR=$work/next-build \
    QUARROW_WINDOWS_DIST=$work/next-dist "$root/scripts/build-windows" --arch "$arch" >"$work/next-build-$arch.log" 2>&1 ||
    fail "$arch installer: the next build failed (see $work/next-build-$arch.log)"
  next_stage=$work/next-build/dist/quarrow-windows-$tag
  previous=$msi
  for kind in next rebuilt; do
    next=$work/next-dist/$(windows_package_name "$arch" "$next_version").msi
    if [ $kind = rebuilt ]; then
      next=$work/$(windows_package_name "$arch" "$next_version")-rebuilt.msi
      "$root/scripts/windows/build-msi" "$arch" "$next_stage" "$next" "$next_version" >/dev/null
    fi
    msi_expect "the $kind build's msiexec /i exits 0" [ "$(msi_run /i "$(windows_path "$next")")" = 0 ]
    msi_expect "the $kind build keeps the operator's Config.yaml" \
      same_file "$work/Config.yaml" "$msi_folder/Config.yaml"
    msi_expect "the $kind build replaced the installed one" \
      [ "$(msi_run /x "$(msi_property "$previous" ProductCode)")" = 69 ]
    msi_expect "the $kind build's programs are installed, version $year.$month.$patch.$((build_number + 1))" \
      [ "$(windows_file_version "$installed/quarrow.exe")|$(cmp -s "$next_stage/quarrow.exe" "$installed/quarrow.exe" && echo same)" = \
        "$year.$month.$patch.$((build_number + 1))|same" ]
    previous=$next
  done
  # The installed build's own package repairs it: a program deleted by hand
  # comes back, the operator's Config.yaml stays.
  rm -f "$installed/quarrow-encipher.exe"
  # (wine's msiexec /fa does not repair: the same as REINSTALL=ALL and a mode
  # that puts back every file, the registry values and the shortcut)
  msi_expect "the repair by the installed build's package exits 0" \
    [ "$(msi_run /i "$(windows_path "$next")" REINSTALL=ALL REINSTALLMODE=amus)" = 0 ]
  msi_expect "the repair puts back quarrow-encipher.exe and keeps Config.yaml" \
    [ "$(cmp -s "$next_stage/quarrow-encipher.exe" "$installed/quarrow-encipher.exe" && echo same)|$(same_file "$work/Config.yaml" "$msi_folder/Config.yaml" && echo kept)" = "same|kept" ]
  msi_expect "Add/Remove Programs shows the next build, $((year - 2000)).$month.$((build_number + 1))" \
    [ "$(arp_value "$(arp_entry "$(msi_property "$next" ProductCode)")" DisplayVersion)" = \
      "$((year - 2000)).$month.$((build_number + 1))" ]
  msi_expect "the earlier build is refused" [ "$(msi_run /i "$(windows_path "$msi")")" = 67 ]
  msi_expect "the programs are still the next build's" same_file "$next_stage/quarrow.exe" "$installed/quarrow.exe"
  msi_expect "one shortcut \"$shortcut\"" [ "$(find_shortcut "$shortcut" | wc -l)" = 1 ]

  # Uninstalled as an administrator's script does, whatever build is
  # installed: by the product code of the entry named "$title".
  code=$(installed_product_code "$title")
  msi_expect "the registry names the installed product code" [ "$code" = "$(msi_property "$next" ProductCode)" ]
  msi_expect "msiexec /x {product code} exits 0" [ "$(msi_run /x "$code")" = 0 ]
  msi_expect "msiexec /x removes $program_files\\Quarrow" is_missing "$installed"
  msi_expect "msiexec /x removes the shortcut" [ -z "$(find_shortcut "$shortcut")" ]
  msi_expect "msiexec /x leaves the operator's Config.yaml" same_file "$work/Config.yaml" "$msi_folder/Config.yaml"
  msi_expect "msiexec /x leaves the run's outputs" files_exist "$msi_folder/Quarrow.db" "$msi_folder/Quarrow.log"
}
for arch in "${archs[@]}"; do
  msi_lifecycle "$arch" || true
done
env "${msi_env[@]}" "$(dirname "$(windows_wine x86_64)")/wineserver" -k 2>/dev/null || true
