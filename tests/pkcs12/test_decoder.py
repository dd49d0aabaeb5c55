"""PKCS12Decoder and PKCS12DecodeItem in this process (NSS without a
database): what files of every cipher family decode to, checked against
the cryptography package's reader; the rendering; arguments and errors."""

import io

import pytest
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat, pkcs12

import helpers
import pkwrap
from pkcs12._p12 import OPENSSL_FILES

CERT_BAG = pkwrap.SEC_OID_PKCS12_V1_CERT_BAG_ID
SHROUDED_KEY_BAG = pkwrap.SEC_OID_PKCS12_V1_PKCS8_SHROUDED_KEY_BAG_ID
KEY_BAGS = (pkwrap.SEC_OID_PKCS12_V1_KEY_BAG_ID, SHROUDED_KEY_BAG)

# the algorithm that shrouds the key in each file
SHROUD_TAGS = {
    "aes256": pkwrap.SEC_OID_PKCS5_PBES2,
    "legacy": pkwrap.SEC_OID_PKCS12_V2_PBE_WITH_SHA1_AND_3KEY_TRIPLE_DES_CBC,
    "3des": pkwrap.SEC_OID_PKCS12_V2_PBE_WITH_SHA1_AND_3KEY_TRIPLE_DES_CBC,
    "unicode": pkwrap.SEC_OID_PKCS5_PBES2,
    "no-name": pkwrap.SEC_OID_PKCS5_PBES2,
    "empty-password": pkwrap.SEC_OID_PKCS5_PBES2,
    "pk12util": pkwrap.SEC_OID_PKCS5_PBES2,
}


@pytest.fixture(scope="module")
def all_files(p12_files, pk12util_file):
    return {**p12_files, "pk12util": pk12util_file}


def spki(public_key) -> bytes:
    return public_key.public_bytes(Encoding.DER, PublicFormat.SubjectPublicKeyInfo)


def reference(f):
    """What cryptography reads from the file: ([(der, friendly name)], the key's SPKI or None)."""
    loaded = pkcs12.load_pkcs12(f.data, f.password.encode())
    certs = ([loaded.cert] if loaded.cert else []) + list(loaded.additional_certs)
    pairs = [(c.certificate.public_bytes(Encoding.DER),
              c.friendly_name.decode() if c.friendly_name is not None else None) for c in certs]
    return pairs, spki(loaded.key.public_key()) if loaded.key else None


# NSS writes the file in BER (indefinite lengths), which cryptography warns about
@pytest.mark.filterwarnings("ignore:PKCS#12 bundle could not be parsed as DER")
@pytest.mark.parametrize("name", [*OPENSSL_FILES, "pk12util"])
def test_items_match_cryptography(nss, all_files, name):
    f = all_files[name]
    decoder = pkwrap.PKCS12Decoder(str(f.path), f.password)
    certs, key_spki = reference(f)
    items = list(decoder)
    assert len(decoder) == len(items) == len(certs) + (key_spki is not None)

    cert_items = [i for i in items if i.type == CERT_BAG]
    key_items = [i for i in items if i.type in KEY_BAGS]
    assert len(cert_items) + len(key_items) == len(items)
    assert sorted((i.signed_cert_der.data, i.friendly_name) for i in cert_items) == sorted(
        certs, key=lambda pair: (pair[0], pair[1]))
    assert len(cert_items) == f.certificates
    for item in cert_items:
        assert item.certificate.der_data == item.signed_cert_der.data
        assert item.shroud_algorithm_id is None
        # has_key marks exactly the certificate whose key the file holds
        cert_spki = spki_of(item.certificate)
        assert item.has_key == (cert_spki == key_spki)

    if key_spki is None:
        assert key_items == []
    else:
        (key,) = key_items
        assert key.type == SHROUDED_KEY_BAG
        assert key.certificate is None and key.signed_cert_der is None and not key.has_key
        assert key.shroud_algorithm_id.id_tag == SHROUD_TAGS[name]
        # the key bag carries the leaf's friendly name as well
        assert key.friendly_name == f.friendly_name


def spki_of(certificate) -> bytes:
    from cryptography import x509

    return spki(x509.load_der_x509_certificate(certificate.der_data).public_key())


def test_friendly_names_without_terminator(nss, p12_files):
    # NSS counts a terminating NUL in the name's length
    for name in ("aes256", "unicode"):
        f = p12_files[name]
        leaf = pkwrap.PKCS12Decoder(str(f.path), f.password)[0]
        assert leaf.friendly_name == f.friendly_name
        assert "\0" not in leaf.friendly_name


@pytest.mark.parametrize("source", ["path", "file object", "bytes io"])
@pytest.mark.parametrize("slot", ["omitted", "None", "internal key slot"])
def test_sources_and_slots(nss, p12_files, source, slot):
    f = p12_files["3des"]
    opened = []
    if source == "path":
        file = str(f.path)
    elif source == "file object":
        file = open(f.path, "rb")
        opened.append(file)
    else:
        file = io.BytesIO(f.data)
    kwargs = {} if slot == "omitted" else {
        "slot": None if slot == "None" else pkwrap.get_internal_key_slot()}
    try:
        decoder = pkwrap.PKCS12Decoder(file, f.password, **kwargs)
    finally:
        for o in opened:
            assert not o.closed  # the caller's file stays open
            o.close()
    assert [item.type for item in decoder] == [CERT_BAG, SHROUDED_KEY_BAG]
    assert decoder[-1].type == SHROUDED_KEY_BAG and decoder[-2].type == CERT_BAG
    with pytest.raises(IndexError):
        decoder[5]
    with pytest.raises(IndexError):
        decoder[-3]


@pytest.mark.parametrize("name", ["aes256", "legacy", "unicode", "empty-password", "pk12util"])
def test_wrong_password(nss, all_files, name):
    f = all_files[name]
    with pytest.raises(pkwrap.error.NSPRError) as raised:
        pkwrap.PKCS12Decoder(str(f.path), f.password + "x")
    assert str(raised.value).endswith(("PKCS12 decoding failed", "PKCS12 decode not verified"))


class Reader:
    def __init__(self, result):
        self.result = result

    def read(self):
        return self.result


@pytest.mark.parametrize("args, kwargs, error, message", [
    ((Reader("text"), "pw"), {}, TypeError, "expected file contents to be bytes, not str"),
    ((Reader(bytearray(b"x")), "pw"), {}, TypeError, "expected file contents to be bytes, not bytearray"),
    ((object(), "pw"), {}, TypeError, "Bad file, must be pathname or file like object with read() method"),
    (("/nonexistent/file.p12", "pw"), {}, FileNotFoundError, "No such file"),
    ((Reader(b""), b"pw"), {}, TypeError, "must be a string, not bytes"),
    ((Reader(b""), "pw"), {"slot": "slot"}, TypeError, "must be pkwrap.pkwrap.PK11Slot or None, not str"),
    ((Reader(b""), "pw"), {"slot": pkwrap.PK11Slot()}, ValueError, "pkwrap.pkwrap.PK11Slot is uninitialized"),
    ((Reader(b""), "pw"), {}, pkwrap.error.NSPRError, "PKCS12 decode not verified"),
    ((Reader(b"\x30\x03\x02\x01\x03"), "pw"), {}, pkwrap.error.NSPRError, "PKCS12 decod"),
])
def test_bad_arguments(nss, args, kwargs, error, message):
    with pytest.raises(error) as raised:
        pkwrap.PKCS12Decoder(*args, **kwargs)
    assert message in str(raised.value)


def test_read_exception_propagates(nss):
    class Failing:
        def read(self):
            raise OSError("disk on fire")

    with pytest.raises(OSError, match="disk on fire"):
        pkwrap.PKCS12Decoder(Failing(), "pw")


def test_uninitialized_decoder(nss):
    decoder = pkwrap.PKCS12Decoder.__new__(pkwrap.PKCS12Decoder)
    assert len(decoder) == 0
    for use in (lambda: decoder[0], decoder.database_import):
        with pytest.raises(ValueError, match="^pkwrap.pkwrap.PKCS12Decoder is uninitialized$"):
            use()
    assert decoder.format_lines() == [(0, "0 PKCS12 Decode Items:")]


def test_failed_reinit_keeps_the_decoded_file(nss, p12_files):
    f = p12_files["3des"]
    decoder = pkwrap.PKCS12Decoder(str(f.path), f.password)
    with pytest.raises(pkwrap.error.NSPRError):
        decoder.__init__(str(f.path), "wrong")
    assert [item.friendly_name for item in decoder] == ["3des leaf", "3des leaf"]
    g = p12_files["aes256"]
    decoder.__init__(str(g.path), g.password)
    assert len(decoder) == 3


def test_empty_decode_item():
    item = pkwrap.PKCS12DecodeItem(object())
    assert (item.type, item.has_key) == (0, False)
    assert item.signed_cert_der is item.certificate is item.friendly_name is None
    assert item.shroud_algorithm_id is None
    assert item.format_lines() == [(0, "Type:", "SEC_OID_UNKNOWN"), (0, "unknown bag type:")]
    with pytest.raises(TypeError):
        pkwrap.PKCS12DecodeItem()


def test_items_outlive_the_decoder(nss, p12_files):
    f = p12_files["aes256"]
    items = list(pkwrap.PKCS12Decoder(str(f.path), f.password))
    import gc

    gc.collect()
    assert items[0].certificate.subject_common_name == "p12 leaf.example.com"
    assert "Key (shrouded):" in str(items[2])


def test_format_lines(nss, p12_files):
    f = p12_files["3des"]
    decoder = pkwrap.PKCS12Decoder(str(f.path), f.password)
    cert, key = decoder
    lines = decoder.format_lines(1)
    assert lines[:2] == [(1, "2 PKCS12 Decode Items:"), (1, "Item 1:")]
    cert_lines = cert.format_lines(2)
    key_lines = key.format_lines(2)
    assert lines[2:] == [*cert_lines, (1,), (1, "Item 2:"), *key_lines]

    assert cert_lines == [
        (2, "Type:", "SEC_OID_PKCS12_V1_CERT_BAG_ID"),
        (2, "Certificate (has private key):"),
        (3, str(cert.certificate)),
        (2, "Signature:", str(cert.certificate.signed_data)),
        (2, "Friendly Name:", "3des leaf"),
        (2, "Encryption algorithm:", "None"),
    ]
    assert key_lines == [
        (2, "Type:", "SEC_OID_PKCS12_V1_PKCS8_SHROUDED_KEY_BAG_ID"),
        (2, "Key (shrouded):"),
        (2, "Friendly Name:", "3des leaf"),
        (2, "Encryption algorithm:", str(key.shroud_algorithm_id)),
    ]
    text = str(decoder)
    assert text == pkwrap.indented_format(decoder.format_lines())
    assert text.count("\n\n") == 1  # one blank line, between the two items
    assert decoder.format(1, 2) == pkwrap.indented_format(lines, 2)


def test_certificate_bag_without_key_in_text(nss, p12_files):
    f = p12_files["certs-only"]
    labels = [line[1] for line in pkwrap.PKCS12Decoder(str(f.path), f.password).format_lines()
              if len(line) > 1 and line[0] == 1]
    assert labels.count("Certificate:") == 2
    assert "Certificate (has private key):" not in labels


def test_huge_format_level(nss, p12_files):
    f = p12_files["3des"]
    with pytest.raises(OverflowError):
        pkwrap.PKCS12Decoder(str(f.path), f.password).format_lines(2**31 - 1)


def test_collision_callback_must_be_callable():
    with pytest.raises(TypeError, match="^callback must be callable$"):
        pkwrap.pkcs12_set_nickname_collision_callback(None)


def test_no_leaks(nss, p12_files):
    f = p12_files["3des"]
    path = str(f.path)
    decoder = pkwrap.PKCS12Decoder(path, f.password)

    def use():
        decoder[0].certificate, decoder[1].format_lines(), len(decoder)

    def failed_import():
        # Without a key database the import fails after validating the bags.
        # (A fresh decoder each time: NSS takes what each validation needs
        # from the decoder's arena, which lives as long as the decoder.)
        pkwrap.PKCS12Decoder(path, f.password).database_import()

    # Decoding warms NSS's caches for a thousand calls or so: the default
    # number of rounds gets past that.  (str() of the certificates is left
    # out: certificate rendering warms caches for thousands of calls.)
    helpers.assert_no_leak(pkwrap.PKCS12Decoder, path, f.password)
    helpers.assert_no_leak(pkwrap.PKCS12Decoder, path, "wrong", rounds=200,
                           raises=pkwrap.error.NSPRError)
    helpers.assert_no_leak(use, rounds=200)
    helpers.assert_no_leak(failed_import, rounds=200, raises=pkwrap.error.NSPRError)
