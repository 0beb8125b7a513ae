"""The sysop's screen on a terminal as terminals open, 80 by 24: the status
row on its last row and the 23 rows above following the cursor, on the real
binary; a resize between 24 and 25 rows; and a sysop's terminal that stops
reading, which never holds up the caller's call."""

import fcntl
import os
import select
import signal
import struct
import termios
import time

import pytest

from harness import (DEFAULT_TIMEOUT, LOCAL_CONFIG, SCREEN_FILE, Board, Door, Pty,
                     description_bytes, fill_form, log_on, wait_for_form, wait_for_prompt)

HELP = " F1=Help Toggel \u2502 F2=Chat \u2502 F7=+5Min \u2502 F8=-5Min \u2502 F10=Eject \u2502"
BANNER = " The SYSOP wants to chat with you.       [ESC] to exit."
MARKER = "\u00bb"  # character 175 of code page 437
RBBS_CONFIG = "BBSTYPE RBBS\r\nSYSOPFIRST Jane\r\nSYSOPLAST Doe\r\n"
DORINFO = ["THE TEST BOARD", "JANE", "DOE", "COM1", "38400 BAUD,N,8,1", "0",
           "JOHN", "DOE", "TOWN", "2", "100", "60"]
STALLED = "talok: the sysop's terminal took nothing for 2 s; the local screen is detached"
ONE_ROW_SHORT = ("talok: the sysop's terminal is 80x24, smaller than the door's 80x25 "
                 "screen: its last row shows the status row, the rows above follow the cursor")


def set_size(pty, rows, columns=80):
    fcntl.ioctl(pty.master, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))


def remote_board(root):
    board = Board(root, config=RBBS_CONFIG)
    board.write_drop("DORINFO1.DEF", DORINFO)
    board.write_screen_file(1, SCREEN_FILE)
    return board


def window_of(console, caller, top):
    """The console shows the caller's rows from top on its first 23 rows,
    and the caller's cursor where that window puts it."""
    if [console.row(row) for row in range(1, 24)] != [caller.row(top + row - 1)
                                                      for row in range(1, 24)]:
        return False
    column, row = caller.cursor()
    return console.cursor() == (column, row - top + 1)


def test_a_24_row_console_shows_the_status_row_last_and_the_rows_the_cursor_is_on(tmp_path):
    board = remote_board(tmp_path)
    caller = Pty(encoding="cp437")
    console = Pty(rows=24)
    env = board.env(TALOK_CONSOLE=console.path)
    with caller, console, Door(["/N1", board.drop_switch()], cwd=board.root, env=env,
                               stdio=caller) as door:
        wait_for_form(caller)
        console.wait_for_row(24, "JOHN DOE")
        caller.type("on the form")
        console.wait_for(lambda: window_of(console, caller, 1), "rows 1 to 23 on the console")
        # The status row's help in its place, then the names again.
        console.key("F1")
        console.wait_for(lambda: console.row(24).startswith(HELP), "the help on row 24")
        console.key("F1")
        console.wait_for_row(24, "JOHN DOE")
        # The chat runs on rows 19 to 24: typed down to row 24, the window
        # follows it to the door's rows 2 to 24.
        console.key("F2")
        caller.wait_for_row(19, BANNER.strip())
        console.wait_for(lambda: window_of(console, caller, 1), "the chat's banner on row 19")
        for row, text in zip(range(20, 24), ["one", "two", "three", "four"]):
            caller.type(text)
            caller.enter()
            caller.wait_for_row(row, MARKER + text)
            caller.wait_for_cursor(2, row + 1)
            top = 2 if row + 1 == 24 else 1
            console.wait_for(lambda: window_of(console, caller, top), f"{text} on row {row}")
        caller.type("five")
        caller.wait_for_row(24, MARKER + "five")
        console.wait_for(lambda: window_of(console, caller, 2), "the door's row 24 on row 23")
        assert console.row(23).startswith(MARKER + "five")
        assert "JOHN DOE" in console.row(24)
        # Enter on row 24 takes the chat back to row 19, inside the window:
        # it stays where it is.
        caller.enter()
        caller.wait_for_cursor(2, 19)
        console.wait_for(lambda: window_of(console, caller, 2), "the window kept")
        console.key("Escape")
        caller.wait_for(lambda: caller.row(19).strip() == "", "the chat's rows cleared")
        console.wait_for(lambda: window_of(console, caller, 2), "the form's row in the window")
        caller.type("_line")
        caller.enter()
        console.wait_for(lambda: window_of(console, caller, 2), "the form's next line")
        assert "JOHN DOE" in console.row(24)
        door.signal(signal.SIGTERM)
        door.assert_exits(0)
        # Told on standard error, never drawn over the picture.
        assert door.stderr_text().splitlines() == [ONE_ROW_SHORT]
        assert b"smaller" not in console.received()


def test_a_line_a_screen_file_leaves_on_row_24_is_brought_into_sight(tmp_path):
    board = remote_board(tmp_path)
    board.write_screen_file(1, b"\x1b[0m\x1b[2J\x1b[24;30HBottom line\x1b[1;1H")
    caller = Pty(encoding="cp437")
    console = Pty(rows=24)
    env = board.env(TALOK_CONSOLE=console.path)
    with caller, console, Door(["/N1", board.drop_switch()], cwd=board.root, env=env,
                               stdio=caller) as door:
        wait_for_form(caller)
        caller.type("x")
        # Whether or not a picture showed the cursor on row 24, the line
        # changed there is in sight, with the cursor's row.
        console.wait_for(lambda: window_of(console, caller, 2), "the door's rows 2 to 24")
        assert console.row(23).startswith(" " * 29 + "Bottom line")
        assert "JOHN DOE" in console.row(24)
        door.signal(signal.SIGTERM)
        door.assert_exits(0)


def test_a_local_call_on_24_rows_resized_to_25_and_back_shows_the_right_picture(tmp_path):
    board = Board(tmp_path, config=LOCAL_CONFIG)
    board.write_screen_file(1, SCREEN_FILE)
    # The emulator keeps 25 rows, so that the row below a 24-row terminal
    # can be read too; the door sees what the pty says (its SIGWINCH too, as
    # the pty is its controlling terminal).
    console = Pty()
    set_size(console, 24)
    with console, Door(["/L", "/N1", board.drop_switch()], cwd=board.root, env=board.env(),
                       stdio=console) as door:
        log_on(console)
        wait_for_form(console)
        console.wait_for_row(24, "JANE DOE")
        console.type("typed")
        console.wait_for_row(4, ":typed")
        assert console.cursor() == (7, 4)
        assert console.row(20).startswith("         Describe the file you sent")
        # Down to the chat's row 24 with the sysop's own keys.
        console.key("F2")
        console.wait_for_row(19, BANNER.strip())
        for row, text in zip(range(20, 24), ["one", "two", "three", "four"]):
            console.type(text)
            console.enter()
        console.type("five")
        console.wait_for_row(23, MARKER + "five")
        console.wait_for_row(24, "JANE DOE")
        assert console.row(18).startswith(BANNER)
        assert console.cursor() == (6, 23)
        for rows in (25, 24, 25):
            set_size(console, rows)
            if rows == 25:
                # The whole picture: the chat's row on 24, the status row below.
                console.wait_for_row(25, "JANE DOE")
                console.wait_for_row(24, MARKER + "five")
                assert console.row(19).startswith(BANNER)
                assert console.row(4).startswith(":typed")
                assert console.cursor() == (6, 24)
            else:
                console.wait_for_row(24, "JANE DOE")
                console.wait_for_row(23, MARKER + "five")
                assert console.row(18).startswith(BANNER)
                assert console.row(25).strip() == ""
                assert console.cursor() == (6, 23)
        console.key("Escape")
        console.wait_for(lambda: console.row(19).strip() == "", "the chat's rows cleared")
        fill_form(console, [])
        console.type("N")
        door.signal(signal.SIGTERM)
        door.assert_exits(0)
    assert "80x24" in door.stderr_text()


# -- a sysop's terminal that stops reading ----------------------------------

class UnreadTerminal:
    """A pty of 80 by 25 whose master nobody reads, as a stopped terminal
    program or a frozen multiplexer leaves it: once its queue is full, a
    write to the slave waits for ever."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        self.path = os.ttyname(self.slave)
        fcntl.ioctl(self.master, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))

    def fill(self):
        """Fills the queue towards the master until no more room comes."""
        fd = os.open(self.path, os.O_WRONLY | os.O_NOCTTY | os.O_NONBLOCK)
        try:
            while True:
                try:
                    while True:
                        os.write(fd, b"f" * 1024)
                except BlockingIOError:
                    pass
                # The pty makes room again as it moves bytes to the master.
                if not select.select([], [fd], [], 0.1)[1]:
                    return
        finally:
            os.close(fd)

    def modes(self):
        return termios.tcgetattr(self.slave)

    # What Door asks of its standard input and output.
    def catch_up(self, timeout=DEFAULT_TIMEOUT):
        pass

    def dump(self):
        return "(a terminal nobody reads)"

    def close(self):
        for fd in (self.master, self.slave):
            os.close(fd)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def wait_for_stderr(door, text, timeout=DEFAULT_TIMEOUT):
    """Standard error is a pipe with no screen to wait on: looks again until
    the text is there."""
    deadline = time.monotonic() + timeout
    while text not in door.stderr_text():
        assert time.monotonic() < deadline, (
            f"{text!r} not on standard error after {timeout:.0f}s:\n" + door.stderr_text())
        time.sleep(0.05)


# The terminal stops reading before the door starts; the caller types all the
# while.
@pytest.mark.parametrize("where", ["TALOK_CONSOLE", "standard input and output"])
def test_a_sysops_terminal_that_stops_reading_never_holds_up_the_call(tmp_path, where):
    board = remote_board(tmp_path)
    caller = Pty(encoding="cp437")
    console = UnreadTerminal()
    found = console.modes()
    console.fill()
    if where == "TALOK_CONSOLE":
        env = board.env(TALOK_CONSOLE=console.path)
        stdio = caller
    else:
        # The caller on a serial line; the sysop's terminal the door's own.
        caller.set_raw()
        env = board.env(TALOK_COM1=caller.path)
        stdio = console
    started = time.monotonic()
    with caller, console, Door(["/N1", board.drop_switch()], cwd=board.root, env=env,
                               stdio=stdio) as door:
        wait_for_form(caller)
        form_seen = time.monotonic()
        caller.type("typed while")
        caller.wait_for_row(4, ":typed while")
        wait_for_stderr(door, STALLED)
        logged = time.monotonic()
        assert door.running()
        # The call goes on as before, to its end.
        caller.type_line(" stalled")
        for line, text in enumerate(["and after", ""] + [""] * 7, start=2):
            wait_for_prompt(caller, line)
            caller.type_line(text)
        caller.wait_for_text("Is this okay?")
        caller.type("Y")
        door.assert_exits(0)
        assert door.stderr_text().count(STALLED) == 1
        # Its modes are as found, though it never took another byte.
        assert console.modes() == found
    # Two seconds from the first byte it did not take, which came after the
    # start and before the form; the margin is for a loaded machine.
    assert logged - started >= 2.0
    assert logged - form_seen < 2.0 + 2.0
    assert board.file_id(1) == description_bytes(["typed while stalled", "and after"])
