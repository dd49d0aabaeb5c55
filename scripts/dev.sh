#!/usr/bin/env bash
# Sets up what pkwrap needs on a Debian machine, builds it into .venv and
# runs one job:
#   scripts/dev.sh demo    the command-line tool on real data: the full
#                          text of one of the distribution's CA certificates
#   scripts/dev.sh test    the whole test suite
#   scripts/dev.sh asan    the suite again against an AddressSanitizer +
#                          UndefinedBehaviorSanitizer build, with
#                          LeakSanitizer at exit (used by CI)
#   scripts/dev.sh versions    the whole suite on python3 and on each other
#                          Python version that pyproject.toml's classifiers
#                          name and the machine has (python3.X on PATH or a
#                          pyenv build), each in a venv of its own: .venv
#                          for python3, .venv-3.X beside it (used by CI)
#   scripts/dev.sh docs    the Sphinx site into build/docs (warnings are
#                          errors), then the guide's examples as doctests
#   scripts/dev.sh leaks [CALLS]
#                          every constructor, accessor, renderer and error
#                          path repeated in batches of CALLS (default 200);
#                          fails when memory keeps growing (used by CI)
#   scripts/dev.sh fuzz [SECONDS]
#                          each fuzz target (fuzz/) for SECONDS (default 30)
#                          against a clang AddressSanitizer build with
#                          libFuzzer coverage (used by CI)
#   scripts/dev.sh debian13 [PYTEST ARGS]
#                          the whole suite in a fresh minimal Debian 13
#                          (trixie) root, built there from scratch
#                          (scripts/chroot.sh; needs root; used by CI)
# Every build but the fuzz one includes the test module pkwrap._testing
# (PKWRAP_TESTING=ON).
set -euo pipefail
cd "$(dirname "$0")/.."
job=${1:-}
case "$job" in demo|test|asan|versions|docs|leaks|fuzz|debian13) ;; *) echo "usage: $0 demo|test|asan|versions|docs|leaks|fuzz|debian13" >&2; exit 2 ;; esac

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

# Nothing of this machine's own set-up: the root installs and builds it all.
if [ "$job" = debian13 ]; then
    as_root scripts/chroot.sh trixie scripts/dev.sh test "${@:2}"
    exit
fi

has_headers() {
    "$1" -c 'import os, sysconfig; raise SystemExit(not os.path.exists(os.path.join(sysconfig.get_paths()["include"], "Python.h")))'
}

install_missing() {
    local missing=()
    # ca-certificates: the demo's certificates, and real data for the tests;
    # softhsm2: a second PKCS #11 token for the token tests
    for pkg in libnss3-dev libnspr4-dev libnss3-tools pkg-config openssl ca-certificates softhsm2; do
        dpkg -s "$pkg" >/dev/null 2>&1 || missing+=("$pkg")
    done
    command -v c++ >/dev/null || missing+=(g++)
    if ! command -v python3 >/dev/null; then
        # venv (with ensurepip) and the headers are separate packages on Debian
        missing+=(python3 python3-venv python3-dev)
    else
        python3 -c 'import ensurepip, venv' 2>/dev/null || missing+=(python3-venv)
        has_headers python3 || missing+=(python3-dev)
    fi
    if [ ${#missing[@]} -gt 0 ]; then
        echo "installing: ${missing[*]}"
        as_root apt-get update -qq
        as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
    fi
}

# build_venv [PYTHON VENV]: python3 and .venv unless given.
build_venv() {
    local python=${1:-python3} venv=${2:-.venv}
    # A venv left half-made (python3 -m venv failing at ensurepip) has an
    # interpreter but no pip, and one made by another interpreter (pyenv
    # moved on) builds for the wrong version: make it again.
    if ! "$venv/bin/python" -m pip --version >/dev/null 2>&1 ||
       [ "$(python_version "$venv/bin/python")" != "$(python_version "$python")" ]; then
        rm -rf "$venv"
        "$python" -m venv "$venv"
    fi
    "$venv/bin/python" -m pip install -q --upgrade pip
    # With the test module, in a build directory of its own so that a plain
    # "pip install ." (without it) does not rebuild over this one; the wheel
    # tag keeps one per Python version.
    "$venv/bin/python" -m pip install -q --config-settings=cmake.define.PKWRAP_TESTING=ON \
        --config-settings="build-dir=build/testing-{wheel_tag}" ".[test]"
}

python_version() {
    "$1" -c 'import sys; print("%d.%d" % sys.version_info[:2])' 2>/dev/null
}

# The interpreter of Python version $1 ("3.12"), as a full path: python3
# itself for its own version, else python3.X on PATH, else pyenv's newest
# build of it; nothing (status 1) when the machine has none.  pyenv's shims
# are on PATH for every version but run only the selected ones: each
# candidate is asked for its version.
find_python() {
    local want=$1 candidate
    local builds=("${PYENV_ROOT:-$HOME/.pyenv}"/versions/"$want".*/bin/python"$want")
    for candidate in python3 "python$want" $(printf '%s\n' "${builds[@]}" | sort -rV); do
        if [ "$(python_version "$candidate")" = "$want" ]; then
            "$candidate" -c 'import sys; print(sys.executable)'
            return 0
        fi
    done
    return 1
}

versions() {
    local default wanted want python venv start built status=0 results=()
    default=$(python_version python3)
    wanted=$(sed -n 's/.*"Programming Language :: Python :: \(3\.[0-9][0-9]*\)".*/\1/p' pyproject.toml)
    # python3's own always: the rest of CI uses its .venv.
    grep -qxF "$default" <<<"$wanted" || wanted+=$'\n'$default
    for want in $wanted; do
        if ! python=$(find_python "$want"); then
            results+=("$want: skipped, not on this machine")
            continue
        fi
        if ! "$python" -c 'import ensurepip, venv' 2>/dev/null || ! has_headers "$python"; then
            results+=("$want: skipped, $python has no venv module or no Python.h")
            continue
        fi
        venv=.venv-$want
        if [ "$want" = "$default" ]; then venv=.venv; fi
        echo "== Python $("$python" -c 'import platform; print(platform.python_version())') ($python) in $venv"
        start=$SECONDS
        build_venv "$python" "$venv"
        built=$((SECONDS - start))
        start=$SECONDS
        # pytest's own script: the source tree must not shadow the package.
        if "$venv/bin/pytest" -q "$@"; then
            results+=("$want: passed in $((SECONDS - start)) s (built in $built s)")
        else
            results+=("$want: FAILED in $((SECONDS - start)) s (built in $built s)")
            status=1
        fi
    done
    printf '%s\n' "${results[@]}"
    return $status
}

install_missing
[ "$job" = versions ] || build_venv

case "$job" in
demo)
    cert=/usr/share/ca-certificates/mozilla/ISRG_Root_X1.crt
    if [ ! -e "$cert" ]; then
        # the store changes over the years: any of its certificates will do
        cert=$(ls /usr/share/ca-certificates/mozilla/*.crt | head -n 1)
    fi
    .venv/bin/python -P -m pkwrap version
    exec .venv/bin/python -P -m pkwrap show --fingerprints "$cert"
    ;;
test)
    # pytest's own script, not "python -m pytest": the source tree must not
    # shadow the installed package.
    exec .venv/bin/pytest -q "${@:2}"
    ;;
asan)
    .venv/bin/python -m pip install -q cmake ninja
    export PATH="$PWD/.venv/bin:$PATH"
    cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPKWRAP_SANITIZE=ON \
        -DPKWRAP_TESTING=ON -DPython_EXECUTABLE="$PWD/.venv/bin/python" >/dev/null
    cmake --build build/asan
    # The interpreter itself is not instrumented: preload the runtimes, let
    # malloc see every allocation, and stop at the first report.  At exit
    # LeakSanitizer reports memory that nothing points to any more; the
    # suppressions name what other libraries keep on purpose, and they match
    # only if an allocation's stack reaches the library, which the fast
    # unwinder cannot promise through an interpreter built without frame
    # pointers (Debian's): hence the slow one, ten frames deep.  Snippets run
    # in fresh interpreters inherit all of this.
    export LD_PRELOAD="$(c++ -print-file-name=libasan.so) $(c++ -print-file-name=libubsan.so)"
    export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:halt_on_error=1:fast_unwind_on_malloc=0:malloc_context_size=10"
    export LSAN_OPTIONS="suppressions=$PWD/.ci/lsan.supp:print_suppressions=0"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
    export PYTHONMALLOC=malloc
    export PYTHONPATH="$PWD/build/asan"
    exec .venv/bin/pytest -q -p no:cacheprovider "${@:2}"
    ;;
versions)
    versions "${@:2}"
    ;;
docs)
    .venv/bin/python -m pip install -q "sphinx>=7"
    .venv/bin/python -P -m sphinx -q -E -W --keep-going -b html docs build/docs
    echo "documentation: build/docs/index.html"
    exec .venv/bin/python -P docs/examples.py
    ;;
leaks)
    # First that the check catches a leak at all, then the module.
    .venv/bin/python -P scripts/leak_check.py --self-test
    exec .venv/bin/python -P scripts/leak_check.py --calls "${2:-200}"
    ;;
fuzz)
    exec fuzz/run.sh "${2:-30}"
    ;;
esac
