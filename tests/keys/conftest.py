"""Certificates for the signed-data and algorithm tests, made once per module."""

import datetime

import pytest
from cryptography import x509
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec, padding, rsa
from cryptography.x509.oid import NameOID


def self_signed(key, **sign_options):
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "signed data")])
    builder = (
        x509.CertificateBuilder()
        .subject_name(name)
        .issuer_name(name)
        .public_key(key.public_key())
        .serial_number(1)
        .not_valid_before(datetime.datetime(2020, 1, 1))
        .not_valid_after(datetime.datetime(2030, 1, 1))
    )
    return builder.sign(key, hashes.SHA256(), **sign_options)


@pytest.fixture(scope="module")
def rsa_key():
    return rsa.generate_private_key(public_exponent=65537, key_size=2048)


@pytest.fixture(scope="module")
def rsa_cert(rsa_key):
    return self_signed(rsa_key)


@pytest.fixture(scope="module")
def pss_cert(rsa_key):
    pss = padding.PSS(mgf=padding.MGF1(hashes.SHA256()), salt_length=32)
    return self_signed(rsa_key, rsa_padding=pss)


@pytest.fixture(scope="module")
def ec_cert():
    return self_signed(ec.generate_private_key(ec.SECP256R1()))
