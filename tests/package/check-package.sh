#!/usr/bin/env bash
# Installs the build into scratch prefixes and checks the layout, what a desktop sees and the
# manual page; builds the Debian package, has lintian judge it and checks its contents; on a
# private Xvfb, presses Demo in the launcher started from the menu entry as a desktop starts it,
# from a terminal, from the extracted package and as a portable copy, and checks which demo ran
# in which folder; when run as root, installs the package with apt, does the same with it, and
# checks that a demo placed in its folder outlives an upgrade and the removal of the package.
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
        DIAGNOSTICS '-w1280 -h720' '-win' Quibrel.exe 'INSTALLING THE DEMO' \
        /usr/lib/games/quibrel/; do
        grep -qF -- "$name" <<<"$rendered" || fail "the manual page does not mention $name"
    done
}

# A menu entry read and started as desktops do, through GLib: its Exec, in its Path.
cat >"$work/entry.py" <<'EOF'
import sys
import gi
gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib
# Newer GLib keeps the desktop entries' class in GioUnix, and warns when it is taken from Gio.
# GioUnix's first binding of it takes the entry as an argument of get_string, so every call is
# made through the class or the interface.
try:
    gi.require_version("GioUnix", "2.0")
    from gi.repository import GioUnix as desktop
except (ValueError, ImportError):
    desktop = Gio
try:
    entry = desktop.DesktopAppInfo.new_from_filename(sys.argv[2])
except TypeError:  # PyGObject's word for a constructor that gives nothing
    entry = None
if entry is None:
    sys.exit(f"GLib rejects the menu entry {sys.argv[2]}")
if sys.argv[1] == "launch":
    Gio.AppInfo.launch(entry, [], None)
else:
    print(GLib.shell_parse_argv(Gio.AppInfo.get_commandline(entry))[1][0])
    print(desktop.DesktopAppInfo.get_string(entry, "Path"))
EOF
# entry_paths FILE: the program and the folder that the menu entry FILE names, one a line.
entry_paths() { "$python" "$work/entry.py" paths "$1"; }

# run_launcher RECORD COMMAND...: on a private 1280x720 Xvfb, COMMAND starts the launcher, as
# its child or through another program; Demo, which has the keyboard focus, is pressed in its
# window; then waits for the launcher's end and for the demo's record.
run_launcher() {
    local record=$1
    shift
    rm -f "$record"
    # No session bus: GLib would otherwise start one for the X display, which outlives the test.
    QUIBREL_STANDIN_RECORD=$record DBUS_SESSION_BUS_ADDRESS=unix:path=$work/no-bus \
        "$source_dir/tests/with-xvfb.sh" -screen 0 1280x720x24 -- bash -c '
        set -euo pipefail
        "$@" &
        started=$!
        window=$(timeout 20 xdotool search --sync --name "^Quibrel - Dornip - Plovarke\$" |
            head -n 1)
        [[ -n $window ]] || { echo "FAIL: no launcher window showed" >&2; exit 1; }
        launcher=$(xdotool getwindowpid "$window")
        xdotool windowfocus --sync "$window" key Return
        if ! timeout 30 tail -s 0.1 --pid="$launcher" -f /dev/null; then
            if xdotool search --name "^Error\$" >/dev/null; then
                echo "FAIL: Demo showed the error box: no demo found to start" >&2
            else
                echo "FAIL: the launcher did not end after Demo" >&2
            fi
            kill "$launcher"
            exit 1
        fi
        wait "$started" || { echo "FAIL: $1 ended with status $?" >&2; exit 1; }' \
        run-launcher "$@" || return 1
    # The demo runs on in a session of its own after the launcher has ended.
    timeout 20 bash -c 'until [[ -f $1 ]]; do sleep 0.05; done' wait-record "$record" ||
        fail "Demo started no demo ($*)"
}

# check_record RECORD EXE CWD: the demo that wrote RECORD ran from EXE in the folder CWD, with
# the options of 1280x720 and VSync.
check_record() {
    "$python" - "$@" <<'EOF'
import os, sys
data = open(sys.argv[1], "rb").read()
fields = []
while data:
    head, data = data.split(b"\n", 1)
    name, length = head.split(b" ")
    fields.append((name.decode(), data[:int(length)]))
    data = data[int(length) + 1:]
args = [value for name, value in fields if name == "arg"]
exe, cwd = dict(fields)["exe"], dict(fields)["cwd"]
assert exe == os.fsencode(sys.argv[2]), f"the demo {exe!r} ran, not {sys.argv[2]}"
assert cwd == os.fsencode(sys.argv[3]), f"the demo ran in {cwd!r}, not in {sys.argv[3]}"
assert args == [b"Quibrel.exe", b"-w1280", b"-h720", b"-v"], f"arguments {args!r}"
EOF
}

# demo_case NAME EXE CWD COMMAND...: Demo in the launcher that COMMAND starts runs EXE in CWD.
demo_case() {
    local name=$1 exe=$2 cwd=$3
    shift 3
    run_launcher "$work/record" "$@" || fail "$name: the launcher failed"
    check_record "$work/record" "$exe" "$cwd" || fail "$name: not the expected demo or folder"
    echo "$name: ok (${exe} in ${cwd})"
}

# check_hardening FILE: hardening-check finds in FILE every protection that this release's
# dpkg-buildflags asks for, with all of its hardening, and that its toolchain can give. A program
# has control-flow protection only when every object linked into it has, the C library's start
# file included, and Debian 13's has not; branch protection is ARM's, which an older
# hardening-check does not know.
check_hardening() {
    local options=() flags
    flags=$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CXXFLAGS)
    if [[ $flags != *-fcf-protection* ||
        $(readelf -n "$(c++ -print-file-name=Scrt1.o)") != *"x86 feature: IBT, SHSTK"* ]]; then
        options+=(--nocfprotection)
    fi
    if [[ $flags != *-mbranch-protection* &&
        $(hardening-check --help) == *--nobranchprotection* ]]; then
        options+=(--nobranchprotection)
    fi
    hardening-check "${options[@]}" "$1" || fail "$1 is not built with Debian's hardening"
}

# check_metainfo FILE: appstreamcli finds nothing in FILE, not even a note, but these, by name:
# url-homepage-missing, as the project has no homepage and names none; and, from an appstreamcli
# older than AppStream 1.0, the developer tag, which 1.0 brought, as unknown.
check_metainfo() {
    local accepted=(url-homepage-missing) version report finding known findings=() status=0
    version=$(appstreamcli --version | grep -oE '[0-9]+(\.[0-9]+)+' | head -n 1)
    if dpkg --compare-versions "$version" lt 1.0; then
        accepted+=("unknown-tag developer")
    fi
    report=$(appstreamcli validate --no-net "$1" 2>&1) || status=$?
    mapfile -t findings < <(sed -nE 's/^[EWI]: [^ ]+ (.*)$/\1/p' <<<"$report")
    for finding in "${findings[@]}"; do
        for known in "${accepted[@]}"; do
            [[ $finding == "$known" ]] && continue 2
        done
        fail "appstreamcli $version finds more in the metainfo than a missing homepage: $report"
    done
    [[ $status -eq 0 || ${#findings[@]} -gt 0 ]] ||
        fail "appstreamcli $version cannot validate the metainfo: $report"
    echo "appstreamcli $version: ${findings[*]:-no finding}"
}

# check_layout PREFIX: the launcher lives in the demo's folder, which holds nothing else, and the
# command among the games is a relative link to it.
check_layout() {
    local prefix=$1
    local command=$prefix/games/quibrel-launcher home=$prefix/lib/games/quibrel
    [[ -L $command ]] || fail "$command is no link"
    [[ $(readlink "$command") == ../lib/games/quibrel/quibrel-launcher ]] ||
        fail "$command links to $(readlink "$command"), not relatively to the demo's folder"
    [[ -f $home/quibrel-launcher && ! -L $home/quibrel-launcher && -x $home/quibrel-launcher ]] ||
        fail "no launcher program in $home"
    [[ $(ls -A "$home") == quibrel-launcher ]] || fail "$home holds more than the launcher"
    [[ ! -e $prefix/bin ]] || fail "something is installed under bin/"
}

cmake --install "$build" --prefix "$work/prefix" >/dev/null
prefix=$work/prefix
check_layout "$prefix"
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
for key in Name Comment Icon Exec Path; do
    grep -q "^$key=" "$desktop" || fail "desktop entry lacks $key"
done
# The menu entry starts the command where this installation put it, in the demo's folder.
expected=$prefix/games/quibrel-launcher$'\n'$prefix/lib/games/quibrel
[[ $(entry_paths "$desktop") == "$expected" ]] ||
    fail "desktop entry does not start $prefix/games/quibrel-launcher in the demo's folder: $(
        grep -E '^(Exec|Path)=' "$desktop")"
grep -qx 'Categories=Game;' "$desktop" || fail "desktop entry is not in Game"
# Docks tie the window to its entry by the X11 instance name / the Wayland app id.
grep -qx "StartupWMClass=$(basename "$desktop" .desktop)" "$desktop" ||
    fail "desktop entry lacks StartupWMClass matching its name"
check_metainfo "$metainfo"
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
files = parsed.find_files_paragraph("launcher/main.cpp")
assert files is not None and files.license.synopsis, "no licence for the launcher"
assert all(p.license.text for p in parsed.all_files_paragraphs()), "a licence without its text"
EOF
zcat "$docs/changelog.gz" >"$work/changelog"
[[ $(dpkg-parsechangelog -l "$work/changelog" -S Version) == "$version" ]] ||
    fail "the changelog's latest entry is not version $version"
# Under a prefix with characters that desktop entries reserve, the menu entry still starts the
# launcher in the demo's folder, as a desktop reads it. (CMake installs into no path with a
# backslash, and GLib finds no program whose path has a percent sign, which the entry doubles.)
odd=$work/"prefix with \"quotes\", 'quotes'; \$ and \`"
cmake --install "$build" --prefix "$odd" >/dev/null
check_layout "$odd"
desktop=$odd/share/applications/net.quibrel.Launcher.desktop
desktop-file-validate "$desktop" || fail "desktop entry under an odd prefix does not validate"
cp "$standin" "$odd/lib/games/quibrel/Quibrel.exe"
demo_case "menu entry under $odd" "$odd/lib/games/quibrel/Quibrel.exe" "$odd/lib/games/quibrel" \
    "$python" "$work/entry.py" launch "$desktop"
echo "install tree: ok"

cpack --config "$build/CPackConfig.cmake" -B "$work/package" >/dev/null
deb=$(ls "$work"/package/*.deb)
[[ $(basename "$deb") == quibrel-launcher_${version}_*.deb ]] ||
    fail "unexpected package name $(basename "$deb")"
# Every error and warning fails; the informational tags are shown. The program is built as
# Debian builds its packages, stripped as dh_strip strips them.
lintian_output=$work/lintian
if ! lintian --fail-on error,warning --display-info "$deb" >"$lintian_output" 2>&1; then
    cat "$lintian_output" >&2
    fail "lintian rejects the package"
fi
grep -v '^running with root privileges' "$lintian_output" | sed 's/^/lintian: /' || true
for tag in hardening-no-bindnow hardening-no-fortify-functions hardening-no-relro \
    binary-has-unneeded-section; do
    ! grep -q ": $tag" "$lintian_output" || fail "lintian finds $tag"
done
depends=$(dpkg-deb -f "$deb" Depends)
for needed in libqt6widgets6 libqt6gui6 libqt6core6 libxcb-randr0 libevdev2 libc6 qt6-qpa-plugins; do
    [[ $depends == *"$needed"* ]] || fail "package does not depend on $needed: $depends"
done
[[ $(dpkg-deb -f "$deb" Recommends) == *qt6-wayland* ]] ||
    fail "package does not recommend qt6-wayland: $(dpkg-deb -f "$deb" Recommends)"
[[ $(dpkg-deb -f "$deb" Section) == games ]] || fail "package is not in the section games"
# The project has no homepage, and the package names none.
homepage=$(dpkg-deb -f "$deb" Homepage)
[[ -z $homepage ]] || fail "package names a homepage: $homepage"
# The extended description, which says where the demo goes, is package/description as written.
[[ $(dpkg-deb -f "$deb" Description | tail -n +2) == "$(sed 's/^$/./; s/^/ /' \
    "$source_dir/package/description")" ]] || fail "the package's description is not as written"
grep -q /usr/lib/games/quibrel/ "$source_dir/package/description" ||
    fail "the package's description does not say where the demo goes"
contents=$(dpkg-deb -c "$deb")
for path in ./usr/games/quibrel-launcher ./usr/lib/games/quibrel/ \
    ./usr/lib/games/quibrel/quibrel-launcher ./usr/share/applications/net.quibrel.Launcher.desktop \
    ./usr/share/metainfo/net.quibrel.Launcher.metainfo.xml \
    ./usr/share/icons/hicolor/{16x16,24x24,32x32,48x48}/apps/quibrel-launcher.png \
    ./usr/share/icons/hicolor/{64x64,128x128,256x256}/apps/quibrel-launcher.png \
    ./usr/share/icons/hicolor/scalable/apps/quibrel-launcher.svg \
    ./usr/share/man/man6/quibrel-launcher.6.gz \
    ./usr/share/doc/quibrel-launcher/copyright ./usr/share/doc/quibrel-launcher/changelog.gz; do
    grep -qE " $path( -> .*)?\$" <<<"$contents" || fail "package lacks $path"
done
root=$work/root
dpkg-deb -x "$deb" "$root"
check_layout "$root/usr"
check_manual_page "$root/usr/share/man/man6/quibrel-launcher.6.gz"
for line in Exec=/usr/games/quibrel-launcher Path=/usr/lib/games/quibrel; do
    grep -qx "$line" "$root/usr/share/applications/net.quibrel.Launcher.desktop" ||
        fail "the package's menu entry lacks $line"
done
echo "package: ok ($(basename "$deb"))"

# The demo in the folder of the extracted launcher is the one started, through the command's
# link, not one along PATH; from a terminal, the demo starts in the terminal's folder.
home=$root/usr/lib/games/quibrel
cp "$standin" "$home/Quibrel.exe"
mkdir "$work/terminal"
demo_case "extracted package from a terminal" "$home/Quibrel.exe" "$work/terminal" \
    env -C "$work/terminal" PATH=/usr/bin:/bin "$root/usr/games/quibrel-launcher"
# A portable copy: the launcher's program file and the demo in one folder of the user's.
portable=$work/portable
mkdir "$portable"
cp "$home/quibrel-launcher" "$portable/"
cp "$standin" "$portable/Quibrel.exe"
demo_case "portable copy" "$portable/Quibrel.exe" "$portable" \
    env -C "$portable" PATH=/usr/bin:/bin ./quibrel-launcher

if [[ $(id -u) -ne 0 || ${QUIBREL_INSTALL_PACKAGE:-1} == 0 ]]; then
    check_hardening "$home/quibrel-launcher"
    echo "not root: package installation skipped"
    exit 0
fi
home=/usr/lib/games/quibrel
[[ ! -e $home/Quibrel.exe ]] ||
    fail "a demo is installed in $home already; the test would replace it"
cp "$deb" "$work/quibrel-launcher.deb"
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$work/quibrel-launcher.deb" >/dev/null
# Whatever happens, the test's demo goes, and the folder with it if no package owns it.
remove() {
    if [[ $(dpkg-query -W -f '${Status}' quibrel-launcher 2>/dev/null) == *" installed" ]]; then
        DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq quibrel-launcher >/dev/null 2>&1 ||
            true
    fi
    rm -f "$home/Quibrel.exe"
    local folder
    for folder in "$home" "$(dirname "$home")"; do
        dpkg -S "$folder" >/dev/null 2>&1 || rmdir "$folder" 2>/dev/null || true
    done
}
trap 'remove; rm -rf "$work"' EXIT
check_hardening "$home/quibrel-launcher"
entry=/usr/share/applications/net.quibrel.Launcher.desktop
[[ -f $entry ]] || fail "installed package has no menu entry"
# The window carries 16 to 48 px; docks and switchers find every size here, by the entry's name.
for size in 16 24 32 48 64 128 256; do
    [[ -f /usr/share/icons/hicolor/${size}x${size}/apps/$(sed -n 's/^Icon=//p' "$entry").png ]] ||
        fail "menu entry names an icon that is not installed at ${size}px"
done
cp "$standin" "$home/Quibrel.exe"
demo_case "installed package from the menu" "$home/Quibrel.exe" "$home" \
    "$python" "$work/entry.py" launch "$entry"
demo_case "installed package from a terminal" "$home/Quibrel.exe" "$work/terminal" \
    env -C "$work/terminal" PATH=/usr/games:/usr/bin:/bin quibrel-launcher
# The demo is no file of the package: an upgrade and the removal of the package leave it.
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --reinstall "$work/quibrel-launcher.deb" \
    >/dev/null
cmp -s "$standin" "$home/Quibrel.exe" || fail "an upgrade of the package took the demo"
DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq quibrel-launcher >/dev/null 2>&1
[[ ! -e /usr/games/quibrel-launcher && ! -e $home/quibrel-launcher ]] ||
    fail "the removed package left its launcher"
cmp -s "$standin" "$home/Quibrel.exe" || fail "the removal of the package took the demo"
echo "installed package: ok (the demo in $home outlives an upgrade and the removal)"
