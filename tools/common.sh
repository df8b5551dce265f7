# Shared by the tools: installs missing Debian packages and configures a build.
# shellcheck shell=bash

RUN_PACKAGES=(cmake g++ make pkg-config qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins
    libxcb1-dev libxcb-randr0-dev libxcb-util-dev libdbus-1-dev libevdev-dev libfontconfig-dev
    libgl-dev fonts-wine)
TEST_PACKAGES=(xvfb xauth xdotool openbox x11-utils x11-xserver-utils xserver-xorg-core
    xserver-xorg-video-dummy python3 imagemagick desktop-file-utils appstream dpkg-dev file
    libxcb-xtest0-dev gcc-mingw-w64-x86-64 wine wine64 librsvg2-bin weston xwayland qt6-wayland
    dbus-daemon dbus-bin dbus-session-bus-common dbus-x11 at-spi2-core python3-pyatspi
    gir1.2-atspi-2.0 python3-gi util-linux lintian man-db mandoc python3-debian devscripts
    fonts-dejavu-core fonts-dejavu-extra fonts-liberation2 fonts-noto-core fonts-urw-base35
    clang-format-19 python3-xlib xfwm4 kwin-x11 kwin-style-breeze metacity marco
    mate-settings-daemon-common qemu-system-x86 mmdebstrap e2fsprogs mutter fluxbox icewm
    i3-wm mesa-vulkan-drivers libvulkan-dev libdrm-dev)
# Installed where the release has them: Plasma 6 keeps KWin's global shortcuts (Alt+F4 among
# them) in a service of their own, which Plasma 5's KWin loaded itself; sway and KWin as
# Wayland compositors; gamescope, and the wlroots headers of its preload in the tests.
TEST_EXTRAS=(kglobalacceld sway kwin-wayland gamescope libwlroots-dev)
# The folder for any Linux: Qt's Wayland platform and the cursor library go into it; the
# benchmark takes the launcher's run path away with patchelf.
FOLDER_PACKAGES=(qt6-wayland libxcursor1 patchelf xz-utils)
BENCH_PACKAGES=(libxcb-xtest0-dev xvfb xserver-xorg-core xserver-xorg-video-dummy valgrind
    dbus-daemon python3 strace fontconfig openbox x11-utils x11-xserver-utils yad zenity
    mesa-vulkan-drivers libvulkan-dev libdrm-dev)
# Where the release has them: gamescope, and the wlroots headers of the preload it runs with.
BENCH_EXTRAS=(gamescope libwlroots-dev)

# The fuzz targets (fuzz/): clang; compiler-rt's runtimes, which hold libFuzzer and which every
# release packages apart from clang (libclang-rt-dev brings those of the release's own clang,
# which clang alone only recommends); llvm for llvm-symbolizer, without which a sanitizer's report
# names no source lines; and expat, the XML parser that fontconfig reads its rules with.
FUZZ_PACKAGES=(clang libclang-rt-dev llvm libexpat1-dev)

# Installs whichever of the named packages are missing (as root, or through sudo).
install_missing() {
    local missing=()
    local package
    for package in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$package")
        fi
    done
    [[ ${#missing[@]} -eq 0 ]] && return 0
    echo "Installing: ${missing[*]}"
    local as_root=()
    [[ $(id -u) -eq 0 ]] || as_root=(sudo)
    # Another install (an update, a second build) may hold dpkg's lock for a while: wait for it.
    "${as_root[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq
    DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get -o DPkg::Lock::Timeout=600 \
        install -y -qq --no-install-recommends \
        "${missing[@]}"
}

# Installs whichever of the named packages this release has and are missing.
install_available() {
    local known=() package
    for package in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
            [[ -n $(apt-cache policy "$package" 2>/dev/null | grep -v 'Candidate: (none)' |
                grep 'Candidate:') ]] && known+=("$package")
        fi
    done
    [[ ${#known[@]} -eq 0 ]] || install_missing "${known[@]}"
}

# configure_and_build BUILD_DIR [cmake options...]
configure_and_build() {
    local dir=$1
    shift
    cmake -S "$PROJECT_DIR" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
    cmake --build "$dir" --parallel "$(nproc)"
}

PROJECT_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
