#!/usr/bin/env bash
# Installs those of the Debian packages named that are not installed yet,
# as root or through sudo:  scripts/apt_install.sh PKG...
# Quiet when it works (one line naming what it installs); apt's and dpkg's
# whole output when it does not.  Another apt run holding the dpkg lock
# (unattended upgrades) is waited for, and so is another install of this
# script's (a second job of the same CI run).
set -euo pipefail

find_missing() {
    missing=()
    local pkg
    for pkg in "$@"; do
        dpkg -s "$pkg" >/dev/null 2>&1 || missing+=("$pkg")
    done
}
find_missing "$@"
[ ${#missing[@]} -gt 0 ] || exit 0

# One install at a time from this project: apt's own lock on its lists is
# not waited for, so two jobs updating them at once would fail.  What the
# other one installed meanwhile is not installed again.
exec 9>"${TMPDIR:-/tmp}/pkwrap-apt.lock"
flock 9
find_missing "$@"
[ ${#missing[@]} -gt 0 ] || exit 0

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

echo "installing: ${missing[*]}"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
wait_lock=(-o DPkg::Lock::Timeout=600)
if ! { as_root apt-get "${wait_lock[@]}" update &&
       as_root env DEBIAN_FRONTEND=noninteractive apt-get "${wait_lock[@]}" install -y "${missing[@]}"; } >"$log" 2>&1; then
    cat "$log" >&2
    echo "installing ${missing[*]} failed" >&2
    exit 1
fi
