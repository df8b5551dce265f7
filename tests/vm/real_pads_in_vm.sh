#!/usr/bin/env bash
# The launcher with real gamepads on a real kernel: Debian 12's own kernel under qemu (TCG; KVM
# hangs the guest on these machines), whose uinput makes the pads (real_pad_test.py). The
# guest's system is made once and cached by a hash of its recipe (make-image.sh); the launcher,
# the stand-in demo and the test go in through a 9p share, and the results come out through it.
#
# usage: real_pads_in_vm.sh LAUNCHER STAND_IN ARTIFACTS_DIR
#   LAUNCHER   the launcher, or the folder for any Linux as its archive (.tar.xz), whose own
#              libevdev and Qt then read the pads
# Exit status 77 when it cannot run here (not root, no qemu or mmdebstrap, an archive that
# cannot be reached to make the guest's system, a launcher built against libraries newer than
# the guest's), else the guest's.
set -euo pipefail
launcher=$1 standin=$2 artifacts=$3
here=$(cd "$(dirname "$0")" && pwd)
[[ $(id -u) -eq 0 ]] || { echo "skipped: makes the guest's system as root"; exit 77; }
for tool in qemu-system-x86_64 mmdebstrap mke2fs python3; do
    command -v "$tool" >/dev/null || { echo "skipped: needs $tool"; exit 77; }
done

began=$SECONDS
mkdir -p "$artifacts"
scratch=$(mktemp -d)
trap 'rm -rf --one-file-system -- "$scratch"' EXIT
# The image's directory on stdout; what make-image.sh says, and last why it failed, on stderr.
status=0
{ bash "$here/make-image.sh" 2>&1 >"$scratch/image"; } | tee "$artifacts/make-image.log" >&2 ||
    status=$?
why=$(tail -n 1 "$artifacts/make-image.log")
case $status in
0) image=$(<"$scratch/image") ;;
77) echo "skipped: $why"; exit 77 ;;
*) echo "failed: $why"; exit 1 ;;
esac
made=$((SECONDS - began))
share=$scratch/share
mkdir "$share"
if [[ $launcher == *.tar.xz ]]; then
    mkdir "$share/folder"
    tar -xf "$launcher" -C "$share/folder" --strip-components=1
else
    cp "$launcher" "$share/quibrel-launcher"
fi
cp "$standin" "$share/Quibrel.exe"
cp "$here/real_pad_test.py" "$here/../e2e/e2e_support.py" "$share/"
printf '#!/bin/sh\nexec python3 /srv/share/real_pad_test.py\n' >"$share/guest-run"
chmod +x "$share/guest-run"
mkdir "$share/results"
rm -f "$artifacts"/vm-console.log "$artifacts"/guest.log "$artifacts"/launcher-*.log

status=0
timeout 900 qemu-system-x86_64 -accel tcg,tb-size=128 -m 512 -smp 1 -nodefaults \
    -display none -no-reboot -serial "file:$artifacts/vm-console.log" \
    -kernel "$image/kernel" -initrd "$image/initrd.img" \
    -append "root=/dev/vda rw console=ttyS0 init=/sbin/quibrel-vm-init quiet" \
    -drive "file=$image/root.ext4,if=virtio,format=raw" -snapshot \
    -virtfs "local,path=$share,mount_tag=share,security_model=none,id=share" \
    -device isa-debug-exit,iobase=0xf4,iosize=0x04 || status=$?
ran=$((SECONDS - began - made))
cp -r "$share/results/." "$artifacts/" 2>/dev/null || true
for picture in "$artifacts"/*.ppm; do
    [[ -e $picture ]] || continue
    if command -v convert >/dev/null; then
        convert "$picture" "${picture%.ppm}.png" && rm -f "$picture"
    fi
done
cat "$artifacts/guest.log" 2>/dev/null || tail -n 40 "$artifacts/vm-console.log" 2>/dev/null || true
echo "image: ${made} s (cached when about 0), guest: ${ran} s"
# isa-debug-exit ends qemu with (status << 1) | 1, the guest's status above the lowest bit: 77
# where the guest cannot run the launcher. qemu's own failures end it with 1 as well, but before
# the guest has written its log.
if ((status % 2 == 1)) && [[ -e $artifacts/guest.log ]]; then
    exit $((status >> 1))
fi
echo "failed: qemu ended with $status before the guest reported" >&2
exit 1
