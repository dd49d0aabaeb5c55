#!/usr/bin/env bash
# Builds a CPython that the machine's packages do not offer, once per
# machine, into a cache outside the checkout, and prints its interpreter:
#   scripts/build_python.sh 3.14t    free-threaded 3.14 (configure --disable-gil)
#   scripts/build_python.sh 3.14     3.14 with the GIL
#   scripts/build_python.sh 3.13t    free-threaded 3.13
#   scripts/build_python.sh 3.14t-tsan
#                                    free-threaded 3.14 built by clang with
#                                    ThreadSanitizer (--with-thread-sanitizer),
#                                    for scripts/dev.sh tsan
# The sources are Debian's: the newest upstream tarball of pythonX.Y that
# the package registry serves, found through deb-src lists of trixie and
# sid kept in the cache (the machine's own apt configuration is left
# alone).  A later run finds the build in the cache and prints it at once.
# The cache is $PKWRAP_CACHE (default /var/tmp/pkwrap).
# Exit status 3 when the registry serves no source of that version.
set -euo pipefail
want=${1:?usage: $0 3.X[t][-tsan]}
case "$want" in 3.[0-9]*) ;; *) echo "usage: $0 3.X[t][-tsan]" >&2; exit 2 ;; esac
variant=${want%-tsan}
series=${variant%t}
configure=()
[ "$variant" != "$series" ] && configure+=(--disable-gil)
if [ "$variant" != "$want" ]; then
    # ThreadSanitizer needs the interpreter and the module instrumented by
    # the same compiler: the clang fuzz/run.sh also uses (clang-14 where
    # the release has it, else the newest installed).
    clang=
    for v in 14 $(seq 30 -1 15); do
        if command -v "clang-$v" >/dev/null; then clang=clang-$v; break; fi
    done
    if [ -z "$clang" ]; then echo "no clang-N on PATH (apt-get install clang-14)" >&2; exit 2; fi
    configure+=(--with-thread-sanitizer "CC=$clang" "CXX=${clang/clang/clang++}")
fi
cache=${PKWRAP_CACHE:-/var/tmp/pkwrap}
prefix=$cache/python/$want
python=$prefix/bin/python$variant

if [ -x "$python" ] && "$python" -c pass 2>/dev/null; then
    echo "$python"
    exit 0
fi

quiet() {
    # apt and the build say nothing on success; everything on failure.
    local log
    log=$(mktemp)
    if ! "$@" >"$log" 2>&1; then
        tail -n 60 "$log" >&2
        rm -f "$log"
        return 1
    fi
    rm -f "$log"
}

deps=(build-essential curl xz-utils pkg-config libssl-dev zlib1g-dev libffi-dev libbz2-dev
      liblzma-dev libsqlite3-dev libreadline-dev uuid-dev libgdbm-dev libexpat1-dev)
# One apt run at a time with the other jobs of a CI run (apt_install.sh).
"$(dirname "$0")/apt_install.sh" "${deps[@]}" >&2

apt_dir=$cache/apt-src
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$cache/src"
# The lists only say which upstream tarball to fetch (its checksum comes
# with them, signed as usual).  A package cache may serve sid's Release file
# past its Valid-Until date, which apt would otherwise refuse outright.
printf 'deb-src %s http://deb.debian.org/debian %s main\n' \
    "" trixie "[check-valid-until=no]" sid >"$apt_dir/sources.list"
apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o Dir::Etc::SourceParts=/nonexistent
          -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache")
quiet apt-get "${apt_opts[@]}" update

# The versions the lists name, newest first, then the releases below the
# newest of them: the registry may serve an older tarball than the lists
# name (seen: 3.14.6 served while 3.14.8 and later answered 404).
listed=$(apt-cache "${apt_opts[@]}" showsrc "python$series" 2>/dev/null |
         sed -n 's/^Version: \([0-9.]*\)-.*/\1/p' | sort -rVu)
newest=$(head -n 1 <<<"$listed")
if [ -z "$newest" ]; then
    echo "no source package python$series in trixie or sid" >&2
    exit 3
fi
candidates=$listed
for ((patch = ${newest##*.} - 1; patch >= 0; patch--)); do
    candidates+=$'\n'$series.$patch
done

tarball=
for version in $(awk '!seen[$0]++' <<<"$candidates"); do
    name=python${series}_$version.orig.tar.xz
    if [ -s "$cache/src/$name" ]; then tarball=$cache/src/$name; break; fi
    url=http://deb.debian.org/debian/pool/main/p/python$series/$name
    if curl -fsS -o "$cache/src/$name.part" "$url" 2>/dev/null; then
        mv "$cache/src/$name.part" "$cache/src/$name"
        tarball=$cache/src/$name
        break
    fi
    rm -f "$cache/src/$name.part"
done
if [ -z "$tarball" ]; then
    echo "the registry serves no source of Python $series (tried: $(tr '\n' ' ' <<<"$candidates"))" >&2
    exit 3
fi

work=$(mktemp -d "$cache/src/build-$want.XXXXXX")
trap 'rm -rf "$work"' EXIT
tar -xf "$tarball" -C "$work" --strip-components=1
echo "building Python $want from $(basename "$tarball") into $prefix (a few minutes)" >&2
cd "$work"
quiet ./configure --prefix="$prefix" --with-ensurepip=install "${configure[@]}"
quiet make -j"$(nproc)"
quiet make install
if [ ! -x "$python" ]; then
    # A build with the GIL installs python3.X, not python3.Xt.
    ln -sf "python$series" "$python"
fi
"$python" -c 'import sys, sysconfig; print(sys.version, "free-threaded" if sysconfig.get_config_var("Py_GIL_DISABLED") else "with the GIL", file=sys.stderr)'
echo "$python"
