#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks what a desktop sees and the manual page;
# builds the Debian package, has lintian judge it and checks its contents; extracts it into a
# scratch root and starts the demo placed beside the extracted launcher on a private Xvfb; when
# run as root, installs it with apt, starts the launcher from its menu entry, and removes the
# package again.
# usage: check-package.sh BUILD_DIR SOURCE_DIR STANDIN_DEMO
set -euo pipefail
build=$1
source_dir=$2
standin=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# The system's Python, which has python3-debian, whatever python3 comes first on PATH.
python=/usr/bin/python3
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
[[ -n $version ]] || fail "no package version in $build/CPackConfig.cmake"

# check_manual_page PAGE: renders without a warning from groff (as man -l runs it) or mandoc,
# and is the page of this version, in the section of games.
check_manual_page() {
    local page=$1 rendered warnings
    warnings=$work/man-warnings
    rendered=$(MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>"$warnings") ||
        fail "man -l cannot render $page: $(cat "$warnings")"
    [[ ! -s $warnings ]] || fail "man -l warns about $page: $(cat "$warnings")"
    mandoc -T lint -W warning "$page" >&2 || fail "mandoc finds faults in $page"
    grep -q '^NAME$' <<<"$rendered" || fail "the manual page renders no NAME section"
    local title
    title=$(zcat -f "$page" | grep '^\.TH ')
    [[ $title == ".TH QUIBREL-LAUNCHER 6 "*" \"quibrel-launcher $version\" "* ]] ||
        fail "the manual page is not that of quibrel-launcher $version in section 6"
    local name
    for name in DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM DBUS_SESSION_BUS_ADDRESS 'EXIT STATUS' \
        DIAGNOSTICS '-w1280 -h720' '-win' Quibrel.exe; do
        grep -qF -- "$name" <<<"$rendered" || fail "the manual page does not mention $name"
    done
}

cmake --install "$build" --prefix "$work/prefix" >/dev/null
prefix=$work/prefix
launcher=$prefix/games/quibrel-launcher
[[ -x $launcher ]] || fail "no executable under games/"
[[ ! -e $prefix/bin ]] || fail "something is installed under bin/ besides games/"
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
# The menu entry names the launcher where this installation put it.
grep -qxF "Exec=$launcher" "$desktop" ||
    fail "desktop entry does not start $launcher: $(grep '^Exec=' "$desktop")"
grep -qx 'Categories=Game;' "$desktop" || fail "desktop entry is not in Game"
# Docks tie the window to its entry by the X11 instance name / the Wayland app id.
grep -qx "StartupWMClass=$(basename "$desktop" .desktop)" "$desktop" ||
    fail "desktop entry lacks StartupWMClass matching its name"
appstreamcli validate --no-net "$metainfo" || fail "metainfo does not validate"
grep -q "<release version=\"$version\"" "$metainfo" || fail "metainfo lacks release $version"
grep -qx "  <icon type=\"stock\">$(sed -n 's/^Icon=//p' "$desktop")</icon>" "$metainfo" ||
    fail "metainfo does not name the desktop entry's icon"
check_manual_page "$prefix/share/man/man6/quibrel-launcher.6.gz"
docs=$prefix/share/doc/quibrel-launcher
# The copyright file is machine-readable (DEP-5): python3-debian's parser, strict, accepts it.
"$python" - "$docs/copyright" <<'EOF' || fail "the copyright file is not machine-readable"
import sys
from debian import copyright
with open(sys.argv[1], encoding="utf-8") as file:
    parsed = copyright.Copyright(file, strict=True)
files = parsed.find_files_paragraph("games/quibrel-launcher")
assert files is not None and files.license.synopsis, "no licence for the launcher"
assert all(p.license.text for p in parsed.all_files_paragraphs()), "a licence without its text"
EOF
zcat "$docs/changelog.gz" >"$work/changelog"
[[ $(dpkg-parsechangelog -l "$work/changelog" -S Version) == "$version" ]] ||
    fail "the changelog's latest entry is not version $version"
# Under a prefix with a blank, the menu entry quotes the launcher's path, as desktop entries must.
cmake --install "$build" --prefix "$work/prefix with blank" >/dev/null
desktop=$work/prefix\ with\ blank/share/applications/net.quibrel.Launcher.desktop
desktop-file-validate "$desktop" || fail "desktop entry under a prefix with a blank does not validate"
grep -qxF "Exec=\"$work/prefix with blank/games/quibrel-launcher\"" "$desktop" ||
    fail "desktop entry does not quote a path with a blank: $(grep '^Exec=' "$desktop")"
echo "install tree: ok"

cpack --config "$build/CPackConfig.cmake" -B "$work/package" >/dev/null
deb=$(ls "$work"/package/*.deb)
[[ $(basename "$deb") == quibrel-launcher_${version}_*.deb ]] ||
    fail "unexpected package name $(basename "$deb")"
# Every error and warning fails; the informational tags are shown.
lintian_output=$work/lintian
if ! lintian --fail-on error,warning --display-info "$deb" >"$lintian_output" 2>&1; then
    cat "$lintian_output" >&2
    fail "lintian rejects the package"
fi
grep -v '^running with root privileges' "$lintian_output" | sed 's/^/lintian: /' || true
depends=$(dpkg-deb -f "$deb" Depends)
for needed in libqt6widgets6 libqt6gui6 libqt6core6 libxcb-randr0 libc6 qt6-qpa-plugins; do
    [[ $depends == *"$needed"* ]] || fail "package does not depend on $needed: $depends"
done
[[ $(dpkg-deb -f "$deb" Recommends) == *qt6-wayland* ]] ||
    fail "package does not recommend qt6-wayland: $(dpkg-deb -f "$deb" Recommends)"
[[ $(dpkg-deb -f "$deb" Section) == games ]] || fail "package is not in the section games"
contents=$(dpkg-deb -c "$deb")
for path in ./usr/games/quibrel-launcher ./usr/share/applications/net.quibrel.Launcher.desktop \
    ./usr/share/metainfo/net.quibrel.Launcher.metainfo.xml \
    ./usr/share/icons/hicolor/{16x16,24x24,32x32,48x48}/apps/quibrel-launcher.png \
    ./usr/share/icons/hicolor/{64x64,128x128,256x256}/apps/quibrel-launcher.png \
    ./usr/share/icons/hicolor/scalable/apps/quibrel-launcher.svg \
    ./usr/share/man/man6/quibrel-launcher.6.gz \
    ./usr/share/doc/quibrel-launcher/copyright ./usr/share/doc/quibrel-launcher/changelog.gz; do
    grep -q " $path\$" <<<"$contents" || fail "package lacks $path"
done
root=$work/root
dpkg-deb -x "$deb" "$root"
check_manual_page "$root/usr/share/man/man6/quibrel-launcher.6.gz"
grep -qx 'Exec=/usr/games/quibrel-launcher' \
    "$root/usr/share/applications/net.quibrel.Launcher.desktop" ||
    fail "the package's menu entry does not start /usr/games/quibrel-launcher"
echo "package: ok ($(basename "$deb"))"

# The demo placed beside the extracted launcher is the one started, not one along PATH.
cp "$standin" "$root/usr/games/Quibrel.exe"
record=$work/record
PATH=/usr/bin:/bin QUIBREL_STANDIN_RECORD=$record \
    "$source_dir/tests/with-xvfb.sh" -screen 0 1280x720x24 -- \
    bash -c '
    set -euo pipefail
    "$1" &
    launcher=$!
    window=$(timeout 20 xdotool search --sync --name "^Quibrel - Dornip - Plovarke\$" | head -n 1)
    [[ -n $window ]] || { echo "FAIL: the extracted launcher showed no window" >&2; exit 1; }
    # Demo has the keyboard focus at start.
    xdotool windowfocus --sync "$window" key Return
    if ! timeout 30 tail --pid="$launcher" -f /dev/null; then
        if xdotool search --name "^Error\$" >/dev/null; then
            echo "FAIL: Demo showed the error box: no demo found to start" >&2
        else
            echo "FAIL: the launcher did not end after Demo" >&2
        fi
        kill "$launcher"
        exit 1
    fi
    wait "$launcher" || { echo "FAIL: the launcher ended with status $?" >&2; exit 1; }' \
    check-package "$root/usr/games/quibrel-launcher"
# The demo runs on in a session of its own after the launcher has ended; its record comes last.
timeout 20 bash -c 'until [[ -f $1 ]]; do sleep 0.05; done' wait-record "$record" ||
    fail "Demo started no demo beside the extracted launcher"
"$python" - "$record" "$root/usr/games/Quibrel.exe" <<'EOF' ||
import os, sys
data = open(sys.argv[1], "rb").read()
fields = []
while data:
    head, data = data.split(b"\n", 1)
    name, length = head.split(b" ")
    fields.append((name.decode(), data[:int(length)]))
    data = data[int(length) + 1:]
args = [value for name, value in fields if name == "arg"]
exe = dict(fields)["exe"]
assert exe == os.fsencode(sys.argv[2]), f"ran {exe!r}"
assert args == [b"Quibrel.exe", b"-w1280", b"-h720", b"-v"], f"arguments {args!r}"
EOF
    fail "the demo beside the launcher was not started as expected"
echo "extracted package: ok (Demo starts the Quibrel.exe beside /usr/games/quibrel-launcher)"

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
    [[ $(readlink /proc/$launcher/exe) == /usr/games/quibrel-launcher ]] || exit 1
    kill $launcher
    wait $launcher || true'
echo "installed package: ok (menu entry starts /usr/games/quibrel-launcher)"
