#!/usr/bin/env bash
# Makes (or finds in the cache) the Debian system that the real-pad test boots under qemu:
# Debian 12 (bookworm), whatever this machine's release, with its own kernel, udev,
# python3-evdev, Xorg with the dummy driver, xdotool, the Qt runtime and a font; an initramfs
# that holds only what mounts that root (MODULES=list); and the root as an ext4 image. Its
# packages come from the archive that this machine's apt uses, with apt's settings for reaching
# it (a proxy; a mirror frozen at one date, whose release files have outlived "Valid-Until").
# The cache entry is named by a hash of this recipe, so that a changed recipe makes a new one;
# prints the entry's directory (kernel, initrd.img, root.ext4).
#
# usage: make-image.sh [CACHE_DIR]       (needs root, mmdebstrap, e2fsprogs and python3)
# Exit status 77 when the archive cannot be reached from here at all (reach_archive.py asks it);
# any other failure is 1. Either way the last line on stderr says why.
set -euo pipefail
{
cache=${1:-/var/cache/quibrel-launcher/vm}
here=$(cd "$(dirname "$0")" && pwd)
trap 'echo "make-image.sh: \"$BASH_COMMAND\" failed with status $?" >&2' ERR
# The same guest whatever the release of this machine, whose own release may be gone from the
# archive or frozen past its "Valid-Until".
release=bookworm
# Xorg with the dummy driver, for a list of several modes (Xvfb has one).
packages=(linux-image-amd64 initramfs-tools kmod udev mount python3 python3-evdev python3-xlib
    xserver-xorg-core xserver-xorg-video-dummy xauth xdotool x11-utils libqt6widgets6
    qt6-qpa-plugins libxcb-randr0 libdbus-1-3 libevdev2 fonts-dejavu-core)
# What the initramfs loads to reach the root; 9p is loaded later from the root itself.
initramfs_modules=(virtio_pci virtio_blk ext4 9p 9pnet_virtio)

key=$( { cat "$0" "$here/guest-init.sh"; echo "$release ${packages[*]}"; } | sha256sum | cut -c1-16)
entry=$cache/$key
mkdir -p "$cache"
exec 9>"$cache/$key.lock"
flock 9
if [[ -f $entry/root.ext4 ]]; then
    echo "$entry"
    exit 0
fi
work=$(mktemp -d "$cache/.partial-XXXXXX")
trap 'rm -rf --one-file-system -- "$work"' EXIT

status=0
mirrors=$(timeout 120 python3 "$here/reach_archive.py" "$release") || status=$?
if [[ $status -eq 124 ]]; then
    echo "make-image.sh: the archive cannot be reached from here: no answer within two minutes" >&2
    exit 77
fi
[[ $status -eq 0 ]] || exit "$status"
read -r archive security <<<"$mirrors"
options=()
while IFS= read -r line; do
    options+=("--aptopt=$line")
done < <(apt-config dump 2>/dev/null |
    grep -E '^Acquire::(Check-Valid-Until|Check-Date|https?::Proxy|ftp::Proxy) ' || true)
echo "make-image.sh: making the guest's root ($release from $archive) in $work" >&2
if ! setpriv --pdeathsig KILL -- unshare --mount --propagation private -- \
    mmdebstrap --variant=apt --mode=root --format=directory \
    --aptopt='Acquire::Retries "3"' "${options[@]}" --include="$(IFS=,; echo "${packages[*]}")" \
    --essential-hook='mkdir -p "$1/etc/initramfs-tools/conf.d" "$1/usr/share/initramfs-tools/modules.d"' \
    --essential-hook='echo MODULES=list > "$1/etc/initramfs-tools/conf.d/quibrel-vm"' \
    --essential-hook="printf '%s\\n' ${initramfs_modules[*]} > \"\$1/usr/share/initramfs-tools/modules.d/quibrel-vm\"" \
    --customize-hook="install -m 0755 '$here/guest-init.sh' \"\$1/sbin/quibrel-vm-init\"" \
    --customize-hook='rm -rf "$1"/var/cache/apt/archives/*.deb "$1"/var/lib/apt/lists/*' \
    --customize-hook='mkdir -p "$1/srv/share"' \
    "$release" "$work/root" "deb $archive $release main" "deb $archive $release-updates main" \
    "deb $security $release-security main" 2>&1 | tee "$work/mmdebstrap.log" >&2; then
    # apt's own words for what it could not do, else mmdebstrap's.
    cause=$(grep -E '^E: ' "$work/mmdebstrap.log" | grep -v 'mmdebstrap failed' | head -n 1 || true)
    echo "make-image.sh: mmdebstrap could not make the guest's root: ${cause:-see above}" >&2
    exit 1
fi
rm -f "$work/mmdebstrap.log"
cp "$(ls "$work"/root/boot/vmlinuz-* | sort -V | tail -n 1)" "$work/kernel"
cp "$(ls "$work"/root/boot/initrd.img-* | sort -V | tail -n 1)" "$work/initrd.img"
size=$(du -sm "$work/root" | cut -f1)
mke2fs -q -t ext4 -L quibrel-vm -d "$work/root" "$work/root.ext4" "$((size + size / 2 + 256))M" >&2
rm -rf --one-file-system -- "$work/root"
mv "$work" "$entry"
trap - EXIT
# Entries of earlier recipes go, unless a run holds one.
for old in "$cache"/*/; do
    old=${old%/}
    [[ $old == "$entry" ]] && continue
    (flock -n 8 && rm -rf --one-file-system -- "$old" "$old.lock") 8>"$old.lock" || true
done
echo "$entry"
}
