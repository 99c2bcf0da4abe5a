# Shared helpers of scripts/build-windows, scripts/test-windows and the test
# steps in scripts/windows/; sourced.
#
# The cache lies outside the clone, so that every clone on the machine (and CI)
# reuses it: ${QUARROW_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quarrow-windows}
#   sources/NAME/          Debian source packages, unpacked by `apt-get source`
#   ARCH-HASH/             the static dependency prefix of ARCH (scripts/windows/build-deps)
#   ARCH-qt6-HASH/         the static Qt 6 of ARCH (scripts/windows/build-qt)
# HASH is taken over the recipe that made the entry (its script,
# scripts/windows/recipe.sh, the toolchain files, the cross compiler's
# version), so a changed recipe makes a new entry and an unchanged one is
# reused. An entry is complete when it holds .complete.
source "$(dirname "${BASH_SOURCE[0]}")/recipe.sh"

# The wine loader that runs ARCH programs: the one the toolchain file names
# for CMake's tests.
windows_wine() {  # windows_wine ARCH
  sed -n 's/^set(QUARROW_MINGW_WINE \(.*\))$/\1/p' "$(windows_toolchain "$1")"
}

# The usage of the calling script: its leading comment.
windows_usage() { sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0" >&2; exit 2; }

# Reads the command line of a Windows script: --arch ARCH (may be given
# twice; by default both) into `archs` (and again as `arch_args`, to pass on),
# and each of the given FLAGS (--no-zip and so on) into the variable of its
# name (no_zip) as 1 or 0. Anything else prints the usage and exits 2.
windows_parse_args() {  # windows_parse_args "FLAG..." "$@"
  local flags=" $1 " f
  shift
  archs=() arch_args=()
  for f in $flags; do printf -v "${f//-/_}" 0; done
  while [ $# -gt 0 ]; do
    case $1 in
      --arch)
        [ $# -ge 2 ] && windows_triple "$2" >/dev/null || windows_usage
        archs+=("$2"); shift 2 ;;
      --*)
        f=${1#--}
        [[ $flags == *" $f "* ]] || windows_usage
        printf -v "${f//-/_}" 1; shift ;;
      *) windows_usage ;;
    esac
  done
  [ ${#archs[@]} -gt 0 ] || archs=(x86_64 i686)
  for f in "${archs[@]}"; do arch_args+=(--arch "$f"); done
}

# The cache entry for KIND of ARCH made by the given recipe files.
windows_entry() {  # windows_entry KIND ARCH FILE...
  local kind=$1 arch=$2 triple hash
  shift 2
  triple=$(windows_triple "$arch")
  hash=$({
    for f in "$@" "$windows_root/scripts/windows/recipe.sh" "$windows_root/cmake/mingw-w64.cmake" \
             "$(windows_toolchain "$arch")"; do
      echo "== $(basename "$f")"; cat "$f"
    done
    "$triple-g++-posix" --version | head -n 1
    dpkg-query -W -f='${Package} ${Version}\n' "mingw-w64-${arch//_/-}-dev" libz-mingw-w64-dev
    [ "$kind" = base ] || dpkg-query -W -f='${Package} ${Version}\n' qt6-base-dev-tools
  } | sha256sum | cut -c1-12)
  if [ "$kind" = base ]; then echo "$windows_cache/$arch-$hash"; else echo "$windows_cache/$arch-$kind-$hash"; fi
}

# Fills the cache entry of KIND for ARCH with RECIPE (an executable taking
# ARCH PREFIX) with JOBS jobs unless it is complete; prints the entry's path.
# One fill of an entry at a time (a lock beside it); entries of the same KIND
# and ARCH left unused for 14 days, or left incomplete by a fill that is no
# longer running, are removed afterwards.
windows_fill() {  # windows_fill KIND ARCH RECIPE JOBS
  local kind=$1 arch=$2 recipe=$3 jobs=$4 entry start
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
    echo "build-windows: building $(basename "$entry") (${kind}, $arch) with $jobs jobs" >&2
    start=$SECONDS
    rm -rf "$entry" "$entry.work"; mkdir -p "$entry"
    if ! QUARROW_WINDOWS_JOBS=$jobs "$recipe" "$arch" "$entry" >&2; then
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
          *) continue ;;  # another kind, or an entry's work folder
        esac
        if [ ! -f "$old/.complete" ] || [ -n "$(find "$old/.complete" -mtime +14)" ]; then
          # Only an entry no fill holds.
          (flock -n 8 && rm -rf "$old" "$old.work") 8>"$old.lock" || true
        fi
      done
  ) 9>"$entry.lock" || return 1
  echo "$entry"
}
