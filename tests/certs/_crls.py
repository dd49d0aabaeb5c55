"""Certificate revocation lists from three producers, for the CRL tests.

- crlutil (NSS's own tool) signs with a CA in an NSS database, and stores
  the CRL in that database as it writes it out;
- ``openssl ca -gencrl`` and ``cryptography``'s CRL builder sign with the
  openssl CA of the shared fixtures;
- ``handmade_crl`` assembles the DER itself, for shapes neither tool
  writes (no nextUpdate, GeneralizedTime, a reason NSS has no name for).

``revoked`` arguments are lists of (serial, datetime, reason or None), the
reason a ``cryptography.x509.ReasonFlags``.
"""

import datetime

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding
from helpers import der_tlv
from shared_fixtures import run_tool

import pkwrap

R = x509.ReasonFlags
UTC = datetime.timezone.utc

# cryptography's reasons as NSS's crlEntryReason* codes
NSS_REASON = {
    R.unspecified: pkwrap.crlEntryReasonUnspecified,
    R.key_compromise: pkwrap.crlEntryReasonKeyCompromise,
    R.ca_compromise: pkwrap.crlEntryReasonCaCompromise,
    R.affiliation_changed: pkwrap.crlEntryReasonAffiliationChanged,
    R.superseded: pkwrap.crlEntryReasonSuperseded,
    R.cessation_of_operation: pkwrap.crlEntryReasonCessationOfOperation,
    R.certificate_hold: pkwrap.crlEntryReasoncertificatedHold,
    R.remove_from_crl: pkwrap.crlEntryReasonRemoveFromCRL,
    R.privilege_withdrawn: pkwrap.crlEntryReasonPrivilegeWithdrawn,
    R.aa_compromise: pkwrap.crlEntryReasonAaCompromise,
}
# the names `openssl ca` reads in its index file
OPENSSL_REASON = {
    R.unspecified: "unspecified",
    R.key_compromise: "keyCompromise",
    R.ca_compromise: "CACompromise",
    R.affiliation_changed: "affiliationChanged",
    R.superseded: "superseded",
    R.cessation_of_operation: "cessationOfOperation",
}


def utc(*fields):
    return datetime.datetime(*fields, tzinfo=UTC)


def microseconds(when: datetime.datetime) -> float:
    return float(int(when.timestamp()) * 1_000_000)


def crlutil_crl(db, directory, nickname, this_update, next_update, revoked, reason_codes=()):
    """A CRL that crlutil signs with nickname's key; also stored in db.

    revoked: (serial, datetime) pairs; reason_codes: (serial, code) pairs
    written with crlutil's "addext reasonCode", each after its certificate.
    """
    def stamp(when):
        return when.strftime("%Y%m%d%H%M%SZ")

    reasons = dict(reason_codes)
    script = [f"update={stamp(this_update)}", f"nextupdate={stamp(next_update)}"]
    for serial, when in revoked:
        script.append(f"addcert {serial} {stamp(when)}")
        if serial in reasons:
            script.append(f"addext reasonCode 0 {reasons[serial]}")
    path = directory / "crlutil-script.txt"
    path.write_text("\n".join(script) + "\n")
    out = directory / "crlutil.crl"
    run_tool("crlutil", "-G", "-d", db.name, "-f", db.password_file, "-n", nickname, "-c", path,
             "-o", out)
    return out.read_bytes()


def openssl_crl(directory, ca, revoked):
    """`openssl ca -gencrl` over an index of the revoked certificates (ca: a FixtureCert)."""
    lines = []
    for serial, when, reason in revoked:
        revocation = when.strftime("%y%m%d%H%M%SZ")
        if reason is not None:
            revocation += "," + OPENSSL_REASON[reason]
        lines.append(f"R\t351231235959Z\t{revocation}\t{serial:02X}\tunknown\t/CN=revoked {serial}")
    (directory / "index.txt").write_text("\n".join(lines) + "\n")
    (directory / "crlnumber").write_text("01\n")
    config = directory / "ca.cnf"
    config.write_text(
        "[ca]\ndefault_ca = here\n"
        "[here]\ndatabase = index.txt\ncrlnumber = crlnumber\n"
        "default_md = sha256\ndefault_crl_days = 30\n"
    )
    run_tool("openssl", "ca", "-gencrl", "-batch", "-config", config, "-cert", ca.pem,
             "-keyfile", ca.key, "-out", "openssl.crl", cwd=directory)
    return run_tool("openssl", "crl", "-in", directory / "openssl.crl", "-outform", "DER")


def ca_key(ca):
    return serialization.load_pem_private_key(ca.key.read_bytes(), None)


def cryptography_crl(ca, this_update, next_update, revoked):
    issuer = x509.load_der_x509_certificate(ca.der).subject
    builder = (x509.CertificateRevocationListBuilder().issuer_name(issuer)
               .last_update(this_update).next_update(next_update))
    for serial, when, reason in revoked:
        entry = x509.RevokedCertificateBuilder().serial_number(serial).revocation_date(when)
        if reason is not None:
            entry = entry.add_extension(x509.CRLReason(reason), critical=False)
        builder = builder.add_revoked_certificate(entry.build())
    return builder.sign(ca_key(ca), hashes.SHA256()).public_bytes(serialization.Encoding.DER)


SHA256_WITH_RSA = der_tlv(0x30, der_tlv(0x06, bytes.fromhex("2a864886f70d01010b")) + b"\x05\x00")
REASON_CODE_OID = der_tlv(0x06, bytes.fromhex("551d15"))


def generalized_time(when):
    return der_tlv(0x18, when.strftime("%Y%m%d%H%M%SZ").encode())


def handmade_crl(ca, this_update, revoked):
    """A version 2 CRL without nextUpdate, its times GeneralizedTime.

    revoked: (serial, datetime, reason code int or None); any code is
    written as it is, so codes NSS has no name for can be made.
    """
    entries = b""
    for serial, when, code in revoked:
        fields = der_tlv(0x02, serial.to_bytes((serial.bit_length() + 8) // 8, "big"))
        fields += generalized_time(when)
        if code is not None:
            reason = der_tlv(0x30, REASON_CODE_OID + der_tlv(0x04, der_tlv(0x0A, bytes([code]))))
            fields += der_tlv(0x30, reason)
        entries += der_tlv(0x30, fields)
    issuer = x509.load_der_x509_certificate(ca.der).subject.public_bytes()
    tbs = der_tlv(0x30, der_tlv(0x02, b"\x01") + SHA256_WITH_RSA + issuer
                  + generalized_time(this_update) + der_tlv(0x30, entries))
    signature = ca_key(ca).sign(tbs, padding.PKCS1v15(), hashes.SHA256())
    return der_tlv(0x30, tbs + SHA256_WITH_RSA + der_tlv(0x03, b"\x00" + signature))
