"""Certificate revocation lists: decoding, the fields cross-checked against
the cryptography package, the decode options that would hand NSS the
SecItem's own octets, and import, look-up and deletion in a database (in a
fresh interpreter)."""

import gc
import json

import pytest
from cryptography import x509
from helpers import run_python

import pkwrap
from certs._crls import (NSS_REASON, R, crlutil_crl, cryptography_crl, handmade_crl,
                         microseconds, openssl_crl, utc)
from pkwrap.error import NSPRError

THIS_UPDATE = utc(2024, 1, 1, 12, 0, 0)
NEXT_UPDATE = utc(2034, 1, 1, 12, 0, 0)
CRLUTIL_REVOKED = [(1001, utc(2024, 1, 2, 3, 4, 5)), (77, utc(2024, 2, 3, 4, 5, 6)),
                   (1 << 40, utc(2024, 3, 4, 5, 6, 7))]  # crlutil stops at 63 bits
OPENSSL_REVOKED = [(0x1001, utc(2024, 1, 2, 3, 4, 5), R.key_compromise),
                   (77, utc(2024, 2, 3, 4, 5, 6), None),
                   (1 << 70, utc(2024, 3, 4, 5, 6, 7), R.superseded),
                   (5, utc(2024, 4, 5, 6, 7, 8), R.unspecified)]
CRYPTOGRAPHY_REVOKED = [(3, utc(2023, 5, 6, 7, 8, 9), R.certificate_hold),
                        (4, utc(2023, 6, 7, 8, 9, 10), R.remove_from_crl),
                        (9, utc(2023, 7, 8, 9, 10, 11), None),
                        (10, utc(2023, 8, 9, 10, 11, 12), R.privilege_withdrawn),
                        (11, utc(2023, 9, 10, 11, 12, 13), R.aa_compromise)]
# codes 7 and 33 are unassigned: NSS has no name for them, cryptography
# refuses them; 33 is outside the range of NSS's enum too
HANDMADE_REVOKED = [(10, utc(2024, 5, 6, 7, 8, 9), 10), (300, utc(2024, 6, 7, 8, 9, 10), None),
                    (12, utc(2024, 7, 8, 9, 10, 11), 7), (13, utc(2024, 8, 9, 10, 11, 12), 33)]
CRLUTIL_ISSUER = "CN=Test CA,O=Test Org,C=US"
OPENSSL_ISSUER = "CN=openssl-ca.example.com,O=Test Org,C=US"

DANGEROUS_OPTIONS = {
    "dont copy": pkwrap.CRL_DECODE_DONT_COPY_DER,
    "adopt": pkwrap.CRL_DECODE_ADOPT_HEAP_DER,
    "both": pkwrap.CRL_DECODE_DONT_COPY_DER | pkwrap.CRL_DECODE_ADOPT_HEAP_DER,
    "both, keep bad": (pkwrap.CRL_DECODE_DONT_COPY_DER | pkwrap.CRL_DECODE_ADOPT_HEAP_DER
                       | pkwrap.CRL_DECODE_KEEP_BAD_CRL),
}


@pytest.fixture(scope="module")
def crlutil_db(tmp_path_factory, nopw_db):
    """A copy of nopw_db in which crlutil made (and stored) a CRL of "ca"; and its DER."""
    directory = tmp_path_factory.mktemp("crlutil")
    db = nopw_db.copy(directory / "db")
    return db, crlutil_crl(db, directory, "ca", THIS_UPDATE, NEXT_UPDATE, CRLUTIL_REVOKED)


@pytest.fixture(scope="module")
def crls(tmp_path_factory, crlutil_db, openssl_certs):
    """producer -> DER"""
    ca = openssl_certs["openssl-ca"]
    return {
        "crlutil": crlutil_db[1],
        "openssl": openssl_crl(tmp_path_factory.mktemp("openssl-ca"), ca, OPENSSL_REVOKED),
        "cryptography": cryptography_crl(ca, THIS_UPDATE, NEXT_UPDATE, CRYPTOGRAPHY_REVOKED),
        "handmade": handmade_crl(ca, THIS_UPDATE, HANDMADE_REVOKED),
    }


def decode(der, **options):
    return pkwrap.decode_der_crl(pkwrap.SecItem(der), **options)


def cryptography_entries(der):
    """(serial, microseconds, NSS reason code or None) as cryptography reads der."""
    entries = []
    for revoked in x509.load_der_x509_crl(der):
        try:
            reason = NSS_REASON[revoked.extensions.get_extension_for_class(x509.CRLReason).value.reason]
        except x509.ExtensionNotFound:
            reason = None
        entries.append((revoked.serial_number, microseconds(revoked.revocation_date_utc), reason))
    return tuple(entries)


def as_given(revoked):
    return sorted((serial, microseconds(when), None if reason is None else NSS_REASON[reason])
                  for serial, when, reason in revoked)


# ---------------------------------------------------------------------------
# Decoding


@pytest.mark.parametrize("producer, issuer, revoked", [
    ("crlutil", CRLUTIL_ISSUER, [(serial, when, None) for serial, when in CRLUTIL_REVOKED]),
    ("openssl", OPENSSL_ISSUER, OPENSSL_REVOKED),
    ("cryptography", OPENSSL_ISSUER, CRYPTOGRAPHY_REVOKED),
])
def test_fields_match_cryptography(nss, crls, producer, issuer, revoked):
    der = crls[producer]
    expected = x509.load_der_x509_crl(der)
    crl = decode(der)
    assert str(crl.issuer) == issuer == expected.issuer.rfc4514_string()
    assert crl.this_update == microseconds(expected.last_update_utc)
    assert crl.next_update == microseconds(expected.next_update_utc)
    # in the CRL's own order (crlutil does not keep the order it was given)
    assert crl.entries == cryptography_entries(der)
    assert sorted(crl.entries) == as_given(revoked)


def test_handmade_shapes(nss, crls):
    """No nextUpdate, GeneralizedTime, a reason code NSS has no name for."""
    crl = decode(crls["handmade"])
    assert crl.next_update is None
    assert crl.this_update == microseconds(THIS_UPDATE)
    assert crl.entries == tuple((serial, microseconds(when), code)
                                for serial, when, code in HANDMADE_REVOKED)


def test_format_lines(nss, crls):
    crl = decode(crls["handmade"])
    assert crl.format_lines(2) == [
        (2, "Issuer:", OPENSSL_ISSUER),
        (2, "This Update:", "Mon Jan 01 12:00:00 2024 UTC"),
        (2, "Revoked Certificates: (4 total)"),
        (3, "Serial Number:", "10 (0xa)"),
        (4, "Revocation Date:", "Mon May 06 07:08:09 2024 UTC"),
        (4, "Reason:", "crlEntryReasonAaCompromise"),
        (3, "Serial Number:", "300 (0x12c)"),
        (4, "Revocation Date:", "Fri Jun 07 08:09:10 2024 UTC"),
        (3, "Serial Number:", "12 (0xc)"),
        (4, "Revocation Date:", "Mon Jul 08 09:10:11 2024 UTC"),
        (4, "Reason:", "7"),
        (3, "Serial Number:", "13 (0xd)"),
        (4, "Revocation Date:", "Fri Aug 09 10:11:12 2024 UTC"),
        (4, "Reason:", "33"),
    ]
    assert str(crl) == crl.format() == pkwrap.indented_format(crl.format_lines())
    with_next = decode(crls["cryptography"]).format_lines()
    assert with_next[2] == (0, "Next Update:", "Sun Jan 01 12:00:00 2034 UTC")
    assert (0, "Revoked Certificates: (5 total)") in with_next


@pytest.mark.parametrize("options", DANGEROUS_OPTIONS.values(), ids=DANGEROUS_OPTIONS.keys())
def test_crl_outlives_its_secitem(nss, crls, options):
    """NSS copies the DER whatever the options say, so the CRL stays whole
    once the SecItem has been freed (and its octets zeroed and reused)."""
    der = crls["openssl"]
    reference = decode(der)
    item = pkwrap.SecItem(der)
    crl = pkwrap.decode_der_crl(item, decode_options=options)
    del item
    gc.collect()
    reuse = [bytearray(len(der)) for _ in range(64)]
    assert crl.entries == reference.entries
    assert str(crl) == str(reference)
    del crl, reuse
    gc.collect()


def test_skip_entries(nss, crls):
    crl = decode(crls["openssl"], decode_options=pkwrap.CRL_DECODE_SKIP_ENTRIES)
    assert crl.entries == ()
    assert str(crl.issuer) == OPENSSL_ISSUER
    assert (0, "Revoked Certificates: (0 total)") in crl.format_lines()


def test_crlutil_reason_codes_are_refused(nss, tmp_path, nopw_db):
    """crlutil writes a reason code's bare octet without its ENUMERATED header:
    the entries raise rather than pass such a reason off as none."""
    db = nopw_db.copy(tmp_path / "db")
    der = crlutil_crl(db, tmp_path, "ca", THIS_UPDATE, NEXT_UPDATE, CRLUTIL_REVOKED,
                      reason_codes=[(77, 1)])
    crl = decode(der)
    for use in (lambda: crl.entries, lambda: str(crl)):
        with pytest.raises(NSPRError) as info:
            use()
        assert info.value.error_name == "SEC_ERROR_BAD_DER"
    with pytest.raises(ValueError):
        cryptography_entries(der)
    assert len(decode(der, decode_options=pkwrap.CRL_DECODE_SKIP_ENTRIES).entries) == 0


def test_not_a_crl(nss, crls):
    with pytest.raises(NSPRError):
        decode(crls["openssl"][:-1])
    with pytest.raises(TypeError):
        pkwrap.decode_der_crl(crls["openssl"])


# ---------------------------------------------------------------------------
# Objects without content, look-ups that cannot run


class OwnCRL(pkwrap.SignedCRL):
    pass


@pytest.mark.parametrize("use", [
    lambda crl: crl.issuer, lambda crl: crl.this_update, lambda crl: crl.next_update,
    lambda crl: crl.entries, lambda crl: crl.delete_permanently(), lambda crl: crl.format_lines(),
    lambda crl: crl.format(), str,
])
# a heap type's tp_name is its bare class name
@pytest.mark.parametrize("cls, shown", [(pkwrap.SignedCRL, "pkwrap.pkwrap.SignedCRL"),
                                        (OwnCRL, "OwnCRL")])
def test_empty_signed_crl(nss, cls, shown, use):
    crl = cls("any", "arguments", are="ignored")
    with pytest.raises(ValueError) as info:
        use(crl)
    assert str(info.value) == f"{shown} is uninitialized"


def test_empty_certdb_refuses_crl_lookups(nss, openssl_certs):
    certdb = pkwrap.CertDB()
    cert = pkwrap.Certificate(openssl_certs["aki-keyid"].der)
    for use in (lambda: certdb.find_crl_by_name(OPENSSL_ISSUER),
                lambda: certdb.find_crl_by_cert(cert)):
        with pytest.raises(ValueError, match="^pkwrap.pkwrap.CertDB is uninitialized$"):
            use()


@pytest.mark.parametrize("name, error", [
    ("CN=nobody,O=Nowhere", "SEC_ERROR_CRL_NOT_FOUND"),
    ("not a name", "SEC_ERROR_INVALID_AVA"),
])
def test_find_crl_by_name_failures(nss, name, error):
    with pytest.raises(NSPRError) as info:
        pkwrap.get_default_certdb().find_crl_by_name(name)
    assert info.value.error_name == error


# ---------------------------------------------------------------------------
# A database: import, look-up, deletion

DATABASE = """
import gc, json, sys
import pkwrap
from pkwrap.error import NSPRError

db, openssl_crl, stranger_crl, server, leaf, stranger_ca, issuer, openssl_issuer = sys.argv[1:]
dangerous = pkwrap.CRL_DECODE_DONT_COPY_DER | pkwrap.CRL_DECODE_ADOPT_HEAP_DER

def read(path):
    return open(path, "rb").read()

def error(use):
    try:
        use()
    except NSPRError as e:
        return e.error_name
    return "no error"

pkwrap.nss_init_read_write(db)
certdb = pkwrap.get_default_certdb()
slot = pkwrap.get_internal_key_slot()
out = {}

# crlutil stored its CRL as it made it
stored = certdb.find_crl_by_name(issuer)
out["crlutil by name"] = stored.entries
out["crlutil by cert"] = certdb.find_crl_by_cert(pkwrap.Certificate(read(server))).entries
stored.delete_permanently()
out["crlutil object after delete"] = stored.entries
out["crlutil after delete"] = error(lambda: certdb.find_crl_by_name(issuer))
out["crlutil by cert after delete"] = error(
    lambda: certdb.find_crl_by_cert(pkwrap.Certificate(read(server))))

# openssl's CRL, checked against openssl-ca in the database; the SecItem
# goes before the CRL is used
item = pkwrap.SecItem(read(openssl_crl))
imported = pkwrap.import_crl(slot, item, "http://crl.example.com/ca.crl", pkwrap.SEC_CRL_TYPE,
                             pkwrap.CRL_IMPORT_DEFAULT_OPTIONS, dangerous, "user", "data")
del item
gc.collect()
out["openssl imported"] = imported.entries
del imported
gc.collect()
out["openssl by cert"] = certdb.find_crl_by_cert(pkwrap.Certificate(read(leaf))).entries
# the text gives NSS's encoding of the name (PrintableString), openssl's
# is UTF8String: a different key
out["openssl by name"] = error(lambda: certdb.find_crl_by_name(openssl_issuer))

# a CRL whose issuer the database lacks: refused (NSS's failure path frees
# what it decoded), unless the checks are bypassed
stranger = pkwrap.SecItem(read(stranger_crl))
out["stranger checked"] = error(lambda: pkwrap.import_crl(
    slot, stranger, "", pkwrap.SEC_CRL_TYPE, pkwrap.CRL_IMPORT_DEFAULT_OPTIONS, dangerous))
stranger_cert = pkwrap.Certificate(read(stranger_ca))
out["stranger before import"] = error(lambda: certdb.find_crl_by_cert(stranger_cert))
bypassed = pkwrap.import_crl(slot, stranger, "", pkwrap.SEC_CRL_TYPE,
                             pkwrap.CRL_IMPORT_BYPASS_CHECKS, pkwrap.CRL_DECODE_DEFAULT_OPTIONS)
out["stranger bypassed"] = bypassed.entries
out["stranger by cert"] = certdb.find_crl_by_cert(stranger_cert).entries
out["not a crl"] = error(lambda: pkwrap.import_crl(
    slot, pkwrap.SecItem(b"0\\x03\\x02\\x01\\x01"), "", pkwrap.SEC_CRL_TYPE,
    pkwrap.CRL_IMPORT_BYPASS_CHECKS, 0))
print(json.dumps(out))
"""


def test_import_find_and_delete(tmp_path, crlutil_db, crls, openssl_certs):
    db = crlutil_db[0].copy(tmp_path / "db")
    ca = openssl_certs["openssl-ca"]
    db.certutil("-A", "-n", "openssl-ca", "-t", "CT,C,C", "-a", "-i", ca.pem)
    stranger_ca = openssl_certs["v1"]  # self-signed, not in the database
    stranger = handmade_crl(stranger_ca, THIS_UPDATE, HANDMADE_REVOKED)
    paths = {}
    for name, der in [("openssl", crls["openssl"]), ("stranger", stranger),
                      ("server", db.certs["server"]), ("leaf", openssl_certs["aki-keyid"].der),
                      ("stranger-ca", stranger_ca.der)]:
        paths[name] = tmp_path / f"{name}.der"
        paths[name].write_bytes(der)
    result = run_python(DATABASE, db.name, str(paths["openssl"]), str(paths["stranger"]),
                        str(paths["server"]), str(paths["leaf"]), str(paths["stranger-ca"]),
                        CRLUTIL_ISSUER, OPENSSL_ISSUER)
    assert result.returncode == 0, result.stderr
    out = json.loads(result.stdout)

    def listed(entries):
        return [list(entry) for entry in entries]

    crlutil = listed(cryptography_entries(crls["crlutil"]))
    assert out["crlutil by name"] == out["crlutil by cert"] == crlutil
    assert out["crlutil object after delete"] == crlutil
    assert out["crlutil after delete"] == out["crlutil by cert after delete"] == \
        "SEC_ERROR_CRL_NOT_FOUND"
    openssl = listed(cryptography_entries(crls["openssl"]))
    assert out["openssl imported"] == out["openssl by cert"] == openssl
    assert out["openssl by name"] == "SEC_ERROR_CRL_NOT_FOUND"
    assert out["stranger checked"] == "SEC_ERROR_UNKNOWN_ISSUER"
    assert out["stranger before import"] == "SEC_ERROR_CRL_NOT_FOUND"
    handmade = [[serial, microseconds(when), code] for serial, when, code in HANDMADE_REVOKED]
    assert out["stranger bypassed"] == out["stranger by cert"] == handmade
    assert out["not a crl"] == "SEC_ERROR_CRL_INVALID"
