"""The C side of Certificate and CertDB: C-interface slots 1, 2 and 5 and
the exported CertDB constructor, through ctypes.

NSS counts a certificate's references in the NSSCertificate behind it
(CERTCertificate.referenceCount is no longer kept): its PKI object opens
with an arena pointer and the count.  The fixture finds it through the
offset the system compiler gives for CERTCertificate.nssCertificate and
checks the place against NSS's own CERT_DupCertificate, so the tests see
exactly which references the constructor takes and gives back.
"""

import ctypes
import ctypes.util
import importlib
import os
import shutil
import subprocess

import pytest

import helpers

import pkwrap
from pkwrap.error import NSPRError

pytestmark = pytest.mark.usefixtures("nss")

ctypes.pythonapi.PyCapsule_GetPointer.restype = ctypes.c_void_p
ctypes.pythonapi.PyCapsule_GetPointer.argtypes = [ctypes.py_object, ctypes.c_char_p]


class SECItem(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("data", ctypes.c_char_p), ("len", ctypes.c_uint)]


def capi_slot(index):
    table = ctypes.pythonapi.PyCapsule_GetPointer(pkwrap.pkwrap._C_API, b"_C_API")
    return ctypes.cast(table, ctypes.POINTER(ctypes.c_void_p))[index]


NEW_CERTIFICATE = ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.c_void_p, ctypes.c_int)


@pytest.fixture(scope="module")
def nss_certificate_offset(tmp_path_factory):
    compiler = shutil.which("cc") or shutil.which("gcc")
    if compiler is None:
        pytest.skip("no C compiler")
    # The tools run without the sanitizer runtime a sanitizer run preloads.
    env = helpers.tool_env()
    flags = subprocess.run(["pkg-config", "--cflags", "nss"], capture_output=True, text=True,
                           check=True, env=env).stdout.split()
    source = tmp_path_factory.mktemp("offset") / "offset.c"
    source.write_text('#include <stddef.h>\n#include <stdio.h>\n#include <cert.h>\n'
                      'int main(void) { printf("%zu", offsetof(CERTCertificate, nssCertificate));'
                      ' return 0; }\n')
    program = source.with_suffix("")
    subprocess.run([compiler, *flags, str(source), "-o", str(program)], check=True, env=env)
    return int(subprocess.run([str(program)], capture_output=True, text=True, check=True,
                              env=env).stdout)


@pytest.fixture(scope="module")
def nss3():
    lib = ctypes.CDLL(ctypes.util.find_library("nss3"))
    lib.CERT_GetDefaultCertDB.restype = ctypes.c_void_p
    lib.CERT_FindCertByDERCert.restype = ctypes.c_void_p
    lib.CERT_FindCertByDERCert.argtypes = [ctypes.c_void_p, ctypes.POINTER(SECItem)]
    lib.CERT_DestroyCertificate.argtypes = [ctypes.c_void_p]
    lib.CERT_DupCertificate.restype = ctypes.c_void_p
    lib.CERT_DupCertificate.argtypes = [ctypes.c_void_p]
    return lib


@pytest.fixture
def reference_count(nss3, nss_certificate_offset):
    """count(cert) -> the c_int NSS counts cert's references in."""
    def count(cert):
        nss_cert = ctypes.c_void_p.from_address(cert + nss_certificate_offset).value
        value = ctypes.c_int32.from_address(nss_cert + ctypes.sizeof(ctypes.c_void_p))
        before = value.value
        nss3.CERT_DupCertificate(cert)
        moved = value.value == before + 1
        nss3.CERT_DestroyCertificate(cert)
        if not moved or value.value != before:
            pytest.skip("this NSS keeps its reference count elsewhere")
        return value
    return count


def test_type_slots():
    assert capi_slot(1) == id(pkwrap.CertDB)
    assert capi_slot(2) == id(pkwrap.Certificate)


def test_new_from_certificate_references(key_certificates, nss3, reference_count):
    der = key_certificates["ec-p256"]
    held = pkwrap.Certificate(der)
    item = SECItem(0, der, len(der))
    cert = nss3.CERT_FindCertByDERCert(nss3.CERT_GetDefaultCertDB(), ctypes.byref(item))
    assert cert
    count = reference_count(cert)
    mine = count.value
    new = NEW_CERTIFICATE(capi_slot(5))

    shared = new(cert, 1)
    assert type(shared) is pkwrap.Certificate and shared.der_data == der
    assert count.value == mine + 1
    del shared
    assert count.value == mine

    adopted = new(cert, 0)
    assert count.value == mine
    assert adopted.subject_common_name == "p256"
    del adopted  # gives back the reference CERT_FindCertByDERCert handed out
    assert count.value == mine - 1
    del held


def test_new_from_null_certificate():
    with pytest.raises(NSPRError, match="SEC_ERROR_INVALID_ARGS"):
        NEW_CERTIFICATE(capi_slot(5))(None, 1)


def test_exported_certdb_constructor(key_certificates, nss3):
    lib = ctypes.PyDLL(importlib.import_module("pkwrap.pkwrap").__file__)
    lib.CertDB_new_from_CERTCertDBHandle.restype = ctypes.py_object
    lib.CertDB_new_from_CERTCertDBHandle.argtypes = [ctypes.c_void_p]
    certdb = lib.CertDB_new_from_CERTCertDBHandle(nss3.CERT_GetDefaultCertDB())
    assert type(certdb) is pkwrap.CertDB
    cert = pkwrap.Certificate(key_certificates["ec-p384"], certdb)
    assert cert.subject_common_name == "p384"
