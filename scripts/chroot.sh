#!/usr/bin/env bash
# Runs a command in a fresh minimal Debian root, to prove that a new machine
# of that release builds and tests the project with nothing but what the
# project's own scripts install:
#   scripts/chroot.sh RELEASE [COMMAND...]
# RELEASE is a Debian code name (bookworm, trixie); COMMAND runs as root
# from the project's folder inside (default: scripts/dev.sh test).
#
# The root is made anew by debootstrap (minbase) under
# ${PKWRAP_CACHE:-/var/tmp/pkwrap}/roots/ and removed on every exit, with the
# mounts under it.  It gets the project's tracked files as they are in the
# working tree (git ls-files: uncommitted edits included, untracked files
# left out; outside a git checkout, every file but the builds'), the host's extra CA certificates (a package proxy may need
# them) and the host's PIP_* and HF_* settings.  Must run as root.
set -euo pipefail
if [ $# -lt 1 ]; then
    echo "usage: $0 RELEASE [COMMAND...]" >&2
    exit 2
fi
release=$1
shift
[ $# -gt 0 ] || set -- scripts/dev.sh test
cd "$(dirname "$0")/.."
mirror=${PKWRAP_MIRROR:-http://deb.debian.org/debian}
roots=${PKWRAP_CACHE:-/var/tmp/pkwrap}/roots

times=()
phase_start=$SECONDS
# phase NAME: closes the phase before it and starts NAME.
phase() {
    if [ -n "${phase_name:-}" ]; then
        times+=("$(printf '%-12s %4d s' "$phase_name" $((SECONDS - phase_start)))")
    fi
    phase_name=$1
    phase_start=$SECONDS
    [ -z "$phase_name" ] || echo "== $phase_name" >&2
}

root=
command_pid=
cleanup() {
    local status=$? mount
    trap - EXIT INT TERM
    phase ""
    # A signal ends the command too: everything it started is in its own
    # session, which gets a moment to stop before it is killed.
    if [ -n "$command_pid" ] && kill -0 "$command_pid" 2>/dev/null; then
        kill -TERM -- "-$command_pid" 2>/dev/null || true
        for _ in 1 2 3 4 5 6 7 8 9 10; do
            kill -0 "$command_pid" 2>/dev/null || break
            sleep 1
        done
        kill -KILL -- "-$command_pid" 2>/dev/null || true
        wait "$command_pid" 2>/dev/null || true
    fi
    if [ -n "$root" ]; then
        # Every mount below the root, innermost first: a root made by a
        # command inside (CI's Debian 13 job) may have been killed before
        # its own clean-up.  A lazy unmount lets go even when a process the
        # command left behind still holds a file open there.
        while read -r mount; do
            umount -l "$mount" || status=1
        done < <(awk -v r="$root/" 'index($2, r) == 1 { print $2 }' /proc/mounts | sort -r)
        # --one-file-system: should an unmount have failed, what is mounted
        # there is not emptied with the root.
        rm -rf --one-file-system "$root" || status=1
    fi
    printf '%s\n' "${times[@]}" >&2
    echo "chroot $release: exit $status" >&2
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

if ! command -v debootstrap >/dev/null; then
    phase "debootstrap install"
    scripts/apt_install.sh debootstrap
fi

phase debootstrap
mkdir -p "$roots"
root=$(mktemp -d "$roots/$release.XXXXXX")
chmod 755 "$root"
log=$root.log
if ! debootstrap --variant=minbase "$release" "$root" "$mirror" >"$log" 2>&1; then
    tail -n 30 "$log" >&2
    rm -f "$log"
    exit 1
fi
rm -f "$log"
mount -t proc proc "$root/proc"
mkdir -p "$root/dev/pts"
mount -t devpts -o newinstance,ptmxmode=0666 devpts "$root/dev/pts"

phase certificates
if compgen -G "/usr/local/share/ca-certificates/*" >/dev/null; then
    mkdir -p "$root/usr/local/share/ca-certificates"
    cp -r /usr/local/share/ca-certificates/. "$root/usr/local/share/ca-certificates/"
fi
chroot "$root" /bin/sh -ec '
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq ca-certificates >/dev/null
    update-ca-certificates >/dev/null'

phase copy
project=/root/pkwrap
mkdir -p "$root$project"
if command -v git >/dev/null && git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    # Tracked files deleted in the working tree are left out rather than failing.
    git ls-files -z | tar --null -T - --ignore-failed-read -cf - 2>/dev/null | tar -xf - -C "$root$project"
else
    # A copy of the project without its history (a root this script made,
    # a source archive): all of it but what its builds made.
    tar --exclude='./.venv*' --exclude=./build --exclude='__pycache__' -cf - . | tar -xf - -C "$root$project"
fi

# The host's package and model hub settings, but not those that name a host
# path the root lacks (a local folder of wheels).
pass=(HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8)
[ -z "${CI:-}" ] || pass+=("CI=$CI")
while IFS='=' read -r name value; do
    case "$value" in
    /*) [ -e "$root$value" ] || continue ;;
    esac
    pass+=("$name=$value")
done < <(env | grep -E '^(PIP|HF)_[A-Z0-9_]*=' || true)

phase "$*"
# In the background, in a session of its own, so that a signal reaches the
# traps above while it runs (bash runs them only once a foreground command
# has ended) and they can stop all of it; standard input stays the
# script's.  The command's own status is the script's.  Started in the
# background without job control, it would inherit SIGINT and SIGQUIT
# ignored, through every exec: env sets them back to their defaults, as a
# shell starts a command.
exec 3<&0
setsid chroot "$root" /usr/bin/env -i --default-signal=INT,QUIT "${pass[@]}" /bin/bash -c 'cd "$0" && exec "$@"' "$project" "$@" <&3 &
command_pid=$!
wait "$command_pid"
