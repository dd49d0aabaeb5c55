#!/usr/bin/env bash
# Runs every fuzz target for SECONDS each (scripts/dev.sh fuzz [SECONDS]):
# sets up clang and libFuzzer (Debian's clang-14 where the release has it,
# as Debian 12 does, else its newest, as clang-19 on Debian 13), a venv
# .venv-fuzz with atheris built by that clang, builds pkwrap with -DPKWRAP_FUZZ=ON into build/fuzz,
# makes the seed corpora from the test fixtures, and fails when a target
# crashes, leaves an exception other than its refusals, runs out of memory
# or hangs.  Crashing inputs are kept in build/fuzz-work/crashes; what the
# fuzzer learnt stays in build/fuzz-work/corpus/<target> for the next run.
# Expects the project's .venv (scripts/dev.sh makes it first).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

# The versioned clang to use: one already installed, else one the package
# lists offer (read again after an update when they offer none).
clang_version() {
    local v
    for v in 14 19 18 17 16 15; do
        if dpkg -s "clang-$v" >/dev/null 2>&1; then echo "$v"; return; fi
    done
    for attempt in 1 2; do
        for v in 14 19 18 17 16 15; do
            if apt-cache show "clang-$v" >/dev/null 2>&1; then echo "$v"; return; fi
        done
        [ "$attempt" = 2 ] || as_root apt-get update -qq >/dev/null 2>&1 || true
    done
    echo 14
}
v=$(clang_version)
scripts/apt_install.sh "clang-$v" "libclang-rt-$v-dev" "libfuzzer-$v-dev"

venv=.venv-fuzz
if ! "$venv/bin/python" -m pip --version >/dev/null 2>&1; then
    rm -rf "$venv"
    python3 -m venv "$venv"
fi
if ! "$venv/bin/python" -c 'import atheris, cryptography' 2>/dev/null; then
    # From source, so that its libFuzzer and sanitizer runtime are the ones
    # of the clang that instruments pkwrap (3.0.0 builds with clang 14 and 19).
    "$venv/bin/python" -m pip install -q --upgrade pip
    # atheris finds libFuzzer through the clang it is told of: the versioned
    # one, since a machine without Debian's plain "clang" package has no other.
    CLANG_BIN=$(command -v "clang-$v") CC="clang-$v" CXX="clang++-$v" \
        "$venv/bin/python" -m pip install -q --no-binary atheris atheris==3.0.0 cryptography cmake ninja
fi

export PATH="$PWD/$venv/bin:$PATH"
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="clang++-$v" \
    -DPKWRAP_FUZZ=ON -DPython_EXECUTABLE="$PWD/$venv/bin/python" >/dev/null
cmake --build build/fuzz

work=build/fuzz-work
rm -rf "$work/seeds"
mkdir -p "$work/crashes"
.venv/bin/python -P fuzz/make_corpus.py "$work/seeds"

runtime="$("$venv/bin/python" -c 'import atheris; print(atheris.path())')/asan_with_fuzzer.so"
targets=$(PYTHONPATH=build/fuzz LD_PRELOAD="$runtime" ASAN_OPTIONS=detect_leaks=0 \
    "$venv/bin/python" -P fuzz/fuzz.py --list)

# One target: its output in its log; its verdict (and on failure the log's
# end and the crashing input) on standard output.
run_target() {
    local target=$1 rss log
    mkdir -p "$work/corpus/$target"
    # NSS's PKCS #12 decoder alone may take gigabytes for a small hostile
    # file (pk12util does the same): a finding about NSS, not a crash.
    rss=2048
    [ "$target" = pkcs12 ] && rss=6144
    log="$work/$target.log"
    # Python's allocator goes straight to malloc so that AddressSanitizer
    # sees the octets pkwrap copies into PyMem buffers; the interpreter's
    # own leaks at exit are not pkwrap's (the suite's asan job checks those).
    if PYTHONPATH=build/fuzz LD_PRELOAD="$runtime" PYTHONMALLOC=malloc \
        ASAN_OPTIONS=detect_leaks=0:abort_on_error=0:allocator_may_return_null=1 \
        "$venv/bin/python" -P fuzz/fuzz.py "$target" -max_total_time="$seconds" -timeout=20 \
        -rss_limit_mb="$rss" -print_final_stats=1 -artifact_prefix="$work/crashes/$target-" \
        "$work/corpus/$target" "$work/seeds/$target" >"$log" 2>&1; then
        echo "== $target (${seconds}s): $(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -n 1)"
    else
        echo "== $target (${seconds}s): FAILED"
        tail -n 40 "$log"
        grep -h 'Test unit written to' "$log" | sed 's/.*Test unit written to /crashing input: /' || true
        return 1
    fi
}

# The targets are single processes: as many at once as half the cores
# (the other half for whatever else runs beside, CI's other jobs).
at_once=$(( $(nproc) / 2 ))
[ "$at_once" -ge 1 ] || at_once=1
declare -A running=()
failed=()
finish_one() {
    local pid
    if ! wait -n -p pid; then failed+=("${running[$pid]}"); fi
    cat "$work/${running[$pid]}.verdict"
    unset "running[$pid]"
}
for target in $targets; do
    [ "${#running[@]}" -lt "$at_once" ] || finish_one
    run_target "$target" >"$work/$target.verdict" &
    running[$!]=$target
done
while [ "${#running[@]}" -gt 0 ]; do finish_one; done

if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzzing found something in: ${failed[*]} (logs in $work, inputs in $work/crashes)"
    exit 1
fi
echo "fuzzing: $(echo $targets | wc -w) targets, ${seconds}s each, nothing found"
