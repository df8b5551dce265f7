#!/usr/bin/env bash
# The Wine prefix of the end-to-end run: made afresh once per run, and its wineserver ended.
#
#   wine_prefix.sh setup PREFIX     a new prefix (Mono and Gecko not installed); exit 77 when
#                                   Wine is not there or cannot boot on this machine
#   wine_prefix.sh cleanup PREFIX   ends the prefix's wineserver and every Wine program in it,
#                                   then removes the prefix (some 700 MB)
#   wine_prefix.sh stop PREFIX      ends them and keeps the prefix
set -uo pipefail

action=${1:-}
prefix=${2:-}
if [[ -z $prefix || ($action != setup && $action != cleanup && $action != stop) ]]; then
    echo "usage: $0 setup|cleanup|stop PREFIX" >&2
    exit 2
fi
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

# Wine's server, where Wine looks for it: WINESERVER, PATH, else beside Wine's own loader, which
# some releases keep off PATH (behind wrapper scripts): there it is the installed file of that
# name.
wine_server() {
    if [[ -n ${WINESERVER:-} ]]; then
        printf '%s\n' "$WINESERVER"
        return 0
    fi
    command -v wineserver && return 0
    local path
    while read -r path; do
        [[ -f $path && -x $path ]] && { printf '%s\n' "$path"; return 0; }
    done < <(dpkg-query -S '*/wineserver' 2>/dev/null | sed 's/^[^:]*: //')
    return 1
}

# wineserver -k ends the server and its programs at once; -w waits until it has gone.
end_server() {
    local server
    server=$(wine_server) || return 0
    [[ -d $WINEPREFIX ]] || return 0
    "$server" -k 2>/dev/null
    timeout 30 "$server" -w 2>/dev/null
    return 0
}

if [[ $action != setup ]]; then
    end_server
    [[ $action == cleanup ]] && rm -rf "$WINEPREFIX"
    exit 0
fi

for program in wine wineboot; do
    if ! command -v "$program" >/dev/null; then
        echo "skipped: $program is not installed (Debian packages wine and wine64)"
        exit 77
    fi
done
if ! server=$(wine_server); then
    echo "skipped: wineserver is not installed (Debian package wine64)"
    exit 77
fi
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
"$server" -w
if [[ ! -f $WINEPREFIX/system.reg ]]; then
    echo "skipped: wineboot left no registry in $WINEPREFIX"
    exit 77
fi
echo "Wine prefix ready: $WINEPREFIX ($(wine --version 2>/dev/null))"
