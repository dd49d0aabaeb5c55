"""Certificates in an NSS database, and around NSS start and shutdown.

Each test runs NSS in a fresh interpreter: they open databases, or start
and stop NSS.
"""

import json
import subprocess

from helpers import run_python

TRUST_BLOCK = """
import json, sys
import pkwrap

pkwrap.nss_init(sys.argv[1])
blocks = {}
for path in sys.argv[2:]:
    cert = pkwrap.Certificate(open(path, "rb").read())
    lines = cert.format_lines(1)
    # str() and format() render the trust block straight into text
    assert cert.format(1, 3) == pkwrap.indented_format(lines, 3)
    assert str(cert) == pkwrap.indented_format(cert.format_lines())
    labels = [line[1] if len(line) > 1 else None for line in lines]
    if "Certificate Trust Flags:" in labels:
        start = labels.index("Certificate Trust Flags:")
        # the block follows the extensions and comes before the signature
        assert lines[start - 1] == (0,) or labels[start - 1].startswith("Signed Extensions")
        blocks[path] = lines[start:labels.index("Signature:")]
    else:
        blocks[path] = None
print(json.dumps(blocks))
"""


def test_trust_block_only_for_database_certificates(cert_db, key_certificates, tmp_path):
    paths = {}
    for name in ("ca", "server", "openssl-ca", "v1"):
        paths[name] = tmp_path / f"{name}.der"
        paths[name].write_bytes(cert_db.certs[name])
    paths["not in the database"] = tmp_path / "other.der"
    paths["not in the database"].write_bytes(key_certificates["ec-p384"])
    result = run_python(TRUST_BLOCK, cert_db.name, *map(str, paths.values()))
    assert result.returncode == 0, result.stderr
    blocks = {name: json.loads(result.stdout)[str(path)] for name, path in paths.items()}

    def block(ssl, email, signing):
        lines = [[3, "Certificate Trust Flags:"], [4, "SSL Flags:"]]
        lines += [[5, text] for text in ssl]
        lines.append([4, "Email Flags:"])
        lines += [[5, text] for text in email]
        lines.append([4, "Object Signing Flags:"])
        lines += [[5, text] for text in signing]
        return lines

    # "CT,C,C", and the u that certutil shows for a certificate with its key
    ca = ["Trusted CA", "User", "Valid CA"]
    assert blocks["ca"] == block(["Trusted CA", "Trusted Client CA", "User", "Valid CA"], ca, ca)
    keyless_ca = ["Trusted CA", "Valid CA"]
    assert blocks["openssl-ca"] == block(["Trusted CA", "Trusted Client CA", "Valid CA"],
                                         keyless_ca, keyless_ca)
    assert blocks["server"] == block(["User"], ["User"], ["User"])
    # an all-zero trust record still shows its headings
    assert blocks["v1"] == block([], [], [])
    assert blocks["not in the database"] is None


PERMANENT = """
import sys
import pkwrap

pkwrap.nss_init_read_write(sys.argv[1])
for path, perm, nickname in (sys.argv[2], True, "kept for good"), (sys.argv[3], False, "session only"):
    cert = pkwrap.Certificate(open(path, "rb").read(), pkwrap.get_default_certdb(), perm, nickname)
    print(cert.subject_common_name)
    del cert
pkwrap.nss_shutdown()
"""


def test_perm_stores_the_certificate(nopw_db, key_certificates, tmp_path):
    db = nopw_db.copy(tmp_path / "db")
    kept, temporary = tmp_path / "kept.der", tmp_path / "temporary.der"
    kept.write_bytes(key_certificates["ec-p521"])
    temporary.write_bytes(key_certificates["dsa-2048"])
    result = run_python(PERMANENT, db.name, str(kept), str(temporary))
    assert result.returncode == 0, result.stderr
    assert result.stdout.split("\n")[:2] == ["p521", "dsa"]
    listed = db.certutil("-L")
    assert "kept for good" in listed
    assert "session only" not in listed
    stored = subprocess.run(["certutil", "-L", "-d", db.name, "-n", "kept for good", "-r"],
                            capture_output=True, check=True).stdout
    assert stored == key_certificates["ec-p521"]


def test_before_nss_is_initialised(key_certificates, tmp_path):
    path = tmp_path / "cert.der"
    path.write_bytes(key_certificates["ec-p256"])
    result = run_python("""
        import sys
        import pkwrap
        assert pkwrap.get_default_certdb() is None
        try:
            pkwrap.Certificate(open(sys.argv[1], "rb").read())
        except pkwrap.error.NSPRError as e:
            print(str(e))
    """, str(path))
    assert result.returncode == 0, result.stderr
    assert "SEC_ERROR_NOT_INITIALIZED" in result.stdout


def test_certificate_outliving_nss(key_certificates, tmp_path):
    path = tmp_path / "cert.der"
    path.write_bytes(key_certificates["ec-p256"])
    result = run_python("""
        import sys
        import pkwrap
        der = open(sys.argv[1], "rb").read()

        # a clean cycle: the certificate is gone before NSS stops
        pkwrap.nss_init_nodb()
        cert = pkwrap.Certificate(der)
        del cert
        pkwrap.nss_shutdown()

        pkwrap.nss_init_nodb()
        cert = pkwrap.Certificate(der)
        extension = cert.extensions[0]
        try:
            pkwrap.nss_shutdown()
        except pkwrap.error.NSPRError as e:
            print("busy" if "SEC_ERROR_BUSY" in str(e) else e)
        for use in (lambda: cert.subject, lambda: str(cert), lambda: cert.get_extension(0)):
            try:
                use()
            except ValueError as e:
                print(e)
        print(extension.name)
        del cert  # must not reach the NSS that is gone
        print("done")
    """, str(path))
    assert result.returncode == 0, result.stderr
    shut_down = "pkwrap.pkwrap.Certificate belongs to an NSS session that has been shut down"
    assert result.stdout.splitlines() == [
        "busy", shut_down, shut_down, shut_down, "Certificate Subject Alt Name", "done"]


def test_certdb_after_shutdown(key_certificates, tmp_path):
    path = tmp_path / "cert.der"
    path.write_bytes(key_certificates["ec-p256"])
    result = run_python("""
        import sys
        import pkwrap
        der = open(sys.argv[1], "rb").read()
        pkwrap.nss_init_nodb()
        certdb = pkwrap.get_default_certdb()
        pkwrap.nss_shutdown()
        try:
            pkwrap.Certificate(der, certdb)
        except ValueError as e:
            print(e)
        # NSS has freed what the old handle points to: it must not reach NSS
        pkwrap.nss_init_nodb()
        try:
            pkwrap.Certificate(der, certdb)
        except ValueError as e:
            print(e)
        print(pkwrap.Certificate(der, pkwrap.get_default_certdb()).subject_common_name)
    """, str(path))
    assert result.returncode == 0, result.stderr
    # stale while NSS is down, and still when it is up again
    assert result.stdout.splitlines() == [
        "pkwrap.pkwrap.CertDB belongs to an NSS session that has been shut down",
        "pkwrap.pkwrap.CertDB belongs to an NSS session that has been shut down",
        "p256",
    ]
