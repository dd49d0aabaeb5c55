"""What the commands of ``python -m pkwrap`` share: reading input, opening
a database, passwords and logins, trust strings, one-line errors and the
JSON document.

A command reports a failure that ends it by raising CommandError; main()
prints it as one line, "pkwrap COMMAND: WHERE: TEXT", and exits 1.
"""

from __future__ import annotations

import argparse
import getpass
import json
import mmap
import os
import re
import stat
import sys
from typing import Any, Callable, Iterable

from . import _dump, pkwrap
from .error import NSPRError

MAX_INDENT = 100

# Exit statuses: 0 done (or valid), 1 bad input or an NSS refusal, 2 a bad
# command line (argparse's own), 3 not valid, 130 interrupted.
EXIT_DONE, EXIT_FAILED, EXIT_USAGE, EXIT_NOT_VALID, EXIT_INTERRUPTED = 0, 1, 2, 3, 130

# The version of the JSON documents' layout (the schema's "format" field).
JSON_FORMAT = 1


class CommandError(Exception):
    """A failure that ends the command: where (a file, a database, a
    nickname) and what went wrong, shown as one line."""

    def __init__(self, where: str, text: str) -> None:
        super().__init__(f"{where}: {text}")


def one_line(error: BaseException) -> str:
    return " ".join(str(error).split())


def report(command: str, message: str) -> None:
    print(f"pkwrap {command}: {message}", file=sys.stderr)


# ------------------------------------------------------------------ input


def read_input(name: str) -> bytes | mmap.mmap:
    """The octets of a file, or of standard input for "-"; CommandError
    when they cannot be read.

    A regular file is mapped rather than read, so that a large one costs
    address space and page cache, not the process's own memory.
    """
    try:
        if name == "-":
            # With descriptor 0 closed the interpreter starts with sys.stdin None.
            if sys.stdin is None:
                raise OSError(0, "standard input is closed")
            return sys.stdin.buffer.read()
        with open(name, "rb") as f:
            info = os.fstat(f.fileno())
            if stat.S_ISREG(info.st_mode) and info.st_size > 0:
                return mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)
            return f.read()
    except OSError as e:
        raise CommandError(name, e.strerror or str(e)) from None


PEM_BLOCK = re.compile(rb"-----BEGIN ([^-\r\n]*)-----.*?-----END \1-----", re.S)


def pem_blocks(raw) -> Iterable[re.Match]:
    return PEM_BLOCK.finditer(raw)


def pieces(raw) -> list:
    """Each PEM block of the input (a bundle has several), or the whole input."""
    return [m.group(0) for m in pem_blocks(raw)] or [raw]


def armour_of(piece) -> bytes | None:
    match = PEM_BLOCK.fullmatch(piece)
    return match.group(1) if match else None


def der_of(piece) -> bytes:
    """The DER octets of a PEM block, DER or bare base64; ValueError or NSPRError."""
    if PEM_BLOCK.fullmatch(piece):
        return pkwrap.SecItem(bytes(piece).decode("ascii", "replace"), ascii=True).data
    return _dump.decode_input(piece)


def where_in(name: str, number: int, count: int) -> str:
    """How one object of a file is named in messages: "FILE [2 of 3]"."""
    return f"{name} [{number} of {count}]" if count > 1 else name


# ------------------------------------------------------------------ databases


def open_db(directory: str, read_write: bool = False) -> None:
    """Initialises NSS on the database; CommandError when it cannot be opened."""
    try:
        (pkwrap.nss_init_read_write if read_write else pkwrap.nss_init)(directory)
    except NSPRError as e:
        raise CommandError(directory, f"cannot open the database: {one_line(e)}") from None


def init_nodb() -> None:
    if not pkwrap.nss_is_initialized():
        pkwrap.nss_init_nodb()


def read_password_file(path: str) -> str:
    """The password on the first line of a file (as certutil -f reads it)."""
    try:
        with open(path, encoding="utf-8") as f:
            return f.readline().rstrip("\r\n")
    except (OSError, UnicodeDecodeError) as e:
        reason = e.strerror if isinstance(e, OSError) and e.strerror else one_line(e)
        raise CommandError(path, f"cannot read the password: {reason}") from None


def ask_password(prompt: str, where: str) -> str:
    """A password typed without echo, or the next line of standard input
    when that is not a terminal; CommandError at the end of the input."""
    if sys.stdin is None:
        raise CommandError(where, "no password given (standard input is closed)")
    if sys.stdin.isatty():
        try:
            return getpass.getpass(prompt)
        except EOFError:
            print(file=sys.stderr)  # end the prompt's line first
            raise CommandError(where, "no password given") from None
    sys.stderr.write(prompt)
    sys.stderr.flush()
    line = sys.stdin.readline()
    print(file=sys.stderr)  # end the prompt's line, as getpass does
    if not line:
        raise CommandError(where, "no password given")
    return line.rstrip("\r\n")


class Login:
    """The database password of one command: from --password-file, else
    asked for once NSS has shown that it needs one.

    NSS asks through the password callback while it holds the token; a
    prompt there would read the terminal inside NSS, where an interrupt
    cannot end the call.  The callback therefore only answers with a
    password known beforehand, and run() asks and tries again after a
    call that failed for the want of one.
    """

    def __init__(self, db: str, password_file: str | None) -> None:
        self.db = db
        self.password = read_password_file(password_file) if password_file else None
        self.asked = False
        self.wrong = False
        pkwrap.set_password_callback(self.callback)

    def callback(self, slot, retry, *user_data):
        self.asked = True
        if retry or self.password is None:
            self.wrong = self.wrong or (retry and self.password is not None)
            return None
        return self.password

    def prompt(self, slot) -> None:
        self.password = ask_password(f"Password for {slot.token_name}: ", self.db)

    def log_in(self, slot) -> None:
        """Logs in to the slot when it needs it; CommandError when that fails."""
        if not slot.need_login() or slot.is_logged_in():
            return
        if self.password is None:
            self.prompt(slot)
        try:
            slot.authenticate()
        except NSPRError as e:
            raise CommandError(self.db, f"cannot log in: {one_line(e)}") from None

    def run(self, action: Callable[[], Any], slot=None) -> Any:
        """action(), once more after asking for the password when NSS asked
        for one that was not known."""
        self.asked = False
        try:
            return action()
        except NSPRError:
            if not self.asked or self.password is not None or self.wrong:
                raise
        self.prompt(slot or pkwrap.get_internal_key_slot())
        return action()

    def refused(self, e: NSPRError) -> str:
        """The reason for a failure of run()'s action."""
        if self.wrong:
            return f"the password of {self.db} is wrong"
        return one_line(e)


# ------------------------------------------------------------------ trust

# a display hint the module has no constant for
CERTDB_INVISIBLE_CA = 0x100
TRUST_FIELD = re.compile(r"[pPcCTuwigG]*")


def trust_letters(flags: int) -> str:
    """certutil's letters for the bits of a trust flag word, in the order it
    writes them; c and p only where no stronger letter implies them."""
    letters = ""
    if flags & pkwrap.CERTDB_VALID_CA and not flags & (
            pkwrap.CERTDB_TRUSTED_CA | pkwrap.CERTDB_TRUSTED_CLIENT_CA):
        letters += "c"
    if flags & pkwrap.CERTDB_TERMINAL_RECORD and not flags & pkwrap.CERTDB_TRUSTED:
        letters += "p"
    for bit, letter in ((pkwrap.CERTDB_TRUSTED_CA, "C"), (pkwrap.CERTDB_TRUSTED_CLIENT_CA, "T"),
                        (pkwrap.CERTDB_TRUSTED, "P"), (pkwrap.CERTDB_USER, "u"),
                        (pkwrap.CERTDB_SEND_WARN, "w"), (CERTDB_INVISIBLE_CA, "I"),
                        (pkwrap.CERTDB_GOVT_APPROVED_CA, "G")):
        if flags & bit:
            letters += letter
    return letters


def trust_words(cert) -> tuple[int, int, int] | None:
    """The SSL, S/MIME and JAR/XPI trust flag words; None for a certificate without trust."""
    words = (cert.ssl_trust_flags, cert.email_trust_flags, cert.signing_trust_flags)
    return None if words[0] is None else words


def trust_string(cert) -> str:
    """The trust as certutil shows it (",," for none)."""
    words = trust_words(cert)
    return ",," if words is None else ",".join(trust_letters(w) for w in words)


def trust_argument(text: str) -> str:
    """argparse type of a trust string: three comma-separated fields of the
    letters certutil takes, as it refuses anything else."""
    fields = text.split(",")
    if len(fields) != 3 or not all(TRUST_FIELD.fullmatch(f) for f in fields):
        raise argparse.ArgumentTypeError(
            f"must be three comma-separated fields of the letters p, P, c, C, T, u, w, i, g, G "
            f"(as in CT,C,C), not {text!r}")
    return text


def find_cert(nickname: str, db: str):
    """The database's certificate of that nickname; CommandError when none."""
    try:
        return pkwrap.find_cert_from_nickname(nickname)
    except NSPRError:
        raise CommandError(nickname, f"no certificate of that nickname in {db}") from None


# ------------------------------------------------------------------ options and output


def indent_width(text: str) -> int:
    """argparse type of --indent: a whole number of spaces from 0 to MAX_INDENT."""
    try:
        value = int(text)
    except ValueError:
        value = -1
    if not 0 <= value <= MAX_INDENT:
        raise argparse.ArgumentTypeError(f"must be a whole number from 0 to {MAX_INDENT}, not {text!r}")
    return value


def add_indent(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--indent", type=indent_width, default=4,
                        help=f"spaces per nesting level, 0 to {MAX_INDENT} (default 4)")


def add_db(parser: argparse.ArgumentParser, required: bool = True) -> None:
    parser.add_argument("--db", required=required, metavar="DIR",
                        help="the NSS database directory (sql:DIR or DIR)")


def add_password_file(parser: argparse.ArgumentParser, what: str = "database") -> None:
    parser.add_argument("--password-file", metavar="FILE",
                        help=f"read the {what}'s password from the first line of FILE "
                        "(default: ask for it, without echo, when it is needed)")


def add_json(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--json", action="store_true",
                        help="print one JSON document (see the guide for its schema)")


def print_json(command: str, body: dict) -> None:
    document = {"format": JSON_FORMAT, "command": command, **body}
    sys.stdout.write(json.dumps(document, indent=2, ensure_ascii=False) + "\n")


def print_lines(lines: Iterable[tuple], indent: int, batch: int = 1000) -> None:
    """Line tuples as indented_format() lays them out, written a bounded
    batch at a time as they come."""
    pending: list = []
    for line in lines:
        pending.append(line)
        if len(pending) == batch:
            sys.stdout.write(pkwrap.indented_format(pending, indent) + "\n")
            pending.clear()
    if pending:
        sys.stdout.write(pkwrap.indented_format(pending, indent) + "\n")


class HelpFormatter(argparse.HelpFormatter):
    """argparse's layout, with the examples' lines kept as they are."""

    def _fill_text(self, text: str, width: int, indent: str) -> str:
        if text.startswith("example:"):
            return "".join(indent + line for line in text.splitlines(keepends=True))
        return super()._fill_text(text, width, indent)


def epilog(*examples: str) -> str:
    return "example:\n" + "\n".join(f"  {e}" for e in examples)
