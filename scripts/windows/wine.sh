# Where an architecture's tests run, and the Wine that runs them on this machine. Sourced by
# scripts/build-windows (which defines jobs and repo, and sources common.sh: say, stamp, as_root).
# Where the tests run is decided in tests_place alone; a new place goes there, and into the functions
# that act on it (tests_packages, tests_listing, tests_ready, run_tests, tests_end):
#
#   tests_place ARCH BUILD      prints where ARCH's test programs, built in BUILD, run: here, under this
#                               machine's Wine, or guest, in an emulated machine
#   tests_packages ARCH PLACE   prints the sets of packages (scripts/deps) that their run in PLACE needs
#   tests_listing PLACE         prints when the build lists their tests (gtest_discover_tests' mode)
#   tests_ready PLACE BUILD WINDOWS
#                               readies PLACE before the build: here, a Wine prefix in BUILD/wine playing
#                               Windows WINDOWS (7 or 10), with its wineserver started, and what Wine and
#                               the tests read exported
#   run_tests ARCH BUILD PLACE WINDOWS
#                               runs the test programs built in BUILD in PLACE: here on a display of
#                               their own, or in the emulated machine (guest-x86/run)
#   tests_end PLACE             stops what tests_ready started
#
# Wine plays a Chinese Windows (code page 936, CJK fonts): without the zh_CN.UTF-8 locale it writes
# Chinese file names as '?', so the locale is generated when it is missing.

# The 32-bit test programs need Wine's 32-bit part, wine32, whose loader is a 32-bit Linux program:
# it is not installed here, as some kernels (such as this project's machines') cannot run those, and
# with it installed but unable to run, wine runs no 64-bit program either. Whether this machine's
# Wine runs them is asked of a 32-bit console program; where it does not, they run in a machine
# emulated by qemu, with Debian's 32-bit Wine (scripts/windows/guest-x86).
tests_place() {
  case $1 in
    x64) echo here ;;
    x86)
      if "$repo/scripts/windows/guest-x86/run" --native "$2" >&"$said"; then
        echo here
      else
        say "$1: this machine's Wine runs no 32-bit program: the tests are built here and run in an emulated machine"
        echo guest
      fi ;;
  esac
}

tests_packages() {
  case $2 in
    here) echo windows-tests ;;
    guest) echo windows-guest ;;
  esac
}

# Listing a test program's tests runs it: under this machine's Wine while building, else the listing
# waits for the run.
tests_listing() {
  case $1 in
    here) echo POST_BUILD ;;
    guest) echo PRE_TEST ;;
  esac
}

tests_ready() {
  case $1 in here) start_wine "$2" "$3" ;; esac
}

run_tests() {
  case $3 in
    here) run_tests_here "$1" "$2" "$4" ;;
    guest) "$repo/scripts/windows/guest-x86/run" --windows "$4" "$2" ;;
  esac
}

tests_end() {
  case $1 in here) stop_wine ;; esac
}

# The first Wine process starts wineserver, which keeps that process's output open: were it ninja's
# pipe (listing the tests runs each test program during the build), ninja would wait for ever. So
# the server is started first, on /dev/null, and stopped at the end.
start_wine() {
  local build=$1 windows=$2
  export WINEPREFIX=$build/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  if ! locale -a 2>/dev/null | grep -qx 'zh_CN.utf8'; then
    say "generating the zh_CN.UTF-8 locale (/etc/locale.gen, locale-gen): Wine's Chinese Windows needs it"
    as_root sed -i 's/^# *\(zh_CN.UTF-8 UTF-8\)/\1/' /etc/locale.gen
    grep -qx 'zh_CN.UTF-8 UTF-8' /etc/locale.gen || echo 'zh_CN.UTF-8 UTF-8' | as_root tee -a /etc/locale.gen >/dev/null
    as_root locale-gen >/dev/null
  fi
  export LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8
  mkdir -p "$WINEPREFIX"
  wineserver -p </dev/null >/dev/null 2>&1 || true   # fails when one runs already
  trap 'wineserver -k </dev/null >/dev/null 2>&1 || true' EXIT
  wine cmd /c exit </dev/null >/dev/null 2>&1
  # Windows 7 runs the older paths of wx and curl: Schannel's older credentials, no per-monitor DPI.
  local version=win10
  [ "$windows" = 7 ] && version=win7
  wine winecfg -v $version </dev/null >/dev/null 2>&1
  # Wine's default is to look for a proxy script on the network; the tests' machine has no proxy,
  # and a test that needs one sets its own.
  wine reg add 'HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings\Connections' \
    /v DefaultConnectionSettings /t REG_BINARY /d 460000000000000001000000000000000000000000000000 /f \
    </dev/null >/dev/null 2>&1
}

stop_wine() {
  wineserver -k </dev/null >/dev/null 2>&1 || true
  trap - EXIT
}

# Wine itself fails now and then, about once in 1,500 to 2,000 starts of a test program, whatever
# the test: a start that ends in 10 ms having printed nothing, or a program that has printed its
# result and never exits. So the tests that failed run once more, alone, and the run fails only when
# one fails again; the first failure stays in the log, and the tests that passed only the second
# time are named. The limit per test is short for the same reason: the slowest takes 45 s on a busy
# machine.
run_tests_here() {
  local arch=$1 build=$2 windows=$3 start failed
  start=$(stamp)
  say "$arch: the tests, under Wine as Windows $windows"
  if ! tests_on_a_display "$build" -j "$jobs"; then
    failed=$(sed 's/^[0-9]*://' "$build/Testing/Temporary/LastTestsFailed.log" 2>/dev/null | paste -sd ' ' -)
    say "$arch: under Windows $windows, failed: ${failed:-(none named)}; running them again, one at a time"
    tests_on_a_display "$build" --rerun-failed
    say "$arch: WARNING: under Windows $windows these failed once and passed when run again: $failed"
  fi
  say "$arch: tests under Windows $windows in $(( $(stamp) - start )) s"
}

# ctest in BUILD with further arguments. The window's and the program's tests need a display: Wine's
# windows are X windows. Wine's desktop (explorer.exe) draws on the display it was started with, and
# the set-up above started it with none, as an earlier xvfb-run leaves it one that has gone: while it
# lives, no window of a test is made (title "", sizes of random numbers). So the server starts again
# on this display, and its services before the first test, which would otherwise keep its output open.
tests_on_a_display() {
  local build=$1
  shift
  (cd "$build" && xvfb-run -a -s "-screen 0 1024x768x24 -noreset" bash -c '
    { wineserver -k; wineserver -w; wineserver -p; wine cmd /c exit; } </dev/null >/dev/null 2>&1
    exec ctest --output-on-failure --timeout 300 "$@"' tests "$@")
}
