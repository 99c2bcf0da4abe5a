# A step of scripts/test-windows, sourced there after scripts/windows/test-setup.sh:
# every export type, natively and under wine, with a plain and a non-ASCII
# PREFIX, compared by what the runs wrote; the native runs first, then both
# architectures at once.

# The Café runs work in a folder with a non-ASCII name too, and name their
# named config in non-ASCII letters on the command line (which the Windows
# program must read as UTF-16, not in the ANSI code page).
folder_of() { case $1 in CAFÉ*) echo "Café $1" ;; *) echo "$1" ;; esac; }
step "every export type, native and under wine"
for config in "${configs[@]}" "${configs[@]/#/CAFÉ}"; do
  run_side native "$work/native/$(folder_of "$config")" "$config"
done
exports_of() {  # exports_of ARCH
  local arch=$1 config
  for config in "${configs[@]}" "${configs[@]/#/CAFÉ}"; do
    run_side "wine-$arch" "$work/wine-$arch/$(folder_of "$config")" "$config"
    if /usr/bin/python3 "$root/scripts/windows/compare-outputs" "$arch $config" \
         "$work/native/$(folder_of "$config")" "$work/wine-$arch/$(folder_of "$config")"; then
      pass
    else
      fail "$arch $config: the outputs differ"
    fi
  done
}
each_arch exports_of
