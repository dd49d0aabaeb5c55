"""IP addresses in DER values (4 or 16 octets) as text, reached through
pkwrap._testing."""

import pytest

import helpers

hooks = helpers.testing_module()


@pytest.mark.parametrize(
    "octets, expected",
    [
        ("c0a80101", "192.168.1.1"),
        ("00000000000000000000ffffc0a80101", "192.168.1.1"),
        ("20010db8000000000000000000000001", "2001:db8::1"),
        ("0102030405", "01:02:03:04:05"),
        ("", ""),
    ],
)
def test_ip_address_to_text(octets, expected):
    assert hooks.ip_address_to_text(bytes.fromhex(octets)) == expected
