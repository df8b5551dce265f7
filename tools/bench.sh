#!/usr/bin/env bash
# The start-up benchmark: installs what is missing, builds in build-bench, starts a private
# Xvfb (and, as root, an Xorg with the dummy driver and 40 modes on its output; where the release
# has it, gamescope nested on an Xvfb of the Steam Deck's size), runs the measuring programs and
# prints their figures. It is not a test: it prints figures and never fails on one. Takes about
# four minutes; with --many-fonts two more (the first time it also downloads Debian's Noto and
# TeX Gyre font packages into build-bench).
#
#   tools/bench.sh [--runs N] [--cold-runs N] [--many-fonts]
#                  (N >= 15; defaults 25 and 15)
#
# As root the X servers and the measuring programs run at nice -10, so that other work on the
# machine disturbs the figures less; the ratios are what to read, never the absolute times.
set -euo pipefail
source "$(dirname "$0")/common.sh"

runs=25
cold_runs=15
many_fonts=0
while [[ $# -gt 0 ]]; do
    case $1 in
        --runs) runs=$2; shift 2 ;;
        --cold-runs) cold_runs=$2; shift 2 ;;
        --many-fonts) many_fonts=1; shift ;;
        *) echo "usage: $0 [--runs N] [--cold-runs N] [--many-fonts]" >&2; exit 2 ;;
    esac
done

install_missing "${RUN_PACKAGES[@]}" "${BENCH_PACKAGES[@]}"
install_available "${BENCH_EXTRAS[@]}"

build="$PROJECT_DIR/build-bench"
configure_and_build "$build" -DBUILD_TESTING=OFF -DQUIBREL_BUILD_BENCHMARKS=ON >/dev/null
bench="$build/bench"
launcher="$build/quibrel-launcher"

priority=()
if [[ $(id -u) -eq 0 ]]; then
    priority=(nice -n -10)
fi

work=$(mktemp -d)
servers=()
# Servers that run in a session of their own, ended with every process of it.
sessions=()
# Whether a child has ended: gone, or a zombie not yet waited for (which kill -0 still finds).
ended() {
    local state
    state=$(sed -n 's/^.*) \([A-Za-z]\) .*$/\1/p' "/proc/$1/stat" 2>/dev/null || true)
    [[ -z $state || $state == Z ]]
}
cleanup() {
    local pid
    for pid in "${sessions[@]}"; do
        kill -- -"$pid" 2>/dev/null || true
        for _ in $(seq 100); do
            ended "$pid" && break
            sleep 0.05
        done
        # Whatever of the session outlived its leader or did not end in time.
        kill -KILL -- -"$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    for pid in "${servers[@]}"; do
        # A stopped server takes its end only once it runs again.
        kill -CONT "$pid" 2>/dev/null || true
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

# start_server VARIABLE NAME COMMAND... : starts an X server that writes its display number to
# the descriptor it is given as "-displayfd 3", and sets VARIABLE to the display's name.
start_server() {
    local variable=$1 name=$2
    shift 2
    mkfifo "$work/$name.fd"
    "${priority[@]}" "$@" 3>"$work/$name.fd" >"$work/$name.log" 2>&1 &
    servers+=($!)
    local display=""
    if ! read -r -t 30 display <"$work/$name.fd" || [[ -z "$display" ]]; then
        echo "bench: $name did not start" >&2
        cat "$work/$name.log" >&2 || true
        return 1
    fi
    printf -v "$variable" ':%s' "$display"
}

# A screen of the most common size: its one mode is a preferred one, so the launcher's box shows
# a chosen size, as on most desktops.
start_server xvfb xvfb Xvfb -displayfd 3 -nolisten tcp -screen 0 1920x1080x24
export DISPLAY=$xvfb QT_QPA_PLATFORM=xcb GDK_BACKEND=x11
unset WAYLAND_DISPLAY SESSION_MANAGER

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
# The library's package is named after its ABI, which has changed between releases (libqt6core6t64).
qt=$(dpkg-query -W -f='${db:Status-Abbrev} ${Version}\n' 'libqt6core6*' 2>/dev/null |
    awk '$1 == "ii" { print $2; exit }' || true)
qt=${qt:-unknown}
echo "Machine: $(nproc) CPUs (${cpu:-unknown CPU}), $(awk '/MemTotal/ {printf "%.0f GiB", $2 / 1048576}' /proc/meminfo); Qt $qt; Xvfb 1920x1080x24; load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo

# The launcher keeps which faces its font configuration takes in the user's cache directory, and
# a font directory of its own links beside it, whose fontconfig cache it has built on a thread
# once its first window is up. The series measure the starts after that: each font set's first
# start is made here, and waited on until that cache is written (fontconfig names a directory's
# cache by the MD5 of its path).
store="${XDG_CACHE_HOME:-$HOME/.cache}/quibrel-launcher"
rm -rf "$store"
prime_font_directory() {
    local pid dir sum cache tries
    "$@" "$launcher" >/dev/null 2>&1 &
    pid=$!
    for ((tries = 0; tries < 1200; tries++)); do
        for dir in "$store"/*.faces; do
            [[ -d $dir && ! -e $dir.primed ]] || continue
            sum=$(printf %s "$dir" | md5sum | cut -d' ' -f1)
            for cache in /var/cache/fontconfig/"$sum"-* "${XDG_CACHE_HOME:-$HOME/.cache}"/fontconfig/"$sum"-* \
                "$build"/many-fonts/cache/"$sum"-*; do
                if [[ -e $cache ]]; then
                    touch "$dir.primed"
                    kill "$pid" 2>/dev/null || true
                    wait "$pid" 2>/dev/null || true
                    return 0
                fi
            done
        done
        sleep 0.1
    done
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    echo "bench: the launcher's font directory got no cache: its starts are measured without it" >&2
}
prime_font_directory env

# The programs side by side: the bare Qt window is the floor.
programs=(qt-floor "$bench/quibrel-bench-bare-qt"
          qt-floor+caption "$bench/quibrel-bench-bare-qt --text"
          qt-floor+controls "$bench/quibrel-bench-bare-qt --controls"
          quibrel-launcher "$launcher")
interleaved=(-- qt-floor "$bench/quibrel-bench-bare-qt"
             -- qt-floor+caption "$bench/quibrel-bench-bare-qt" --text
             -- qt-floor+controls "$bench/quibrel-bench-bare-qt" --controls
             -- quibrel-launcher "$launcher")
if command -v zenity >/dev/null; then
    interleaved+=(-- zenity zenity --forms --title "Quibrel - Dornip - Plovarke"
                  --add-combo Resolutions --combo-values "1280x720|1920x1080|1024x768|800x600")
fi
if command -v yad >/dev/null; then
    interleaved+=(-- yad yad --form --title "Quibrel - Dornip - Plovarke"
                  --field "Resolutions:CBE" --field "Use VSync:CHK" --field "Run in window:CHK"
                  --field "Silent:CHK" "1280x720!1920x1080!1024x768!800x600" TRUE FALSE FALSE
                  --button Demo:0 --button Die:1)
fi

# Exec to mapped window, RSS at map and peak RSS, one interleaved series; the one-caption
# window is what every Qt window with text costs, and the launcher's budget is set against the
# same controls made with plain toolkit calls.
mkdir "$work/smaps"
"${priority[@]}" "$bench/quibrel-bench-startup" --runs "$runs" --warm-up 2 \
    --baseline qt-floor+caption --smaps "$work/smaps" "${interleaved[@]}"
echo "  budget: quibrel-launcher <= 1.05 x qt-floor+controls in time, warm and cold; peak RSS"
echo "  <= qt-floor+controls. qt-floor is the same bare window without its caption;"
echo "  qt-floor+controls is it with the launcher's controls, made with plain toolkit calls."
echo
echo "Resident memory by mapping, quibrel-launcher against qt-floor+caption (last run, KiB):"
for moment in map settled; do
    if [[ $moment == map ]]; then echo "  when the window mapped:"; else echo "  once settled:"; fi
    python3 "$PROJECT_DIR/bench/smaps_compare.py" "$work/smaps/qt-floor+caption.$moment.smaps" \
        "$work/smaps/quibrel-launcher.$moment.smaps" 16
done
echo "The same controls without the launcher, qt-floor+controls against qt-floor+caption (settled):"
python3 "$PROJECT_DIR/bench/smaps_compare.py" "$work/smaps/qt-floor+caption.settled.smaps" \
    "$work/smaps/qt-floor+controls.settled.smaps" 16
echo "The launcher against the same controls without it (settled):"
python3 "$PROJECT_DIR/bench/smaps_compare.py" "$work/smaps/qt-floor+controls.settled.smaps" \
    "$work/smaps/quibrel-launcher.settled.smaps" 16
echo

# Cold: every file that the programs map or open is dropped from the page cache before each
# run (posix_fadvise), and what stayed cached is counted (mincore). The list: the files in each
# program's mappings, and those it opened under strace.
cold=(-- qt-floor+caption "$bench/quibrel-bench-bare-qt" --text
      -- qt-floor+controls "$bench/quibrel-bench-bare-qt" --controls
      -- quibrel-launcher "$launcher")
for name in qt-floor+caption qt-floor+controls quibrel-launcher; do
    sed -n 's|^[0-9a-f]*-[0-9a-f]* [^ ]* [^ ]* [^ ]* [^ ]* *\(/.*\)$|\1|p' \
        "$work/smaps/$name.settled.smaps"
done >"$work/files"
if command -v strace >/dev/null; then
    for command in "$bench/quibrel-bench-bare-qt --text" "$bench/quibrel-bench-bare-qt --controls" \
        "$launcher"; do
        read -r -a words <<<"$command"
        strace -f -qq -e trace=openat,execve -e signal=none -o "$work/strace" "${words[@]}" \
            >/dev/null 2>&1 &
        traced=$!
        sleep 4
        # Ending the traced program ends strace (which, ended itself, would leave it running).
        traced_children=$(cat /proc/"$traced"/task/*/children 2>/dev/null || true)
        for child in $traced_children; do
            kill "$child" 2>/dev/null || true
        done
        wait "$traced" 2>/dev/null || true
        sed -n 's/^[0-9]* *\(openat([^"]*\|execve(\)"\([^"]*\)".* = [0-9][0-9]*$/\2/p' \
            "$work/strace" >>"$work/files"
    done
fi
sort -u "$work/files" | while read -r file; do
    [[ -f $file && $file != /proc/* && $file != /sys/* && $file != /dev/* ]] && readlink -f "$file"
done | sort -u >"$work/evict"
evict_size=$(xargs -d '\n' du -cb <"$work/evict" | tail -n 1 | cut -f 1)
echo "Cold start: $(wc -l <"$work/evict") files ($(awk -v b="$evict_size" \
    'BEGIN { printf "%.1f MB", b / 1e6 }')) dropped from the page cache before each run"
"${priority[@]}" "$bench/quibrel-bench-startup" --runs "$cold_runs" --warm-up 1 \
    --baseline qt-floor+caption --evict "$work/evict" "${cold[@]}"
echo

# Many fonts: a private fontconfig configuration over the system's fonts and Debian's Noto extra,
# Noto UI extra, Noto CJK and TeX Gyre packages unpacked into build-bench (never installed), with
# its caches there.
if [[ $many_fonts -eq 1 ]]; then
    fonts="$build/many-fonts"
    font_packages=(fonts-noto-extra fonts-noto-ui-extra fonts-noto-cjk fonts-texgyre)
    # A folder made from another list of packages is made anew.
    if [[ ! -f "$fonts/fonts.conf" || "$(cat "$fonts/packages" 2>/dev/null)" != "${font_packages[*]}" ]]; then
        rm -rf "$fonts"
        mkdir -p "$fonts/debs" "$fonts/root" "$fonts/cache"
        (cd "$fonts/debs" && apt-get download "${font_packages[@]}")
        for deb in "$fonts"/debs/*.deb; do
            dpkg-deb -x "$deb" "$fonts/root"
        done
        cat >"$fonts/fonts.conf" <<CONF
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <cachedir>$fonts/cache</cachedir>
  <dir>/usr/share/fonts</dir>
  <dir>$fonts/root/usr/share/fonts</dir>
  <dir>$fonts/root/usr/share/texmf/fonts</dir>
  <include ignore_missing="yes">/etc/fonts/conf.d</include>
</fontconfig>
CONF
        # Forced: the unpacked directories keep the packages' times, older than any cache.
        FONTCONFIG_FILE="$fonts/fonts.conf" fc-cache -f >/dev/null
        echo "${font_packages[*]}" >"$fonts/packages"
    fi
    patterns=$(FONTCONFIG_FILE="$fonts/fonts.conf" fc-list | wc -l)
    echo "Many fonts: $patterns font patterns (the system's $(fc-list | wc -l), Noto's and TeX Gyre's)," \
        "through FONTCONFIG_FILE=$fonts/fonts.conf"
    with_fonts=(env FONTCONFIG_FILE="$fonts/fonts.conf")
    prime_font_directory "${with_fonts[@]}"
    # Against the launcher at the normal set, in the same series.
    many=(-- quibrel-launcher "$launcher"
          -- qt-floor+caption@many "${with_fonts[@]}" "$bench/quibrel-bench-bare-qt" --text
          -- qt-floor+controls@many "${with_fonts[@]}" "$bench/quibrel-bench-bare-qt" --controls
          -- quibrel-launcher@many "${with_fonts[@]}" "$launcher")
    if command -v yad >/dev/null; then
        many+=(-- yad@many "${with_fonts[@]}" yad --form --title "Quibrel - Dornip - Plovarke"
               --field "Resolutions:CBE" --field "Use VSync:CHK" --field "Run in window:CHK"
               --field "Silent:CHK" "1280x720!1920x1080!1024x768!800x600" TRUE FALSE FALSE
               --button Demo:0 --button Die:1)
    fi
    if command -v zenity >/dev/null; then
        many+=(-- zenity@many "${with_fonts[@]}" zenity --forms --title "Quibrel - Dornip - Plovarke"
               --add-combo Resolutions --combo-values "1280x720|1920x1080|1024x768|800x600")
    fi
    "${priority[@]}" "$bench/quibrel-bench-startup" --runs "$runs" --warm-up 2 \
        --baseline quibrel-launcher "${many[@]}"
    echo "  budget: quibrel-launcher@many <= 1.05 x quibrel-launcher in time, peak RSS within 1 MiB."
    if command -v valgrind >/dev/null; then
        echo "Instructions from exec to the mapped window at $patterns patterns (callgrind, all threads):"
        for ((i = 0; i < ${#many[@]}; i++)); do
            [[ ${many[i]} == -- ]] || continue
            name=${many[i + 1]}
            command=()
            for ((j = i + 2; j < ${#many[@]}; j++)); do
                [[ ${many[j]} == -- ]] && break
                command+=("${many[j]}")
            done
            [[ $name == quibrel-launcher || $name == yad@many || $name == zenity@many ]] && continue
            # The environment first, then valgrind, then the program.
            "$bench/quibrel-bench-startup" --runs 1 --warm-up 0 -- "$name" "${command[@]:0:2}" \
                valgrind --tool=callgrind --callgrind-out-file="$work/callgrind-many.$name" \
                "${command[@]:2}" >/dev/null 2>&1 || true
            awk -v n="$name" '/^totals:/ { printf "  %-24s %10.1f M\n", n, $2 / 1e6 }' \
                "$work/callgrind-many.$name" 2>/dev/null || true
        done
    fi
    echo
fi

# The session bus: a private one that answers, against a socket that accepts and never answers
# (which kept the window back for over half a minute before the launcher checked the bus).
dbus-daemon --session --nofork --print-address=3 3>"$work/bus.address" >/dev/null 2>&1 &
servers+=($!)
python3 -c '
import socket, sys
server = socket.socket(socket.AF_UNIX)
server.bind(sys.argv[1])
server.listen(64)
held = []
while True:
    held.append(server.accept()[0])
' "$work/silent-bus" &
servers+=($!)
# A second one stopped with SIGSTOP, and relays that hold back every answer of the first.
dbus-daemon --session --nofork --print-address=3 3>"$work/stopped-bus.address" >/dev/null 2>&1 &
stopped_pid=$!
servers+=($stopped_pid)
for _ in $(seq 100); do
    [[ -s "$work/bus.address" && -S "$work/silent-bus" && -s "$work/stopped-bus.address" ]] && break
    sleep 0.05
done
live_bus=$(head -n 1 "$work/bus.address")
stopped_bus=$(head -n 1 "$work/stopped-bus.address")
kill -STOP "$stopped_pid"
live_path=$(sed -n 's/^unix:path=\([^,;]*\).*/\1/p' <<<"$live_bus")
for delay in 0.03 0.3; do
    python3 "$PROJECT_DIR/tests/e2e/bus_relay.py" "$work/relay-$delay" "$live_path" "$delay" \
        >/dev/null &
    servers+=($!)
done
for _ in $(seq 100); do
    [[ -S "$work/relay-0.03" && -S "$work/relay-0.3" ]] && break
    sleep 0.05
done
echo "The session bus (through env): one that answers, one that accepts and never answers, one"
echo "stopped with SIGSTOP, and the first behind a relay that holds back each answer 30 or 300 ms:"
"${priority[@]}" "$bench/quibrel-bench-startup" --runs "$runs" --warm-up 2 --baseline bus-answers \
    -- bus-answers env DBUS_SESSION_BUS_ADDRESS="$live_bus" "$launcher" \
    -- bus-silent env DBUS_SESSION_BUS_ADDRESS="unix:path=$work/silent-bus" "$launcher" \
    -- bus-stopped env DBUS_SESSION_BUS_ADDRESS="$stopped_bus" "$launcher" \
    -- bus-slow-30ms env DBUS_SESSION_BUS_ADDRESS="unix:path=$work/relay-0.03" "$launcher" \
    -- bus-slow-300ms env DBUS_SESSION_BUS_ADDRESS="unix:path=$work/relay-0.3" "$launcher"
echo "  budget: bus-silent and bus-stopped within 100 ms of bus-answers."
echo

# Under a window manager that answers the frame request (openbox), on an Xvfb of its own: the
# launcher holds its window back for the answer, which the bare window never asks for. Read the
# ratio against the one without a manager above.
if command -v openbox >/dev/null && command -v xprop >/dev/null; then
    start_server managed xvfb-openbox Xvfb -displayfd 3 -nolisten tcp -screen 0 1920x1080x24
    DISPLAY=$managed "${priority[@]}" openbox --sm-disable \
        --config-file /etc/xdg/openbox/rc.xml >"$work/openbox.log" 2>&1 &
    servers+=($!)
    for _ in $(seq 200); do
        DISPLAY=$managed xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' &&
            break
        sleep 0.05
    done
    echo "Under openbox, which answers the frame request (exec to the frame's map):"
    DISPLAY=$managed "${priority[@]}" "$bench/quibrel-bench-startup" --runs "$runs" --warm-up 2 \
        --baseline qt-floor+caption -- qt-floor+caption "$bench/quibrel-bench-bare-qt" --text \
        -- quibrel-launcher "$launcher"
    echo "  budget: the ratio without a window manager, within its noise."
    echo
fi

# In gamescope, as Steam's gaming sessions show the launcher: nested on an Xvfb of the Steam
# Deck's size with a mode of 60 frames a second (gamescope divides by the rate of the screen it is
# nested on, and Xvfb's own mode has none), compositing on Mesa's lavapipe through the tests'
# preload. gamescope manages its X display itself, so the MapNotify on the root is its answer to
# the launcher's map request. The launcher at the user's scale 1 (the window gamescope stretches)
# against the scale it draws at there itself, the same window filling the screen.
measure_in_gamescope() {
    local program shim lavapipe deck output pid shown
    program=$(PATH="$PATH:/usr/games" command -v gamescope || true)
    shim="$bench/gamescope/quibrel-gamescope-shim.so"
    lavapipe=$(find /usr/share/vulkan/icd.d /etc/vulkan/icd.d -name 'lvp_icd*.json' 2>/dev/null |
        sort | head -n 1 || true)
    if [[ -z $program ]]; then
        echo "In gamescope: not measured (gamescope is not installed; this release may have none)"
        return 0
    elif [[ ! -f $shim ]]; then
        echo "In gamescope: not measured (its preload for lavapipe was not built: the Vulkan,"
        echo "  libdrm and wlroots headers are missing)"
        return 0
    elif [[ -z $lavapipe ]]; then
        echo "In gamescope: not measured (Mesa's lavapipe is not installed)"
        return 0
    fi
    # Without -noreset the server would drop the new mode as xrandr disconnects.
    start_server deck xvfb-deck Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1280x800x24 ||
        return 0
    output=$(DISPLAY=$deck xrandr | sed -n 's/^\([^ ]*\) connected.*/\1/p' | head -n 1)
    if ! { DISPLAY=$deck xrandr --newmode deck_60 83.50 1280 1352 1480 1680 800 803 809 831 \
            -hsync +vsync && DISPLAY=$deck xrandr --addmode "$output" deck_60 &&
            DISPLAY=$deck xrandr --output "$output" --mode deck_60; }; then
        echo "In gamescope: not measured (the Xvfb took no mode of 60 frames a second)"
        return 0
    fi
    mkdir -m 700 "$work/gamescope-runtime"
    # In a session of its own, as the tests start it; env sets the preload for gamescope alone,
    # which takes it out of the environment of what it starts. Once its X display is up,
    # gamescope runs the command, which writes the display's name to a file.
    DISPLAY=$deck XDG_RUNTIME_DIR="$work/gamescope-runtime" setsid "${priority[@]}" \
        env LD_PRELOAD="$shim" VK_ICD_FILENAMES="$lavapipe" \
        "$program" -w 1280 -h 800 -W 1280 -H 800 -r 60 -- \
        sh -c 'printf "%s\n" "$DISPLAY" >"$1.new" && mv "$1.new" "$1" && exec sleep 100000' \
        sh "$work/gamescope-display" </dev/null >"$work/gamescope.log" 2>&1 &
    pid=$!
    sessions+=("$pid")
    for _ in $(seq 600); do
        [[ -s "$work/gamescope-display" ]] && break
        ended "$pid" && break
        sleep 0.05
    done
    if [[ ! -s "$work/gamescope-display" ]]; then
        echo "In gamescope: not measured (gamescope did not start):"
        tail -n 20 "$work/gamescope.log"
        return 0
    fi
    shown=$(cat "$work/gamescope-display")
    # No scale of the user's own but the one a row gives.
    local unscaled=(env -u QT_SCALE_FACTOR -u QT_SCREEN_SCALE_FACTORS -u QT_ENABLE_HIGHDPI_SCALING)
    echo "In gamescope $(dpkg-query -W -f='${Version}' gamescope 2>/dev/null || true) at 1280x800," \
        "on lavapipe: the launcher at the user's QT_SCALE_FACTOR=1 and at its own scale:"
    DISPLAY=$shown "${priority[@]}" "$bench/quibrel-bench-startup" --runs "$runs" --warm-up 2 \
        --baseline scale-1 --sizes -- scale-1 "${unscaled[@]}" QT_SCALE_FACTOR=1 "$launcher" \
        -- crisp "${unscaled[@]}" "$launcher"
    echo "  budget: crisp <= 1.05 x scale-1 in time, peak RSS <= scale-1 + 4 MiB."
}
measure_in_gamescope
echo

# Instructions up to the mapped window under callgrind: the figure that holds still on a busy
# machine. The main thread is the one that puts the window up; the others run beside it.
if command -v valgrind >/dev/null; then
    echo "Instructions from exec to the mapped window (callgrind, one run each, millions):"
    printf '  %-18s %12s %14s %8s\n' program "main thread" "other threads" ratio
    floor_main=0
    for ((i = 0; i < ${#programs[@]}; i += 2)); do
        name=${programs[i]}
        read -r -a command <<<"${programs[i + 1]}"
        "$bench/quibrel-bench-startup" --runs 1 --warm-up 0 -- "$name" \
            valgrind --tool=callgrind --separate-threads=yes \
            --callgrind-out-file="$work/callgrind.$name" "${command[@]}" >/dev/null 2>&1 || true
        # Thread 1 is the main thread; the files of the others follow it.
        main=0
        others=0
        for file in "$work/callgrind.$name"-*; do
            [[ -f $file ]] || continue
            count=$(awk '/^totals:/ {print $2}' "$file")
            if [[ $file == *-01 ]]; then
                main=${count:-0}
            else
                others=$((others + ${count:-0}))
            fi
        done
        [[ $name == qt-floor ]] && floor_main=$main
        awk -v n="$name" -v m="$main" -v o="$others" -v f="$floor_main" \
            'BEGIN { printf "  %-18s %12.1f %14.1f %7.2fx\n", n, m / 1e6, o / 1e6, (f > 0 ? m / f : 0) }'
    done
    echo
fi

# Demo press to the demo's exec, on the same Xvfb.
if [[ -x "$bench/quibrel-bench-demo-press" ]]; then
    "${priority[@]}" "$bench/quibrel-bench-demo-press" --runs "$runs" --warm-up 2 \
        --preload "$bench/quibrel-bench-lookup-stamp.so" "$launcher" "$bench/stand-in"
    echo "  budget: <= 2 ms median from the launcher's side."
    # A Windows build of the demo: "Quibrel.exe" has a Windows program's header (at 0x3C the
    # offset 0x40 of "PE\0\0"), and the stand-in is the "wine" on PATH, so the figure ends at
    # Wine's exec and holds the header read and the look-up of Wine.
    windows="$work/windows-demo"
    mkdir "$windows"
    cp "$bench/stand-in/Quibrel.exe" "$windows/wine"
    { printf 'MZ'; head -c 58 /dev/zero; printf '\x40\x00\x00\x00PE\x00\x00'; head -c 20 /dev/zero; } \
        >"$windows/Quibrel.exe"
    chmod +x "$windows/Quibrel.exe"
    echo
    "${priority[@]}" "$bench/quibrel-bench-demo-press" --runs "$runs" --warm-up 2 \
        --preload "$bench/quibrel-bench-lookup-stamp.so" --program wine "$launcher" "$windows"
    echo
    "${priority[@]}" "$bench/quibrel-bench-header" "$windows/Quibrel.exe" "$bench/stand-in/Quibrel.exe" \
        "$launcher"
else
    echo "Demo press: not measured (quibrel-bench-demo-press needs xcb-xtest)"
fi
echo

# A pad's press to the focus moved and to the demo's exec, in the launcher's window on the same
# Xvfb, the pad read from the event loop as an evdev node is.
"${priority[@]}" "$bench/quibrel-bench-pad-press" --runs "$runs" "$bench/stand-in"
echo

# The mode query alone, on an Xorg with the dummy driver: 40 modes on its primary output.
if [[ $(id -u) -eq 0 ]]; then
    mkdir "$work/xorg.conf.d"
    if start_server xorg xorg Xorg -displayfd 3 -config "$PROJECT_DIR/bench/xorg-many-modes.conf" \
        -configdir "$work/xorg.conf.d" -noreset -nolisten tcp -novtswitch \
        -logfile "$work/xorg-file.log"; then
        DISPLAY=$xorg "${priority[@]}" "$bench/quibrel-bench-modes" --runs 50
        echo "  budget: <= 1 ms median."
    fi
else
    echo "Mode query: not measured (an Xorg with a configuration of its own needs root)"
fi
