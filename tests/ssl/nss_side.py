"""pkwrap.ssl's end of an interoperability test, run in an interpreter of
its own (NSS is opened on the test's database there):

    python nss_side.py CONFIG_JSON

CONFIG is a JSON object: "role" ("client" or "server"), "db", and the
context's settings (below).  A client makes the connections listed in
"connections" one after the other; a server prints "PORT <n>" once it
listens on loopback and then serves "accept" connections one at a time.
Each connection is a handshake, then lines sent and echoed until a line
"CLOSE", after which the server closes the connection; at the end
one JSON line describes them all (``describe``), errors included (their
classes, reason and NSS's code and name), and the exit status is 0.

Settings: "min_version"/"max_version" ("TLSv1_2", "TLSv1_3"), "alpn",
"ciphers", "groups", "cert" (a nickname, "token:nickname" too),
"password" (what the password callback answers for a token),
"client_auth" ("optional"/"required", server), "check_hostname",
"verify" (False: CERT_NONE), "sni" (server: name -> nickname),
"ocsp_file" (server: a DER response to staple), "request_ocsp" (client).
A client connection: "port", "server_hostname", "send" (a text),
"resume" (offer the session of the previous connection).
"""

import json
import socket
import ssl
import sys
import traceback

import pkwrap
import pkwrap.ssl as nssl

TIMEOUT = 30
# The names the server-side SNI callback was given, for the connection being served.
SERVER_NAMES: list = []


def error_fields(error: BaseException) -> dict:
    return {
        "classes": [cls.__name__ for cls in type(error).__mro__],
        "module": type(error).__module__,
        "is_std_ssl_error": isinstance(error, ssl.SSLError),
        "is_std_verify_error": isinstance(error, ssl.SSLCertVerificationError),
        "text": str(error),
        **{name: _plain(getattr(error, name, None))
           for name in ("reason", "library", "errno", "error_name", "error_desc",
                        "verify_code", "verify_message")},
        "has_log": getattr(error, "log", None) is not None,
    }


def _plain(value):
    return value if value is None or isinstance(value, (int, str, bool)) else repr(value)


def describe(tls) -> dict:
    cert = tls.getpeercert(binary_form=True)
    chain = tls.get_peer_chain() if hasattr(tls, "get_peer_chain") else None
    cipher = tls.cipher()
    ocsp = getattr(tls, "ocsp_response", None)
    return {
        "version": tls.version(),
        "cipher": cipher[0] if cipher else None,
        "alpn": tls.selected_alpn_protocol(),
        "resumed": bool(tls.session_reused),
        "peer_cert": cert.hex() if cert else None,
        "chain_len": len(chain) if chain is not None else None,
        "ocsp": bytes(ocsp).hex() if ocsp else None,
    }


def make_context(config: dict, server: bool):
    context = nssl.Context(nssl.PROTOCOL_TLS_SERVER if server else nssl.PROTOCOL_TLS_CLIENT)
    for bound in ("min_version", "max_version"):
        if config.get(bound):
            setattr(context, bound.replace("min", "minimum").replace("max", "maximum"),
                    getattr(ssl.TLSVersion, config[bound]))
    if config.get("alpn"):
        context.set_alpn_protocols(config["alpn"])
    if config.get("ciphers"):
        context.set_ciphers(config["ciphers"])
    if config.get("groups"):
        context.set_groups(config["groups"])
    if config.get("cert"):
        context.use_certificate(config["cert"])
    if server:
        auth = config.get("client_auth")
        if auth:
            context.verify_mode = ssl.CERT_REQUIRED if auth == "required" else ssl.CERT_OPTIONAL
        if config.get("ocsp_file"):
            with open(config["ocsp_file"], "rb") as f:
                context.set_ocsp_response(f.read())
        if config.get("sni"):
            others = {}
            for name, nickname in config["sni"].items():
                other = make_context({**config, "cert": nickname, "sni": None}, True)
                others[name] = other

            def choose(sslobj, name, _context):
                SERVER_NAMES.append(name)
                if name in others:
                    sslobj.context = others[name]
            context.sni_callback = choose
    else:
        if "check_hostname" in config:
            context.check_hostname = config["check_hostname"]
        if config.get("verify") is False:
            context.check_hostname = False
            context.verify_mode = ssl.CERT_NONE
        if config.get("request_ocsp"):
            context.request_ocsp = True
    return context


def exchange(tls, text: str) -> str:
    """Sends text and reads until the server closes (every server of the
    tests closes after a line "CLOSE")."""
    tls.sendall(text.encode())
    received = b""
    while True:
        data = tls.recv(65536)
        if not data:
            break
        received += data
    return received.decode(errors="replace")


def run_client(config: dict) -> list:
    context = make_context(config, False)
    results, session = [], None
    for connection in config["connections"]:
        result = {}
        try:
            sock = socket.create_connection(("127.0.0.1", connection["port"]), timeout=TIMEOUT)
            with context.wrap_socket(sock, server_hostname=connection.get("server_hostname"),
                                     session=session if connection.get("resume") else None) as tls:
                result.update(describe(tls))
                if connection.get("send"):
                    result["received"] = exchange(tls, connection["send"])
                # TLS 1.3 tickets come after the handshake: the session is
                # worth keeping once data has flowed.
                session = tls.session
                result["ok"] = True
        except Exception as e:  # noqa: BLE001 - every failure is the test's data
            result["ok"] = False
            result["error"] = error_fields(e)
        results.append(result)
    return results


def run_server(config: dict) -> list:
    context = make_context(config, True)
    listener = socket.create_server(("127.0.0.1", 0))
    listener.settimeout(TIMEOUT)
    print(f"PORT {listener.getsockname()[1]}", flush=True)
    results = []
    for _ in range(config.get("accept", 1)):
        result = {}
        try:
            sock, _ = listener.accept()
            sock.settimeout(TIMEOUT)
            with context.wrap_socket(sock, server_side=True) as tls:
                result.update(describe(tls))
                received = b""
                while True:
                    data = tls.recv(65536)
                    if not data:
                        break
                    received += data
                    while b"\n" in received:
                        line, received = received.split(b"\n", 1)
                        if line == b"CLOSE":
                            break
                        tls.sendall(line + b"\n")
                        result["received"] = result.get("received", "") + line.decode() + "\n"
                    else:
                        continue
                    break
                result["ok"] = True
        except Exception as e:  # noqa: BLE001
            result["ok"] = False
            result["error"] = error_fields(e)
        result["server_names"] = SERVER_NAMES[:]
        SERVER_NAMES.clear()
        results.append(result)
    listener.close()
    return results


def main() -> int:
    config = json.loads(sys.argv[1])
    pkwrap.nss_init(config["db"])
    if config.get("password") is not None:
        password = config["password"]
        pkwrap.set_password_callback(lambda slot, retry, *args: None if retry else password)
    try:
        run = run_server if config["role"] == "server" else run_client
        results = run(config)
    except Exception as e:  # noqa: BLE001 - the set-up failed: the test shows why
        print(json.dumps({"setup_error": traceback.format_exc(), "error": error_fields(e)}),
              flush=True)
        return 0
    print(json.dumps({"results": results}), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
