# What the recipes of the cache entries share (scripts/windows/build-deps and
# scripts/windows/build-qt); sourced. Part of every entry's key, with the
# recipe itself: see windows_entry in common.sh.

windows_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
windows_cache=${QUARROW_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quarrow-windows}
# The Debian suite whose source packages are built.
windows_suite=bookworm
# At most 8 jobs: the machine is shared.
windows_jobs=${QUARROW_WINDOWS_JOBS:-$(n=$(nproc); echo $((n > 8 ? 8 : n)))}

windows_triple() {  # windows_triple ARCH
  case $1 in
    x86_64) echo x86_64-w64-mingw32 ;;
    i686) echo i686-w64-mingw32 ;;
    *) echo "unknown Windows architecture: $1 (x86_64 or i686)" >&2; return 1 ;;
  esac
}

windows_toolchain() { echo "$windows_root/cmake/mingw-w64-$1.cmake"; }

# The unpacked source folder of Debian source package NAME, fetched on first
# use; one fetch of a package at a time (both architectures may ask at once).
windows_source() {  # windows_source NAME
  local dir=$windows_cache/sources/$1
  mkdir -p "$windows_cache/sources"
  (
    flock 9
    if [ ! -f "$dir/.unpacked" ]; then
      rm -rf "$dir"; mkdir -p "$dir"
      # NAME/SUITE: the suite's own version (the security suite's newest files
      # were not always all on the mirror).
      if ! (cd "$dir" && apt-get source -q "$1/$windows_suite") >"$dir.log" 2>&1; then
        echo "build-windows: apt-get source $1/$windows_suite failed:" >&2
        tail -n 20 "$dir.log" >&2
        exit 1
      fi
      touch "$dir/.unpacked"
    fi
  ) 9>"$dir.lock" || return 1
  find "$dir" -mindepth 1 -maxdepth 1 -type d | head -n 1
}
