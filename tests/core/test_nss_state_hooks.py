"""NSS generations and the module's NSS lock, seen through pkwrap._testing.
Shutting down runs in a fresh interpreter."""

import textwrap

import pytest

import helpers
import pkwrap

hooks = helpers.testing_module()


def test_generation_is_alive_while_nss_is_up(nss):
    generation = hooks.nss_generation()
    assert hooks.nss_alive(generation)
    assert not hooks.nss_alive(generation + 1)


def run(snippet):
    result = helpers.run_python(textwrap.dedent(snippet))
    assert result.returncode == 0, result.stderr
    return result.stdout


def test_shutdown_ends_the_generation():
    out = run("""
        import pkwrap, pkwrap._testing as hooks
        pkwrap.nss_init_nodb()
        before = hooks.nss_generation()
        pkwrap.nss_shutdown()
        print(hooks.nss_alive(before))
    """)
    assert out.split() == ["False"]


def test_reinitialisation_does_not_revive_a_generation():
    out = run("""
        import pkwrap, pkwrap._testing as hooks
        pkwrap.nss_init_nodb()
        before = hooks.nss_generation()
        pkwrap.nss_shutdown()
        pkwrap.nss_init_nodb()
        print(hooks.nss_alive(before), hooks.nss_alive(hooks.nss_generation()))
    """)
    assert out.split() == ["False", "True"]


def test_lock_is_reentrant(nss):
    # NSS runs callbacks inside its own calls: they call back into the module.
    inner = lambda: hooks.call_holding_nss(lambda: str(pkwrap.DN("CN=x")))
    assert hooks.call_holding_nss(inner) == "CN=x"


def test_callback_exception_passes_through():
    def fail():
        raise KeyError("from the callback")

    with pytest.raises(KeyError, match="from the callback"):
        hooks.call_holding_nss(fail)


def test_no_start_or_stop_from_inside_an_nss_call():
    out = run("""
        import pkwrap, pkwrap._testing as hooks
        pkwrap.nss_init_nodb()
        for call in (pkwrap.nss_shutdown, pkwrap.nss_init_nodb):
            try:
                hooks.call_holding_nss(call)
            except RuntimeError as exc:
                print(exc)
        print(pkwrap.nss_is_initialized())
    """)
    message = "NSS cannot be initialised or shut down from inside an NSS call"
    assert out.splitlines() == [message, message, "True"]
