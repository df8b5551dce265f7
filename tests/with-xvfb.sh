#!/usr/bin/env bash
# Runs a command against a private Xvfb: with-xvfb.sh [Xvfb options...] -- command [args...]
# The server picks a free display number itself, so several of these can run at once.
set -euo pipefail

server_args=()
while [[ $# -gt 0 && "$1" != "--" ]]; do
    server_args+=("$1")
    shift
done
[[ "${1:-}" == "--" ]] && shift
[[ $# -gt 0 ]] || { echo "usage: $0 [Xvfb options...] -- command [args...]" >&2; exit 2; }

fifo_dir=$(mktemp -d)
mkfifo "$fifo_dir/displayfd"
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 "${server_args[@]}" \
    3>"$fifo_dir/displayfd" >"$fifo_dir/xvfb.log" 2>&1 &
server=$!
cleanup() {
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
    rm -rf "$fifo_dir"
}
trap cleanup EXIT

display=""
if ! read -r -t 20 display <"$fifo_dir/displayfd" || [[ -z "$display" ]]; then
    echo "with-xvfb: Xvfb did not start" >&2
    cat "$fifo_dir/xvfb.log" >&2 || true
    exit 1
fi
export DISPLAY=":$display"
unset WAYLAND_DISPLAY
"$@"
