# The Windows program's own steps: its build, the reproducibility check and the release. Sourced by
# scripts/build-windows (which defines jobs and repo, and sources common.sh: say, stamp):
#
#   check_release_hosts CMAKE_ARGS...   stops unless both hosts are given and real
#   use_commit_time                     exports the commit's time as SOURCE_DATE_EPOCH, the link time
#   build_folder ARCH [release]         prints ARCH's build folder (of a release: a folder of its own)
#   build_program ARCH BUILD PREFIX TESTS [CMAKE_ARGS...]
#                                       configures and builds vanteo.exe in BUILD against the libraries
#                                       in PREFIX, the test programs too when TESTS is ON, and checks it
#   reproduce ARCH BUILD PREFIX         builds it once more from a copy of this tree: the same bytes
#   make_release ARCH=PREFIX...         dist/: each ARCH's zip, signed when VANTEO_SIGN_* name a key,
#                                       and SHA256SUMS, from the release's build folders

# A release is for users: it must ask the real service and the real notice host.
check_release_hosts() {
  local service= notice= notice_given=false argument
  for argument in "$@"; do
    case $argument in
      -DVANTEO_SERVICE_HOST=*) service=${argument#*=} ;;
      -DVANTEO_NOTICE_HOST=*) notice=${argument#*=} notice_given=true ;;
    esac
  done
  if [ -z "$service" ] || [ "$service" = api.vanteo.example ] || ! $notice_given || [ -z "$notice" ] ||
     [ "$notice" = code.vanteo.example ]; then
    echo "a release needs the real hosts, not the placeholders: give both" >&2
    echo "  scripts/build-windows --release -DVANTEO_SERVICE_HOST=... -DVANTEO_NOTICE_HOST=..." >&2
    exit 2
  fi
}

# The link time in each exe's header: the commit's, so that a rebuild of it gives the same bytes.
use_commit_time() {
  if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH=$(git -C "$repo" log -1 --format=%ct 2>/dev/null || true)
  fi
  if [ -n "$SOURCE_DATE_EPOCH" ]; then
    export SOURCE_DATE_EPOCH
  else
    unset SOURCE_DATE_EPOCH
    say "no commit to take the link time from: the exe's header gets the time of linking"
  fi
}

build_folder() {
  local base=$repo/build-windows
  [ "${2:-}" = release ] && base=$repo/build-windows-release
  echo "${VANTEO_WINDOWS_BUILD:-$base}-$1"
}

# The link time goes into the exe's header; cmake/windows.cmake links the programs again when the
# file that holds it changes.
update_link_time() {
  local file=$1/source-date-epoch
  if [ "$(cat "$file" 2>/dev/null)" != "${SOURCE_DATE_EPOCH:-}" ]; then echo "${SOURCE_DATE_EPOCH:-}" > "$file"; fi
}

build_program() {
  local arch=$1 build=$2 prefix=$3 tests=$4 start
  shift 4
  start=$(stamp)
  cmake --preset "windows-$arch" -S "$repo" -B "$build" -DVANTEO_WINDOWS_PREFIX="$prefix" \
    -DVANTEO_BUILD_TESTS="$tests" "$@"
  update_link_time "$build"
  cmake --build "$build" -j "$jobs"
  say "$arch: program built in $(( $(stamp) - start )) s: $build/vanteo.exe"
  "$repo/scripts/check-windows-exe" "$arch" "$build/vanteo.exe"
}

# A zip of one architecture's exe with the licences (those of PREFIX's libraries), the same bytes
# for the same files: entries in a fixed order, each with the commit's time (in UTC, as zip writes
# local times) and fixed permissions, no extra fields.
make_zip() {
  local exe=$1 zip=$2 prefix=$3 name staging
  name=$(basename "$zip" .zip)
  staging=$(mktemp -d)
  mkdir -p "$staging/$name/licenses"
  cp "$exe" "$staging/$name/vanteo.exe"
  cp "$repo/LICENSE" "$staging/$name/licenses/Vanteo.txt"
  cp "$prefix"/licenses/*.txt "$staging/$name/licenses/"
  find "$staging/$name" -type d -exec chmod 755 {} + -o -type f -exec chmod 644 {} +
  find "$staging/$name" -exec touch -h -d "@${SOURCE_DATE_EPOCH:-0}" {} +
  rm -f "$zip"
  (cd "$staging" && find "$name" -type f | LC_ALL=C sort | TZ=UTC0 zip -q -X -D "$zip" -@)
  rm -rf "$staging"
}

# The zip's name, which is also its folder's inside: the version that CMake's project() gives, which
# the version resource carries too.
zip_name() {
  local arch=$1 build=$2
  echo "vanteo-$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")-windows-$arch.zip"
}

# vanteo.exe once more, from a copy of this tree's files in another folder, in a build folder of
# another name, against the same libraries: the exe and its zip must be the bytes of the first.
reproduce() {
  local arch=$1 build=$2 prefix=$3 scratch copy file first second zip
  if [ -f "$build/CMakeCache.txt" ]; then
    update_link_time "$build"
    cmake --build "$build" -j "$jobs" --target vanteo
  else
    build_program "$arch" "$build" "$prefix" OFF
  fi
  scratch=$(mktemp -d)
  copy=$scratch/another-folder
  mkdir -p "$copy"
  (cd "$repo" && git ls-files -z --cached --others --exclude-standard) | while IFS= read -r -d '' file; do
    if [ -e "$repo/$file" ]; then
      mkdir -p "$copy/$(dirname "$file")"
      cp -P "$repo/$file" "$copy/$file"
    fi
  done
  cmake --preset "windows-$arch" -S "$copy" -B "$copy/build-again" -DVANTEO_WINDOWS_PREFIX="$prefix" \
    -DVANTEO_BUILD_TESTS=OFF >/dev/null
  cmake --build "$copy/build-again" -j "$jobs" --target vanteo
  zip=$(zip_name "$arch" "$build")
  mkdir -p "$scratch/first" "$scratch/second"
  make_zip "$build/vanteo.exe" "$scratch/first/$zip" "$prefix"
  make_zip "$copy/build-again/vanteo.exe" "$scratch/second/$zip" "$prefix"
  first=$(sha256sum "$build/vanteo.exe" "$scratch/first/$zip" | cut -c1-64 | paste -sd ' ')
  second=$(sha256sum "$copy/build-again/vanteo.exe" "$scratch/second/$zip" | cut -c1-64 | paste -sd ' ')
  say "$arch: vanteo.exe and its zip, SHA-256: $first ($build)"
  say "$arch: vanteo.exe and its zip, SHA-256: $second ($copy)"
  if [ "$first" != "$second" ]; then
    echo "two builds of one tree differ; both are kept in $scratch" >&2
    return 1
  fi
  rm -rf "$scratch"
}

make_release() {
  local pair arch build exes=() zips=() zip
  for pair in "$@"; do exes+=("$(build_folder "${pair%%=*}" release)/vanteo.exe"); done
  "$repo/scripts/sign-windows" "${exes[@]}"
  mkdir -p "$repo/dist"
  for pair in "$@"; do
    arch=${pair%%=*}
    build=$(build_folder "$arch" release)
    zip=$(zip_name "$arch" "$build")
    make_zip "$build/vanteo.exe" "$repo/dist/$zip" "${pair#*=}"
    zips+=("$zip")
  done
  (cd "$repo/dist" && sha256sum "${zips[@]}" > SHA256SUMS)
  say "release: $(cd "$repo/dist" && sha256sum "${zips[@]}" | awk '{ printf "%sdist/%s (%s)", sep, $2, $1; sep = ", " }')"
}
