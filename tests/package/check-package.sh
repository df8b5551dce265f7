#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks what a desktop sees; builds the Debian
# package and checks its contents; when run as root, installs it with apt, starts the
# launcher from its menu entry on a private Xvfb, and removes the package again.
# usage: check-package.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$work/prefix" >/dev/null
prefix=$work/prefix
[[ -x $prefix/bin/quibrel-launcher ]] || fail "no executable under bin/"
desktop=$prefix/share/applications/net.quibrel.Launcher.desktop
metainfo=$prefix/share/metainfo/net.quibrel.Launcher.metainfo.xml
for size in 16 24 32 48 64 128 256; do
    icon=$prefix/share/icons/hicolor/${size}x${size}/apps/quibrel-launcher.png
    [[ -f $icon ]] || fail "no ${size}px icon"
    identify -format '%wx%h' "$icon" | grep -qx "${size}x${size}" || fail "${size}px icon has another size"
done
svg=$prefix/share/icons/hicolor/scalable/apps/quibrel-launcher.svg
[[ -f $svg ]] || fail "no scalable icon"
rsvg-convert "$svg" | identify -format "%wx%h" - | grep -qx "192x192" ||
    fail "the scalable icon does not render"
desktop-file-validate "$desktop" || fail "desktop entry does not validate"
for key in Name Comment Icon Exec; do
    grep -q "^$key=" "$desktop" || fail "desktop entry lacks $key"
done
grep -qx 'Categories=Game;' "$desktop" || fail "desktop entry is not in Game"
# Docks tie the window to its entry by the X11 instance name / the Wayland app id.
grep -qx "StartupWMClass=$(basename "$desktop" .desktop)" "$desktop" ||
    fail "desktop entry lacks StartupWMClass matching its name"
appstreamcli validate --no-net "$metainfo" || fail "metainfo does not validate"
grep -q '<release version="1.0.0.0"' "$metainfo" || fail "metainfo lacks release 1.0.0.0"
grep -qx "  <icon type=\"stock\">$(sed -n 's/^Icon=//p' "$desktop")</icon>" "$metainfo" ||
    fail "metainfo does not name the desktop entry's icon"
echo "install tree: ok"

cpack --config "$build/CPackConfig.cmake" -B "$work/package" >/dev/null
deb=$(ls "$work"/package/*.deb)
[[ $(basename "$deb") == quibrel-launcher_1.0.0.0_*.deb ]] || fail "unexpected package name $(basename "$deb")"
depends=$(dpkg-deb -f "$deb" Depends)
for needed in libqt6widgets6 libqt6gui6 libqt6core6 libxcb-randr0 libc6 qt6-qpa-plugins; do
    [[ $depends == *"$needed"* ]] || fail "package does not depend on $needed: $depends"
done
[[ $(dpkg-deb -f "$deb" Recommends) == *qt6-wayland* ]] ||
    fail "package does not recommend qt6-wayland: $(dpkg-deb -f "$deb" Recommends)"
contents=$(dpkg-deb -c "$deb")
for path in ./usr/bin/quibrel-launcher ./usr/share/applications/net.quibrel.Launcher.desktop \
    ./usr/share/metainfo/net.quibrel.Launcher.metainfo.xml \
    ./usr/share/icons/hicolor/{16x16,24x24,32x32,48x48}/apps/quibrel-launcher.png \
    ./usr/share/icons/hicolor/{64x64,128x128,256x256}/apps/quibrel-launcher.png \
    ./usr/share/icons/hicolor/scalable/apps/quibrel-launcher.svg; do
    grep -q " $path\$" <<<"$contents" || fail "package lacks $path"
done
echo "package: ok ($(basename "$deb"))"

if [[ $(id -u) -ne 0 || ${QUIBREL_INSTALL_PACKAGE:-1} == 0 ]]; then
    echo "not root: package installation skipped"
    exit 0
fi
cp "$deb" "$work/quibrel-launcher.deb"
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$work/quibrel-launcher.deb" >/dev/null
remove() { DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq quibrel-launcher >/dev/null || true; }
trap 'remove; rm -rf "$work"' EXIT
entry=/usr/share/applications/net.quibrel.Launcher.desktop
[[ -f $entry ]] || fail "installed package has no menu entry"
# The window carries 16 to 48 px; docks and switchers find every size here, by the entry's name.
for size in 16 24 32 48 64 128 256; do
    [[ -f /usr/share/icons/hicolor/${size}x${size}/apps/$(sed -n 's/^Icon=//p' "$entry").png ]] ||
        fail "menu entry names an icon that is not installed at ${size}px"
done
exec_line=$(sed -n 's/^Exec=//p' "$entry")
"$source_dir/tests/with-xvfb.sh" -- bash -c '
    set -euo pipefail
    '"$exec_line"' &
    launcher=$!
    window=$(timeout 20 xdotool search --sync --name "^Quibrel - Dornip - Plovarke\$" | head -n 1)
    [[ -n $window ]] || { echo "FAIL: the menu entry started no window" >&2; exit 1; }
    [[ $(readlink /proc/$launcher/exe) == /usr/bin/quibrel-launcher ]] || exit 1
    kill $launcher
    wait $launcher || true'
echo "installed package: ok (menu entry starts /usr/bin/quibrel-launcher)"
