# Shared helpers of scripts/build-windows and scripts/test-windows; sourced.
#
# The cache lies outside the clone, so that every clone on the machine (and CI)
# reuses it: ${QUARROW_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quarrow-windows}
#   sources/NAME/          Debian source packages, unpacked by `apt-get source`
#   ARCH-HASH/             the static dependency prefix of ARCH (scripts/windows/build-deps)
#   ARCH-qt6-HASH/         the static Qt 6 of ARCH (scripts/windows/build-qt)
# HASH is taken over the recipe that made the entry (its script, the toolchain
# files, the cross compiler's version), so a changed recipe makes a new entry
# and an unchanged one is reused. An entry is complete when it holds .complete.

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

windows_wine() {  # windows_wine ARCH: the wine loader that runs ARCH programs
  case $1 in
    x86_64) echo /usr/lib/wine/wine64 ;;
    i686) echo /usr/lib/wine/wine ;;
  esac
}

windows_toolchain() { echo "$windows_root/cmake/mingw-w64-$1.cmake"; }

# The unpacked source folder of Debian source package NAME, fetched on first use.
windows_source() {  # windows_source NAME
  local dir=$windows_cache/sources/$1 found
  found=$(find "$dir" -mindepth 1 -maxdepth 1 -type d 2>/dev/null | head -n 1)
  if [ -z "$found" ] || [ ! -f "$dir/.unpacked" ]; then
    rm -rf "$dir"; mkdir -p "$dir"
    # NAME/SUITE: the suite's own version (the security suite's newest files
    # were not always all on the mirror).
    if ! (cd "$dir" && apt-get source -q "$1/$windows_suite") >"$dir.log" 2>&1; then
      echo "build-windows: apt-get source $1/$windows_suite failed:" >&2
      tail -n 20 "$dir.log" >&2
      return 1
    fi
    touch "$dir/.unpacked"
    found=$(find "$dir" -mindepth 1 -maxdepth 1 -type d | head -n 1)
  fi
  echo "$found"
}

# The cache entry for KIND of ARCH made by the given recipe files.
windows_entry() {  # windows_entry KIND ARCH FILE...
  local kind=$1 arch=$2 triple hash
  shift 2
  triple=$(windows_triple "$arch")
  hash=$({
    for f in "$@" "$windows_root/cmake/mingw-w64.cmake" "$(windows_toolchain "$arch")"; do
      echo "== $(basename "$f")"; cat "$f"
    done
    "$triple-g++-posix" --version | head -n 1
    dpkg-query -W -f='${Package} ${Version}\n' "mingw-w64-${arch//_/-}-dev" libz-mingw-w64-dev
    [ "$kind" = base ] || dpkg-query -W -f='${Package} ${Version}\n' qt6-base-dev-tools
  } | sha256sum | cut -c1-12)
  if [ "$kind" = base ]; then echo "$windows_cache/$arch-$hash"; else echo "$windows_cache/$arch-$kind-$hash"; fi
}

# Fills the cache entry of KIND for ARCH with RECIPE (an executable taking
# ARCH PREFIX) unless it is complete; prints the entry's path. One fill at a
# time on the machine (a lock in the cache); entries of the same KIND and ARCH
# left unused for 14 days are removed afterwards.
windows_fill() {  # windows_fill KIND ARCH RECIPE
  local kind=$1 arch=$2 recipe=$3 entry start
  entry=$(windows_entry "$kind" "$arch" "$recipe")
  mkdir -p "$windows_cache"
  # A complete entry never changes: no need to wait for another fill.
  if [ -f "$entry/.complete" ]; then
    touch "$entry/.complete"
    echo "$entry"
    return 0
  fi
  (
    flock 9
    if [ -f "$entry/.complete" ]; then
      touch "$entry/.complete"
      exit 0
    fi
    echo "build-windows: building $(basename "$entry") (${kind}, $arch) with $windows_jobs jobs" >&2
    start=$SECONDS
    rm -rf "$entry" "$entry.work"; mkdir -p "$entry"
    if ! QUARROW_WINDOWS_JOBS=$windows_jobs "$recipe" "$arch" "$entry" >&2; then
      echo "build-windows: $(basename "$recipe") $arch failed (logs in $entry/logs)" >&2
      rm -rf "$entry.work"
      exit 1
    fi
    touch "$entry/.complete"
    echo "build-windows: $(basename "$entry") built in $((SECONDS - start)) s" >&2
    local pattern=$arch-
    [ "$kind" = base ] || pattern=$arch-$kind-
    find "$windows_cache" -mindepth 1 -maxdepth 1 -type d -name "$pattern*" ! -path "$entry" |
      while read -r old; do
        case $(basename "$old") in
          "$pattern"????????????) ;;
          *) continue ;;  # another kind
        esac
        if [ ! -f "$old/.complete" ] || [ -n "$(find "$old/.complete" -mtime +14)" ]; then rm -rf "$old"; fi
      done
  ) 9>"$windows_cache/.lock" || return 1
  echo "$entry"
}
