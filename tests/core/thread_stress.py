"""Threads on shared pkwrap objects for a bounded time, one scenario a run:

    python thread_stress.py SCENARIO SECONDS [DATABASE PASSWORD]

  certificate  one Certificate read by every thread
  reinit       one Certificate re-initialised by one thread, from one DER
               and then another, while the others read it
  dn           one DN re-initialised from two names while the others read it
  secitem      one SecItem re-initialised by one thread while the others
               render it
  extensions   one of each decoded extension type (authority information
               access, CRL distribution points, basic constraints,
               authority key identifier, general name) and one
               InitParameters, each re-initialised from two values by one
               thread while the others read them
  digest       one digest context fed by every thread
  password     each thread's password callback replaced by that thread
               while the others call theirs (NSS asks on the thread that
               logs in); needs a database with a password
  shutdown     nss_shutdown() and initialisation by one thread racing the
               others' calls (in a process of its own, as every scenario)

Every thread checks what it reads against what one thread computed before
they started; a wrong value, an unexpected exception or a thread that has
not finished SECONDS + 60 s after the start fails the run (status 1, with
every thread's stack for a hang).  Run by tests/core/test_thread_stress.py
on every build, and by scripts/dev.sh tsan under ThreadSanitizer.
"""

from __future__ import annotations

import datetime
import faulthandler
import hashlib
import os
import sys
import threading
import time
import traceback

import pkwrap
from pkwrap.error import NSPRError

THREADS = 16


def make_certificate_der() -> bytes:
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes
    from cryptography.hazmat.primitives.asymmetric import ec
    from cryptography.hazmat.primitives.serialization import Encoding
    from cryptography.x509.oid import NameOID

    key = ec.generate_private_key(ec.SECP256R1())
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "thread stress"),
                      x509.NameAttribute(NameOID.ORGANIZATION_NAME, "pkwrap")])
    now = datetime.datetime(2024, 1, 1, tzinfo=datetime.timezone.utc)
    cert = (x509.CertificateBuilder().subject_name(name).issuer_name(name)
            .public_key(key.public_key()).serial_number(x509.random_serial_number())
            .not_valid_before(now).not_valid_after(now + datetime.timedelta(days=3650))
            .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
            .add_extension(x509.SubjectAlternativeName([x509.DNSName("stress.example")]),
                           critical=False)
            .sign(key, hashes.SHA256()))
    return cert.public_bytes(Encoding.DER)


class Run:
    """Threads that call work(index) until the time is up, all started at
    once; the first failure is kept and stops the others."""

    def __init__(self, seconds: float):
        self.seconds = seconds
        self.failure: str | None = None
        self.calls = [0] * THREADS
        self._start = threading.Barrier(THREADS)
        self._stop_at = 0.0

    def fail(self, message: str) -> None:
        if self.failure is None:
            self.failure = message

    def running(self) -> bool:
        return self.failure is None and time.monotonic() < self._stop_at

    def go(self, work) -> None:
        def body(index):
            self._start.wait()
            try:
                while self.running():
                    work(index)
                    self.calls[index] += 1
            except BaseException:  # noqa: BLE001  (reported, then the run fails)
                self.fail(f"thread {index}:\n{traceback.format_exc()}")

        self._stop_at = time.monotonic() + self.seconds
        threads = [threading.Thread(target=body, args=(i,), daemon=True) for i in range(THREADS)]
        for t in threads:
            t.start()
        deadline = time.monotonic() + self.seconds + 60
        for t in threads:
            t.join(max(0.0, deadline - time.monotonic()))
        if any(t.is_alive() for t in threads):
            faulthandler.dump_traceback(all_threads=True)
            self.fail("threads still running 60 s after the end: a deadlock")


def expect(run: Run, what: str, got, allowed) -> None:
    if got not in allowed:
        run.fail(f"{what}: {got!r}, expected one of {allowed!r}")


def certificate_readings(cert):
    return {
        "subject": lambda: str(cert.subject),
        "issuer": lambda: str(cert.issuer),
        "serial_number": lambda: cert.serial_number,
        "der_data": lambda: cert.der_data,
        "str": lambda: str(cert),
        "extensions": lambda: [str(e) for e in cert.extensions],
        "public key": lambda: str(cert.subject_public_key_info),
        "common name": lambda: cert.subject_common_name,
        "not after": lambda: cert.valid_not_after_str,
        "fingerprints": lambda: [line for line in cert.format_lines() if "Fingerprint" in str(line)],
    }


def certificate(run: Run) -> None:
    pkwrap.nss_init_nodb()
    cert = pkwrap.Certificate(make_certificate_der())
    readings = certificate_readings(cert)
    expected = {name: read() for name, read in readings.items()}

    def work(index):
        for name, read in readings.items():
            expect(run, name, read(), (expected[name],))

    run.go(work)


def reinit(run: Run) -> None:
    pkwrap.nss_init_nodb()
    ders = [make_certificate_der(), make_certificate_der()]
    cert = pkwrap.Certificate(ders[0])
    readings = certificate_readings(cert)
    allowed = {}
    for der in ders:
        cert.__init__(der)
        for name, read in readings.items():
            allowed.setdefault(name, []).append(read())

    def work(index):
        if index == 0:
            for der in ders:
                cert.__init__(der)
            return
        for name, read in readings.items():
            expect(run, name, read(), allowed[name])

    run.go(work)


def dn(run: Run) -> None:
    names = ["CN=first,O=pkwrap,C=DE", "CN=second one,OU=threads,O=pkwrap,L=Town,C=FR"]
    name = pkwrap.DN(names[0])
    readings = {
        "str": lambda: str(name),
        "len": lambda: len(name),
        "first RDN": lambda: str(name[0]),
        "last AVA": lambda: str(name[-1][0]),
        "common name": lambda: name.common_name,
        "equal to itself": lambda: name == name,
    }
    # (iterating is not one read: it may see the name change between items)
    allowed = {}
    for text in names:
        name.__init__(text)
        for label, read in readings.items():
            allowed.setdefault(label, []).append(read())

    def work(index):
        if index == 0:
            for text in names:
                name.__init__(text)
            return
        for label, read in readings.items():
            expect(run, label, read(), allowed[label])

    run.go(work)


def secitem(run: Run) -> None:
    first, second = bytes(range(40)), b"\xff" * 7
    item = pkwrap.SecItem(first)
    renderings = {
        "data": lambda: item.data,
        "len": lambda: len(item),
        "str": lambda: str(item),
        "to_hex": lambda: item.to_hex(),
        "base64": lambda: item.to_base64(0),
        "last octet": lambda: item[-1],
        "slice": lambda: item[1:3],
        "format_lines": lambda: item.format_lines(),
    }
    allowed = {}
    for octets in (first, second):
        item.__init__(octets)
        for name, render in renderings.items():
            allowed.setdefault(name, []).append(render())
    refused = [0]

    def work(index):
        if index == 0:
            for octets in (first, second):
                try:
                    item.__init__(octets)
                except BufferError:  # a renderer holds the octets: refused, as it must be
                    refused[0] += 1
            return
        for name, render in renderings.items():
            expect(run, name, render(), allowed[name])

    run.go(work)
    print(f"re-initialisations refused while rendered: {refused[0]}")


def extension_values():
    """(type, readings, [argument, argument]) for each decoded-extension
    type: two DER values of its extension from cryptography, differing in
    length and content."""
    from cryptography import x509
    from cryptography.x509.oid import AuthorityInformationAccessOID as AIA

    def item(value):
        return pkwrap.SecItem(value.public_bytes())

    def uri(text):
        return x509.UniformResourceIdentifier(text)

    accesses = [
        x509.AuthorityInformationAccess([x509.AccessDescription(AIA.OCSP, uri("http://ocsp.example/"))]),
        x509.AuthorityInformationAccess([
            x509.AccessDescription(AIA.CA_ISSUERS, uri("http://ca.example/ca.der")),
            x509.AccessDescription(AIA.OCSP, uri("http://ocsp.example/second")),
            x509.AccessDescription(AIA.OCSP, uri("http://ocsp.example/third"))]),
    ]
    points = [
        x509.CRLDistributionPoints([x509.DistributionPoint([uri("http://crl.example/1.crl")],
                                                           None, None, None)]),
        x509.CRLDistributionPoints([
            x509.DistributionPoint([uri("http://crl.example/a.crl")], None, None, None),
            x509.DistributionPoint([uri("http://crl.example/b.crl"), uri("ldap://crl.example/b")],
                                   None, None, None)]),
    ]
    constraints = [x509.BasicConstraints(ca=False, path_length=None),
                   x509.BasicConstraints(ca=True, path_length=7)]
    key_ids = [x509.AuthorityKeyIdentifier(b"\x01" * 20, None, None),
               x509.AuthorityKeyIdentifier(b"\xa5" * 8, [x509.DNSName("issuer.example")], 4660)]
    # one GeneralName: a SubjectAlternativeName of one short name, less
    # its SEQUENCE header
    names = [pkwrap.SecItem(x509.SubjectAlternativeName([general]).public_bytes()[2:])
             for general in (x509.DNSName("a.example"), uri("https://b.example/longer/path"))]
    return [
        (pkwrap.AuthorityInfoAccesses, {
            "len": len,
            "str": str,
            # o[-1] would be two reads (the length, then the item)
            "first location": lambda o: str(o[0].location),
            "format_lines": lambda o: o.format_lines(),
        }, [item(v) for v in accesses]),
        (pkwrap.CRLDistributionPts, {
            "len": len,
            "str": str,
            "first names": lambda o: o[0].get_general_names(),
        }, [item(v) for v in points]),
        (pkwrap.BasicConstraints, {
            "is_ca": lambda o: o.is_ca,
            "path_len": lambda o: o.path_len,
            "str": str,
            "format_lines": lambda o: o.format_lines(),
        }, [item(v) for v in constraints]),
        (pkwrap.AuthKeyID, {
            "key_id": lambda o: o.key_id.data,
            "serial_number": lambda o: o.serial_number,
            "names": lambda o: o.get_general_names(),
            "repr": repr,
            "format_lines": lambda o: o.format_lines(),
        }, [item(v) for v in key_ids]),
        (pkwrap.GeneralName, {
            "name": lambda o: o.name,
            "type_name": lambda o: o.type_name,
            "repr": repr,
            "len": len,
        }, names),
    ]


def extensions(run: Run) -> None:
    pkwrap.nss_init_nodb()
    subjects = []
    for cls, readings, values in extension_values():
        subjects.append((cls(values[0]), readings, [(value,) for value in values], {}))
    parameters = [{"password_required": False, "min_password_len": 0,
                   "manufacturer_id": "first", "library_description": "one"},
                  {"password_required": True, "min_password_len": 12,
                   "manufacturer_id": "second, longer", "library_description": "two"}]
    subjects.append((pkwrap.InitParameters(**parameters[0]), {
        "str": str,
        "format_lines": lambda o: o.format_lines(),
        "min_password_len": lambda o: o.min_password_len,
        "manufacturer_id": lambda o: o.manufacturer_id,
    }, [(), ()], {}))
    for obj, readings, args, allowed in subjects:
        for i, arg in enumerate(args):
            if isinstance(obj, pkwrap.InitParameters):
                obj.__init__(**parameters[i])
            else:
                obj.__init__(*arg)
            for label, read in readings.items():
                allowed.setdefault(label, []).append(read(obj))
        # the two initialisations must read differently, or a reader could
        # not tell one from the other
        if all(values[0] == values[1] for values in allowed.values()):
            run.fail(f"{type(obj).__name__}: both values read alike")
            return

    def work(index):
        if index == 0:
            for obj, _, args, _ in subjects:
                for i, arg in enumerate(args):
                    if isinstance(obj, pkwrap.InitParameters):
                        obj.__init__(**parameters[i])
                    else:
                        obj.__init__(*arg)
            return
        for obj, readings, _, allowed in subjects:
            for label, read in readings.items():
                expect(run, f"{type(obj).__name__} {label}", read(obj), allowed[label])

    run.go(work)


def digest(run: Run) -> None:
    pkwrap.nss_init_nodb()
    context = pkwrap.create_digest_context(pkwrap.SEC_OID_SHA256)
    context.digest_begin()
    chunk = os.urandom(64)

    def work(index):
        context.digest_op(chunk)

    run.go(work)
    # every call's chunk went in whole, whatever the order
    expected = hashlib.sha256(chunk * sum(run.calls)).digest()
    expect(run, "digest of all the calls", context.digest_final(), (expected,))


def password(run: Run, database: str, secret: str) -> None:
    pkwrap.nss_init_read_write(database)
    slot = pkwrap.get_internal_key_slot()
    asked = [[] for _ in range(THREADS)]

    def callback_for(index, generation):
        def callback(slot, retry, *user_data):
            asked[index].append((threading.get_ident(), generation, user_data))
            return None if retry else secret
        return callback

    def work(index):
        if index == 0:
            # this thread replaces its own callback while the others call
            # theirs, and logs the slot out so that NSS asks again
            pkwrap.set_password_callback(callback_for(0, run.calls[0] % 2))
            try:
                slot.logout()
            except NSPRError as e:  # no thread has logged in since the last logout
                expect(run, "logout", e.error_name, ("SEC_ERROR_TOKEN_NOT_LOGGED_IN",))
        elif run.calls[index] == 0:
            pkwrap.set_password_callback(callback_for(index, 0))
        slot.authenticate(False, index, run.calls[index])

    idents = {}

    def work_noting_thread(index):
        idents.setdefault(index, threading.get_ident())
        work(index)

    run.go(work_noting_thread)
    total = 0
    for index, calls in enumerate(asked):
        for ident, generation, user_data in calls:
            # each call reached the callback its own thread had set, with
            # its own arguments
            expect(run, f"thread of thread {index}'s callback", ident, (idents[index],))
            expect(run, f"user data of thread {index}", user_data[0], (index,))
            if index:
                expect(run, f"callback of thread {index}", generation, (0,))
        total += len(calls)
    print(f"password callbacks: {total}")


def shutdown(run: Run) -> None:
    # The others make calls that keep no NSS object past their return: one
    # kept would make the shutdown fail as busy, after which NSS cannot be
    # initialised again, threads or not.
    der = make_certificate_der()
    pkwrap.nss_init_nodb()
    sha256 = hashlib.sha256(der).digest()
    name = pkwrap.oid_str(pkwrap.SEC_OID_AVA_COMMON_NAME)
    cycles = [0]

    def work(index):
        if index == 0:
            pkwrap.nss_shutdown()
            pkwrap.nss_init_nodb()
            cycles[0] += 1
            return
        try:
            expect(run, "digest", pkwrap.sha256_digest(der), (sha256,))
            expect(run, "OID name", pkwrap.oid_str(pkwrap.SEC_OID_AVA_COMMON_NAME), (name,))
        except NSPRError as e:
            # between a shutdown and the next initialisation, as in one thread
            expect(run, "error", e.error_name, ("SEC_ERROR_NO_MODULE",))

    run.go(work)
    print(f"shutdown and initialisation cycles: {cycles[0]}")


def main(argv: list[str]) -> int:
    scenario, seconds = argv[0], float(argv[1])
    run = Run(seconds)
    scenarios = {"certificate": certificate, "reinit": reinit, "dn": dn, "secitem": secitem,
                 "extensions": extensions, "digest": digest,
                 "password": password, "shutdown": shutdown}
    scenarios[scenario](run, *argv[2:])
    print(f"{scenario}: {sum(run.calls)} rounds by {THREADS} threads in {seconds:g} s; "
          f"GIL {'on' if getattr(sys, '_is_gil_enabled', lambda: True)() else 'off'}")
    if run.failure:
        print(run.failure, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
