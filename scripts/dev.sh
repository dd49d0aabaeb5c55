#!/usr/bin/env bash
# Sets up what pkwrap needs on a Debian machine, builds it into .venv and
# runs one job:
#   scripts/dev.sh setup   the set-up and the build alone
#   scripts/dev.sh demo    the command-line tool on real data: the full
#                          text of one of the distribution's CA certificates
#   scripts/dev.sh test [PYTEST ARGS]
#                          the whole test suite
#   scripts/dev.sh asan [PYTEST ARGS]
#                          the suite again against an AddressSanitizer +
#                          UndefinedBehaviorSanitizer build, with
#                          LeakSanitizer at exit and without the tests'
#                          leak loops (used by CI)
#   scripts/dev.sh versions [3.X ...] [PYTEST ARGS]
#                          the whole suite on python3 and on each other
#                          Python version that pyproject.toml's classifiers
#                          name and the machine has (python3.X on PATH or a
#                          pyenv build), or on the versions given, each in a
#                          venv of its own: .venv for python3, .venv-3.X
#                          beside it (used by CI); "versions --list" names
#                          the versions
#   scripts/dev.sh freethread [PYTEST ARGS]
#                          the whole suite on free-threaded Python 3.14
#                          (3.13 when the registry serves no 3.14 source),
#                          built once per machine (scripts/build_python.sh)
#                          into .venv-3.14t: with the GIL off, the thread
#                          stress test for PKWRAP_STRESS_SECONDS (default
#                          5) a scenario among it, then again with the GIL
#                          (PYTHON_GIL=1), which stands for Python 3.14
#                          (used by CI)
#   scripts/dev.sh tsan    the thread stress test and the thread tests once
#                          against a ThreadSanitizer build of the module and
#                          of free-threaded Python 3.14, built by clang
#                          (scripts/build_python.sh 3.14t-tsan); fails on
#                          any report
#   scripts/dev.sh docs [--site-only]
#                          the Sphinx site into build/docs (warnings are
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
# (PKWRAP_TESTING=ON).  A second run with nothing changed rebuilds nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
job=${1:-}
case "$job" in setup|demo|test|asan|versions|freethread|tsan|docs|leaks|fuzz|debian13) ;; *) echo "usage: $0 setup|demo|test|asan|versions|freethread|tsan|docs|leaks|fuzz|debian13" >&2; exit 2 ;; esac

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
    # ca-certificates: the demo's certificates, and real data for the tests;
    # softhsm2: a second PKCS #11 token for the token tests
    local packages=(libnss3-dev libnspr4-dev libnss3-tools pkg-config openssl ca-certificates softhsm2)
    command -v c++ >/dev/null || packages+=(g++)
    if ! command -v python3 >/dev/null; then
        # venv (with ensurepip) and the headers are separate packages on Debian
        packages+=(python3 python3-venv python3-dev)
    else
        python3 -c 'import ensurepip, venv' 2>/dev/null || packages+=(python3-venv)
        has_headers python3 || packages+=(python3-dev)
    fi
    scripts/apt_install.sh "${packages[@]}"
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
        "$venv/bin/python" -m pip install -q --upgrade pip
    fi
    # The build runs in the venv itself, with its own build tools, rather
    # than in a fresh isolated environment each time: scikit-build-core
    # clears the CMake cache and object files of a build directory whenever
    # the environment it runs from moves, so every install recompiled the
    # whole module.
    if ! "$venv/bin/python" -c 'import scikit_build_core, cmake, ninja' 2>/dev/null; then
        "$venv/bin/python" -m pip install -q "scikit-build-core>=0.10" cmake ninja
    fi
    # With the test module, in a build directory of its own so that a plain
    # "pip install ." (without it) does not rebuild over this one; the wheel
    # tag keeps one per Python version.
    echo "building pkwrap into $venv"
    pip_build "$venv" --no-build-isolation --config-settings=cmake.define.PKWRAP_TESTING=ON \
        --config-settings="build-dir=build/testing-{wheel_tag}" ".[test]"
}

# pip_build VENV PIP-INSTALL-ARGS...: pip install, showing the build's
# progress (Ninja's [done/total] steps, on one line on a terminal) and the
# compiler's warnings as they come; pip's whole output if it fails.
pip_build() {
    local venv=$1 log status=0
    shift
    log=$(mktemp)
    "$venv/bin/python" -m pip install -v "$@" 2>&1 | tee "$log" | show_progress || status=$?
    if [ "$status" -ne 0 ]; then
        cat "$log"
        rm -f "$log"
        echo "building pkwrap into $venv failed" >&2
        return "$status"
    fi
    rm -f "$log"
}

show_progress() {
    local line step count total what tty= shown= pending=
    [ -t 1 ] && tty=1
    while IFS= read -r line; do
        line=${line#"${line%%[![:space:]]*}"}
        case "$line" in
        \[[0-9]*/[0-9]*\]" "*)
            # "[12/84] Building CXX object CMakeFiles/pkwrap_ext.dir/src/x/y.cpp.o"
            step=${line%% *} what=${line#* }
            count=${step#[} total=${step#*/}
            count=${count%/*} total=${total%]}
            [ "$count" -gt 0 ] || continue
            case "$what" in Building*.dir/*.o) what=${what##*.dir/} what=${what%.o} ;; esac
            if [ -n "$tty" ]; then
                printf '\r\033[K%s %s' "$step" "$what"
                shown=1
            elif [ $((count * 4 / total)) -ne $(((count - 1) * 4 / total)) ]; then
                # a line a quarter in a log, and the last one
                echo "$step $what"
                pending=
            else
                pending="$step $what"
            fi
            ;;
        "ninja: no work to do.")
            echo "build: up to date"
            ;;
        *warning:*|*error:*)
            if [ -n "$shown" ]; then printf '\n'; shown=; fi
            echo "$line"
            ;;
        esac
    done
    if [ -n "$shown" ]; then printf '\n'; fi
    if [ -n "$pending" ]; then echo "$pending"; fi
    return 0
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

# The Python versions to test: those pyproject.toml's classifiers name, and
# python3's own always (the rest of CI uses its .venv).
wanted_versions() {
    local default wanted
    default=$(python_version python3)
    wanted=$(sed -n 's/.*"Programming Language :: Python :: \(3\.[0-9][0-9]*\)".*/\1/p' pyproject.toml)
    grep -qxF "$default" <<<"$wanted" || wanted+=$'\n'$default
    echo "$wanted"
}

# versions [3.X ...] [PYTEST ARGS]: the versions named, else every wanted one.
versions() {
    local default wanted=() want python venv start built status=0 results=()
    default=$(python_version python3)
    while [ $# -gt 0 ] && [[ $1 =~ ^3\.[0-9]+$ ]]; do wanted+=("$1"); shift; done
    [ ${#wanted[@]} -gt 0 ] || mapfile -t wanted < <(wanted_versions)
    for want in "${wanted[@]}"; do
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
        # .venv is CI's to build once, before the jobs that share it start
        if [ "$venv" != .venv ] || [ -z "${PKWRAP_VENV_READY:-}" ]; then
            build_venv "$python" "$venv"
        fi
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

# The free-threaded interpreter: 3.14t, else 3.13t when the registry serves
# no 3.14 source (build_python.sh's status 3).
free_threaded_python() {
    local python status=0
    python=$(scripts/build_python.sh "3.14$1") || status=$?
    if [ "$status" -eq 3 ]; then
        echo "no Python 3.14 source served: free-threaded 3.13 instead" >&2
        python=$(scripts/build_python.sh "3.13$1")
    elif [ "$status" -ne 0 ]; then
        return "$status"
    fi
    echo "$python"
}

# freethread [PYTEST ARGS]: see the head of this file.
freethread() {
    local python venv start status=0 results=()
    python=$(free_threaded_python t)
    venv=.venv-$(python_version "$python")t
    echo "== $("$python" -VV | head -n 1) in $venv"
    build_venv "$python" "$venv"
    start=$SECONDS
    if PYTHON_GIL=0 PKWRAP_STRESS_SECONDS=${PKWRAP_STRESS_SECONDS:-5} "$venv/bin/pytest" -q "$@"; then
        results+=("GIL off: passed in $((SECONDS - start)) s")
    else
        results+=("GIL off: FAILED in $((SECONDS - start)) s")
        status=1
    fi
    start=$SECONDS
    if PYTHON_GIL=1 "$venv/bin/pytest" -q "$@"; then
        results+=("GIL on: passed in $((SECONDS - start)) s")
    else
        results+=("GIL on: FAILED in $((SECONDS - start)) s")
        status=1
    fi
    printf '%s\n' "${results[@]}"
    return $status
}

# tsan: see the head of this file.
tsan() {
    local python cc ft site
    python=$(free_threaded_python t-tsan)
    cc=$("$python" -c 'import sysconfig; print(sysconfig.get_config_var("CC").split()[0])')
    # pytest and the fixture builders (cryptography) come from the
    # free-threaded venv of the same version, uninstrumented: ThreadSanitizer
    # checks what it instruments and lets the rest run.
    ft=$(free_threaded_python t)
    venv=.venv-$(python_version "$ft")t
    "$venv/bin/python" -c 'import pytest, cryptography' 2>/dev/null || build_venv "$ft" "$venv"
    site=$("$venv/bin/python" -c 'import sysconfig; print(sysconfig.get_paths()["purelib"])')
    cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPKWRAP_TSAN=ON \
        -DPKWRAP_TESTING=ON -DCMAKE_CXX_COMPILER="${cc/clang/clang++}" -DCMAKE_C_COMPILER="$cc" \
        -DPython_EXECUTABLE="$python" >/dev/null
    cmake --build build/tsan
    # Every report fails the run; the suppressions name what is not
    # pkwrap's (.ci/tsan.supp).
    export TSAN_OPTIONS="halt_on_error=1:exitcode=66:second_deadlock_stack=1:suppressions=$PWD/.ci/tsan.supp"
    export PYTHONPATH="$PWD/build/tsan:$site"
    export PYTHON_GIL=0
    exec "$python" -P -m pytest -q -p no:cacheprovider tests/core/test_thread_stress.py \
        tests/core/test_exit_with_threads.py tests/core/test_nss_state.py \
        tests/lifecycle/test_password_callback.py tests/lifecycle/test_init_context.py \
        tests/lifecycle/test_shutdown_callback.py tests/lifecycle/test_nss_init.py \
        tests/pk11/test_context.py \
        tests/ssl/test_module_tls.py::test_one_connection_two_threads \
        tests/ssl/test_module_tls.py::test_full_duplex_reader_and_writer_threads \
        tests/ssl/test_module_tls.py::test_socket_queries_while_another_thread_unwraps "${@:2}"
}

if [ "$job" = versions ] && [ "${2:-}" = --list ]; then
    wanted_versions
    exit 0
fi
install_missing
# PKWRAP_VENV_READY: .venv is built already (CI builds it once, then runs
# the jobs that use it side by side, which must not reinstall it under
# each other).
case "$job" in versions|freethread|tsan) ;; *) [ -n "${PKWRAP_VENV_READY:-}" ] || build_venv ;; esac

case "$job" in
setup)
    ;;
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
    # Every process writes its reports into one folder rather than to its
    # stderr (a test reading a child's stderr after the child has ended
    # would otherwise stall on a long report), leaks do not change its exit
    # status, and scripts/sanitizer_reports.py judges them all at the end:
    # leaks of the interpreter's own memory alone are dropped (Python 3.13
    # keeps its immortal objects to the end), everything else fails.  Each
    # frame names its module, in braces, for that script.
    reports="$PWD/build/asan/reports"
    rm -rf "$reports"
    mkdir -p "$reports"
    export LD_PRELOAD="$(c++ -print-file-name=libasan.so) $(c++ -print-file-name=libubsan.so)"
    frames='stack_trace_format="    #%n %p %F %L {%m}"'
    export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:halt_on_error=1:fast_unwind_on_malloc=0:malloc_context_size=10:log_path=$reports/asan:$frames"
    export LSAN_OPTIONS="suppressions=$PWD/.ci/lsan.supp:print_suppressions=0:exitcode=0"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$reports/ubsan:$frames"
    export PYTHONMALLOC=malloc
    export PYTHONPATH="$PWD/build/asan"
    # The tests' leak loops (helpers.assert_no_leak) call each operation a
    # couple of times instead of thousands: they cost most of this run's
    # time under the sanitizers, and the growth they look for is the leak
    # job's, which sees NSS's heap too.
    export PKWRAP_NO_LEAK_LOOPS=1
    status=0
    .venv/bin/pytest -q -p no:cacheprovider "${@:2}" || status=$?
    env -u LD_PRELOAD -u ASAN_OPTIONS .venv/bin/python -P scripts/sanitizer_reports.py "$reports" || status=1
    exit $status
    ;;
versions)
    versions "${@:2}"
    ;;
freethread)
    freethread "${@:2}"
    ;;
tsan)
    tsan "$@"
    ;;
docs)
    .venv/bin/python -m pip install -q "sphinx>=7"
    .venv/bin/python -P -m sphinx -q -E -W --keep-going -b html docs build/docs
    echo "documentation: build/docs/index.html"
    # CI runs the examples with the suite (tests/test_docs.py)
    [ "${2:-}" = --site-only ] || exec .venv/bin/python -P docs/examples.py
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
