"""Truncated and bit-flipped extension values through every decoder end in a clean exception
(or in an object whose every use does); run under the sanitizer build too."""

import pytest
from certs import _capi as capi

import pkwrap
from pkwrap import AuthKeyID, AuthorityInfoAccesses, BasicConstraints, CRLDistributionPts, SecItem
from pkwrap.error import NSPRError

pytestmark = pytest.mark.usefixtures("nss")

CLEAN = (NSPRError, ValueError)
NAME_KINDS = (pkwrap.AsObject, pkwrap.AsString, pkwrap.AsTypeString, pkwrap.AsTypeEnum,
              pkwrap.AsLabeledString)
REASON_KINDS = (pkwrap.AsEnum, pkwrap.AsEnumName, pkwrap.AsEnumDescription, pkwrap.AsIndex)


def mutations(data: bytes):
    """Every truncation of data, and data with each single bit flipped."""
    for n in range(len(data)):
        yield data[:n]
    for i in range(len(data)):
        for bit in range(8):
            yield data[:i] + bytes([data[i] ^ (1 << bit)]) + data[i + 1:]


def attempt(use, *args):
    try:
        return use(*args)
    except CLEAN:
        return None


def use_names(names_of):
    for kind in NAME_KINDS:
        for name in attempt(names_of, kind) or ():
            if kind == pkwrap.AsObject:
                attempt(repr, name)


def use_basic_constraints(bc):
    str(bc), bc.format_lines(), bc.is_ca, bc.path_len


def use_auth_key_id(ak):
    attempt(repr, ak), attempt(str, ak), ak.key_id, attempt(lambda: ak.serial_number)
    use_names(ak.get_general_names)


def use_crl_distribution_points(pts):
    attempt(str, pts)
    for point in pts:
        attempt(repr, point), attempt(str, point)
        issuer = attempt(lambda: point.issuer)
        if issuer is not None:
            [attempt(repr, gn) for gn in issuer]
        use_names(point.get_general_names)
        for kind in REASON_KINDS:
            point.get_reasons(kind)


def use_authority_info_accesses(accesses):
    attempt(str, accesses)
    for access in accesses:
        attempt(str, access), access.method_oid, access.method_tag, access.method_str
        attempt(repr, access.location)


# extension OID -> (Python decoder, C decoder, how to use a decoded value)
DECODERS = {
    "2.5.29.19": (BasicConstraints, capi.basic_constraints, use_basic_constraints),
    "2.5.29.35": (AuthKeyID, capi.auth_key_id, use_auth_key_id),
    "2.5.29.31": (CRLDistributionPts, capi.crl_distribution_pts, use_crl_distribution_points),
    "1.3.6.1.5.5.7.1.1": (AuthorityInfoAccesses, capi.authority_info_accesses,
                          use_authority_info_accesses),
}


def extension_values(certificates):
    for name in ("openssl-full", "cryptography-issuer-serial"):
        for oid, critical, value in capi.certificate_extensions(certificates[name]):
            yield oid, critical, value


@pytest.mark.parametrize("oid", list(DECODERS))
def test_decoders(certificates, oid):
    python_decoder, c_decoder, use = DECODERS[oid]
    values = [v for o, _, v in extension_values(certificates) if o == capi.oid_octets(oid)]
    assert values
    for value in values:
        for data in mutations(value):
            for decoded in (attempt(python_decoder, SecItem(data)), attempt(c_decoder, data)):
                if decoded is not None:
                    use(decoded)


def test_certificate_extension_rendering(certificates):
    """Every extension of the certificates, the SKI, key usages and names included."""
    for oid, critical, value in extension_values(certificates):
        for data in mutations(value):
            attempt(str, capi.certificate_extension(oid, data, critical))
