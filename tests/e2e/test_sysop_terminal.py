"""The sysop's terminal on Linux, on the real binary: start-up errors kept off
the caller's line, a console that hangs up during a remote call, terminal
types with padding or without cursor addressing, TALOK_CONSOLE_TERM, the
terminal as every end leaves it, a terminal smaller than 80x25, and a local
call's configuration error with its bells."""

import re
import shutil
import signal
import struct
import tempfile
import termios
import fcntl
import time
from pathlib import Path

import pytest

from harness import (DEFAULT_TIMEOUT, NAME_PROMPT, SCREEN_FILE, Board, Cell, Door, Pty,
                     description_bytes, fill_form, log_on, wait_for_form, wait_for_prompt)

BELL = b"\x07"
REMOTE_CONFIG = "BBSTYPE RBBS\r\nSYSOPFIRST Jane\r\nSYSOPLAST Doe\r\n"
DORINFO = ["THE TEST BOARD", "JANE", "DOE", "COM1", "38400 BAUD,N,8,1", "0",
           "JOHN", "DOE", "TOWN", "2", "100", "60"]
CONSOLE_GONE = ("talok: the sysop's console is gone (its terminal hung up); "
                "the call goes on without it")
DEFAULT_PEN = Cell("", 7, 0, False, False)


@pytest.fixture
def short_root():
    """A board root with a short path, so that an error line naming it fits
    on one row."""
    root = Path(tempfile.mkdtemp(prefix="tk", dir="/tmp"))
    yield root
    shutil.rmtree(root, ignore_errors=True)


def remote_board(root, config=REMOTE_CONFIG):
    board = Board(root, config=config)
    board.write_drop("DORINFO1.DEF", DORINFO)
    board.write_screen_file(1, SCREEN_FILE)
    return board


def wait_for_stderr(door, text, timeout=DEFAULT_TIMEOUT):
    """Standard error is a pipe with no screen to wait on: looks again until
    the text is there."""
    deadline = time.monotonic() + timeout
    while text not in door.stderr_text():
        assert time.monotonic() < deadline, (
            f"{text!r} not on standard error after {timeout:.0f}s:\n" + door.stderr_text())
        time.sleep(0.05)


def answer_form(caller, first_line_rest, other_lines):
    """Ends line 1 (already partly typed), types the other lines, each once
    its prompt shows, and accepts the form."""
    caller.type_line(first_line_rest)
    lines = list(other_lines) + [""] * (9 - len(other_lines))
    for number, text in enumerate(lines, start=2):
        wait_for_prompt(caller, number)
        caller.type_line(text)
    caller.wait_for_text("Is this okay?")
    caller.type("Y")


# -- start-up errors and the caller's line ----------------------------------

START_UP_ERRORS = [
    ("a missing control file", None, [],
     "ERROR: Configuration file, {root}/TALOK.CFG, is missing! Tried {root}/kelvor.ctl"),
    ("an invalid parameter", "BBSTYPE PCB16\r\n", [],
     'ERROR: Invalid parameter: BBSTYPE "PCB16" in {root}/cfg/TALOK.CFG, line 1'),
    ("a missing DORINFO file", "BBSTYPE RBBS\r\n", ["/N1"],
     "ERROR: Can't open DORINFO1.DEF in {root}/node: No such file or directory"),
]


@pytest.mark.parametrize("name,config,args,line", START_UP_ERRORS,
                         ids=[case[0] for case in START_UP_ERRORS])
def test_start_up_errors_never_reach_a_caller_on_standard_error(short_root, name, config,
                                                                args, line):
    # As boards start doors: the caller on standard input, output and error.
    board = Board(short_root / "bbs", config=config)
    line = line.format(root=board.root)
    for console in (None, "/nonexistent/tty9"):
        caller = Pty(encoding="cp437")
        env = board.env(TALOK_CONSOLE=console)
        with caller, Door(args + [board.drop_switch()], cwd=board.root, env=env,
                          stdio=caller, stderr="stdio") as door:
            door.assert_exits(1)
            received = caller.received()
            assert received == b"", (console, received)
    # With standard error apart from the caller's line (a log), it gets the
    # lines, the console's own included; the caller still nothing.
    sysop = Pty()
    caller = Pty(encoding="cp437")
    cannot_open = "TALOK_CONSOLE: cannot open /nonexistent/tty9: No such file or directory"
    for console, expected in ((sysop.path, line), ("/nonexistent/tty9", cannot_open)):
        with Door(args + [board.drop_switch()], cwd=board.root,
                  env=board.env(TALOK_CONSOLE=console), stdio=caller) as door:
            door.assert_exits(1)
            assert expected in door.stderr_text().splitlines()
            assert line in door.stderr_text().splitlines()
    sysop.wait_for_text(line[:70])  # the rest runs on to the next row
    assert caller.received() == b""
    sysop.close()
    caller.close()


# -- the sysop's console going away ------------------------------------------

@pytest.mark.parametrize("where", ["TALOK_CONSOLE", "standard input and output"])
def test_a_remote_call_goes_on_when_the_sysops_console_hangs_up(tmp_path, where):
    board = remote_board(tmp_path)
    caller = Pty(encoding="cp437")
    console = Pty()
    if where == "TALOK_CONSOLE":
        env = board.env(TALOK_CONSOLE=console.path)
        stdio = caller
    else:
        # The caller on a serial line, the sysop's terminal the door's own
        # (its controlling terminal, whose hang-up sends SIGHUP).
        caller.set_raw()
        env = board.env(TALOK_COM1=caller.path)
        stdio = console
    with caller, Door(["/N1", board.drop_switch()], cwd=board.root, env=env,
                      stdio=stdio) as door:
        wait_for_form(caller)
        console.wait_for_row(25, "JOHN DOE")
        caller.type("half a li")
        console.hang_up()
        wait_for_stderr(door, CONSOLE_GONE)
        assert door.running()
        answer_form(caller, "ne", ["and a second"])
        door.assert_exits(0)
        assert door.stderr_text().count(CONSOLE_GONE) == 1
    console.close()
    assert board.file_id(1) == description_bytes(["half a line", "and a second"])


# -- terminal types -----------------------------------------------------------

# A backdrop in colours with CP437 line characters.
BOXED_SCREEN_FILE = (b"\x1b[0m\x1b[2J\x1b[18;10H\x1b[1;33;44m\xda\xc4\xc4\xbf\x1b[0m"
                     b"\x1b[19;10H\x1b[5;31m\xb3Describe it\xb3\x1b[0m\x1b[20;10H\xc0\xc4\xd9")


def sysops_picture(root, term):
    """The sysop's screen of a local call at the form, with a line typed, as
    a terminal of this type shows it: its rows (the status row's countdown
    masked, as it runs) and the cursor."""
    board = Board(root)
    board.write_screen_file(1, BOXED_SCREEN_FILE)
    with Pty() as console, Door(["/L", "/N1", board.drop_switch()], cwd=board.root,
                                env=board.env(TERM=term), stdio=console) as door:
        log_on(console)
        wait_for_form(console)
        console.type("Padded line")
        console.wait_for_row(4, "Padded line")
        console.wait_for_row(25, "JANE DOE")
        rows = console.rows()
        cursor = console.cursor()
        door.signal(signal.SIGTERM)
        door.assert_exits(0)
        assert b"$<" not in console.received()
    rows[24] = re.sub(r"\d+:\d\d", "mm:ss", rows[24])
    return rows, cursor


def test_vt100_and_vt102_show_the_same_picture_as_xterm(tmp_path):
    xterm = sysops_picture(tmp_path / "xterm", "xterm")
    for term in ("vt100", "vt102"):
        rows, cursor = sysops_picture(tmp_path / term, term)
        for number, (row, expected) in enumerate(zip(rows, xterm[0]), start=1):
            assert row == expected, f"{term}, row {number}"
        assert cursor == xterm[1], term


def test_a_terminal_that_cannot_place_its_cursor_is_named_and_the_call_goes_on(tmp_path):
    board = remote_board(tmp_path)
    caller = Pty(encoding="cp437")
    console = Pty()
    env = board.env(TALOK_CONSOLE=console.path, TERM="dumb")
    with caller, console, Door(["/N1", board.drop_switch()], cwd=board.root, env=env,
                               stdio=caller) as door:
        wait_for_form(caller)
        answer_form(caller, "blind", [])
        door.assert_exits(0)
        assert door.stderr_text().splitlines() == [
            "talok: TERM=dumb: this terminal cannot place its cursor: the sysop's screen is "
            "not shown (local keys are still read)"]
        assert console.received() == b""
    assert board.file_id(1) == description_bytes(["blind"])


CONSOLE_TERMS = [
    # name, TERM (the caller's, under a telnet daemon), TALOK_CONSOLE_TERM,
    # drawn, the line on standard error
    ("names the sysop's type in place of TERM", "dumb", "xterm", True, None),
    ("a type that cannot draw", "xterm", "dumb", False,
     "talok: TALOK_CONSOLE_TERM=dumb: this terminal cannot place its cursor: the sysop's "
     "screen is not shown (local keys are still read)"),
    ("an unknown type: drawn as ansi", "xterm", "no-such-type", True,
     "talok: TALOK_CONSOLE_TERM=no-such-type: no such terminal type is known here: the "
     "sysop's terminal is drawn as ansi"),
    ("empty: TERM", "xterm", "", True, None),
]


@pytest.mark.parametrize("name,term,console_term,drawn,line", CONSOLE_TERMS,
                         ids=[case[0] for case in CONSOLE_TERMS])
def test_talok_console_term_names_the_sysops_terminal_type(tmp_path, name, term,
                                                           console_term, drawn, line):
    board = remote_board(tmp_path)
    caller = Pty(encoding="cp437")
    console = Pty()
    env = board.env(TALOK_CONSOLE=console.path, TERM=term, TALOK_CONSOLE_TERM=console_term)
    with caller, console, Door(["/N1", board.drop_switch()], cwd=board.root, env=env,
                               stdio=caller) as door:
        wait_for_form(caller)
        if drawn:
            console.wait_for_row(25, "JOHN DOE")
        answer_form(caller, "typed", [])
        door.assert_exits(0)
        if not drawn:
            assert console.received() == b""
        assert door.stderr_text().splitlines() == ([line] if line else [])


# -- the terminal as every end leaves it ------------------------------------

ENDS = ["Y", "F10", "SIGTERM", "lost carrier"]


@pytest.mark.parametrize("end", ENDS)
def test_every_end_leaves_the_sysops_terminal_clean_below_the_picture(tmp_path, end):
    board = remote_board(tmp_path)
    caller = Pty(encoding="cp437")
    console = Pty()
    with console, Door(["/N1", board.drop_switch()], cwd=board.root,
                       env=board.env(TALOK_CONSOLE=console.path), stdio=caller) as door:
        wait_for_form(caller)
        console.wait_for_row(25, "JOHN DOE")
        caller.type("first line")
        console.wait_for_row(4, "first line")
        if end == "Y":
            answer_form(caller, "", [])
        elif end == "F10":
            console.key("F10")
        elif end == "SIGTERM":
            door.signal(signal.SIGTERM)
        else:
            caller.hang_up()
        door.assert_exits(0)
        column, row = console.cursor()
        rows = console.rows()
        used = [number for number, text in enumerate(rows, start=1) if text.strip()]
        # A fresh line right below the lowest row of the picture (the status
        # row, which has scrolled up one row for it), the pen as the shell
        # expects it and the cursor shown.
        assert (column, row) == (1, used[-1] + 1), console.dump()
        assert "JOHN DOE" in rows[row - 2]
        assert console.pen() == DEFAULT_PEN
        assert console.cursor_shown()
    caller.close()


# -- a terminal smaller than 80x25 ----------------------------------------

def set_size(pty, rows, columns):
    fcntl.ioctl(pty.master, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))


NOTICE = "Terminal 60x20 is smaller than the door's 80x25: the screen"


def test_a_console_smaller_than_80x25_is_named_once_and_the_call_goes_on(tmp_path):
    board = Board(tmp_path)
    # The emulator keeps 80x25, so that the larger sizes below can be read.
    console = Pty()
    set_size(console, 20, 60)
    with console, Door(["/L", "/N1", board.drop_switch()], cwd=board.root, env=board.env(),
                       stdio=console) as door:
        console.wait_for_row(1, NOTICE)
        notice = console.cell(1, 1)
        assert (notice.fg, notice.bg) == (15, 4)
        log_on(console)
        wait_for_form(console)
        # Made large enough, the whole screen shows, without the notice.
        set_size(console, 25, 80)
        console.wait_for_row(25, "JANE DOE")
        assert console.find_text("Terminal") is None
        # Smaller again: the notice returns, standard error is told once.
        set_size(console, 23, 80)
        console.wait_for_row(1, "Terminal 80x23 is smaller than the door's 80x25")
        fill_form(console, ["small"])
        console.type("Y")
        door.assert_exits(0)
        assert door.stderr_text().splitlines() == [
            "talok: the sysop's terminal is 60x20, smaller than the door's 80x25 screen: the "
            "screen is cut off at its right edge or its bottom"]
    assert board.file_id(1) == description_bytes(["small"])


# -- the fatal-error pattern on the console ---------------------------------

def bells_around(received, line):
    """The bells before and after the error line in what the terminal got."""
    at = received.index(line.encode())
    return received[:at].count(BELL), received[at + len(line):].count(BELL)


def test_a_local_calls_configuration_error_is_shown_between_its_bells(short_root):
    board = Board(short_root / "bbs", config=None)
    # The whole line runs on to a second row of the console; the log has it whole.
    line = f"ERROR: Configuration file, {board.root}/TALOK.CFG, is missing!"
    whole = f"{line} Tried {board.root}/kelvor.ctl"
    for stderr in ("pipe", "stdio"):
        with Pty() as console, Door(["/L"], cwd=board.root, env=board.env(), stdio=console,
                                    stderr=stderr) as door:
            console.wait_for_text(line)
            door.assert_exits(1)
            assert bells_around(console.received(), line) == (2, 2)
            # Standard error on the console's own terminal gets no second copy.
            expected = [whole] if stderr == "pipe" else []
            assert door.stderr_text().splitlines() == expected
            assert console.received().count(b"ERROR") == 1


def test_the_fatal_error_pattern_rings_two_bells_before_the_line_and_two_after(short_root):
    board = Board(short_root / "bbs", config="BBSTYPE RBBS\r\n")
    line = "ERROR: Can't open DORINFO1.DEF"
    with Pty(encoding="cp437") as caller, Pty() as console, Door(
            ["/N1", board.drop_switch()], cwd=board.root,
            env=board.env(TALOK_CONSOLE=console.path), stdio=caller) as door:
        console.wait_for_text(line)
        door.assert_exits(1)
        assert bells_around(console.received(), line) == (2, 2)
