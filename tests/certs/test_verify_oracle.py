"""Verification verdicts against NSS's own verifier (vfychain).

A table of chains (see verify_chains.py) goes into one database; for each
chain, the module's verdict, error code and log must be what vfychain
reports on the same database, with the classic engine and with PKIX.  The
engine is process-wide policy, so the module side runs in subprocesses.
"""

import datetime
import json
import re
import shutil
import subprocess
from dataclasses import dataclass, field

import pytest
import pathlib
from cryptography import x509
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.serialization import Encoding
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID
import helpers
from helpers import run_python
from shared_fixtures import run_tool

pytestmark = pytest.mark.skipif(shutil.which("vfychain") is None, reason="vfychain not installed")

# Every case has names of its own, so that all of them can live in one NSS
# database without NSS picking one case's issuer for another's certificate.
NOW = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
DAY = datetime.timedelta(days=1)
VALID = (NOW - DAY, NOW + 365 * DAY)
EXPIRED = (NOW - 60 * DAY, NOW - 30 * DAY)


def name(text):
    return x509.Name([x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Verify Tests"),
                      x509.NameAttribute(NameOID.COMMON_NAME, text)])


@dataclass
class Issued:
    cert: x509.Certificate
    key: ec.EllipticCurvePrivateKey

    @property
    def der(self):
        return self.cert.public_bytes(Encoding.DER)

    @property
    def pem(self):
        return self.cert.public_bytes(Encoding.PEM)


def issue(subject, issuer=None, *, ca, path_length=None, basic_constraints=True, validity=VALID,
          eku=(ExtendedKeyUsageOID.SERVER_AUTH,), san=None, permitted_dns=None):
    key = ec.generate_private_key(ec.SECP256R1())
    builder = (x509.CertificateBuilder()
               .subject_name(name(subject))
               .issuer_name(issuer.cert.subject if issuer else name(subject))
               .public_key(key.public_key())
               .serial_number(x509.random_serial_number())
               .not_valid_before(validity[0])
               .not_valid_after(validity[1]))
    if basic_constraints:
        builder = builder.add_extension(x509.BasicConstraints(ca=ca, path_length=path_length),
                                        critical=True)
    if ca:
        builder = builder.add_extension(
            x509.KeyUsage(False, False, False, False, False, True, True, False, False),
            critical=True)
    else:
        builder = builder.add_extension(
            x509.KeyUsage(True, False, True, False, False, False, False, False, False),
            critical=True)
        builder = builder.add_extension(x509.ExtendedKeyUsage(list(eku)), critical=False)
        builder = builder.add_extension(
            x509.SubjectAlternativeName([x509.DNSName(san or f"{subject}.example")]),
            critical=False)
    if permitted_dns:
        builder = builder.add_extension(
            x509.NameConstraints([x509.DNSName(permitted_dns)], None), critical=True)
    signer = issuer.key if issuer else key
    return Issued(builder.sign(signer, hashes.SHA256()), key)


@dataclass
class Case:
    name: str
    roots: list          # trusted: imported with CT,C,C
    intermediates: list  # imported without trust
    leaf: Issued
    usage: int = 1       # certUsage index (vfychain -u); 1 is SSL server
    crls: list = field(default_factory=list)  # DER CRLs to import


def revocation_list(issuer, revoked):
    builder = (x509.CertificateRevocationListBuilder()
               .issuer_name(issuer.cert.subject)
               .last_update(NOW - DAY)
               .next_update(NOW + 30 * DAY)
               .add_revoked_certificate(x509.RevokedCertificateBuilder()
                                        .serial_number(revoked.cert.serial_number)
                                        .revocation_date(NOW - DAY).build()))
    return builder.sign(issuer.key, hashes.SHA256()).public_bytes(Encoding.DER)


def build_cases():
    cases = []

    def chain(label, *, root_kw=None, int_kw=None, leaf_kw=None):
        root = issue(f"{label} root", ca=True, **(root_kw or {}))
        inter = issue(f"{label} intermediate", root, ca=True, **(int_kw or {}))
        leaf = issue(f"{label}-leaf", inter, ca=False, **(leaf_kw or {}))
        return root, inter, leaf

    root, inter, leaf = chain("valid")
    cases.append(Case("valid", [root], [inter], leaf))
    root, inter, leaf = chain("expired-leaf", leaf_kw={"validity": EXPIRED})
    cases.append(Case("expired leaf", [root], [inter], leaf))
    root, inter, leaf = chain("expired-int", int_kw={"validity": EXPIRED})
    cases.append(Case("expired intermediate", [root], [inter], leaf))
    root, inter, leaf = chain("unknown")
    cases.append(Case("unknown issuer", [root], [], leaf))
    root, inter, leaf = chain("usage", leaf_kw={"eku": (ExtendedKeyUsageOID.CLIENT_AUTH,)})
    cases.append(Case("wrong usage", [root], [inter], leaf))
    root, inter, leaf = chain("nobc", int_kw={"basic_constraints": False})
    cases.append(Case("CA without basic constraints", [root], [inter], leaf))
    root, inter, leaf = chain("pathlen", root_kw={"path_length": 0})
    cases.append(Case("path length exceeded", [root], [inter], leaf))
    root, inter, leaf = chain("nc", int_kw={"permitted_dns": "allowed.example"},
                              leaf_kw={"san": "www.forbidden.example"})
    cases.append(Case("name constraints violated", [root], [inter], leaf))
    root, inter, leaf = chain("revoked")
    cases.append(Case("revoked through a CRL", [root], [inter], leaf,
                      crls=[revocation_list(inter, leaf)]))
    root, inter, leaf = chain("email")
    cases.append(Case("valid chain, email usage asked", [root], [inter], leaf, usage=4))
    return cases


CASES = build_cases()
BENCH = pathlib.Path(__file__).resolve().parents[2] / "bench"


VERIFY_ALL = """
import json, sys
import pkwrap
from pkwrap.error import CertVerifyError

pkwrap.nss_init(sys.argv[1])
pkwrap.set_use_pkix_for_validation(int(sys.argv[2]))
assert pkwrap.get_use_pkix_for_validation() == bool(int(sys.argv[2]))
db = pkwrap.get_default_certdb()
out = {}
for spec in sys.argv[3:]:
    path, usage = spec.rsplit(":", 1)
    cert = pkwrap.Certificate(open(path, "rb").read())
    wanted = 1 << int(usage)
    result = {}
    try:
        result["usages"] = cert.verify_now(db, True, wanted)
        result["ok"] = True
    except CertVerifyError as e:
        result.update(ok=False, errno=e.errno, usages=e.usages, log_on_error=e.log is not None)
    try:
        usages, log = cert.verify_with_log(db, True, wanted, None)
        result["logged"] = [True, 0, usages, True]
    except CertVerifyError as e:
        log = e.log
        result["logged"] = [False, e.errno, e.usages, log is not None]
    result["log"] = [[node.depth, node.error] for node in log]
    out[path] = result
print(json.dumps(out))
"""


def vfychain(db, path, usage, pkix):
    # Without -p vfychain keeps NSS's default engine, which newer NSS makes
    # libpkix unless this variable says otherwise; older NSS ignores it.
    env = {**helpers.tool_env(), "NSS_DISABLE_PKIX_VERIFY": "1"}
    proc = subprocess.run(["vfychain", "-d", db, *(["-p"] if pkix else []), "-u", str(usage),
                           path], capture_output=True, text=True, env=env)
    log, depth = [], None
    for line in proc.stderr.splitlines() + proc.stdout.splitlines():
        if m := re.match(r"CERT (\d+)\. ", line):
            depth = int(m.group(1))
        elif m := re.match(r"\s+ERROR (-?\d+):", line):
            log.append([depth, int(m.group(1))])
    good = "Chain is good!" in proc.stdout + proc.stderr
    assert good == (proc.returncode == 0), proc
    return good, log


@pytest.fixture(scope="module")
def chain_db(tmp_path_factory):
    directory = tmp_path_factory.mktemp("chains")
    db = f"sql:{directory}"
    run_tool("certutil", "-N", "-d", db, "--empty-password")
    leaves = {}
    for i, case in enumerate(CASES):
        for n, root in enumerate(case.roots):
            run_tool("certutil", "-A", "-d", db, "-n", f"root {i}.{n}", "-t", "CT,C,C",
                     input=root.pem)
        for n, inter in enumerate(case.intermediates):
            run_tool("certutil", "-A", "-d", db, "-n", f"intermediate {i}.{n}", "-t", ",,",
                     input=inter.pem)
        for n, crl in enumerate(case.crls):
            crl_path = directory / f"crl-{i}-{n}.der"
            crl_path.write_bytes(crl)
            run_tool("crlutil", "-I", "-d", db, "-t", "1", "-i", str(crl_path))
        leaf_path = directory / f"leaf-{i}.der"
        leaf_path.write_bytes(case.leaf.der)
        leaves[case.name] = str(leaf_path)
    return db, leaves


@pytest.fixture(scope="module")
def c_verifier(tmp_path_factory):
    """bench/verify_loop.c built here: the same NSS call as verify_now, from C."""
    if shutil.which("cc") is None or shutil.which("pkg-config") is None:
        pytest.skip("no C compiler")
    flags = run_tool("pkg-config", "--cflags", "--libs", "nss").decode().split()
    out = tmp_path_factory.mktemp("verify-loop") / "verify_loop"
    run_tool("cc", "-O2", "-o", str(out), str(BENCH / "verify_loop.c"), *flags, "-lpthread")
    return out


def c_verify(program, db, path, usage, pkix):
    """(ok, error) of one CERT_VerifyCertificateNow from plain C."""
    fields = run_tool(str(program), db, path, str(1 << usage), str(pkix), "1", "1").split()
    return fields[1] == b"0", int(fields[2])


@pytest.fixture(scope="module", params=[0, 1], ids=["classic", "pkix"])
def verdicts(request, chain_db, c_verifier):
    db, leaves = chain_db
    pkix = request.param
    specs = [f"{leaves[c.name]}:{c.usage}" for c in CASES]
    result = run_python(VERIFY_ALL, db, str(pkix), *specs)
    assert result.returncode == 0, result.stderr
    module = json.loads(result.stdout)
    return {c.name: (module[leaves[c.name]], vfychain(db, leaves[c.name], c.usage, pkix),
                     c_verify(c_verifier, db, leaves[c.name], c.usage, pkix))
            for c in CASES}


@pytest.mark.parametrize("case", [c.name for c in CASES])
def test_module_agrees_with_vfychain(verdicts, case):
    module, (good, log), (c_ok, c_error) = verdicts[case]
    # verify_with_log against vfychain, which passes NSS a log as well
    assert module["ok"] == good
    assert module["log"] == log
    # verify_now against the same call from C: without a log NSS may report
    # another code (the PKIX engine says "unknown issuer" for a CA without
    # basic constraints, for one)
    assert (module["ok"], module.get("errno", 0)) == (c_ok, c_error)
    if not good:
        assert module["log_on_error"] is False
    else:
        assert module["usages"] != 0
    # verify_with_log: the verdict, code and usages of the call without a
    # log (given one, NSS's classic engine logs an expired intermediate and
    # carries on to the trusted root), and the log of the logged call, also
    # when it raises
    assert module["logged"] == [module["ok"], module.get("errno", 0), module["usages"], True]


def test_expired_intermediate_logged_and_rejected(verdicts):
    # The classic engine logs SEC_ERROR_EXPIRED_ISSUER_CERTIFICATE at the
    # intermediate and goes on; PKIX finds no usable issuer at all.
    module, (good, log), _ = verdicts["expired intermediate"]
    assert not good and log
    assert module["logged"][:2] == [False, module["errno"]]
    assert module["log"] == log


def test_table_covers_distinct_failures(verdicts):
    # The oracle must see real failures, not a table of look-alikes.
    first_errors = {case: vfy[1][0][1] if vfy[1] else None
                    for case, (_, vfy, _) in verdicts.items()}
    assert first_errors["valid"] is None
    failing = [e for case, e in first_errors.items() if not case.startswith("valid")]
    assert None not in failing
    assert len(set(failing)) >= 6, first_errors


UNTRUSTED = """
import sys
import pkwrap
from pkwrap.error import CertVerifyError

pkwrap.nss_init(sys.argv[1])
cert = pkwrap.Certificate(open(sys.argv[2], "rb").read())
try:
    usages = cert.verify_now(pkwrap.get_default_certdb(), True, int(sys.argv[3]))
except CertVerifyError as e:
    print(-1, e.errno, e.usages, e.log)
else:
    print(0, 0, usages, None)
"""


@pytest.mark.parametrize("wanted", [0, 2, 2 | 1 << 5])  # all usages; SSL server; and email
def test_untrusted_ca_gives_what_nss_returned(nopw_db, tmp_path, c_verifier, wanted):
    db = nopw_db.copy(tmp_path / "db")
    run_tool("certutil", "-M", "-d", db.name, "-n", "ca", "-t", ",,")
    leaf = tmp_path / "server.der"
    leaf.write_bytes(db.certs["server"])
    result = run_python(UNTRUSTED, db.name, str(leaf), str(wanted))
    assert result.returncode == 0, result.stderr
    _, status, error, usages = run_tool(str(c_verifier), db.name, str(leaf), str(wanted), "0",
                                        "1", "1").decode().split()
    # status, error code, returned usages; and no log from verify_now
    assert result.stdout.split() == [status, error, usages, "None"]
    if wanted:
        assert status == "-1"
