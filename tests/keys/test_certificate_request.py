"""CertificateRequest and CertAttribute: requests made by certutil, OpenSSL and
the cryptography package, checked field by field against cryptography's own
reading of them."""

import os
import subprocess

import pytest
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, padding, rsa
from cryptography.x509.oid import AttributeOID, NameOID

import helpers
import pkwrap
from shared_fixtures import run_tool

pytestmark = pytest.mark.usefixtures("nss")

DER = serialization.Encoding.DER
SAN = "dns:req.example.com,dns:alt.example.com,ip:192.0.2.7"
CERTUTIL_SUBJECT = "CN=req.example.com,O=Test Org,C=US"
OPENSSL_CONFIG = """\
[req]
prompt = no
distinguished_name = dn
attributes = req_attributes

[dn]
C = US
O = Test Org
CN = attrs.example.com

[req_attributes]
challengePassword = sesame 1234
unstructuredName = Example Unstructured
"""


@pytest.fixture(scope="module")
def certutil_request(tmp_path_factory):
    directory = tmp_path_factory.mktemp("certutil-request")
    db = f"sql:{directory}"
    run_tool("certutil", "-N", "-d", db, "--empty-password")
    noise = directory / "noise.bin"
    noise.write_bytes(os.urandom(2048))
    out = directory / "req.der"
    run_tool("certutil", "-R", "-d", db, "-s", CERTUTIL_SUBJECT, "-o", out, "-z", noise,
             "-g", "2048", "--extSAN", SAN, "--keyUsage", "digitalSignature,keyEncipherment,critical")
    return out.read_bytes()


@pytest.fixture(scope="module")
def openssl_request(tmp_path_factory):
    directory = tmp_path_factory.mktemp("openssl-request")
    run_tool("openssl", "genrsa", "-out", "k.pem", "2048", cwd=directory)
    (directory / "req.cnf").write_text(OPENSSL_CONFIG)
    return run_tool("openssl", "req", "-new", "-key", "k.pem", "-config", "req.cnf",
                    "-outform", "DER", cwd=directory)


def built_request(key, algorithm=hashes.SHA256(), extensions=(), attributes=(), **sign_options):
    builder = x509.CertificateSigningRequestBuilder().subject_name(
        x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "built.example.com"),
                   x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Built Org")]))
    for extension, critical in extensions:
        builder = builder.add_extension(extension, critical)
    for oid, value in attributes:
        builder = builder.add_attribute(oid, value)
    return builder.sign(key, algorithm, **sign_options).public_bytes(DER)


@pytest.fixture(scope="module")
def rsa_key():
    return rsa.generate_private_key(public_exponent=65537, key_size=2048)


@pytest.fixture(scope="module")
def ec_key():
    return ec.generate_private_key(ec.SECP256R1())


@pytest.fixture(scope="module")
def bare_request(ec_key):
    """No extensions and no attributes (an empty attribute set)."""
    return built_request(ec_key)


@pytest.fixture(scope="module")
def mixed_request(rsa_key):
    """An extension request beside two ordinary attributes."""
    return built_request(
        rsa_key,
        extensions=[(x509.BasicConstraints(ca=False, path_length=None), True),
                    (x509.SubjectAlternativeName([x509.DNSName("mixed.example.com")]), False)],
        attributes=[(AttributeOID.CHALLENGE_PASSWORD, b"open sesame"),
                    (AttributeOID.UNSTRUCTURED_NAME, b"mixed unstructured")])


def extension_fields(extension):
    return (pkwrap.oid_dotted_decimal(extension.oid), extension.critical, extension.value.data)


def der_content(tlv):
    """The content octets of one DER element."""
    length = tlv[1]
    offset = 2 if length < 0x80 else 2 + (length & 0x7F)
    return tlv[offset:]


# ---------------------------------------------------------------------------
# requests from the tools


def test_certutil_request_extensions_are_its_one_attribute(certutil_request):
    request = pkwrap.CertificateRequest(certutil_request)
    (attribute,) = request.attributes
    assert attribute.type_tag == pkwrap.SEC_OID_PKCS9_EXTENSION_REQUEST
    assert attribute.type_str == "PKCS #9 Extension Request"
    assert len(attribute) == 2
    values = attribute.values
    assert all(isinstance(v, pkwrap.CertificateExtension) for v in values)
    assert [extension_fields(v) for v in values] == [extension_fields(e) for e in request.extensions]
    assert [v.oid_tag for v in values] == [pkwrap.SEC_OID_X509_SUBJECT_ALT_NAME,
                                          pkwrap.SEC_OID_X509_KEY_USAGE]
    assert [v.critical for v in values] == [False, True]
    assert [extension_fields(attribute[i]) for i in range(2)] == [extension_fields(v) for v in values]
    assert extension_fields(attribute[-1]) == extension_fields(values[1])
    with pytest.raises(IndexError, match="^CertAttribute index out of range$"):
        attribute[2]
    with pytest.raises(IndexError, match="^CertAttribute index out of range$"):
        attribute[-3]

    text = str(request)
    assert str(request.subject) == CERTUTIL_SUBJECT
    for expected in ["    Data:", "        Version: 0 (0x0)", f"        Subject: {CERTUTIL_SUBJECT}",
                     "        Subject Public Key Info:", "    Attributes: (1 total)",
                     "        Attribute [0]", "            Type: PKCS #9 Extension Request",
                     "            Values (2 total)", "                Value [0]",
                     "                    Name:     Certificate Subject Alt Name",
                     "                        alt.example.com", "                        192.0.2.7",
                     "                Value [1]", "                    Critical: True",
                     "                        Digital Signature",
                     "                        Key Encipherment"]:
        assert expected in text.splitlines(), expected


def test_openssl_request_renders_its_attributes(openssl_request):
    request = pkwrap.CertificateRequest(openssl_request)
    assert request.extensions == ()
    password, name = request.attributes
    assert password.type_tag == pkwrap.SEC_OID_PKCS9_CHALLENGE_PASSWORD
    assert name.type_tag == pkwrap.SEC_OID_PKCS9_UNSTRUCTURED_NAME
    for attribute, text in [(password, "sesame 1234"), (name, "Example Unstructured")]:
        (value,) = attribute.values
        assert isinstance(value, pkwrap.SecItem)
        assert der_content(value.data) == text.encode()
        assert attribute.format_lines(1) == [
            (1, "Type:", attribute.type_str), (1, "Values (1 total)"), (2, "Value [0]"), (3, text)]
    lines = request.format_lines()
    start = lines.index((1, "Attributes: (2 total)"))
    assert lines[start:] == [
        (1, "Attributes: (2 total)"),
        (2, "Attribute [0]"), *password.format_lines(3), (0,),
        (2, "Attribute [1]"), *name.format_lines(3), (0,),
    ]
    assert password.type_str in str(request) and "sesame 1234" in str(request)


def test_altered_signature_is_rejected(certutil_request, openssl_request, bare_request):
    for der in (certutil_request, openssl_request, bare_request):
        altered = bytearray(der)
        altered[-3] ^= 0x01  # inside the signature BIT STRING
        with pytest.raises(pkwrap.error.NSPRError) as info:
            pkwrap.CertificateRequest(bytes(altered))
        assert info.value.error_name == "SEC_ERROR_BAD_SIGNATURE"


# ---------------------------------------------------------------------------
# cross-check against cryptography


def check_against_cryptography(der):
    csr = x509.load_der_x509_csr(der)
    assert csr.is_signature_valid
    request = pkwrap.CertificateRequest(der)

    assert str(request.subject) == csr.subject.rfc4514_string()
    # The version INTEGER opens the signed part.
    assert csr.tbs_certrequest_bytes[der_length_end(csr.tbs_certrequest_bytes):][:3] == b"\x02\x01\x00"
    assert request.version == 0

    info = request.subject_public_key_info
    spki = csr.public_key().public_bytes(DER, serialization.PublicFormat.SubjectPublicKeyInfo)
    key = csr.public_key()
    if isinstance(key, rsa.RSAPublicKey):
        assert info.algorithm.id_tag == pkwrap.SEC_OID_PKCS1_RSA_ENCRYPTION
        assert info.public_key.key_type == pkwrap.rsaKey
        numbers = key.public_numbers()
        assert int.from_bytes(info.public_key.rsa.modulus.data, "big") == numbers.n
        assert int.from_bytes(info.public_key.rsa.exponent.data, "big") == numbers.e
    else:
        assert info.algorithm.id_tag == pkwrap.SEC_OID_ANSIX962_EC_PUBLIC_KEY
        assert info.public_key.key_type == pkwrap.ecKey
        assert info.algorithm.id_oid.data in spki

    assert [extension_fields(e) for e in request.extensions] == [
        ("OID." + e.oid.dotted_string, e.critical, e.value.public_bytes()) for e in csr.extensions]

    expected_attributes = [a for a in csr.attributes
                           if a.oid != x509.oid.ObjectIdentifier("1.2.840.113549.1.9.14")]
    ordinary = [a for a in request.attributes
                if a.type_tag != pkwrap.SEC_OID_PKCS9_EXTENSION_REQUEST]
    assert [(pkwrap.oid_dotted_decimal(a.type_oid), der_content(a.values[0].data))
            for a in ordinary] == [("OID." + a.oid.dotted_string, a.value) for a in expected_attributes]
    return request, csr


def der_length_end(der):
    """Where the content of the outer element starts."""
    return len(der) - len(der_content(der))


@pytest.mark.parametrize("source", ["certutil", "openssl", "bare", "mixed"])
def test_fields_match_cryptography(source, request):
    der = request.getfixturevalue(f"{source}_request")
    check_against_cryptography(der)


@pytest.mark.parametrize("signature", ["rsa-sha256", "rsa-sha384", "rsa-pss", "ecdsa-sha256",
                                       "ecdsa-sha512"])
def test_signature_algorithms_verify(signature, rsa_key, ec_key):
    """Each signature algorithm is checked, and a wrong signature of it refused."""
    key = ec_key if signature.startswith("ecdsa") else rsa_key
    algorithm = {"sha1": hashes.SHA1(), "sha256": hashes.SHA256(), "sha384": hashes.SHA384(),
                 "sha512": hashes.SHA512(), "pss": hashes.SHA256()}[signature.split("-")[1]]
    options = {}
    if signature == "rsa-pss":
        options["rsa_padding"] = padding.PSS(mgf=padding.MGF1(hashes.SHA256()), salt_length=32)
    der = built_request(key, algorithm, **options)
    _, csr = check_against_cryptography(der)
    # this request's signed part under the signature of another one
    other = x509.load_der_x509_csr(built_request(
        key, algorithm, attributes=[(AttributeOID.CHALLENGE_PASSWORD, b"other")], **options))
    forged = der.replace(csr.signature, other.signature)
    with pytest.raises(pkwrap.error.NSPRError):
        pkwrap.CertificateRequest(forged)


def test_mixed_request(mixed_request):
    request = pkwrap.CertificateRequest(mixed_request)
    tags = [a.type_tag for a in request.attributes]
    assert sorted(tags) == sorted([pkwrap.SEC_OID_PKCS9_EXTENSION_REQUEST,
                                   pkwrap.SEC_OID_PKCS9_CHALLENGE_PASSWORD,
                                   pkwrap.SEC_OID_PKCS9_UNSTRUCTURED_NAME])
    (extension_request,) = [a for a in request.attributes
                            if a.type_tag == pkwrap.SEC_OID_PKCS9_EXTENSION_REQUEST]
    assert [extension_fields(v) for v in extension_request.values] == [
        extension_fields(e) for e in request.extensions]
    assert "Attributes: (3 total)" in str(request)


def test_request_without_attributes(bare_request):
    request = pkwrap.CertificateRequest(bare_request)
    assert request.attributes == ()
    assert request.extensions == ()
    lines = request.format_lines()
    assert lines[-1] == (1, "Attributes: (0 total)")
    assert lines[:4] == [(1, "Data:"), (2, "Version:", "0 (0x0)"),
                         (2, "Subject:", "O=Built Org,CN=built.example.com"),
                         (2, "Subject Public Key Info:")]
    assert request.format_lines(2)[0] == (3, "Data:")
    assert request.format(1, 2).startswith("    Data:\n      Version: 0 (0x0)\n")


# ---------------------------------------------------------------------------
# construction, empty objects, re-initialisation


@pytest.mark.parametrize("wrap", [bytes, bytearray, memoryview, pkwrap.SecItem])
def test_data_forms(bare_request, wrap):
    assert str(pkwrap.CertificateRequest(wrap(bare_request)).subject) == "O=Built Org,CN=built.example.com"
    assert str(pkwrap.CertificateRequest(data=wrap(bare_request)).subject).startswith("O=Built Org")


def test_empty_request():
    for request in (pkwrap.CertificateRequest(), pkwrap.CertificateRequest(None)):
        for name in ("subject", "version", "subject_public_key_info", "extensions", "attributes"):
            with pytest.raises(ValueError, match="CertificateRequest is uninitialized"):
                getattr(request, name)
        with pytest.raises(ValueError, match="CertificateRequest is uninitialized"):
            str(request)
        with pytest.raises(ValueError, match="CertificateRequest is uninitialized"):
            request.format_lines()


@pytest.mark.parametrize("data", [b"", b"\x30\x00", b"not DER at all", b"\x30\x03\x02\x01\x00"])
def test_undecodable_data(data):
    with pytest.raises(pkwrap.error.NSPRError):
        pkwrap.CertificateRequest(data)


def test_bad_arguments(bare_request):
    with pytest.raises(TypeError):
        pkwrap.CertificateRequest("a str is not DER")
    with pytest.raises(TypeError):
        pkwrap.CertificateRequest(bare_request, 1)
    with pytest.raises(TypeError):
        pkwrap.CertificateRequest(der=bare_request)


def test_reinitialisation(bare_request, openssl_request):
    request = pkwrap.CertificateRequest(bare_request)
    request.__init__(openssl_request)
    assert str(request.subject) == "CN=attrs.example.com,O=Test Org,C=US"
    assert len(request.attributes) == 2
    with pytest.raises(pkwrap.error.NSPRError):
        request.__init__(b"\x30\x00")
    with pytest.raises(ValueError, match="uninitialized"):
        request.subject
    request.__init__(bare_request)
    assert request.attributes == ()
    request.__init__()
    with pytest.raises(ValueError, match="uninitialized"):
        request.attributes


def test_attribute_outlives_its_request(openssl_request):
    request = pkwrap.CertificateRequest(openssl_request)
    attribute = request.attributes[0]
    text = str(attribute)
    del request
    request = pkwrap.CertificateRequest()  # reuse freed memory
    assert str(attribute) == text
    assert der_content(attribute[0].data) == b"sesame 1234"


def test_cert_attribute_from_python():
    with pytest.raises(TypeError):
        pkwrap.CertAttribute()
    with pytest.raises(TypeError):
        pkwrap.CertAttribute(1, 2)
    for attribute in (pkwrap.CertAttribute(None), pkwrap.CertAttribute(arg="anything")):
        assert len(attribute) == 0
        assert attribute.values == ()
        with pytest.raises(IndexError, match="^CertAttribute index out of range$"):
            attribute[0]
        for name in ("type_oid", "type_tag", "type_str"):
            with pytest.raises(ValueError, match="CertAttribute is uninitialized"):
                getattr(attribute, name)
        with pytest.raises(ValueError, match="CertAttribute is uninitialized"):
            str(attribute)


def test_attribute_reinit_keeps_its_content(openssl_request):
    attribute = pkwrap.CertificateRequest(openssl_request).attributes[0]
    attribute.__init__(None)
    assert der_content(attribute[0].data) == b"sesame 1234"


def test_subclasses(bare_request):
    class Request(pkwrap.CertificateRequest):
        pass

    class Attribute(pkwrap.CertAttribute):
        pass

    assert str(Request(bare_request)) == str(pkwrap.CertificateRequest(bare_request))
    assert len(Attribute(0)) == 0


# ---------------------------------------------------------------------------
# Python code running inside the readers


def test_finalizer_reinitialising_the_request_mid_read(mixed_request, openssl_request):
    """A collection inside a reader runs a finalizer that swaps the request's
    arena; the reader must not read the old one (the sanitizer build sees it)."""
    import gc

    request = pkwrap.CertificateRequest(mixed_request)
    datas = [openssl_request, mixed_request, None]

    class Swap:
        def __init__(self):
            self.cycle = self

        def __del__(self):
            data = datas[len(garbage_made) % 3]
            request.__init__(data)
            Swap()  # the next one, for the next collection

    garbage_made = []
    thresholds = gc.get_threshold()
    gc.set_threshold(1, 1, 1)
    try:
        Swap()
        for _ in range(200):
            garbage_made.append(None)
            for read in (lambda: request.extensions, lambda: request.attributes,
                         lambda: request.subject_public_key_info, lambda: str(request),
                         lambda: [a.values for a in request.attributes]):
                try:
                    read()
                except ValueError as e:  # swapped to an empty request
                    assert "uninitialized" in str(e)
    finally:
        gc.set_threshold(*thresholds)
        datas[:] = [mixed_request] * 3
        gc.collect()


# ---------------------------------------------------------------------------
# leaks


def test_no_leaks(mixed_request, openssl_request):
    helpers.assert_no_leak(pkwrap.CertificateRequest, mixed_request, rounds=200)
    request = pkwrap.CertificateRequest(mixed_request)
    # Renderings settle the tuple and arena free lists only after thousands
    # of calls (as for certificates).
    if helpers.LEAK_SANITIZER:
        for _ in range(3000):
            str(request)
    helpers.assert_no_leak(str, request, rounds=500 if helpers.LEAK_SANITIZER else 5000)
    helpers.assert_no_leak(lambda: [a.values for a in request.attributes], rounds=200)
    helpers.assert_no_leak(lambda: request.__init__(openssl_request), rounds=200)
    altered = bytearray(mixed_request)
    altered[-3] ^= 1
    helpers.assert_no_leak(pkwrap.CertificateRequest, bytes(altered), rounds=200,
                           raises=pkwrap.error.NSPRError)
