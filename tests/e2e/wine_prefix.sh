#!/usr/bin/env bash
# The Wine prefix of the end-to-end run: made afresh once per run, and its wineserver ended.
#
#   wine_prefix.sh setup PREFIX     a new prefix (Mono and Gecko not installed); exit 77 when
#                                   Wine is not there or cannot boot on this machine
#   wine_prefix.sh cleanup PREFIX   ends the prefix's wineserver and every Wine program in it,
#                                   then removes the prefix (some 700 MB)
set -uo pipefail

action=${1:-}
prefix=${2:-}
if [[ -z $prefix || ($action != setup && $action != cleanup) ]]; then
    echo "usage: $0 setup|cleanup PREFIX" >&2
    exit 2
fi
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

# wineserver -k ends the server and its programs at once; -w waits until it has gone.
end_server() {
    command -v wineserver >/dev/null || return 0
    [[ -d $WINEPREFIX ]] || return 0
    wineserver -k 2>/dev/null
    timeout 30 wineserver -w 2>/dev/null
    return 0
}

if [[ $action == cleanup ]]; then
    end_server
    rm -rf "$WINEPREFIX"
    exit 0
fi

for program in wine wineboot wineserver; do
    if ! command -v "$program" >/dev/null; then
        echo "skipped: $program is not installed (Debian packages wine and wine64)"
        exit 77
    fi
done
end_server
rm -rf "$WINEPREFIX"
mkdir -p "$(dirname "$WINEPREFIX")"
# The first boot writes the registry and copies the system files; a minute is plenty.
if ! timeout 120 wineboot --init; then
    end_server
    echo "skipped: wineboot could not make a Wine prefix on this machine"
    exit 77
fi
# wineboot returns before the server has settled what it writes.
wineserver -w
if [[ ! -f $WINEPREFIX/system.reg ]]; then
    echo "skipped: wineboot left no registry in $WINEPREFIX"
    exit 77
fi
echo "Wine prefix ready: $WINEPREFIX ($(wine --version 2>/dev/null))"
