"""A board that has the door connect to it: it listens on a loopback port
before it starts the door, hands the door the address in its arguments
(--connect HOST:PORT) and relays the caller's bytes raw both ways once the
door has connected. Standard input, output and error are a pty of the
board's own that is not the caller's line.

The board's end here is a Python socket that listens as such a board does
and reads what the door sends through a CP437 terminal."""

import contextlib
import os
import select
import signal
import socket
import threading
import time

import pytest

from harness import (DEFAULT_TIMEOUT, SCREEN_FILE, Board, Door, Pty, Terminal, _feed_until_closed,
                     _Typing, description_bytes, fill_form, wait_for_form)

DESCRIPTION = ["Relayed by a board the door connected to", "", "the third line"]
CARRIER_DROPPED = "Carrier Dropped, returning to BBS."
IAC = b"\xff"
CURSOR_REPORT_REQUEST = b"\x1b[6n"

# The DOOR32.SYS a board with socket entries writes, byte for byte: comm type
# 2 (telnet), no descriptor, 115200, the board's name, the user record, real
# name, alias, security, minutes, ANSI, node; CR LF.
BOARD_DOOR32 = (b"2\r\n-1\r\n115200\r\ntalok test board\r\n2\r\nCarla Caller\r\ncaller1\r\n"
                b"30\r\n546\r\n1\r\n1\r\n")
# Its DORINFO1.DEF: COM1 and a bare 57600 on line 5.
BOARD_DORINFO = (b"talok test board\r\nsysop\r\nsysop\r\nCOM1\r\n57600\r\n0\r\ncaller1\r\n"
                 b"caller1\r\nLoopback\r\n2\r\n30\r\n546\r\n-1\r\n")

DROP_FILES = {
    "door32.sys": ("DOOR32", BOARD_DOOR32),
    "dorinfo1.def": ("QUICK", BOARD_DORINFO),
}


class BoardEnd(_Typing, Terminal):
    """The board's listening port and, once the door has connected, its end
    of the connection: what the door sends is fed into a CP437 terminal,
    send() and type() put the caller's bytes on the connection."""

    def __init__(self, host: str = "127.0.0.1", family: int = socket.AF_INET):
        super().__init__("cp437")
        self.host = host
        self._listener = socket.socket(family, socket.SOCK_STREAM)
        self._listener.bind((host, 0))
        self._listener.listen(1)
        self.port = self._listener.getsockname()[1]
        self._connection = None
        self._connected = threading.Event()
        self._stop_read, self._stop_write = os.pipe()
        self._reader = threading.Thread(target=self._serve, daemon=True, name="board end")
        self._reader.start()

    def address(self) -> str:
        host = f"[{self.host}]" if ":" in self.host else self.host
        return f"{host}:{self.port}"

    def _serve(self) -> None:
        ready, _, _ = select.select([self._listener, self._stop_read], [], [])
        if self._stop_read in ready:
            self.mark_closed()
            return
        self._connection, _ = self._listener.accept()
        self._connected.set()
        _feed_until_closed(self, self._connection.fileno(), self._stop_read)

    def wait_connected(self, timeout: float = DEFAULT_TIMEOUT) -> None:
        assert self._connected.wait(timeout), "the door did not connect"

    def send(self, data) -> None:
        if isinstance(data, str):
            data = data.encode(self.encoding)
        self.wait_connected()
        self._connection.sendall(data)

    def wait_closed(self, timeout: float = DEFAULT_TIMEOUT) -> None:
        self.wait_for(lambda: self._closed, "the door's end of the connection to close",
                      timeout)

    def hang_up(self) -> None:
        """The board closes its end, as it does when the caller has gone."""
        if self._reader.is_alive():
            os.write(self._stop_write, b"x")
            self._reader.join(timeout=DEFAULT_TIMEOUT)
        if self._connection is not None:
            self._connection.close()
            self._connection = None

    def close(self) -> None:
        self.hang_up()
        self._listener.close()
        for fd in (self._stop_read, self._stop_write):
            with contextlib.suppress(OSError):
                os.close(fd)

    def __enter__(self) -> "BoardEnd":
        return self

    def __exit__(self, *exc) -> None:
        self.close()


def board_for(tmp_path, drop_name="door32.sys"):
    bbstype, data = DROP_FILES[drop_name]
    board = Board(tmp_path, config=f"BBSTYPE {bbstype}\nSYSOPFIRST Jane\nSYSOPLAST Doe\n"
                                   "BBSNAME The Test Board\n")
    board.write_screen_file(1, SCREEN_FILE)
    board.write_drop(drop_name, data)
    return board


def board_env(board, **extra):
    # No character set is named: on a connection the door made, the caller's
    # terminal is not asked unless TALOK_CHARSET says so.
    return board.env(**{"TALOK_CHARSET": None, **extra})


def connect_words(form, address):
    return ["--connect", address] if form == "two words" else [f"--connect={address}"]


def loopback_v6_available():
    try:
        with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as probe:
            probe.bind(("::1", 0))
        return True
    except OSError:
        return False


def unused_port():
    """A loopback port nothing listens on: bound, never listened on, and
    held until the test ends, so that nothing takes it meanwhile."""
    holder = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    holder.bind(("127.0.0.1", 0))
    return holder


@pytest.mark.parametrize("drop_name", list(DROP_FILES))
@pytest.mark.parametrize("form", ["two words", "equals"])
def test_a_caller_relayed_over_the_connection_the_door_makes(tmp_path, form, drop_name):
    board = board_for(tmp_path, drop_name)
    with BoardEnd() as caller, Pty() as board_console:
        modes = board_console.modes()
        args = ["/N1", board.drop_switch(), *connect_words(form, caller.address())]
        with Door(args, cwd=board.root, env=board_env(board), stdio=board_console,
                  stderr="stdio") as door:
            wait_for_form(caller)
            fill_form(caller, DESCRIPTION)
            caller.type("Y")
            door.assert_exits(0)
            caller.wait_closed()
        received = caller.received()
        assert IAC not in received, "telnet is not spoken to the board"
        assert CURSOR_REPORT_REQUEST not in received, "the caller's terminal is not asked"
        # The board's pty is its own console: nothing is drawn on it, and its
        # modes stay as the board set them.
        board_console.catch_up()
        assert board_console.received() == b""
        assert board_console.modes() == modes
    assert board.file_id(1) == description_bytes(DESCRIPTION)


@pytest.mark.skipif(not loopback_v6_available(), reason="no IPv6 loopback here")
def test_an_ipv6_address_in_brackets(tmp_path):
    board = board_for(tmp_path)
    with BoardEnd("::1", socket.AF_INET6) as caller:
        assert caller.address().startswith("[::1]:")
        with Door(["/N1", board.drop_switch(), "--connect", caller.address()], cwd=board.root,
                  env=board_env(board)) as door:
            wait_for_form(caller)
            fill_form(caller, DESCRIPTION)
            caller.type("Y")
            door.assert_exits(0)
    assert board.file_id(1) == description_bytes(DESCRIPTION)


def test_a_tcp_setting_of_the_callers_port(tmp_path):
    # TALOK_COM1 names the connection where the drop file names the port and
    # no line of its own.
    board = board_for(tmp_path, "dorinfo1.def")
    with BoardEnd() as caller:
        env = board_env(board, TALOK_COM1=f"tcp:{caller.address()}")
        with Door(["/N1", board.drop_switch()], cwd=board.root, env=env) as door:
            wait_for_form(caller)
            fill_form(caller, DESCRIPTION)
            caller.type("Y")
            door.assert_exits(0)
        assert IAC not in caller.received()
    assert board.file_id(1) == description_bytes(DESCRIPTION)


def test_the_charset_probe_runs_when_talok_charset_asks(tmp_path):
    board = board_for(tmp_path)
    with BoardEnd() as caller:
        env = board_env(board, TALOK_CHARSET="auto")
        with Door(["/N1", board.drop_switch(), "--connect", caller.address()], cwd=board.root,
                  env=env) as door:
            caller.wait_for_bytes(CURSOR_REPORT_REQUEST)
            # Unanswered, the probe gives up and the call goes on in CP437.
            wait_for_form(caller)
            fill_form(caller, DESCRIPTION)
            caller.type("Y")
            door.assert_exits(0)
        assert IAC not in caller.received()


@pytest.mark.parametrize("stderr", ["stdio", "pipe"])
def test_a_refused_connection_ends_the_door_at_once_saying_why(tmp_path, stderr):
    board = board_for(tmp_path)
    with contextlib.closing(unused_port()) as holder, Pty() as board_console:
        address = f"127.0.0.1:{holder.getsockname()[1]}"
        expected = f"ERROR: Can't connect to {address}: Connection refused"
        started = time.monotonic()
        with Door(["/N1", board.drop_switch(), "--connect", address], cwd=board.root,
                  env=board_env(board), stdio=board_console, stderr=stderr) as door:
            door.assert_exits(1)
            elapsed = time.monotonic() - started
            if stderr == "stdio":
                board_console.wait_for_text(expected)
            else:
                assert expected in door.stderr_text().splitlines()
    # The fatal-error pattern's pause of two seconds, and no more.
    assert elapsed < 6, f"took {elapsed:.1f}s"
    assert board.file_id(1) is None


@pytest.mark.parametrize("words, expected", [
    (["--connect"], "ERROR: --connect needs the address of the board to connect to: HOST:PORT"),
    (["--connect="], "ERROR: --connect needs the address of the board to connect to: HOST:PORT"),
    (["--connect", "127.0.0.1"], "ERROR: Can't connect to 127.0.0.1: no port given (HOST:PORT)"),
    (["--connect=::1:23"],
     "ERROR: Can't connect to ::1:23: an IPv6 address is written in brackets ([::1]:PORT)"),
    (["--connect", "127.0.0.1:99999"],
     "ERROR: Can't connect to 127.0.0.1:99999: the port is not a number from 1 to 65535"),
    (["--connect", "no-such-host.invalid:23"],
     "ERROR: Can't connect to no-such-host.invalid:23: "),
], ids=["no address", "empty after =", "no port", "bare IPv6", "port too high", "no such host"])
def test_a_bad_address_ends_the_door_naming_it(tmp_path, words, expected):
    board = board_for(tmp_path)
    with Door(["/N1", board.drop_switch(), *words], cwd=board.root,
              env=board_env(board)) as door:
        door.assert_exits(1)
        errors = [line for line in door.stderr_text().splitlines() if line.startswith("ERROR:")]
    assert len(errors) == 1 and errors[0].startswith(expected), door.stderr_text()
    assert board.file_id(1) is None


def test_the_board_closing_the_connection_is_a_lost_carrier(tmp_path):
    board = board_for(tmp_path)
    with BoardEnd() as caller:
        with Door(["/N1", board.drop_switch(), "--connect", caller.address()], cwd=board.root,
                  env=board_env(board)) as door:
            wait_for_form(caller)
            caller.type("half a line")
            caller.hang_up()
            door.assert_exits(0)
            assert CARRIER_DROPPED in door.stderr_text().splitlines()
    assert board.file_id(1) is None


def test_a_sighup_from_the_board_ends_the_door(tmp_path):
    # The board kills its door's process group with SIGHUP when the caller
    # disconnects.
    board = board_for(tmp_path)
    with BoardEnd() as caller:
        with Door(["/N1", board.drop_switch(), "--connect", caller.address()], cwd=board.root,
                  env=board_env(board)) as door:
            wait_for_form(caller)
            door.signal(signal.SIGHUP)
            door.assert_exits(0)
            caller.wait_closed()
    assert board.file_id(1) is None
