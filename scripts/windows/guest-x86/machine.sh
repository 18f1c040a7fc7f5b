# The emulated machine itself: one boot of the guest. Sourced by scripts/windows/guest-x86/image (its
# first boot) and run (the tests).
#
#   boot_guest IMAGE STAGE RESULTS BOUND [--write-root]
#     boots the image in folder IMAGE (vmlinuz, initrd.img, root.img) with a second disk made of
#     folder STAGE, whose file run the guest's first process runs, and a third, raw one, on which the
#     guest leaves a tar of what it has to tell; unpacks that into folder RESULTS. The guest's console
#     goes to the standard output and to RESULTS.console. Fails when the guest has not come up
#     within 5 minutes, has not ended within BOUND seconds, or ended without leaving its results.
#
# The root disk is only read: what the guest writes there goes into a temporary file of qemu's
# (snapshot=on), so that any number of runs share one image, and a run leaves nothing in it; only
# the image's first boot, with --write-root, keeps what it writes there. The
# guest has no network card: the loopback inside it is all its tests reach.
#
# TCG, qemu's own translator, with one thread per virtual processor: this kind of machine offers no
# working KVM (/dev/kvm opens, and the guest then hangs in its firmware). The processor is qemu's
# default model, qemu64: with the model max (every feature TCG knows), every 32-bit program is
# killed as it starts.

# The line the guest's run writes first: after it, the boot is over.
guest_up_line='== x86 guest: up'

boot_guest() {
  local image=$1 stage=$2 results=$3 bound=$4 snapshot=on
  [ "${5:-}" = --write-root ] && snapshot=off
  local disk=$results.disk tarball=$results.tar console=$results.console cpus memory line up=false
  cpus=$(nproc)
  # Each virtual processor is a thread of qemu; the guest's memory is taken only as it is used.
  memory=$(( cpus > 4 ? 6144 : 4096 ))
  rm -rf "$results" "$disk" "$tarball"
  mkdir -p "$results"
  # Room beside the staged files for what the tests write in their folders.
  mkfs.ext4 -q -F -L vanteo-run -d "$stage" "$disk" "$(( $(du -sm "$stage" | cut -f1) + 1024 ))M" >/dev/null
  truncate -s 256M "$tarball"
  local qemu=(
    qemu-system-x86_64 -accel tcg,thread=multi -machine pc -cpu qemu64 -smp "$cpus" -m "$memory"
    -display none -monitor none -serial stdio -no-reboot -nic none
    -kernel "$image/vmlinuz" -initrd "$image/initrd.img"
    -append "console=ttyS0 root=/dev/vda rw init=/sbin/vanteo-guest quiet loglevel=3 panic=-1"
    -drive "file=$image/root.img,format=raw,if=virtio,snapshot=$snapshot"
    -drive "file=$disk,format=raw,if=virtio"
    -drive "file=$tarball,format=raw,if=virtio"
  )
  local from_guest pid status=0
  exec {from_guest}< <(exec timeout -k 30 "$bound" "${qemu[@]}" </dev/null 2>&1)
  pid=$!
  : > "$console"
  # The guest must be up within 5 minutes (it takes half a minute); then the bound of the whole run holds.
  local up_by=$(( SECONDS + 300 ))
  while true; do
    if $up; then
      IFS= read -r line <&$from_guest || break
    else
      [ $SECONDS -lt $up_by ] || break
      IFS= read -r -t $(( up_by - SECONDS )) line <&$from_guest || break
    fi
    line=${line%$'\r'}
    [ "$line" = "$guest_up_line" ] && up=true
    printf '%s\n' "$line" >> "$console"
    # The firmware's screen controls and the kernel's own lines stay in the console's file.
    case $line in *$'\e'*|'['*) continue ;; esac
    printf '%s\n' "$line"
  done
  if ! $up; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    exec {from_guest}<&-
    echo "the x86 guest did not come up within 5 minutes; its console: $console" >&2
    return 1
  fi
  wait "$pid" || status=$?
  exec {from_guest}<&-
  if [ $status = 124 ] || [ $status = 137 ]; then
    echo "the x86 guest did not end within $bound s; it was stopped; its console: $console" >&2
    return 1
  fi
  if [ $status != 0 ]; then
    echo "qemu failed (status $status); the guest's console: $console" >&2
    return 1
  fi
  tar -xf "$tarball" -C "$results" 2>/dev/null || true
  rm -f "$disk" "$tarball"
  if [ ! -f "$results/ended" ]; then
    echo "the x86 guest ended without leaving its results; its console: $console" >&2
    return 1
  fi
}
