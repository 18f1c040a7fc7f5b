# Runs in the x86 guest, as the script of the run's disk (scripts/windows/guest-x86/run puts it there as
# run): the 32-bit test programs under Wine, as a Chinese Windows on a display of their own, as the
# 64-bit ones run on the host. What to run comes in the disk's settings: the build folder's path, the
# Windows to play, and steps of test programs, run one step after the other; a step's programs,
# each given a group of its tests and a number of shards, run side by side, one process a shard
# (GoogleTest's sharding), which saves the emulated start of one Wine process a test. For each process the results
# hold its output (NAME.out), GoogleTest's report (NAME.xml) and its status (NAME.status).
set -u
host=/run/host results=/run/results
source $host/settings
echo '== x86 guest: up'
mkdir -p $results

# The build folder at its path on the host: the test programs hold paths into it.
mkdir -p "$build"
mount --bind $host/build "$build"
mkdir -p "$build/wine"
mount --bind /opt/wine-prefix "$build/wine"
export HOME=/root LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX=$build/wine
# The test server's wait for a connection's next request (tests/support/test_server.cpp): a client
# here may take over a second from its handshake to its first request.
export VANTEO_TEST_KEEP_ALIVE_SECONDS=$keep_alive
# The prefix's server and services start once, before the first test, which would otherwise wait
# for them.
wineserver -p </dev/null >/dev/null 2>&1
wine cmd /c exit </dev/null >/dev/null 2>&1
if [ "$windows" = 7 ]; then wine winecfg -v win7 </dev/null >/dev/null 2>&1; fi

# One process: PROGRAM (a path in the build folder) with the tests of GROUP, shard INDEX of SHARDS.
# GoogleTest takes a report's path without a drive as relative to the test's folder: Z: is Wine's
# name for /.
run_one() {
  local name=$1 program=$2 group=$3 index=$4 shards=$5 start=$SECONDS status=0
  (cd "$(dirname "$program")" &&
   GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$index timeout "$process_bound" \
     wine "$program" --vanteo_group="$group" --gtest_output="xml:Z:$results/$name.xml" \
     </dev/null > "$results/$name.out" 2>&1) || status=$?
  echo "$status" > "$results/$name.status"
  echo "== x86 guest: $name: status $status in $(( SECONDS - start )) s"
}

# A step's programs, side by side.
run_step() {
  local step=$1 entry name program group shards index start=$SECONDS processes=()
  shift
  for entry in "$@"; do
    IFS='|' read -r name program group shards <<< "$entry"
    for (( index = 0; index < shards; index++ )); do
      run_one "$step.$name.$index" "$build/$program" "$group" $index $shards &
      processes+=($!)
    done
  done
  wait "${processes[@]}"
  echo "== x86 guest: $step in $(( SECONDS - start )) s"
}

# One display for all, as on the host: Wine's windows are X windows. Xvfb names it once it is ready.
coproc display { exec Xvfb -displayfd 1 -screen 0 1024x768x24 -noreset -nolisten tcp 2>/dev/null; }
read -r -t 120 number <&"${display[0]}"
export DISPLAY=:$number

for step in "${steps[@]}"; do
  entries="step_$step[@]"
  run_step "$step" "${!entries}"
done

wineserver -k </dev/null >/dev/null 2>&1
wineserver -w </dev/null >/dev/null 2>&1
echo ended > $results/ended
tar -C $results -cf /dev/vdc .
