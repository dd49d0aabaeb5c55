"""pkwrap.error: the exception types and its C interface."""

import ctypes

import pytest

from helpers import capsule_table
from pkwrap import error

SEC_ERROR_BAD_DATABASE = -8174
SEC_ERROR_INVALID_ARGS = -8187
PR_FILE_NOT_FOUND_ERROR = -5950


def slots():
    return capsule_table(error._C_API)


def test_hierarchy():
    assert issubclass(error.NSPRError, Exception)
    assert issubclass(error.CertVerifyError, error.NSPRError)


@pytest.mark.parametrize(
    "code, name",
    [
        (SEC_ERROR_BAD_DATABASE, "SEC_ERROR_BAD_DATABASE"),
        (SEC_ERROR_INVALID_ARGS, "SEC_ERROR_INVALID_ARGS"),
        (PR_FILE_NOT_FOUND_ERROR, "PR_FILE_NOT_FOUND_ERROR"),
    ],
)
def test_lookup_and_str(code, name):
    looked_name, desc = error.lookup_error(code)
    assert looked_name == name and desc
    e = error.NSPRError(errno=code)
    assert (e.errno, e.error_name, e.error_desc, e.error_message) == (code, name, desc, None)
    assert str(e) == f"({name}) {desc}"
    e = error.NSPRError("while testing", code)
    assert str(e) == f"({name}) {desc}: while testing"
    assert e.error_message == "while testing"


@pytest.mark.parametrize("code", [2**32 - 8174, 2**31, -(2**31) - 1, 2**63, -(2**70)])
def test_codes_outside_prerrorcode_are_refused_alike(code):
    # 2**32 - 8174 would otherwise wrap to SEC_ERROR_BAD_DATABASE.
    message = f"error code {code} is out of range (-2147483648 to 2147483647)"
    for make in (lambda: error.NSPRError(errno=code),
                 lambda: error.CertVerifyError(None, code),
                 lambda: error.lookup_error(code)):
        with pytest.raises(OverflowError) as info:
            make()
        assert str(info.value) == message


@pytest.mark.parametrize("code", [2**31 - 1, -(2**31)])
def test_codes_at_the_ends_of_the_range_are_unknown_codes(code):
    e = error.NSPRError(errno=code)
    assert (e.errno, e.error_name) == (code, f"UNKNOWN_ERROR_{code}")
    with pytest.raises(KeyError, match=f"unknown error code {code}"):
        error.lookup_error(code)


def test_code_arguments_take_index_and_refuse_other_types():
    class Code:
        def __index__(self):
            return SEC_ERROR_BAD_DATABASE

    assert error.NSPRError(errno=Code()).error_name == "SEC_ERROR_BAD_DATABASE"
    assert error.lookup_error(Code())[0] == "SEC_ERROR_BAD_DATABASE"
    for call in (lambda: error.NSPRError(errno=1.5), lambda: error.lookup_error("1")):
        with pytest.raises(TypeError, match="cannot be interpreted as an integer"):
            call()


def test_unknown_code():
    with pytest.raises(KeyError):
        error.lookup_error(12345)
    ctypes_lookup = ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.c_int)(slots()[4])
    assert ctypes_lookup(12345) is None


def test_capsule_layout():
    s = slots()
    assert s[0] == id(error.NSPRError)
    assert s[1] and s[2] and s[4]
    assert s[3] is None


class ErrorDesc(ctypes.Structure):
    _fields_ = [("num", ctypes.c_void_p), ("name", ctypes.c_char_p), ("string", ctypes.c_char_p)]


def test_lookup_error_info_record_is_stable():
    lookup = ctypes.CFUNCTYPE(ctypes.POINTER(ErrorDesc), ctypes.c_int)(slots()[4])
    first, second = lookup(SEC_ERROR_BAD_DATABASE), lookup(SEC_ERROR_BAD_DATABASE)
    assert ctypes.addressof(first.contents) == ctypes.addressof(second.contents)
    assert first.contents.name == b"SEC_ERROR_BAD_DATABASE"
    assert first.contents.string.decode() == error.lookup_error(SEC_ERROR_BAD_DATABASE)[1]


def test_set_error_from_nspr_formats_like_printf():
    # set_error_from_nspr(format, ...) with C printf semantics (%#x, %lx, %zd).
    fn = ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.c_char_p, ctypes.c_uint, ctypes.c_long, ctypes.c_ssize_t)(slots()[1])
    with pytest.raises(error.NSPRError) as info:
        fn(b"flags %#x mask %lx size %zd", 255, 0xBEEF, -3)
    assert info.value.error_message == "flags 0xff mask beef size -3"
    assert str(info.value).endswith(": flags 0xff mask beef size -3")


def test_set_verify_error_carries_usages_and_log():
    fn = ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.c_int64, ctypes.py_object, ctypes.c_char_p)(slots()[2])
    log = ["a log"]
    # The slot takes over one reference to the log: hand it one of its own.
    ctypes.pythonapi.Py_IncRef(ctypes.py_object(log))
    with pytest.raises(error.CertVerifyError) as info:
        fn(0x22, log, None)
    assert info.value.usages == 0x22
    assert info.value.log is log
    assert info.value.error_message is None


def test_nss_failure_raises_with_name(tmp_path):
    from helpers import run_python

    result = run_python(
        f"""
        import pkwrap
        try:
            pkwrap.nss_init({str(tmp_path / 'missing')!r})
        except pkwrap.error.NSPRError as e:
            print(e.error_name, e.errno)
        """
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["SEC_ERROR_BAD_DATABASE", str(SEC_ERROR_BAD_DATABASE)]


def test_errors_pickle():
    import pickle

    e = error.NSPRError("while testing", SEC_ERROR_BAD_DATABASE)
    back = pickle.loads(pickle.dumps(e))
    assert type(back) is error.NSPRError
    assert (back.errno, back.error_message, str(back)) == (e.errno, e.error_message, str(e))
    v = error.CertVerifyError(None, SEC_ERROR_INVALID_ARGS, 0x12, ["log"])
    back = pickle.loads(pickle.dumps(v))
    assert (back.errno, back.usages, back.log, str(back)) == (v.errno, 0x12, ["log"], str(v))


def test_printf_helpers_are_checked_by_the_compiler(cxx, tmp_path):
    # A wrong conversion must be a compile warning at every kind of call
    # site: the helpers of core/errors.h and calls through the capsule slots.
    probe = tmp_path / "probe.cpp"
    probe.write_text(
        '#include "core/errors.h"\n'
        "using namespace pkwrap;\n"
        "void probe(long n, set_error_from_nspr_func raise, set_verify_error_func verify) {\n"
        '    set_error_from_nspr("%s", n);\n'
        '    set_verify_error(0, nullptr, "%d", "text");\n'
        '    raise("%d", n);\n'
        '    verify(0, nullptr, "%s", n);\n'
        "    set_error_from_nspr(); set_verify_error(0, nullptr, nullptr); raise(nullptr);\n"
        "}\n"
    )
    result = cxx(probe, "-fsyntax-only")
    assert result.returncode == 0, result.stderr
    warned = sorted(int(line.split(":")[1]) for line in result.stderr.splitlines()
                    if "probe.cpp:" in line and "[-Wformat" in line)
    assert warned == [4, 5, 6, 7], result.stderr
