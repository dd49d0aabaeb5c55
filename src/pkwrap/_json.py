"""The objects of the command line's JSON documents, built from the
module's attributes.

The layout is the one schema/output.schema.json describes; a change to it
is a change of the schema (and of its "format" number when it is not an
addition).  Octet strings are lower-case hex without separators; times are
RFC 3339 in UTC; integers that may exceed what a JSON reader keeps exactly
(serial numbers, RSA exponents, CRL entries) are decimal strings.
"""

from __future__ import annotations

import datetime
import hashlib
from typing import Any

from . import pkwrap
from ._dump import _element_end
from .error import NSPRError, lookup_error

EPOCH = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)

Json = dict[str, Any]


def rfc3339(micros: float | None) -> str | None:
    """Microseconds since 1970, as NSS counts time, in RFC 3339 (UTC)."""
    if micros is None:
        return None
    when = EPOCH + datetime.timedelta(microseconds=int(micros))
    return when.strftime("%Y-%m-%dT%H:%M:%S") + (f".{when.microsecond:06d}Z" if when.microsecond else "Z")


def dotted(oid) -> str:
    """An OID's dotted decimal without NSS's "OID." prefix."""
    text = pkwrap.oid_dotted_decimal(oid)
    return text[4:] if text.startswith("OID.") else text


def oid_object(oid) -> Json:
    """An OID and NSS's description of it (None for an OID NSS does not know)."""
    try:
        name = pkwrap.oid_str(oid)
    except ValueError:
        name = None
    return {"oid": dotted(oid), "name": name}


def algorithm(alg) -> Json:
    return oid_object(alg.id_oid)


def error_object(code: int) -> Json:
    try:
        name, text = lookup_error(code)
    except KeyError:
        name, text = None, None
    return {"code": code, "name": name, "text": text}


def name_object(dn) -> Json:
    attributes = []
    for index, rdn in enumerate(dn):
        for ava in rdn:
            attributes.append({"rdn": index, **oid_object(ava.oid), "value": str(ava.value)})
    return {"text": str(dn), "attributes": attributes}


# ------------------------------------------------------------------ keys


def key_type(public) -> str:
    return {pkwrap.rsaKey: "rsa", pkwrap.dsaKey: "dsa", pkwrap.ecKey: "ec"}.get(public.key_type, "other")


def public_key(spki) -> Json:
    public = spki.public_key
    kind = key_type(public)
    key: Json = {"algorithm": algorithm(spki.algorithm), "type": kind, "size": public.key_size}
    if kind == "rsa":
        modulus = public.rsa.modulus.data
        key["rsa"] = {"modulus_bits": int.from_bytes(modulus, "big").bit_length(),
                      "exponent": str(int.from_bytes(public.rsa.exponent.data, "big")),
                      "modulus": modulus.hex()}
    elif kind == "dsa":
        key["dsa"] = {"prime_bits": int.from_bytes(public.dsa.pqg_params.prime.data, "big").bit_length(),
                      "public_value": public.dsa.public_value.data.hex()}
    elif kind == "ec":
        oid = public.ec_curve_oid
        key["ec"] = {"curve_oid": None if oid is None else dotted(oid),
                     "curve_name": public.ec_curve_name,
                     "public_point": public.ec_public_point.hex()}
    return key


# ------------------------------------------------------------------ extensions


def general_name(name) -> Json:
    return {"type": name.type_name, "value": name.name}


def general_names(names) -> list[Json]:
    return [general_name(n) for n in names]


def _basic_constraints(value) -> Json:
    constraints = pkwrap.BasicConstraints(value)
    length = constraints.path_len
    # NSS reports 0 for an end entity and a negative number for no limit;
    # only a CA has a path length
    return {"ca": constraints.is_ca,
            "path_length": length if constraints.is_ca and length >= 0 else None}


def _key_usage(value) -> Json:
    return {"usages": list(pkwrap.x509_key_usage(value, pkwrap.AsEnumName))}


def _cert_type(value) -> Json:
    return {"types": list(pkwrap.x509_cert_type(value, pkwrap.AsEnumName))}


def _ext_key_usage(value) -> Json:
    return {"purposes": [oid_object(oid) for oid in pkwrap.x509_ext_key_usage(value, pkwrap.AsObject)]}


def _alt_names(value) -> Json:
    return {"names": general_names(pkwrap.x509_alt_name(value, pkwrap.AsObject))}


def _subject_key_id(value) -> Json:
    # the value is the DER of an OCTET STRING
    return {"key_identifier": pkwrap.SecItem(value.data).der_to_hex(0, "")}


def _auth_key_id(value) -> Json:
    key_id = pkwrap.AuthKeyID(value)
    serial = key_id.serial_number
    return {"key_identifier": None if key_id.key_id is None else key_id.key_id.data.hex(),
            "issuer": general_names(key_id.get_general_names(pkwrap.AsObject)),
            "serial": None if serial is None else str(serial)}


def _crl_distribution_points(value) -> Json:
    points = []
    for point in pkwrap.CRLDistributionPts(value):
        issuer = point.issuer
        points.append({"names": general_names(point.get_general_names(pkwrap.AsObject)),
                       "reasons": list(point.get_reasons(pkwrap.AsEnumName)),
                       "issuer": None if issuer is None else general_names(issuer)})
    return {"points": points}


def _authority_info_access(value) -> Json:
    return {"accesses": [{"method": oid_object(access.method_oid),
                          "location": general_name(access.location)}
                         for access in pkwrap.AuthorityInfoAccesses(value)]}


DECODERS = {
    pkwrap.SEC_OID_X509_BASIC_CONSTRAINTS: _basic_constraints,
    pkwrap.SEC_OID_X509_KEY_USAGE: _key_usage,
    pkwrap.SEC_OID_NS_CERT_EXT_CERT_TYPE: _cert_type,
    pkwrap.SEC_OID_X509_EXT_KEY_USAGE: _ext_key_usage,
    pkwrap.SEC_OID_X509_SUBJECT_ALT_NAME: _alt_names,
    pkwrap.SEC_OID_X509_ISSUER_ALT_NAME: _alt_names,
    pkwrap.SEC_OID_X509_SUBJECT_KEY_ID: _subject_key_id,
    pkwrap.SEC_OID_X509_AUTH_KEY_ID: _auth_key_id,
    pkwrap.SEC_OID_X509_CRL_DIST_POINTS: _crl_distribution_points,
    pkwrap.SEC_OID_X509_AUTH_INFO_ACCESS: _authority_info_access,
}


def extension(ext) -> Json:
    value = ext.value
    result: Json = {"oid": dotted(ext.oid), "name": ext.name, "critical": ext.critical,
                    "value": value.data.hex()}
    decoder = DECODERS.get(ext.oid_tag)
    if decoder is not None:
        try:
            result["decoded"] = decoder(value)
        except (ValueError, TypeError, NSPRError):
            pass  # a damaged value is still there in hex
    return result


# ------------------------------------------------------------------ objects


def fingerprints(der: bytes) -> Json:
    return {"sha256": hashlib.sha256(der).hexdigest(), "sha1": hashlib.sha1(der).hexdigest()}


def _members(der: bytes, start: int, stop: int) -> list[tuple[int, int, int]]:
    """(tag, content start, end) of the elements of der[start:stop]."""
    found = []
    while start < stop:
        content, end = _element_end(der, start, stop)
        found.append((der[start], content, end))
        start = end
    return found


def spki_algorithm(der: bytes) -> Json:
    """The OID of a certificate's public-key algorithm, read from its DER:
    for keys NSS cannot take apart, which it still holds the certificate of."""
    _, start, stop = _members(der, 0, len(der))[0]
    fields = _members(der, *_members(der, start, stop)[0][1:])
    if fields[0][0] == 0xA0:  # the version
        fields = fields[1:]
    _, start, stop = fields[5]  # after serial, signature, issuer, validity, subject
    _, start, stop = _members(der, start, stop)[0]
    _, start, stop = _members(der, start, stop)[0]
    return oid_object(pkwrap.SecItem(der[start:stop]))


def certificate_public_key(cert, der: bytes) -> Json:
    try:
        return public_key(cert.subject_public_key_info)
    except NSPRError as e:
        return {"algorithm": spki_algorithm(der), "type": "other", "size": None,
                "error": " ".join(str(e).split())}


def certificate(cert) -> Json:
    der = cert.der_data
    return {
        "version": cert.version + 1,
        "serial": str(cert.serial_number),
        "issuer": name_object(cert.issuer),
        "subject": name_object(cert.subject),
        "validity": {"not_before": rfc3339(cert.valid_not_before),
                     "not_after": rfc3339(cert.valid_not_after)},
        "public_key": certificate_public_key(cert, der),
        "extensions": [extension(e) for e in cert.extensions],
        "signature_algorithm": algorithm(cert.signature_algorithm),
        "fingerprints": fingerprints(der),
    }


def certificate_request(request, der: bytes) -> Json:
    return {
        "version": request.version + 1,
        "subject": name_object(request.subject),
        "public_key": public_key(request.subject_public_key_info),
        "extensions": [extension(e) for e in request.extensions],
        "attributes": [oid_object(a.type_oid) for a in request.attributes],
        "fingerprints": fingerprints(der),
    }


def crl(signed_crl) -> Json:
    try:
        entries = [{"serial": str(serial), "revoked": rfc3339(when),
                    "reason": None if reason is None else pkwrap.cert_crl_reason_name(reason)}
                   for serial, when, reason in signed_crl.entries]
        damaged = None
    except (ValueError, NSPRError) as e:
        # the CRL's header is sound, its list of entries is not
        entries, damaged = None, " ".join(str(e).split())
    return {
        "issuer": name_object(signed_crl.issuer),
        "this_update": rfc3339(signed_crl.this_update),
        "next_update": rfc3339(signed_crl.next_update),
        "entries": entries,
        "entries_error": damaged,
    }


def trust(cert, letters: str, words) -> Json:
    fields = ("ssl", "email", "signing")
    if words is None:
        return {"letters": letters, **{f: [] for f in fields}}
    return {"letters": letters,
            **{f: list(pkwrap.Certificate.trust_flags(w)) for f, w in zip(fields, words)}}


def usages(bits: int) -> list[str]:
    return list(pkwrap.cert_usage_flags(bits, pkwrap.AsEnumName))


def log_entries(log) -> list[Json]:
    entries = []
    for node in log:
        cert = node.certificate
        entries.append({"depth": node.depth,
                        "subject": None if cert is None else str(cert.subject),
                        "error": error_object(node.error)})
    return entries
