"""Certificate and CertDB through the leak check: construction, every
attribute and method, and their error paths, keep references and memory
flat (under the sanitizer build the count includes NSS's allocations, so a
certificate reference never given back shows too)."""

import helpers
import pytest
from helpers import assert_no_leak
from keys._capi import nss_reads_key_of

import pkwrap
from pkwrap.error import NSPRError

pytestmark = pytest.mark.usefixtures("nss")

GETTERS = sorted(name for name, value in vars(pkwrap.Certificate).items()
                 if type(value).__name__ == "getset_descriptor")


@pytest.fixture(scope="module")
def der(key_certificates):
    return key_certificates["rsa-2048"]


def test_construction(der):
    assert_no_leak(pkwrap.Certificate, der)
    assert_no_leak(pkwrap.Certificate, pkwrap.SecItem(der), pkwrap.get_default_certdb(), False,
                   "a nickname")
    cert = pkwrap.Certificate(der)
    assert_no_leak(cert.__init__, der)


@pytest.mark.parametrize("args, kwargs, error", [
    ((b"\x30\x03\x02\x01\x01",), {}, NSPRError),
    (("der",), {"perm": 1}, TypeError),
    (("der",), {"nickname": 5}, TypeError),
    (("der",), {"certdb": "empty"}, ValueError),
    (("der", None), {}, TypeError),
])
def test_construction_errors(der, args, kwargs, error):
    args = tuple(der if a == "der" else a for a in args)
    if kwargs.get("certdb") == "empty":
        kwargs["certdb"] = pkwrap.CertDB()
    assert_no_leak(pkwrap.Certificate, *args, raises=error, **kwargs)


@pytest.mark.parametrize("name", GETTERS)
def test_attributes(der, name):
    cert = pkwrap.Certificate(der)
    assert_no_leak(getattr, cert, name, rounds=200)


def test_methods(der, key_certificates):
    cert = pkwrap.Certificate(der)
    # A rendering frees some fifty line tuples and a dozen NSS arenas at
    # once, and the interpreter's tuple free lists and NSS's arena free list
    # take thousands of renderings to settle.  Under tracemalloc, which sees
    # only what was allocated after it started, the batches are large (a
    # leak of even one octet per call still shows); the sanitizer's count,
    # which sees NSS too, settles after a warm-up of its own.
    if helpers.LEAK_SANITIZER:
        for _ in range(3000):
            str(cert)
        rounds = 500
    else:
        rounds = 10000
    # str() is format_lines() and the layout
    assert_no_leak(str, cert, rounds=rounds)
    assert_no_leak(cert.get_extension, "SEC_OID_X509_BASIC_CONSTRAINTS")
    assert_no_leak(cert.get_extension, "SEC_OID_X509_SUBJECT_ALT_NAME", raises=KeyError)
    assert_no_leak(cert.get_extension, "1.2.3.4.5.6", raises=KeyError)
    assert_no_leak(cert.find_kea_type)
    assert_no_leak(cert.make_ca_nickname)
    # a key NSS cannot read fails the text; newer NSS reads this one
    ed25519 = pkwrap.Certificate(key_certificates["ed25519"])
    assert_no_leak(str, ed25519,
                   raises=None if nss_reads_key_of(key_certificates["ed25519"]) else NSPRError)
    empty = pkwrap.Certificate.__new__(pkwrap.Certificate)
    assert_no_leak(getattr, empty, "subject", raises=ValueError)


def test_certdb():
    assert_no_leak(pkwrap.get_default_certdb)
    assert_no_leak(pkwrap.CertDB, "ignored", key=1)
