"""--json: the documents of show, verify, list, trust, crl list and pkcs12,
validated against the schema shipped with the package and cross-checked
against the cryptography package."""

import datetime
import glob
import importlib.resources
import json
import subprocess
import sys
import warnings

import jsonschema
import pytest
from cryptography import x509
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import dsa, ec, ed25519, rsa
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat
from cryptography.x509.oid import ExtensionOID

import helpers
import pkwrap
from pkwrap import _json

pytestmark = pytest.mark.usefixtures("nss")

CA_BUNDLE = sorted(glob.glob("/usr/share/ca-certificates/mozilla/*.crt"))


@pytest.fixture(scope="module")
def validator():
    schema = json.loads(importlib.resources.files("pkwrap").joinpath("schema/output.schema.json")
                        .read_text(encoding="utf-8"))
    jsonschema.Draft202012Validator.check_schema(schema)
    return jsonschema.Draft202012Validator(schema)


def run_json(*args, status=0):
    result = subprocess.run([sys.executable, "-P", "-m", "pkwrap", *map(str, args), "--json"],
                            capture_output=True, text=True, timeout=120, env=helpers.python_env())
    assert result.returncode == status, result
    return json.loads(result.stdout)


def utc(when):
    return when.strftime("%Y-%m-%dT%H:%M:%SZ")


def check_decoded(decoded, ext):
    """The module's decoding of an extension against cryptography's."""
    value = ext.value
    if ext.oid == ExtensionOID.BASIC_CONSTRAINTS:
        assert decoded == {"ca": value.ca, "path_length": value.path_length}
    elif ext.oid in (ExtensionOID.SUBJECT_ALTERNATIVE_NAME, ExtensionOID.ISSUER_ALTERNATIVE_NAME):
        assert len(decoded["names"]) == len(value)
        for ours, theirs in zip(decoded["names"], value):
            if isinstance(theirs, (x509.DNSName, x509.RFC822Name, x509.UniformResourceIdentifier)):
                assert ours["value"] == theirs.value
            elif isinstance(theirs, x509.IPAddress):
                assert ours["value"] == str(theirs.value)
    elif ext.oid == ExtensionOID.EXTENDED_KEY_USAGE:
        assert [p["oid"] for p in decoded["purposes"]] == [u.dotted_string for u in value]
    elif ext.oid == ExtensionOID.SUBJECT_KEY_IDENTIFIER:
        assert decoded["key_identifier"] == value.digest.hex()
    elif ext.oid == ExtensionOID.AUTHORITY_KEY_IDENTIFIER:
        assert decoded["key_identifier"] == (value.key_identifier.hex() if value.key_identifier else None)
        serial = value.authority_cert_serial_number
        assert decoded["serial"] == (None if serial is None else str(serial))
    elif ext.oid == ExtensionOID.AUTHORITY_INFORMATION_ACCESS:
        assert [(a["method"]["oid"], a["location"]["value"]) for a in decoded["accesses"]] == [
            (d.access_method.dotted_string, d.access_location.value) for d in value]
    elif ext.oid == ExtensionOID.CRL_DISTRIBUTION_POINTS:
        assert len(decoded["points"]) == len(value)
        for ours, theirs in zip(decoded["points"], value):
            # NSS's text of a name escapes some characters with a backslash
            uris = [n.value for n in theirs.full_name or () if isinstance(n, x509.UniformResourceIdentifier)]
            ours_uris = [n["value"].replace("\\", "") for n in ours["names"] if n["type"] == "certURI"]
            assert ours_uris == [uri.replace("\\", "") for uri in uris]
            assert len(ours["reasons"]) == len(theirs.reasons or ())
    elif ext.oid == ExtensionOID.KEY_USAGE:
        names = ("digital_signature", "content_commitment", "key_encipherment", "data_encipherment",
                 "key_agreement", "key_cert_sign", "crl_sign")
        expected = sum(getattr(value, n) for n in names)
        if value.key_agreement:
            expected += value.encipher_only + value.decipher_only
        assert len(decoded["usages"]) == expected


def check_certificate(document, der):
    """A certificate's JSON against cryptography's reading of the same DER."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # a few roots carry a negative serial number
        compare_certificate(document, der, x509.load_der_x509_certificate(der))


def compare_certificate(document, der, cert):
    assert document["version"] == cert.version.value + 1
    assert document["serial"] == str(cert.serial_number)
    for ours, theirs in ((document["subject"], cert.subject), (document["issuer"], cert.issuer)):
        assert [(a["rdn"], a["oid"], a["value"]) for a in ours["attributes"]] == [
            (i, a.oid.dotted_string, a.value) for i, rdn in enumerate(theirs.rdns) for a in rdn]
    assert document["validity"] == {"not_before": utc(cert.not_valid_before_utc),
                                    "not_after": utc(cert.not_valid_after_utc)}
    assert document["signature_algorithm"]["oid"] == cert.signature_algorithm_oid.dotted_string
    assert document["fingerprints"] == {"sha256": cert.fingerprint(hashes.SHA256()).hex(),
                                        "sha1": cert.fingerprint(hashes.SHA1()).hex()}
    key, ours = cert.public_key(), document["public_key"]
    if isinstance(key, ed25519.Ed25519PublicKey):
        assert ours["algorithm"]["oid"] == "1.3.101.112"
        if "error" in ours:  # a key NSS cannot take apart: its algorithm, and why
            assert "SEC_ERROR_UNSUPPORTED_KEYALG" in ours["error"]
            assert (ours["type"], ours["size"]) == ("other", None)
    else:
        assert ours["size"] == key.key_size
    if isinstance(key, rsa.RSAPublicKey):
        numbers = key.public_numbers()
        assert (ours["type"], ours["rsa"]["modulus_bits"], ours["rsa"]["exponent"]) == (
            "rsa", key.key_size, str(numbers.e))
        assert int(ours["rsa"]["modulus"], 16) == numbers.n
    elif isinstance(key, ec.EllipticCurvePublicKey):
        assert ours["type"] == "ec"
        assert ours["ec"]["curve_oid"] == getattr(ec.EllipticCurveOID, key.curve.name.upper()).dotted_string
        assert key.curve.name in ours["ec"]["curve_name"]
        assert ours["ec"]["public_point"] == key.public_bytes(
            Encoding.X962, PublicFormat.UncompressedPoint).hex()
    elif isinstance(key, dsa.DSAPublicKey):
        assert ours["type"] == "dsa"
    extensions = list(cert.extensions)
    assert [(e["oid"], e["critical"]) for e in document["extensions"]] == [
        (e.oid.dotted_string, e.critical) for e in extensions]
    for ours, theirs in zip(document["extensions"], extensions):
        # cryptography writes the value anew, in DER; a few roots have
        # values in other encodings, which are there as they are
        assert (ours["value"] == theirs.value.public_bytes().hex()
                or bytes.fromhex(ours["value"]) in der)
        if "decoded" in ours:
            check_decoded(ours["decoded"], theirs)


def show_document(objects):
    return {"format": 1, "command": "show", "objects": objects}


@pytest.mark.parametrize("path", CA_BUNDLE, ids=lambda p: p.rsplit("/", 1)[-1])
def test_ca_bundle(validator, path):
    der = pkwrap.read_der_from_file(path, True).data
    document = _json.certificate(pkwrap.Certificate(der))
    check_certificate(document, der)
    validator.validate(show_document([{"source": path, "kind": "certificate", "certificate": document}]))


def test_fixture_certificates(validator, cert_db, openssl_certs):
    # the decoded extensions of every kind the fixtures carry
    seen = set()
    for der in cert_db.certs.values():
        document = _json.certificate(pkwrap.Certificate(der))
        check_certificate(document, der)
        validator.validate(show_document([{"source": "-", "kind": "certificate",
                                           "certificate": document}]))
        seen.update(e["oid"] for e in document["extensions"] if "decoded" in e)
    for oid in (ExtensionOID.SUBJECT_ALTERNATIVE_NAME, ExtensionOID.AUTHORITY_KEY_IDENTIFIER,
                ExtensionOID.CRL_DISTRIBUTION_POINTS, ExtensionOID.AUTHORITY_INFORMATION_ACCESS,
                ExtensionOID.EXTENDED_KEY_USAGE, ExtensionOID.KEY_USAGE, ExtensionOID.BASIC_CONSTRAINTS):
        assert oid.dotted_string in seen


def test_show(validator, cert_db, openssl_certs, tmp_path):
    key = ec.generate_private_key(ec.SECP256R1())
    request = (x509.CertificateSigningRequestBuilder()
               .subject_name(x509.Name([x509.NameAttribute(x509.NameOID.COMMON_NAME, "json.example")]))
               .add_extension(x509.SubjectAlternativeName([x509.DNSName("json.example")]), False)
               .sign(key, hashes.SHA256()))
    request_path = tmp_path / "request.pem"
    request_path.write_bytes(request.public_bytes(Encoding.PEM))
    shown = run_json("show", request_path)
    validator.validate(shown)
    [document] = shown["objects"]
    assert document["kind"] == "certificate-request"
    body = document["certificate_request"]
    assert [(a["oid"], a["value"]) for a in body["subject"]["attributes"]] == [("2.5.4.3", "json.example")]
    assert body["public_key"]["ec"]["public_point"] == key.public_key().public_bytes(
        Encoding.X962, PublicFormat.UncompressedPoint).hex()
    assert body["extensions"][0]["decoded"]["names"] == [{"type": "certDNSName", "value": "json.example"}]

    # a certificate whose key NSS cannot take apart is still described
    ed_key = ed25519.Ed25519PrivateKey.generate()
    ed_name = x509.Name([x509.NameAttribute(x509.NameOID.COMMON_NAME, "ed25519.example")])
    ed_cert = (x509.CertificateBuilder().subject_name(ed_name).issuer_name(ed_name)
               .public_key(ed_key.public_key()).serial_number(7)
               .not_valid_before(datetime.datetime(2020, 1, 1))
               .not_valid_after(datetime.datetime(2030, 1, 1)).sign(ed_key, None))
    ed_path = tmp_path / "ed25519.der"
    ed_path.write_bytes(ed_cert.public_bytes(Encoding.DER))
    shown = run_json("show", ed_path)
    validator.validate(shown)
    check_certificate(shown["objects"][0]["certificate"], ed_cert.public_bytes(Encoding.DER))

    bundle = tmp_path / "bundle.pem"
    bundle.write_bytes(openssl_certs["crldp"].pem.read_bytes() + openssl_certs["aia"].pem.read_bytes()
                       + b"-----BEGIN CERTIFICATE-----\nMAM=\n-----END CERTIFICATE-----\n")
    document = run_json("show", bundle, openssl_certs["v1"].key, status=1)
    validator.validate(document)
    objects = document["objects"]
    assert [o.get("kind") for o in objects] == ["certificate", "certificate", None, "private-key"]
    assert objects[0]["source"] == f"{bundle} [1 of 3]"
    check_certificate(objects[0]["certificate"], openssl_certs["crldp"].der)
    check_certificate(objects[1]["certificate"], openssl_certs["aia"].der)
    assert objects[2]["error"].startswith(f"{bundle} [3 of 3]: not a certificate")
    assert objects[3]["private_key"]["size"] == 2048


@pytest.fixture(scope="module")
def verify_db(nopw_db, tmp_path_factory):
    return nopw_db.copy(tmp_path_factory.mktemp("json-verify"))


@pytest.mark.parametrize("nickname, usage, valid, error", [
    ("server", "sslserver", True, None),
    ("expired", "sslserver", False, "SEC_ERROR_EXPIRED_CERTIFICATE"),
    ("server", "sslca", False, "SEC_ERROR_INADEQUATE_KEY_USAGE"),
])
def test_verify(validator, verify_db, tmp_path, nickname, usage, valid, error):
    path = tmp_path / "cert.der"
    path.write_bytes(verify_db.certs[nickname])
    document = run_json("verify", path, "--db", verify_db.name, "--usage", usage,
                        status=0 if valid else 3)
    validator.validate(document)
    assert document["valid"] is valid
    assert (document["error"] or {}).get("name") == error
    text = subprocess.run([sys.executable, "-P", "-m", "pkwrap", "verify", str(path), "--db",
                           verify_db.name, "--usage", usage, "--log"],
                          capture_output=True, text=True, timeout=120, env=helpers.python_env())
    if valid:
        assert document["usages"] == ["certificateUsageSSLServer"]
        assert document["log"] == []
    else:
        assert document["usages"] == []
        assert text.stdout.splitlines()[1] == f"Validation Errors: {len(document['log'])}"
        assert any(entry["error"]["name"] == error and entry["depth"] == 0
                   and entry["subject"] == str(pkwrap.Certificate(verify_db.certs[nickname]).subject)
                   for entry in document["log"])


def test_list_and_trust(validator, cert_db):
    document = run_json("list", "--db", cert_db.name, "--keys", "--password-file", cert_db.password_file)
    validator.validate(document)
    listed = {c["nickname"]: c for c in document["certificates"]}
    assert set(listed) == set(cert_db.certs)
    # the letters certutil -L shows
    for line in cert_db.certutil("-L").splitlines()[4:]:
        nickname, letters = line[:60].rstrip(), line[61:].strip()
        assert listed[nickname]["trust"]["letters"] == letters
    assert {n for n, c in listed.items() if c["has_key"]} == {"ca", "server", "expired"}
    for nickname, der in cert_db.certs.items():
        check_certificate(listed[nickname]["certificate"], der)
    trust = run_json("trust", "ca", "--db", cert_db.name)
    validator.validate(trust)
    assert trust["trust"] == listed["ca"]["trust"]
    assert "Trusted CA" in trust["trust"]["ssl"] and "Valid CA" in trust["trust"]["email"]


def test_crl_list(validator, cert_db, openssl_certs, tmp_path):
    from cryptography.hazmat.primitives import serialization

    from test_cli_db import make_crl

    db = cert_db.copy(tmp_path / "db")
    issuer = x509.load_der_x509_certificate(openssl_certs["openssl-ca"].der)
    key = serialization.load_pem_private_key(openssl_certs["openssl-ca"].key.read_bytes(), None)
    crl = make_crl(issuer, key, [(3, x509.ReasonFlags.key_compromise), (2**70, None)])
    path = tmp_path / "ca.crl"
    path.write_bytes(crl.public_bytes(Encoding.DER))
    empty = run_json("crl", "list", "--db", db.name)
    validator.validate(empty)
    assert empty["crls"] == []
    imported = subprocess.run([sys.executable, "-P", "-m", "pkwrap", "crl", "import", str(path), "--db",
                               db.name, "--password-file", str(db.password_file)],
                              capture_output=True, text=True, timeout=120, env=helpers.python_env())
    assert imported.returncode == 0, imported
    document = run_json("crl", "list", "--db", db.name)
    validator.validate(document)
    [listed] = document["crls"]
    assert listed["name"] == "openssl-ca"
    assert [a["value"] for a in listed["issuer"]["attributes"]] == [a.value for a in issuer.subject]
    assert listed["this_update"] == utc(crl.last_update_utc)
    assert listed["next_update"] == utc(crl.next_update_utc)
    assert [(e["serial"], e["revoked"], e["reason"]) for e in listed["entries"]] == [
        (str(r.serial_number), utc(r.revocation_date_utc),
         "crlEntryReasonKeyCompromise" if r.serial_number == 3 else None) for r in crl]
    shown = run_json("show", path)
    validator.validate(shown)
    assert shown["objects"][0]["crl"] == {k: v for k, v in listed.items() if k != "name"}


def test_pkcs12(validator, cert_db, tmp_path):
    out = tmp_path / "server.p12"
    password = tmp_path / "p12.txt"
    password.write_text("json password\n")
    exported = run_json("pkcs12", "--export", "server", "--db", cert_db.name, "-o", out,
                        "--password-file", password, "--db-password-file", cert_db.password_file)
    validator.validate(exported)
    assert exported["key_cipher"]["oid"] == "2.16.840.1.101.3.4.1.42"  # AES-256-CBC
    printed = run_json("pkcs12", out, "--password-file", password)
    validator.validate(printed)
    bags = {item["type"]: item for item in printed["items"]}
    assert bags["SEC_OID_PKCS12_V1_PKCS8_SHROUDED_KEY_BAG_ID"]["shroud_algorithm"]["oid"] == \
        "1.2.840.113549.1.5.13"  # PBES2
    certs = [item for item in printed["items"] if item["certificate"] is not None]
    server = [item for item in certs if item["friendly_name"] == "server"]
    assert len(server) == 1 and server[0]["has_key"]
    check_certificate(server[0]["certificate"], cert_db.certs["server"])
    (tmp_path / "db").mkdir()
    db = f"sql:{tmp_path / 'db'}"
    subprocess.run(["certutil", "-N", "-d", db, "--empty-password"], check=True, env=helpers.tool_env())
    imported = run_json("pkcs12", out, "--password-file", password, "--import", "--db", db)
    validator.validate(imported)
    assert imported["imported"] == {"certificates": len(certs), "keys": len(printed["items"]) - len(certs)}
