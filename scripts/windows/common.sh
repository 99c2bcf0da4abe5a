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

# The build number of the Windows packages, as CMakeLists.txt counts it:
# QUARROW_BUILD_NUMBER when set (a test fakes the next build with it), else
# the number of commits up to HEAD, else 0 (no git, or a shallow clone).
windows_build_number() {
  local n=${QUARROW_BUILD_NUMBER:-}
  if [ -z "$n" ] && [ "$(git -C "$windows_root" rev-parse --is-shallow-repository 2>/dev/null)" = false ]; then
    n=$(git -C "$windows_root" rev-list --count HEAD 2>/dev/null || true)
  fi
  [[ $n =~ ^[0-9]+$ ]] || n=0
  echo "$((10#$n))"
}

# The project's version (CMakeLists.txt) as YEAR MONTH PATCH.
windows_project_version() {
  sed -n 's/^project(Quarrow VERSION \([0-9]*\)\.\([0-9]*\)\.\([0-9]*\).*/\1 \2 \3/p' "$windows_root/CMakeLists.txt"
}

# The build's version, in the program's form: YEAR.MONTH.PATCH.BUILD with a
# two-digit month ("2024.06.1.412"); the version resources, the About box and
# the packages' names carry it.
windows_build_version() {  # windows_build_version [BUILD_NUMBER]
  local year month patch
  read -r year month patch <<<"$(windows_project_version)"
  printf '%d.%02d.%d.%d\n' "$year" "$month" "$patch" "${1:-$(windows_build_number)}"
}

# The name of ARCH's zip and installer, without the extension.
windows_package_name() {  # windows_package_name ARCH [BUILD_VERSION]
  local tag
  case $1 in x86_64) tag=x64 ;; i686) tag=x86 ;; *) return 1 ;; esac
  echo "quarrow-windows-$tag-${2:-$(windows_build_version)}"
}

# The fixed file version of a Windows program's version resource (wrestool,
# from Debian's icoutils), as A.B.C.D; empty when it has none.
windows_file_version() {  # windows_file_version EXE
  wrestool -x --raw --type=version "$1" 2>/dev/null | /usr/bin/python3 -c '
import struct, sys
data = sys.stdin.buffer.read()
at = data.find(struct.pack("<I", 0xFEEF04BD))  # VS_FIXEDFILEINFO: signature, structure version, file version
if at >= 0 and len(data) >= at + 16:
    ms, ls = struct.unpack_from("<II", data, at + 8)
    print(f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}")'
}
