"""The decoded extension values against cryptography's reading of the same certificates."""

import pytest
from certs import _capi as capi
from cryptography import x509
from cryptography.x509.oid import AuthorityInformationAccessOID

import pkwrap
from pkwrap import (AuthKeyID, AuthorityInfoAccesses, BasicConstraints, CRLDistributionPts,
                    SecItem)

pytestmark = pytest.mark.usefixtures("nss")

R = x509.ReasonFlags
REASON_NAMES = {
    R.key_compromise: "crlEntryReasonKeyCompromise",
    R.ca_compromise: "crlEntryReasonCaCompromise",
    R.affiliation_changed: "crlEntryReasonAffiliationChanged",
    R.superseded: "crlEntryReasonSuperseded",
    R.cessation_of_operation: "crlEntryReasonCessationOfOperation",
    R.certificate_hold: "crlEntryReasoncertificatedHold",
    R.privilege_withdrawn: "crlEntryReasonPrivilegeWithdrawn",
    R.aa_compromise: "crlEntryReasonAaCompromise",
}
CERT_UNLIMITED_PATH_CONSTRAINT = -2  # certt.h: what NSS decodes for a CA without a limit
# ReasonFlags bit 0 is "unused"; cryptography does not report it.
UNUSED_BIT = "crlEntryReasonUnspecified"


def names_of(general_names):
    """(type constant, value text) of each name as cryptography parsed it."""
    out = []
    for name in general_names:
        if isinstance(name, x509.DirectoryName):
            out.append(("certDirectoryName", name.value.rfc4514_string()))
        elif isinstance(name, x509.IPAddress):
            out.append(("certIPAddress", str(name.value)))
        else:
            constant = {x509.DNSName: "certDNSName", x509.UniformResourceIdentifier: "certURI",
                        x509.RFC822Name: "certRFC822Name"}[type(name)]
            out.append((constant, name.value))
    return out


def our_names(general_name_objects):
    return [(gn.type_name, gn.name) for gn in general_name_objects]


def check_basic_constraints(ours, theirs):
    assert ours.is_ca is theirs.ca
    if theirs.path_length is not None:
        assert ours.path_len == theirs.path_length
    else:  # NSS's reading of "no limit"
        assert ours.path_len == (CERT_UNLIMITED_PATH_CONSTRAINT if theirs.ca else 0)


def check_auth_key_id(ours, theirs):
    key_id = ours.key_id
    assert (None if key_id is None else bytes(key_id)) == theirs.key_identifier
    assert ours.serial_number == theirs.authority_cert_serial_number
    assert our_names(ours.get_general_names(pkwrap.AsObject)) == \
        names_of(theirs.authority_cert_issuer or [])


def check_crl_distribution_points(ours, theirs):
    assert len(ours) == len(theirs)
    for point, dp in zip(ours, theirs):
        if dp.full_name is not None:
            assert our_names(point.get_general_names(pkwrap.AsObject)) == names_of(dp.full_name)
            assert "General Names:" in point.format_lines()[0][1]
        else:
            assert point.get_general_names() == ()
            label, rdn = point.format_lines()[0][1:]
            assert label == "Relative Distinguished Name:"
            assert rdn == dp.relative_name.rfc4514_string()
        reasons = set(point.get_reasons(pkwrap.AsEnumName)) - {UNUSED_BIT}
        assert reasons == {REASON_NAMES[r] for r in dp.reasons or ()}
        if dp.crl_issuer is None:
            assert point.issuer is None
        else:
            assert our_names(point.issuer) == names_of(dp.crl_issuer)


def check_authority_info_access(ours, theirs):
    tags = {AuthorityInformationAccessOID.OCSP: pkwrap.SEC_OID_PKIX_OCSP,
            AuthorityInformationAccessOID.CA_ISSUERS: pkwrap.SEC_OID_PKIX_CA_ISSUERS}
    assert len(ours) == len(theirs)
    for access, description in zip(ours, theirs):
        assert access.method_tag == tags[description.access_method]
        assert bytes(access.method_oid) == capi.oid_octets(description.access_method.dotted_string)
        assert our_names([access.location]) == names_of([description.access_location])


CHECKS = {
    x509.BasicConstraints: (BasicConstraints, capi.basic_constraints, check_basic_constraints),
    x509.AuthorityKeyIdentifier: (AuthKeyID, capi.auth_key_id, check_auth_key_id),
    x509.CRLDistributionPoints: (CRLDistributionPts, capi.crl_distribution_pts,
                                 check_crl_distribution_points),
    x509.AuthorityInformationAccess: (AuthorityInfoAccesses, capi.authority_info_accesses,
                                      check_authority_info_access),
}

CERTIFICATES = ["openssl-full", "openssl-issuer-only", "openssl-leaf", "cryptography-issuer-serial",
                "cryptography-key-id", "cryptography-path-zero"]


@pytest.mark.parametrize("name", CERTIFICATES)
def test_decoded_values_match_cryptography(certificates, name):
    der = certificates[name]
    raw = {oid: (critical, value) for oid, critical, value in capi.certificate_extensions(der)}
    checked = 0
    for extension in x509.load_der_x509_certificate(der).extensions:
        critical, value = raw[capi.oid_octets(extension.oid.dotted_string)]
        ours = capi.certificate_extension(capi.oid_octets(extension.oid.dotted_string), value,
                                          critical)
        assert ours.critical is extension.critical
        assert ours.oid_tag == pkwrap.oid_tag(extension.oid.dotted_string)
        assert bytes(ours.value) == value
        assert str(ours)  # every extension of these certificates renders
        if type(extension.value) not in CHECKS:
            continue
        python_type, c_constructor, check = CHECKS[type(extension.value)]
        check(python_type(SecItem(value)), extension.value)
        check(c_constructor(value), extension.value)
        checked += 1
    assert checked >= 2


def test_relative_name_and_crl_issuer_kept_whole(certificates):
    """The openssl point with two full names, four reasons and a two-name cRLIssuer."""
    der = certificates["openssl-full"]
    value = next(v for oid, _, v in capi.certificate_extensions(der)
                 if oid == capi.oid_octets("2.5.29.31"))
    first, second = CRLDistributionPts(SecItem(value))
    assert first.get_reasons() == ("Key Compromise", "CA Compromise", "Privilege Withdrawn",
                                   "AA Compromise")
    assert first.get_reasons(pkwrap.AsIndex) == (1, 2, 7, 8)
    assert [repr(gn) for gn in first.issuer] == ["Directory Name: O=Example,CN=CRL Issuer",
                                                 "URI: http://issuer.example.com/"]
    assert second.get_reasons(pkwrap.AsEnum) == (pkwrap.crlEntryReasonSuperseded,
                                                 pkwrap.crlEntryReasoncertificatedHold)
