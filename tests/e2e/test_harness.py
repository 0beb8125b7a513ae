"""The harness itself, run against small stand-in programs: a fault here
would make every end-to-end test read the screens wrongly."""

import os
import select
import signal
import socket
import sys
import textwrap
import threading

import pytest

from harness import Board, Door, Listener, Pty, TelnetCaller, tool_path


def python_door(script, **kwargs):
    return Door(["-c", textwrap.dedent(script)], binary=sys.executable, **kwargs)


COLOUR_CASES = [
    # (name, what the program writes, expected (fg, bg, bold, blink))
    ("plain", "\x1b[0mX", (7, 0, False, False)),
    ("cyan", "\x1b[36mX", (3, 0, False, False)),
    ("bold blue is light blue", "\x1b[1;34mX", (9, 0, True, False)),
    ("bright code is light red", "\x1b[91mX", (12, 0, True, False)),
    ("blink on blue", "\x1b[0;5;31;44mX", (4, 1, False, True)),
    ("blink ends", "\x1b[5;32m\x1b[25mX", (2, 0, False, False)),
    ("reset ends blink", "\x1b[5;37;41m\x1b[0mX", (7, 0, False, False)),
    ("reverse swaps", "\x1b[7;33;40mX", (0, 6, False, False)),
    ("palette colour", "\x1b[38;5;11mX", (14, 0, False, False)),
]


@pytest.mark.parametrize("name,written,expected", COLOUR_CASES,
                         ids=[case[0] for case in COLOUR_CASES])
def test_cells_carry_pc_colours(name, written, expected):
    script = f"import sys; sys.stdout.write({written!r} + '\\x1b[0m!'); sys.stdout.flush()"
    with python_door(script) as door:
        door.stdio.wait_for_text("X!")
        cell = door.stdio.cell(1, 1)
        assert (cell.char, cell.fg, cell.bg, cell.bold, cell.blink) == ("X", *expected)
        assert door.wait() == 0


def test_a_callers_cp437_bytes_are_decoded():
    script = r"""
        import os
        os.write(1, b"\xda\xc4\xbf \x82t\x82 \xb0")
    """
    caller = Pty(encoding="cp437")
    with python_door(script, stdio=caller) as door:
        caller.wait_for_text("┌─┐ été ░")
        assert caller.received() == b"\xda\xc4\xbf \x82t\x82 \xb0"
        assert door.wait() == 0
    caller.close()


def test_keys_arrive_as_xterm_sends_them():
    script = r"""
        import os, sys, tty
        tty.setraw(0)
        os.write(1, b"ready")
        got = b""
        while not got.endswith(b"."):
            got += os.read(0, 100)
        os.write(1, ("\r\n" + got.hex() + "\r\n").encode())
    """
    with python_door(script) as door:
        console = door.stdio
        console.wait_for_text("ready")
        console.key("F1")
        console.key("F10")
        console.type("a.")
        console.wait_for_text("1b4f501b5b32317e612e")
        assert door.wait() == 0


def test_exit_code_and_standard_error():
    script = r"""
        import sys
        sys.stderr.write("ERROR: oops\n")
        sys.exit(3)
    """
    with python_door(script) as door:
        assert door.wait() == 3
        assert door.stderr_text() == "ERROR: oops\n"


def test_the_pty_is_the_controlling_terminal_and_a_hang_up_reaches_it():
    script = r"""
        import os, signal, sys
        owner = os.getsid(0) == os.getpid() and os.tcgetpgrp(0) == os.getpgrp()
        print("owner" if owner else "not owner", flush=True)
        signal.pause()
    """
    with python_door(script) as door:
        door.stdio.wait_for_text("owner")
        assert door.stdio.row(1).startswith("owner")
        door.stdio.hang_up()
        assert door.wait() == -signal.SIGHUP


def test_changed_modes_are_seen():
    script = r"""
        import tty
        tty.setraw(0)
        print("raw", flush=True)
    """
    console = Pty()
    before = console.modes()
    with python_door(script, stdio=console) as door:
        assert door.wait() == 0
        assert console.modes() != before
    console.close()


def test_a_wait_that_times_out_shows_the_screen():
    with python_door("print('hello there', flush=True)") as door:
        door.stdio.wait_for_text("hello")
        with pytest.raises(AssertionError, match="hello there"):
            door.stdio.wait_for_text("never shown", timeout=0.2)
        door.wait()


def test_the_end_of_a_run_is_read_whole_and_never_beside_the_reader(monkeypatch):
    """The reader thread is held between its select and its read until another
    thread reads the pty too, and lets that thread go on only once the bytes
    are taken: a wait that read the pty itself would then block for ever, and
    fails here instead. The last bytes the program wrote must still be on the
    screen when the wait returns."""
    console = Pty()
    real_read = os.read
    second_reader_came = threading.Event()
    reader_took_the_bytes = threading.Event()

    def read(fd, size):
        if fd != console.master:
            return real_read(fd, size)
        if threading.current_thread() is console._reader:
            second_reader_came.wait(2)
            data = real_read(fd, size)
            reader_took_the_bytes.set()
            return data
        second_reader_came.set()
        reader_took_the_bytes.wait(10)
        ready, _, _ = select.select([fd], [], [], 0)
        assert ready, "a second reader of the pty would block for ever in its read"
        return real_read(fd, size)

    monkeypatch.setattr(os, "read", read)
    with python_door("import os; os.write(1, b'the last words')", stdio=console) as door:
        assert door.wait() == 0
        assert console.row(1).startswith("the last words")
    console.close()


def test_board_folders_and_environment(tmp_path):
    board = Board(tmp_path)
    assert (board.drop / "TEMP").is_dir()
    assert (board.cfg / "TALOK.CFG").read_bytes().startswith(b"; ")
    board.write_drop("DORINFO1.DEF", ["BOARD", "JANE"])
    assert (board.drop / "DORINFO1.DEF").read_bytes() == b"BOARD\r\nJANE\r\n"
    env = board.env(TALOK_CONSOLE="none", LC_ALL=None)
    assert env["PATH"].split(":")[0] == str(board.cfg)
    assert env["TERM"] == "xterm" and env["TALOK_CONSOLE"] == "none"
    assert "LC_ALL" not in env
    assert board.file_id(1) is None
    board.file_id_path(1).write_bytes(b"x\r\n")
    assert board.file_id(1) == b"x\r\n"


# A stand-in for socat or inetd: listens on the port it is given (0: one of
# its choosing), says so, and serves one connection with what it is told to
# send, then reports what the caller typed. While its port file says so, it
# gives up as a listener does whose address is taken.
LISTENER_SCRIPT = r"""
import pathlib, socket, sys
port, busy_file, greeting = int(sys.argv[1]), pathlib.Path(sys.argv[2]), sys.argv[3]
if busy_file.exists() and busy_file.read_text():
    busy_file.write_text(busy_file.read_text()[1:])
    print("bind: Address already in use", flush=True)
    sys.exit(1)
server = socket.create_server(("127.0.0.1", port))
print("listening on 127.0.0.1:%d" % server.getsockname()[1], flush=True)
connection, _ = server.accept()
connection.sendall(bytes.fromhex(greeting))
got = b""
while b"." not in got:
    got += connection.recv(100)
print("got " + got.hex(), flush=True)
connection.close()
"""


def stand_in_listener(tmp_path, greeting, busy=0, choose_port=False):
    busy_file = tmp_path / "busy"
    busy_file.write_text("x" * busy)
    return Listener(lambda port: [sys.executable, "-c", LISTENER_SCRIPT, str(port),
                                  str(busy_file), greeting.hex()],
                    ready=r"listening on 127\.0\.0\.1:(\d+)", choose_port=choose_port)


@pytest.mark.parametrize("busy,choose_port", [(0, True), (0, False), (2, False)],
                         ids=["the program picks the port", "a free port",
                              "the port was taken twice"])
def test_a_telnet_caller_through_a_listener(tmp_path, busy, choose_port):
    # The server offers to echo and to suppress go-ahead, as talok does: the
    # client goes to character mode and shows the server's text alone.
    offer = b"\xff\xfb\x01\xff\xfb\x03"
    with stand_in_listener(tmp_path, offer + b"\x1b[2J\xc9\xcd\xbb hello",
                           busy=busy, choose_port=choose_port) as listener:
        assert listener.port > 0
        with TelnetCaller(listener.port) as caller:
            caller.wait_for_text("╔═╗ hello")
            caller.type("ab.")
            match = listener.wait_for_log(r"got ([0-9a-f]+)")
            typed = bytes.fromhex(match.group(1))
            # The client's answers (IAC DO ...) come first, then the keys.
            assert typed.endswith(b"ab.") and typed.startswith(b"\xff\xfd")
            assert caller.wait_closed() == 0
            assert b"ab." not in caller.received(), "the client echoed the keys itself"


def test_a_listener_that_ends_early_says_what_it_logged(tmp_path):
    with pytest.raises(AssertionError, match="(?s)it ended.*no such option"):
        Listener(lambda port: [sys.executable, "-c", "print('no such option')"],
                 ready=r"listening on (\d+)")


def test_a_missing_tool_names_its_package():
    with pytest.raises(AssertionError, match="Debian package talok-nowhere"):
        tool_path("talok-no-such-program", "talok-nowhere")
