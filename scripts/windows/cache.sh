# Where the Windows libraries are kept, and what building them asks of the machine: Debian's source
# lists, the package index, the cache's folders and the lock. Sourced by scripts/build-windows
# (which defines repo and sources common.sh: say, as_root, caches, build_cache); the recipe itself
# is scripts/windows/libraries.
#
#   sources_enabled      whether Debian's source lists are enabled
#   enable_sources       adds them beside the binary ones (with sudo when not root)
#   refresh_index        the package index as of now
#   find_libraries ARCH  prints the folder of ARCH's libraries where they are built already, else fails
#   libraries ARCH       prints the folder of ARCH's libraries, built first when none is; a second
#                        run for the same KEY waits for the first and takes its libraries
#
# Built libraries are looked for in each of caches, in CACHE/KEY, and new ones built in build_cache
# (common.sh). KEY is the recipe's for the architecture, as the index of now names the sources.

recipe=$repo/scripts/windows/libraries

# apt-get source needs Debian's source lists; add them beside the binary ones when none is enabled.
sources_enabled() { grep -rsqE '^\s*(Types:.*deb-src|deb-src\s)' /etc/apt/sources.list /etc/apt/sources.list.d/; }
enable_sources() {
  local f lists=/etc/apt/sources.list.d new
  say "enabling Debian's source lists (deb-src) beside the binary ones, in $lists/vanteo-deb-src.*:" \
    "apt-get source fetches the libraries' sources from them"
  new=$(mktemp)
  for f in "$lists"/*.sources; do
    [ -e "$f" ] || continue
    awk 'BEGIN { RS = ""; ORS = "\n\n" }
         /URIs:[^\n]*debian/ && /Types:[^\n]*deb/ { sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$f"
  done > "$new"
  as_root install -m 644 "$new" "$lists/vanteo-deb-src.sources"
  if [ -f /etc/apt/sources.list ]; then
    awk '$1 == "deb" && /debian/ { $1 = "deb-src"; print }' /etc/apt/sources.list > "$new"
    as_root install -m 644 "$new" "$lists/vanteo-deb-src.list"
  fi
  rm -f "$new"
}

# The index as of now, so that a security update of a library is seen at this build. Only root
# refreshes it on every run; for another user it takes sudo, asked for only when the sources were
# just enabled or the libraries must be built anyway.
# One at a time: apt does not wait for its lock, and a test run checks both architectures at once.
refresh_index() {
  mkdir -p "$build_cache"
  [ "$(id -u)" = 0 ] || say "updating the package index (sudo apt-get update)"
  (flock 9 && as_root apt-get update -q >/dev/null) 9>"$build_cache/.index.lock" ||
    say "apt-get update failed; using the index as it was"
}

# The folder of the libraries of KEY in the first cache that has them whole.
built() {
  local cache
  for cache in "${caches[@]}"; do
    if [ -f "$cache/$1/.complete" ]; then echo "$cache/$1"; return; fi
  done
  return 1
}

find_libraries() {
  local key
  key=$("$recipe" key "$1")
  built "$key"
}

libraries() {
  local arch=$1 key prefix lock
  key=$("$recipe" key "$arch")
  if ! built "$key" >/dev/null && [ "$(id -u)" != 0 ]; then
    # About to build them: with the index of now, which may name newer sources, so a new key.
    refresh_index
    key=$("$recipe" key "$arch")
  fi
  if prefix=$(built "$key"); then
    say "$arch: dependencies: $prefix (cached)"
    echo "$prefix"
    return
  fi
  # One build of a KEY at a time: a second run waits for the first and then finds it built.
  mkdir -p "$build_cache"
  prefix=$build_cache/$key
  exec {lock}>"$prefix.lock"
  if ! flock -n "$lock"; then
    say "$arch: another run is building $prefix; waiting for it"
    flock "$lock"
  fi
  if [ -f "$prefix/.complete" ]; then
    say "$arch: dependencies: $prefix (built meanwhile)"
  else
    # Its lines are the run's: this function's output is the folder.
    "$recipe" build "$arch" "$prefix" >&"$said"
  fi
  exec {lock}>&-
  echo "$prefix"
}
