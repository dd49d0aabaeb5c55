"""Reads the reports that the sanitizer run's processes wrote, and fails on
any that points at something other than the interpreter's own memory.

    python scripts/sanitizer_reports.py DIR

The sanitizer run (scripts/dev.sh asan) has every process write its
AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer reports
into DIR (log_path), not to its stderr: a report of a megabyte would fill
the pipe of a test that reads a child's stderr only after it has ended.

Every error report fails the run and is printed whole.  Of the leaks that
LeakSanitizer finds at exit, those whose allocation stack runs through the
Python interpreter alone are dropped: from 3.13 on, the interpreter keeps
some of its own objects (the immortal ones) to the end on purpose, and in a
stripped interpreter (Debian's) their frames have no names that a
suppression could match.  The standard library's extension modules count
as the interpreter's, and so do the names that the interpreter interns
when an extension module (pkwrap's too) adds its attributes.  Any other
leak with a frame in another module (pkwrap, NSS, NSPR, a test's
extension) is kept, printed and fails the run.
"""

import os
import re
import sys

# Frames as the run's stack_trace_format writes them: the module last, in
# braces, whether or not the frame has a function name and a source line.
FRAME = re.compile(r"^\s+#\d+ 0x[0-9a-f]+ (.*)\{([^{}]*)\}\s*$")
LEAK_HEADER = re.compile(r"^(Direct|Indirect) leak of \d+ byte")
# The allocator that every stack starts in, and the C library's start-up.
RUNTIME_MODULES = re.compile(r"(libasan|libubsan|libclang_rt|libc\.so|ld-linux)")
# The interpreter, its shared library, and the standard library's own
# extension modules (which intern their names at import).
INTERPRETER_MODULES = re.compile(r"(^|/)(lib)?python3[.0-9]*[a-z]*(\.so[.0-9]*)?$|/lib-dynload/")


# The calls that give a module its attributes: the interpreter interns
# each name, and from 3.13 on an interned name is immortal.
MODULE_ATTRIBUTE_CALLS = re.compile(r"\bin (PyModule_Add\w*|PyModule_ExecDef|PyModule_SetDocString)\b")


def interpreter_only(frames):
    """True when a leak is the interpreter's own memory: its stack lies in
    the interpreter and the runtimes alone, or the interpreter made it, in
    its own frames, for a module attribute's name."""
    seen_interpreter = False
    for function, module in frames:
        if RUNTIME_MODULES.search(module):
            continue
        if INTERPRETER_MODULES.search(module):
            if MODULE_ATTRIBUTE_CALLS.search(function):
                return True
            seen_interpreter = True
            continue
        return False
    return seen_interpreter


def leak_blocks(lines):
    """(header, frames, text) for each leak of a LeakSanitizer report."""
    block = None
    for line in lines:
        if LEAK_HEADER.match(line):
            if block:
                yield block
            block = (line, [], [line])
            continue
        if block is None:
            continue
        match = FRAME.match(line)
        if match:
            block[1].append((match.group(1), match.group(2)))
            block[2].append(line)
        elif line.strip() and not line.startswith(" "):
            yield block
            block = None
        else:
            block[2].append(line)
    if block:
        yield block


def check(path):
    """The text of what fails in one report file ("" when nothing does)."""
    with open(path, encoding="utf-8", errors="replace") as f:
        lines = f.read().splitlines(keepends=True)
    text = "".join(lines)
    if "ERROR: LeakSanitizer: detected memory leaks" not in text:
        return text if text.strip() else ""
    kept = [b for b in leak_blocks(lines) if not interpreter_only(b[1])]
    # Anything the report holds beside its leaks (an ASan error before
    # them, a UBSan finding) fails the run whole.
    before = text.split("=================================================================")[0]
    failing = "".join("".join(b[2]) for b in kept)
    if before.strip():
        failing = before + failing
    return failing


def main(argv):
    if len(argv) != 2:
        print(f"usage: {argv[0]} DIR", file=sys.stderr)
        return 2
    directory = argv[1]
    names = sorted(os.listdir(directory)) if os.path.isdir(directory) else []
    failed = dropped = 0
    for name in names:
        failing = check(os.path.join(directory, name))
        if failing:
            failed += 1
            print(f"== {name}")
            sys.stdout.write(failing)
        else:
            dropped += 1
    print(f"sanitizer reports: {failed} failing, {dropped} of the interpreter's own memory only "
          f"({len(names)} in {directory})")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
