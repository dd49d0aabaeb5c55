"""Process-wide NSS start-up and shutdown; each case runs in a fresh interpreter."""

import subprocess

import pytest

from helpers import run_python


def run_ok(snippet):
    result = run_python(snippet)
    assert result.returncode == 0, result.stderr
    return result.stdout.split()


def test_nodb_init_and_shutdown():
    out = run_ok(
        """
        import pkwrap
        print(pkwrap.nss_is_initialized())
        pkwrap.nss_init_nodb()
        print(pkwrap.nss_is_initialized())
        pkwrap.nss_shutdown()
        print(pkwrap.nss_is_initialized())
        pkwrap.nss_init_nodb()
        print(pkwrap.nss_is_initialized())
        """
    )
    assert out == ["False", "True", "False", "True"]


@pytest.fixture(scope="module")
def certdb(tmp_path_factory):
    path = tmp_path_factory.mktemp("db")
    subprocess.run(["certutil", "-N", "-d", f"sql:{path}", "--empty-password"], check=True)
    return path


@pytest.mark.parametrize("func", ["nss_init", "nss_init_read_write"])
def test_init_with_database(certdb, func):
    out = run_ok(
        f"""
        import pkwrap
        pkwrap.{func}({f"sql:{certdb}"!r})
        print(pkwrap.nss_is_initialized())
        pkwrap.nss_shutdown()
        """
    )
    assert out == ["True"]


def test_initialize_variants(certdb, tmp_path):
    out = run_ok(
        f"""
        import os, pkwrap
        pkwrap.nss_initialize(cert_dir={f"sql:{certdb}"!r}, flags=1)
        print(pkwrap.nss_is_initialized())
        pkwrap.nss_shutdown()
        # No arguments at all must not crash NSS (it dereferences a NULL
        # directory): the omitted directory is passed as "".
        os.chdir({str(tmp_path)!r})
        pkwrap.nss_initialize()
        print(pkwrap.nss_is_initialized())
        pkwrap.nss_shutdown()
        pkwrap.nss_initialize("", "", "", "secmod.db", 2 | 4)
        print(pkwrap.nss_is_initialized())
        """
    )
    assert out == ["True", "True", "True"]


def test_init_failures_raise_nss_error(tmp_path):
    out = run_ok(
        f"""
        import pkwrap
        for call in (lambda: pkwrap.nss_init({str(tmp_path / 'missing')!r}),
                     lambda: pkwrap.nss_init_read_write({str(tmp_path / 'missing')!r}),
                     lambda: pkwrap.nss_initialize({str(tmp_path / 'missing')!r}, flags=1)):
            try:
                call()
                print("no error")
            except pkwrap.error.NSPRError as e:
                print(e.error_name)
        print(pkwrap.nss_is_initialized())
        """
    )
    assert out == ["SEC_ERROR_BAD_DATABASE"] * 3 + ["False"]


@pytest.mark.parametrize(
    "args, message",
    [
        ("None", "str"),
        ("b'/tmp'", "str"),
        ("'/tmp\\0x'", "null"),
    ],
)
def test_init_argument_errors(args, message):
    out = run_python(
        f"""
        import pkwrap
        try:
            pkwrap.nss_init({args})
        except (TypeError, ValueError) as e:
            print(type(e).__name__, e)
        """
    )
    assert out.returncode == 0, out.stderr
    assert message in out.stdout


def test_shutdown_while_object_alive_is_busy():
    # NSS reports SEC_ERROR_BUSY yet shuts down all the same.
    out = run_ok(
        """
        import pkwrap
        pkwrap.nss_init_nodb()
        slot_holder = None
        try:
            import ctypes
            nss3 = ctypes.CDLL("libnss3.so")
            nss3.PK11_GetInternalSlot.restype = ctypes.c_void_p
            slot_holder = nss3.PK11_GetInternalSlot()
            pkwrap.nss_shutdown()
            print("no error")
        except pkwrap.error.NSPRError as e:
            print(e.error_name)
        print(pkwrap.nss_is_initialized())
        """
    )
    assert out == ["SEC_ERROR_BUSY", "False"]


def test_version_queries():
    import pkwrap

    version = pkwrap.nss_get_version()
    major, minor = (int(p) for p in version.split(".")[:2])
    assert pkwrap.nss_version_check(f"{major}.{minor}")
    assert pkwrap.nss_version_check("3.0")
    assert not pkwrap.nss_version_check(f"{major}.{minor + 1}")
    assert not pkwrap.nss_version_check(f"{major + 1}.0")
    with pytest.raises(TypeError):
        pkwrap.nss_version_check(3)


def test_dump_certificate_cache_info():
    out = run_ok(
        """
        import pkwrap
        pkwrap.nss_init_nodb()
        print(pkwrap.dump_certificate_cache_info())
        """
    )
    assert out[-1] == "None"
