"""The sanitizer run's report reader: it drops the interpreter's own
leaks and nothing else."""

import importlib.util
import pathlib

import pytest

SCRIPT = pathlib.Path(__file__).parents[1] / "scripts" / "sanitizer_reports.py"
spec = importlib.util.spec_from_file_location("sanitizer_reports", SCRIPT)
sanitizer_reports = importlib.util.module_from_spec(spec)
spec.loader.exec_module(sanitizer_reports)

ALLOC = "    #0 0x7f00 in malloc asan_malloc_linux.cpp:69 {/usr/lib/gcc/x86_64-linux-gnu/14/libasan.so}\n"
PYTHON = "    #{n} 0x554dc2  (/usr/bin/python3.13+0x554dc2) {{/usr/bin/python3.13}}\n"
NSS = "    #{n} 0x7f10 in PORT_Alloc_Util secport.c:80 {{/lib/x86_64-linux-gnu/libnssutil3.so}}\n"
PKWRAP = "    #{n} 0x7f20 in pkwrap::hex src/items/hex.cpp:12 {{/b/pkwrap/pkwrap.cpython-313-x86_64-linux-gnu.so}}\n"
DYNLOAD = "    #{n} 0x7f40  (/usr/lib/python3.13/lib-dynload/mmap.cpython-313-x86_64-linux-gnu.so+0x3eeb) {{/usr/lib/python3.13/lib-dynload/mmap.cpython-313-x86_64-linux-gnu.so}}\n"
ADD_ATTRIBUTE = "    #{n} 0x597747 in PyModule_AddObjectRef (/usr/bin/python3.13+0x597747) {{/usr/bin/python3.13}}\n"
LIBC = "    #{n} 0x7f30 in __libc_start_call_main {{/lib/x86_64-linux-gnu/libc.so.6}}\n"


def leak_report(*stacks):
    text = "\n=================================================================\n"
    text += "==42==ERROR: LeakSanitizer: detected memory leaks\n\n"
    for stack in stacks:
        text += "Direct leak of 44 byte(s) in 1 object(s) allocated from:\n" + ALLOC
        text += "".join(frame.format(n=i + 1) for i, frame in enumerate(stack)) + "\n"
    return text + "SUMMARY: AddressSanitizer: 88 byte(s) leaked in 2 allocation(s).\n"


@pytest.mark.parametrize("stacks, kept", [
    ([(PYTHON, PYTHON, LIBC), (PYTHON,)], []),
    ([(PYTHON, PYTHON), (NSS, PKWRAP, PYTHON)], ["libnssutil3.so"]),
    ([(PKWRAP, PYTHON)], ["hex.cpp"]),
    ([(PYTHON, DYNLOAD, PYTHON)], []),
    # a name the interpreter interns while pkwrap adds a module attribute
    ([(PYTHON, ADD_ATTRIBUTE, PKWRAP, PYTHON)], []),
    # pkwrap's own object, made by the interpreter's allocator for pkwrap
    ([(PYTHON, PKWRAP, ADD_ATTRIBUTE)], ["hex.cpp"]),
    # a stack of runtimes alone is no proof that the interpreter made it
    ([(LIBC,)], ["libc.so.6"]),
])
def test_only_the_interpreters_own_leaks_are_dropped(tmp_path, stacks, kept, capsys):
    (tmp_path / "asan.42").write_text(leak_report(*stacks))
    status = sanitizer_reports.main(["sanitizer_reports.py", str(tmp_path)])
    out = capsys.readouterr().out
    assert status == (1 if kept else 0)
    for needle in kept:
        assert needle in out
    if not kept:
        assert "python3.13" not in out


def test_an_error_report_fails_whole(tmp_path, capsys):
    (tmp_path / "asan.7").write_text(
        "=================================================================\n"
        "==7==ERROR: AddressSanitizer: heap-use-after-free on address 0x6020\n" + PYTHON.format(n=1))
    (tmp_path / "asan.8").write_text(leak_report((PYTHON,)))
    assert sanitizer_reports.main(["sanitizer_reports.py", str(tmp_path)]) == 1
    out = capsys.readouterr().out
    assert "heap-use-after-free" in out and "== asan.7" in out and "== asan.8" not in out
    assert "1 failing, 1 of the interpreter's own memory only" in out
