#!/usr/bin/env bash
# Sets up what pkwrap needs on a Debian machine, builds it into .venv and
# runs one job:
#   scripts/dev.sh demo    the command-line tool on real data: the full
#                          text of one of the distribution's CA certificates
#   scripts/dev.sh test    the whole test suite
#   scripts/dev.sh asan    the suite again against an AddressSanitizer +
#                          UndefinedBehaviorSanitizer build, with
#                          LeakSanitizer at exit (used by CI)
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
# Both builds include the test module pkwrap._testing (PKWRAP_TESTING=ON).
set -euo pipefail
cd "$(dirname "$0")/.."
job=${1:-}
case "$job" in demo|test|asan|docs|leaks|fuzz) ;; *) echo "usage: $0 demo|test|asan|docs|leaks|fuzz" >&2; exit 2 ;; esac

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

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
        python3 -c 'import os, sysconfig; raise SystemExit(not os.path.exists(os.path.join(sysconfig.get_paths()["include"], "Python.h")))' \
            || missing+=(python3-dev)
    fi
    if [ ${#missing[@]} -gt 0 ]; then
        echo "installing: ${missing[*]}"
        as_root apt-get update -qq
        as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
    fi
}

build_venv() {
    # A .venv left half-made (python3 -m venv failing at ensurepip) has an
    # interpreter but no pip: make it again.
    if ! .venv/bin/python -m pip --version >/dev/null 2>&1; then
        rm -rf .venv
        python3 -m venv .venv
    fi
    .venv/bin/python -m pip install -q --upgrade pip
    # With the test module, in a build directory of its own so that a plain
    # "pip install ." (without it) does not rebuild over this one.
    .venv/bin/python -m pip install -q --config-settings=cmake.define.PKWRAP_TESTING=ON \
        --config-settings="build-dir=build/testing-{wheel_tag}" ".[test]"
}

install_missing
build_venv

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
