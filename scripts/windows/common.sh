# What every part of the Windows build shares. Sourced by scripts/build-windows, the libraries'
# recipe (which is not part of their key: nothing here changes what they are made of), and
# guest-x86's run and image:
#
#   say TEXT...      a line of the run's own ("== TEXT") on the output the script started with, also
#                    from a function whose output is its result, taken with $(...); a script whose
#                    own output is its result sends them to the standard error (exec {said}>&2)
#   stamp            the time, in seconds
#   as_root CMD...   runs a command that changes the machine: directly for root, else through sudo,
#                    which asks
#   caches           the folders where built libraries and the guest's disk are looked for, in order
#   build_cache      the one of them where new ones are made
#
# The caches: /var/cache/vanteo-windows, then the user's own (~/.cache/vanteo-windows), or only
# VANTEO_WINDOWS_CACHE when it is set; new ones go into the machine's cache when this user can
# write there, else into the user's.

exec {said}>&1
say() { printf '== %s\n' "$*" >&"$said"; }

stamp() { date +%s; }

as_root() {
  if [ "$(id -u)" = 0 ]; then
    "$@"
  elif command -v sudo >/dev/null; then
    sudo "$@"
  else
    echo "this needs root, and sudo is not installed: run as root once: $*" >&2
    return 1
  fi
}

user_cache=${XDG_CACHE_HOME:-$HOME/.cache}/vanteo-windows
if [ -n "${VANTEO_WINDOWS_CACHE:-}" ]; then
  caches=("$VANTEO_WINDOWS_CACHE") build_cache=$VANTEO_WINDOWS_CACHE
else
  caches=(/var/cache/vanteo-windows "$user_cache") build_cache=$user_cache
  if [ -w /var/cache/vanteo-windows ] || { [ ! -e /var/cache/vanteo-windows ] && [ -w /var/cache ]; }; then
    build_cache=/var/cache/vanteo-windows
  fi
fi
