"""Slots across NSS shutdown and re-initialisation, and the look-ups before
NSS is initialised; each case in a fresh interpreter."""

import textwrap

from helpers import run_python


def run(snippet):
    result = run_python("import gc, pkwrap\nfrom pkwrap.error import NSPRError\n" + textwrap.dedent(snippet))
    assert result.returncode == 0, result.stderr
    return result


def test_slots_kept_past_shutdown_are_destroyed_quietly():
    result = run(
        """
        pkwrap.nss_init_nodb()
        kept = list(pkwrap.get_all_tokens()) + [pkwrap.get_internal_slot(), pkwrap.get_internal_key_slot()]
        try:
            pkwrap.nss_shutdown()
        except NSPRError as e:
            print("busy" if "SEC_ERROR_BUSY" in str(e) else e)
        assert not pkwrap.nss_is_initialized()
        # A stale slot is refused, never handed to NSS.
        for use in (lambda s: s.token_name, lambda s: s.is_present(), str,
                    lambda s: s.generate_key_pair(pkwrap.CKM_RSA_PKCS_KEY_PAIR_GEN,
                                                  pkwrap.RSAGenParams(), 0, 0)):
            try:
                use(kept[0])
            except ValueError as e:
                assert str(e) == ("pkwrap.pkwrap.PK11Slot belongs to an NSS session "
                                  "that has been shut down"), e
            else:
                raise AssertionError("a stale slot was used")
        del kept
        gc.collect()
        print("done")
        """
    )
    assert result.stdout.split() == ["busy", "done"]
    assert result.stderr == ""


def test_look_ups_before_initialisation():
    result = run(
        """
        for look_up in (pkwrap.get_internal_slot, pkwrap.get_internal_key_slot, pkwrap.get_all_tokens,
                        lambda: pkwrap.get_best_slot(pkwrap.CKM_AES_CBC),
                        lambda: pkwrap.find_slot_by_name("NSS Certificate DB")):
            try:
                look_up()
            except NSPRError as e:
                assert "SEC_ERROR_NOT_INITIALIZED" in str(e), e
            else:
                raise AssertionError("found a slot without NSS")
        print(pkwrap.need_pw_init(), pkwrap.token_exists(pkwrap.CKM_AES_CBC), pkwrap.is_fips(),
              pkwrap.pk11_logout_all())
        """
    )
    assert result.stdout.split() == ["False", "False", "False", "None"]
