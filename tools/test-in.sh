#!/usr/bin/env bash
# Runs the test command (or another command) in a clean root of a Debian release, made with
# mmdebstrap and kept in a cache, so that a release other than the machine's own is proven as a
# fresh install of it would be.
#
# usage: test-in.sh [--fresh | --prepare | --keep-build] RELEASE [COMMAND...]
#   RELEASE    a Debian suite or code name: bookworm, trixie, sid, stable, unstable, ...
#   COMMAND    run in the copied checkout instead of "bash tools/test.sh"
#   --fresh    makes the root anew instead of bringing the cached one up to date
#   --prepare  only makes or updates the root and installs the project's packages into it
#   --keep-build  keeps the build trees of the last run in this root (for a targeted ctest)
# environment:
#   QUIBREL_ROOTS_DIR     where the roots are kept (/var/cache/quibrel-launcher/roots)
#   QUIBREL_SOURCE        the checkout to copy (the one this script is in)
#   QUIBREL_ROOT_NETWORK  "private" (the command sees only its own loopback) or "host"
# The exit status is the command's. Needs root: the root is entered through mount and PID
# namespaces of its own, so whatever the command mounts or starts ends with it.
set -euo pipefail
# Read whole before any of it runs: a run lasts long, and bash would otherwise read an edited
# file from the old offset on.
{

# The part that runs as the first process of the new PID namespace, in a private mount
# namespace, before entering the root: everything mounted here goes away with the namespace.
if [[ ${1-} == --inside ]]; then
    root=$2 network=$3 workdir=$4
    shift 4
    # The root has to be a mount point of its own: unshare inside it changes the propagation
    # of "/", which the kernel refuses for a directory that is no mount point.
    mount --bind "$root" "$root"
    mount -t proc -o nosuid,nodev,noexec proc "$root/proc"
    mount --rbind /sys "$root/sys"
    mount --rbind /dev "$root/dev"
    # Terminals and shared memory of the root's own, so the host's are never touched.
    mount -t devpts -o newinstance,ptmxmode=0666,mode=0620,gid=5 devpts "$root/dev/pts"
    mount --bind "$root/dev/pts/ptmx" "$root/dev/ptmx"
    mount -t tmpfs -o nosuid,nodev,mode=1777 shm "$root/dev/shm"
    mount -t tmpfs -o nosuid,nodev,mode=1777 tmp "$root/tmp"
    mount -t tmpfs -o nosuid,nodev,mode=0755 run "$root/run"
    mkdir -m 1777 "$root/run/lock"
    if [[ $network == private ]]; then
        ip link set lo up
    fi
    env=(HOME=/root USER=root LOGNAME=root SHELL=/bin/bash
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin)
    [[ -n ${TERM-} ]] && env+=("TERM=$TERM")
    [[ -n ${CI-} ]] && env+=("CI=$CI")
    # The caller's locale, as a login on that machine would have it: without one, programs run
    # in the POSIX locale, which no desktop session has.
    while IFS= read -r name; do
        env+=("$name=${!name}")
    done < <(compgen -A export | grep -E '^(LANG|LANGUAGE|LC_[A-Z]+)$' || true)
    # Not exec'd: this shell stays the namespace's first process, which reaps orphans and
    # takes the signals that the first process of a PID namespace would otherwise ignore.
    status=0
    chroot "$root" /usr/bin/env -i "${env[@]}" /bin/bash -c 'cd "$1" && shift && exec "$@"' \
        bash "$workdir" "$@" || status=$?
    exit "$status"
fi

usage() {
    sed -n '/^# usage:/,/^# The exit status/p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 2
}

fresh=false prepare_only=false keep_build=false
while [[ $# -gt 0 ]]; do
    case $1 in
        --fresh) fresh=true; shift ;;
        --prepare) prepare_only=true; shift ;;
        --keep-build) keep_build=true; shift ;;
        -h | --help) usage ;;
        --) shift; break ;;
        -*) echo "test-in.sh: unknown option $1" >&2; usage ;;
        *) break ;;
    esac
done
[[ $# -ge 1 ]] || usage
release=$1
shift
[[ $release =~ ^[a-z][a-z0-9.-]*$ ]] || { echo "test-in.sh: no release named '$release'" >&2; exit 2; }
[[ $(id -u) -eq 0 ]] || { echo "test-in.sh: needs root (it makes and enters a root)" >&2; exit 2; }

self=$(readlink -f "$0")
source "$(dirname "$self")/common.sh"
source_dir=$(readlink -f "${QUIBREL_SOURCE:-$PROJECT_DIR}")
roots_dir=${QUIBREL_ROOTS_DIR:-/var/cache/quibrel-launcher/roots}
network=${QUIBREL_ROOT_NETWORK:-private}
[[ $network == private || $network == host ]] ||
    { echo "test-in.sh: QUIBREL_ROOT_NETWORK is 'private' or 'host'" >&2; exit 2; }
[[ -f $source_dir/tools/test.sh ]] ||
    { echo "test-in.sh: $source_dir is no checkout of the launcher" >&2; exit 2; }
root=$roots_dir/$release
workdir=/srv/quibrel-launcher
say() { echo "test-in.sh [$release]: $*" >&2; }

install_missing mmdebstrap util-linux iproute2 tar git

mkdir -p "$roots_dir"
exec 9>"$roots_dir/$release.lock"
if ! flock -n 9; then
    say "waiting for another run in this root to end"
    flock 9
fi

# Refuses to go on while anything is mounted at or below PATH (a run that was killed before
# its namespace ended, or a mount made by hand): removing would reach into it.
assert_nothing_mounted() {
    local path
    path=$(readlink -m "$1")
    if awk -v p="$path" '$5 == p || index($5, p "/") == 1 { found = 1 } END { exit !found }' \
        /proc/self/mountinfo; then
        say "something is still mounted under $path; unmount it first"
        exit 1
    fi
}

# remove_tree PATH: removes a tree inside the roots folder, never crossing into a mount.
remove_tree() {
    assert_nothing_mounted "$1"
    rm -rf --one-file-system -- "$1"
}

# The Debian archive and security archive that the host's apt uses, so the root reaches the
# same (perhaps the only reachable) mirror. Prints "ARCHIVE SECURITY COMPONENTS".
host_mirrors() {
    local files=()
    [[ -f /etc/apt/sources.list ]] && files+=(/etc/apt/sources.list)
    local file
    for file in /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
        [[ -f $file ]] && files+=("$file")
    done
    # One line per enabled entry: "URI SUITE COMPONENTS...", from both formats.
    awk '
        function flush() {
            if (uris != "" && enabled && types ~ /(^| )deb( |$)/) {
                n = split(uris, u, " "); m = split(suites, s, " ")
                for (i = 1; i <= n; i++) for (j = 1; j <= m; j++) print u[i], s[j], comps
            }
            uris = suites = comps = types = ""; enabled = 1
        }
        BEGIN { enabled = 1 }
        FNR == 1 { flush() }
        FILENAME ~ /\.sources$/ {
            if ($0 ~ /^[ \t]*$/) { flush(); next }
            if ($0 ~ /^#/) next
            key = tolower($1); sub(/:$/, "", key); $1 = ""; sub(/^ +/, "")
            if (key == "types") types = $0
            else if (key == "uris") uris = $0
            else if (key == "suites") suites = $0
            else if (key == "components") comps = $0
            else if (key == "enabled") enabled = ($0 !~ /^no/)
            next
        }
        /^[ \t]*deb[ \t]/ {
            line = $0; sub(/^[ \t]*deb[ \t]+/, "", line)
            if (line ~ /^\[/) sub(/^\[[^]]*\][ \t]*/, "", line)
            split(line, f, /[ \t]+/); rest = line; sub(/^[^ \t]+[ \t]+[^ \t]+[ \t]*/, "", rest)
            print f[1], f[2], rest
        }
        END { flush() }
    ' "${files[@]}" 2>/dev/null | awk '
        # The security archive serves only "*-security" suites; the archive is the entry that
        # carries a plain release suite (no "-" in it).
        $2 ~ /-security$/ && security == "" { security = $1 }
        $2 !~ /-/ && archive == "" { archive = $1; $1 = $2 = ""; comps = $0 }
        END {
            if (archive == "") archive = "http://deb.debian.org/debian"
            if (security == "") { security = archive; sub(/debian\/?$/, "debian-security", security) }
            gsub(/^ +| +$/, "", comps); if (comps == "") comps = "main"
            print archive, security, comps
        }'
}

# The host's apt settings for reaching the archive (a proxy; a mirror frozen at one date, whose
# release files have outlived their "Valid-Until"), as apt.conf lines.
host_apt_options() {
    apt-config dump 2>/dev/null |
        grep -E '^Acquire::(Check-Valid-Until|Check-Date|Retries|https?::Proxy|ftp::Proxy) ' || true
}

make_root() {
    local archive security comps
    read -r archive security comps < <(host_mirrors)
    local suites=("deb $archive $release $comps")
    case $release in
        sid | unstable | experimental | rc-buggy) ;;
        *)
            suites+=("deb $archive $release-updates $comps"
                "deb $security $release-security $comps")
            ;;
    esac
    local options=() line
    while IFS= read -r line; do
        options+=("--aptopt=$line")
    done < <(host_apt_options)
    local partial=$root.partial
    [[ ! -e $partial ]] || remove_tree "$partial"
    say "making a minimal root from $archive (this takes a few minutes)"
    # In a mount namespace of its own, so nothing mmdebstrap mounts outlives it.
    if ! setpriv --pdeathsig KILL -- unshare --mount --propagation private -- \
        mmdebstrap --quiet --variant=minbase --mode=root --format=directory \
        --dpkgopt=force-unsafe-io --aptopt='Acquire::Retries "3"' \
        --aptopt='APT::Install-Recommends "false"' "${options[@]}" \
        "$release" "$partial" "${suites[@]}"; then
        say "mmdebstrap could not make the root"
        remove_tree "$partial"
        exit 1
    fi
    # D-Bus needs a machine id; a fresh root has none yet.
    if [[ ! -s $partial/etc/machine-id ]] || grep -q uninitialized "$partial/etc/machine-id"; then
        od -An -N16 -tx1 /dev/urandom | tr -d ' \n' >"$partial/etc/machine-id"
        echo >>"$partial/etc/machine-id"
    fi
    mv "$partial" "$root"
}

# in_root NETWORK COMMAND...: runs COMMAND in the copied checkout inside the root. The chain
# parent -> unshare -> namespace's first process is tied with "kill on parent's death", so an
# interrupted or killed run takes every process, and with them every mount, along.
in_root() {
    local net=$1
    shift
    local flags=(--mount --pid --fork --kill-child=SIGKILL --propagation private)
    [[ $net == private ]] && flags+=(--net)
    local status=0
    setpriv --pdeathsig KILL -- unshare "${flags[@]}" -- \
        bash "$self" --inside "$root" "$net" "$workdir" "$@" || status=$?
    return "$status"
}

if $fresh && [[ -e $root ]]; then
    say "removing the cached root"
    remove_tree "$root"
fi
[[ -d $root ]] || make_root
assert_nothing_mounted "$root"

# The host's resolver and its apt settings for the archive, for apt inside the root.
if [[ ! -L $root/etc/resolv.conf ]]; then
    cat /etc/resolv.conf >"$root/etc/resolv.conf"
fi
host_apt_options >"$root/etc/apt/apt.conf.d/90host-archive"

# The checkout's tracked files and untracked files that are not ignored, without build trees.
say "copying $source_dir to $root$workdir"
if $keep_build && [[ -d $root$workdir ]]; then
    assert_nothing_mounted "$root$workdir"
    find "$root$workdir" -mindepth 1 -maxdepth 1 ! -name 'build*' \
        -exec rm -rf --one-file-system -- {} +
else
    [[ ! -e $root$workdir ]] || remove_tree "$root$workdir"
fi
mkdir -p "$root$workdir"
if git -c safe.directory='*' -C "$source_dir" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git -c safe.directory='*' -C "$source_dir" ls-files -z --cached --others --exclude-standard |
        grep -zv '^build[^/]*/' |
        (cd "$source_dir" && tar --null --files-from=- --ignore-failed-read -cf - 2>/dev/null) |
        tar -xf - -C "$root$workdir"
else
    (cd "$source_dir" && tar --exclude='./build*' --exclude=./.git -cf - .) |
        tar -xf - -C "$root$workdir"
fi

# Up to date with the release, and with every package the project's scripts install, so the
# command itself needs no network.
say "updating the root and installing the project's packages"
# shellcheck disable=SC2016
in_root host bash -c '
    set -euo pipefail
    export DEBIAN_FRONTEND=noninteractive
    apt-get -o DPkg::Lock::Timeout=600 update -qq
    apt-get -o DPkg::Lock::Timeout=600 dist-upgrade -y -qq >/dev/null
    source tools/common.sh
    lists=()
    for name in $(compgen -A variable | grep "_PACKAGES$"); do
        declare -n list=$name
        lists+=("${list[@]}")
    done
    install_missing "${lists[@]}" >/dev/null
    install_available "${TEST_EXTRAS[@]}" >/dev/null
    apt-get clean'
$prepare_only && exit 0

[[ $# -gt 0 ]] || set -- bash tools/test.sh
say "running '$*' in $release"
started=$(date +%s)
status=0
in_root "$network" "$@" || status=$?
say "'$*' ended with status $status after $(($(date +%s) - started)) s"

artifacts=$root$workdir/build/e2e-artifacts
[[ -d $artifacts ]] && say "screenshots and logs: $artifacts"
while IFS= read -r -d '' deb; do
    say "package: $deb"
done < <(find "$root$workdir" -name '*.deb' -not -path '*/_CPack_Packages/*' -print0 2>/dev/null)
say "the run's tree stays at $root$workdir until the next run in this root"
exit "$status"
}
