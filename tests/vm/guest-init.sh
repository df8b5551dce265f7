#!/bin/sh
# The guest's first process: mounts what the test needs, starts udev, runs the test from the
# host's share and hands its status to qemu through the isa-debug-exit port.
PATH=/usr/sbin:/usr/bin:/sbin:/bin
export PATH
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mkdir -p /dev/pts /dev/shm
mount -t devpts devpts /dev/pts
mount -t tmpfs tmp /tmp
mount -t tmpfs run /run
mount -o remount,rw /
modprobe 9pnet_virtio
modprobe 9p
mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144 share /srv/share
/lib/systemd/systemd-udevd --daemon
udevadm trigger --action=add
udevadm settle
status=1
if [ -x /srv/share/guest-run ]; then
    /srv/share/guest-run >/srv/share/results/guest.log 2>&1
    status=$?
fi
sync
# qemu ends with (status << 1) | 1.
printf "$(printf '\\%03o' "$status")" | dd of=/dev/port bs=1 seek=244 count=1 2>/dev/null
poweroff -f
