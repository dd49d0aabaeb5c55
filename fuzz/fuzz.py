"""Runs one fuzz target under atheris (libFuzzer).

    python fuzz/fuzz.py TARGET [libFuzzer options] [CORPUS_DIR ...]
    python fuzz/fuzz.py --list

Meant for the instrumented build (scripts/dev.sh fuzz makes it and sets
LD_PRELOAD to atheris's asan_with_fuzzer.so): libFuzzer then follows the
coverage of pkwrap's C++ code.  A target that raises something other than
its expected refusals, or a sanitizer report, stops the run with the
input written to the crash file libFuzzer names (-artifact_prefix=).
"""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import atheris  # noqa: E402

import targets  # noqa: E402


def main() -> None:
    if len(sys.argv) < 2 or sys.argv[1] in ("-h", "--help"):
        sys.exit(__doc__)
    if sys.argv[1] == "--list":
        print("\n".join(targets.available()))
        return
    name = sys.argv[1]
    if name not in targets.available():
        sys.exit(f"no target {name!r} in this build (have: {', '.join(targets.available())})")
    targets.setup()
    function = targets.TARGETS[name][0]
    atheris.Setup([sys.argv[0], *sys.argv[2:]], function)
    atheris.Fuzz()


if __name__ == "__main__":
    main()
