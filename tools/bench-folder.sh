#!/usr/bin/env bash
# The folder for any Linux against the same build on the system's Qt: exec to mapped window,
# resident memory at map and peak, in one interleaved series on a private Xvfb; and the
# folder's size. It is not a test: it prints figures and never fails on one.
#
#   tools/bench-folder.sh [--runs N]   (default 25)
#
# "system" is the folder's own launcher copied out of the folder with its run path taken away,
# so that the loader finds the system's Qt: the same program, the same code, one set of
# libraries apart. As root the X server and the measuring program run at nice -10.
set -euo pipefail
source "$(dirname "$0")/common.sh"

runs=25
while [[ $# -gt 0 ]]; do
    case $1 in
        --runs) runs=$2; shift 2 ;;
        *) echo "usage: $0 [--runs N]" >&2; exit 2 ;;
    esac
done

install_missing "${RUN_PACKAGES[@]}" "${BENCH_PACKAGES[@]}" "${FOLDER_PACKAGES[@]}"

build="$PROJECT_DIR/build-bench"
configure_and_build "$build" -DBUILD_TESTING=OFF -DQUIBREL_BUILD_BENCHMARKS=ON >/dev/null
archive=$(bash "$PROJECT_DIR/tools/make-folder.sh" | tail -n 1)

priority=()
if [[ $(id -u) -eq 0 ]]; then
    priority=(nice -n -10)
fi

work=$(mktemp -d)
server=""
cleanup() {
    if [[ -n $server ]]; then
        kill "$server" 2>/dev/null || true
        wait "$server" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

tar -xf "$archive" -C "$work"
folder=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'quibrel-launcher-*')
mkdir "$work/system"
cp "$folder/quibrel-launcher" "$work/system/"
patchelf --remove-rpath "$work/system/quibrel-launcher"

mkfifo "$work/displayfd"
"${priority[@]}" Xvfb -displayfd 3 -nolisten tcp -screen 0 1920x1080x24 \
    3>"$work/displayfd" >"$work/xvfb.log" 2>&1 &
server=$!
display=""
if ! read -r -t 30 display <"$work/displayfd" || [[ -z $display ]]; then
    echo "bench-folder: Xvfb did not start" >&2
    cat "$work/xvfb.log" >&2
    exit 1
fi
export DISPLAY=":$display" QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY SESSION_MANAGER QT_PLUGIN_PATH QT_QPA_PLATFORMTHEME

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
echo "Machine: $(nproc) CPUs (${cpu:-unknown CPU}); Xvfb 1920x1080x24; load average" \
    "$(cut -d' ' -f1-3 /proc/loadavg)"
echo "Folder: $(basename "$archive"): $(du -b "$archive" |
    awk '{ printf "%.1f MiB", $1 / 1048576 }') packed, $(du -sb "$folder" |
    awk '{ printf "%.1f MiB", $1 / 1048576 }') unpacked; $(find "$folder/lib" -type f |
    wc -l) libraries, $(find "$folder/plugins" -type f | wc -l) plugins"
echo
"${priority[@]}" "$build/bench/quibrel-bench-startup" --runs "$runs" --warm-up 2 \
    --baseline system -- system "$work/system/quibrel-launcher" \
    -- folder "$folder/quibrel-launcher"
echo "  budget: folder <= 1.03 x system in time; peak RSS no larger than system's;"
echo "  the .tar.xz at most 20 MiB."
echo

# Instructions up to the mapped window under callgrind, the figure that holds still on a busy
# machine: the main thread, which puts the window up, and the others beside it.
if command -v valgrind >/dev/null; then
    echo "Instructions from exec to the mapped window (callgrind, one run each, millions):"
    printf '  %-8s %12s %14s %8s\n' program "main thread" "other threads" ratio
    system_main=0
    for name in system folder; do
        program=$folder/quibrel-launcher
        [[ $name == system ]] && program=$work/system/quibrel-launcher
        "$build/bench/quibrel-bench-startup" --runs 1 --warm-up 0 -- "$name" \
            valgrind --tool=callgrind --separate-threads=yes \
            --callgrind-out-file="$work/callgrind.$name" "$program" >/dev/null 2>&1 || true
        main=0 others=0
        for file in "$work/callgrind.$name"-*; do
            [[ -f $file ]] || continue
            count=$(awk '/^totals:/ {print $2}' "$file")
            if [[ $file == *-01 ]]; then main=${count:-0}; else others=$((others + ${count:-0})); fi
        done
        [[ $name == system ]] && system_main=$main
        awk -v n="$name" -v m="$main" -v o="$others" -v f="$system_main" \
            'BEGIN { printf "  %-8s %12.1f %14.1f %7.3fx\n", n, m / 1e6, o / 1e6, (f > 0 ? m / f : 0) }'
    done
fi
