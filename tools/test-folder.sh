#!/usr/bin/env bash
# The folder for any Linux, end to end: makes it (tools/make-folder.sh), checks the symbol
# versions that its files need and the notices that go with them, and runs it with the
# stand-in demo beside its launcher
#   - in a root that has no Qt and no D-Bus library, only the libraries that the excludelist
#     names (from this machine's release, made with mmdebstrap and kept with tools/test-in.sh's
#     roots) and one font, on an X server of this machine whose socket is shared in;
#   - in that root on the X display of this release's gamescope, nested on Xvfb on Mesa's lavapipe
#     (skipped, and said so, where the release has no gamescope);
#   - in a clean root of RELEASE (tools/test-in.sh), which has a Qt of its own, with
#     QT_PLUGIN_PATH and QT_QPA_PLATFORMTHEME pointing at that Qt's plugins;
#   - with real gamepads in this release's own kernel under qemu (tests/vm).
#
# usage: test-folder.sh [--prepare] [RELEASE]
#   RELEASE    the release whose own Qt the folder meets (trixie); "none" leaves that part out
#   --prepare  only makes the root without Qt
# Needs root. The exit status is 0 when every part passed.
set -euo pipefail
# Read whole before any of it runs: a run lasts long, and bash would otherwise read an edited
# file from the old offset on.
{
source "$(dirname "$0")/common.sh"

prepare_only=false
if [[ ${1-} == --prepare ]]; then
    prepare_only=true
    shift
fi
release=${1:-trixie}
[[ $(id -u) -eq 0 ]] || { echo "test-folder.sh: needs root (it makes and enters a root)" >&2; exit 2; }

# Making the root needs only these (which .ci/run installs first, so that a preparation beside
# another install never updates apt's lists at the same time as it).
install_missing mmdebstrap util-linux
$prepare_only || install_missing "${RUN_PACKAGES[@]}" "${FOLDER_PACKAGES[@]}" tar git binutils \
    python3 xvfb xauth xdotool x11-utils x11-xserver-utils xserver-xorg-core \
    xserver-xorg-video-dummy qemu-system-x86 e2fsprogs imagemagick python3-xlib \
    mesa-vulkan-drivers libvulkan-dev libdrm-dev
# gamescope, and the wlroots headers of the tests' preload that it runs with, where the release
# has them.
$prepare_only || install_available gamescope libwlroots-dev

roots_dir=${QUIBREL_ROOTS_DIR:-/var/cache/quibrel-launcher/roots}
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[[ -n $codename ]] || { echo "test-folder.sh: this machine names no release" >&2; exit 1; }
bare=$roots_dir/bare-$codename
say() { echo "test-folder.sh: $*" >&2; }

# The packages of this machine's release that hold the excludelist's libraries, as dpkg knows
# them here, and one font.
bare_packages() {
    local architecture name
    # Only packages of this architecture (Multi-Arch: same, so dpkg names it), not lib32 ones.
    architecture=$(dpkg --print-architecture)
    grep -v '^#' "$PROJECT_DIR/portable/excludelist" | grep . | while read -r name; do
        dpkg -S "*/$name" 2>/dev/null | cut -d: -f1-2 | grep ":$architecture$" | cut -d: -f1
    done | sort -u
    echo fonts-dejavu-core
}

# Makes the root without Qt, or makes it anew when the excludelist has changed. Only unpacked:
# nothing in it runs but the folder.
make_bare_root() {
    local packages
    packages=$(bare_packages | sort -u | paste -sd, -)
    mkdir -p "$roots_dir"
    # Held to the end of this run: one run at a time in the root.
    exec 8>"$bare.lock"
    flock 8
    if [[ -d $bare && $(cat "$bare/.packages" 2>/dev/null) == "$packages" ]]; then
        # What a run that was killed left in it; the lock is held to the end of this run.
        rm -rf --one-file-system -- "$bare"/srv/quibrel-folder-*
        return 0
    fi
    local sources=() file options=() line
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list \
        /etc/apt/sources.list.d/*.sources; do
        [[ -s $file ]] && sources+=("$file")
    done
    while IFS= read -r line; do
        options+=("--aptopt=$line")
    done < <(apt-config dump 2>/dev/null |
        grep -E '^Acquire::(Check-Valid-Until|Check-Date|Retries|https?::Proxy|ftp::Proxy) ' || true)
    say "making a root of $codename without Qt: $packages"
    rm -rf --one-file-system -- "$bare.partial" "$bare"
    setpriv --pdeathsig KILL -- unshare --mount --propagation private -- \
        mmdebstrap --quiet --variant=extract --mode=root --format=directory \
        --aptopt='Acquire::Retries "3"' "${options[@]}" --include="$packages" \
        "$codename" "$bare.partial" "${sources[@]}"
    echo "$packages" >"$bare.partial/.packages"
    mv "$bare.partial" "$bare"
}

make_bare_root
$prepare_only && exit 0

archive=$(bash "$PROJECT_DIR/tools/make-folder.sh" | tail -n 1)
work=$(mktemp -d)
trap 'rm -rf --one-file-system -- "$work"' EXIT
# The stand-in demo records how it was started; it needs only the C and C++ libraries.
g++ -std=c++20 -O2 -o "$work/Quibrel.exe" "$PROJECT_DIR/tests/standin_demo.cpp"
artifacts=$PROJECT_DIR/build-folder/e2e-artifacts

status=0
report=()
part() {
    local name=$1
    shift
    say "$name"
    local result=0
    "$@" || result=$?
    if [[ $result -eq 0 ]]; then
        report+=("$name: passed")
    elif [[ $result -eq 77 ]]; then
        report+=("$name: skipped")
    else
        report+=("$name: FAILED")
        status=1
    fi
}

mkdir "$work/folder"
tar -xf "$archive" -C "$work/folder"
echo "Folder: $archive, $(du -b "$archive" | awk '{ printf "%.1f MiB", $1 / 1048576 }') packed," \
    "$(du -sb "$work/folder" | awk '{ printf "%.1f MiB", $1 / 1048576 }') unpacked"
part "symbol versions within Debian 12's (GLIBC_2.35, GLIBCXX_3.4.30)" \
    python3 "$PROJECT_DIR/tests/folder/symbol_floor.py" "$work/folder"
part "each bundled file's notice, and the maker failing for a file without one" \
    python3 "$PROJECT_DIR/tests/folder/notices.py" \
    --folder "$work/folder/$(basename "$archive" .tar.xz)"

without_qt() {
    local found
    found=$(find "$bare" -path "$bare/srv" -prune -o \( -name 'libQt6*' -o -name 'libdbus-1.so*' \) \
        -print -quit)
    [[ -z $found ]] || { say "the root without Qt has $found"; return 1; }
}
no_qt() {
    without_qt || return 1
    python3 "$PROJECT_DIR/tests/folder/folder_e2e.py" --archive "$archive" \
        --demo "$work/Quibrel.exe" --artifacts "$artifacts" --root "$bare"
}
part "a root of $codename without Qt or D-Bus" no_qt

# The same root on gamescope's X display. The preload is built as tests/gamescope builds it, where
# the headers are; without it the driver names what is missing, after a release without gamescope
# has been skipped. python3-xlib belongs to the system's Python.
in_gamescope() {
    local shim=$work/quibrel-gamescope-shim.so modules=(vulkan libdrm wlroots) python
    without_qt || return 1
    if pkg-config --exists "${modules[@]}"; then
        # shellcheck disable=SC2046 # one flag a word
        gcc -std=c11 -O2 -Wall -Wextra -Wpedantic -Werror -fPIC -shared -o "$shim" \
            "$PROJECT_DIR/tests/gamescope/lavapipe_shim.c" \
            $(pkg-config --cflags-only-I "${modules[@]}") -ldl || return 1
    fi
    python=$(PATH=/usr/bin:/bin command -v python3)
    "$python" "$PROJECT_DIR/tests/folder/folder_gamescope.py" --archive "$archive" \
        --demo "$work/Quibrel.exe" --shim "$shim" --artifacts "$artifacts" --root "$bare"
}
part "gamescope's X display, in the root of $codename without Qt" in_gamescope

# Real pads on a real kernel, read by the folder's own libevdev and Qt (tests/vm): skipped, and
# said so, where qemu or mmdebstrap is missing.
real_pads() {
    local status=0
    bash "$PROJECT_DIR/tests/vm/real_pads_in_vm.sh" "$archive" "$work/Quibrel.exe" \
        "$artifacts/vm" || status=$?
    [[ $status -eq 77 ]] && return 0
    return "$status"
}
part "real pads on a real kernel under qemu, from the folder" real_pads

# The checkout as tools/test-in.sh copies it, with the folder and the demo in it.
other_qt() {
    local source=$work/source
    mkdir "$source"
    git -c safe.directory='*' -C "$PROJECT_DIR" ls-files -z --cached --others --exclude-standard |
        grep -zv '^build[^/]*/' |
        (cd "$PROJECT_DIR" && tar --null --files-from=- --ignore-failed-read -cf - 2>/dev/null) |
        tar -xf - -C "$source"
    mkdir "$source/folder-under-test"
    cp "$archive" "$work/Quibrel.exe" "$source/folder-under-test/"
    QUIBREL_SOURCE=$source bash "$PROJECT_DIR/tools/test-in.sh" "$release" \
        python3 tests/folder/folder_e2e.py --other-qt \
        --archive "folder-under-test/$(basename "$archive")" \
        --demo folder-under-test/Quibrel.exe --artifacts folder-under-test/artifacts
}
if [[ $release != none ]]; then
    part "a clean $release root with its own Qt on QT_PLUGIN_PATH" other_qt
fi

printf '%s\n' "${report[@]}"
exit "$status"
}
