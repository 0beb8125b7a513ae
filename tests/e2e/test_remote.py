"""Remote calls on the real binary: the caller at the far end of the line
(pyte reading a code page 437 terminal), the board starting the door three
ways (the caller on standard input and output, on a pty named as a serial
device through the internal driver, and the same through the FOSSIL), and
the ends a board relies on: exit code 0, the line released as found, and a
lost carrier ending the call."""

import signal
import termios
import time

import pytest

from harness import (CONFIRM_ROW, CONFIRM_TEXT, TRAILER, Board, Door, Pty, description_bytes,
                     fill_form, wait_for_form)

REMOTE_CONFIG = """\
BBSTYPE {bbstype}
SYSOPFIRST Jane
SYSOPLAST Doe
BBSNAME The Test Board
{extra}"""

LINES = [f"Line {number}: a file of great merit" for number in range(1, 11)]
CARRIER_DROPPED = "Carrier Dropped, returning to BBS."
FOSSIL_WARNING = ("Fossil was not initialized properly! You should change to INTERNAL",
                  "communications routines.")


def remote_board(tmp_path, port="COM1", bbstype="RBBS", extra="", graphics=2):
    board = Board(tmp_path, config=REMOTE_CONFIG.format(bbstype=bbstype, extra=extra))
    board.write_drop("DORINFO1.DEF", [
        "The Test Board", "JANE", "DOE", port, "19200 BAUD,N,8,1", "0",
        "John", "Caller", "Springfield", str(graphics), "100", "30"])
    return board


def answer_form(caller):
    wait_for_form(caller)
    fill_form(caller, LINES)
    caller.send("Y")


def assert_banner_in_colour(caller):
    position = caller.find_text("TaLoK")
    assert position is not None, caller.dump()
    column, row = position
    cells = caller.cells(column, row, 5)
    assert any(cell.fg != 7 or cell.bg != 0 for cell in cells), "the banner is not in colour"


class Call:
    """A remote call, started as a board starts the door for each way."""

    def __init__(self, tmp_path, way, extra_env=None, config_extra="", bbstype="RBBS"):
        self.way = way
        self.caller = Pty(encoding="cp437")
        self.console = Pty()
        port = "COM1" if way == "stdio" else "COM2"
        extra = config_extra + ("FOSSIL\n" if way == "fossil" else "")
        self.board = remote_board(tmp_path, port=port, bbstype=bbstype, extra=extra)
        env = dict(extra_env or {})
        if way == "stdio":
            env["TALOK_CONSOLE"] = None
            self.stdio = self.caller
        else:
            env["TALOK_COM2"] = self.caller.path
            self.stdio = self.console
        self.env = self.board.env(**env)
        self.args = [self.board.drop_switch(), "/N1"]

    def start(self):
        self.modes = self.caller.modes()
        return Door(self.args, cwd=self.board.root, env=self.env, stdio=self.stdio)


def output_speed(pty):
    return pty.modes()[5]


@pytest.mark.parametrize("way,bbstype", [("stdio", "QUICK"), ("stdio", "RBBS"),
                                         ("internal", "RBBS"), ("fossil", "QUICK")])
def test_a_remote_call_takes_the_description_and_ends_with_code_zero(tmp_path, way, bbstype):
    call = Call(tmp_path, way, bbstype=bbstype)
    with call.caller, call.console, call.start() as door:
        call.caller.wait_for_text("TaLoK")
        assert_banner_in_colour(call.caller)
        wait_for_form(call.caller)
        if way != "stdio":
            # A pty named as a serial device: raw, at the drop file's speed.
            assert output_speed(call.caller) == termios.B19200
            assert call.caller.modes()[3] & termios.ICANON == 0
        answer_form(call.caller)
        door.assert_exits(0)
        assert call.caller.modes() == call.modes, "the line's modes were not given back"
        if way == "stdio":
            # The sysop's screen never reached the caller's line.
            assert b"Node 1" not in call.caller.received()
        else:
            call.console.wait_for_text("JOHN CALLER")
    assert call.board.file_id(1) == description_bytes(LINES)
    assert call.board.file_id(1).endswith(TRAILER)


def test_the_sysop_watches_a_stdio_call_on_a_console_of_its_own(tmp_path):
    call = Call(tmp_path, "stdio", extra_env={"TALOK_CONSOLE": None})
    call.env["TALOK_CONSOLE"] = call.console.path
    with call.caller, call.console, call.start() as door:
        wait_for_form(call.caller)
        call.console.wait_for_text("JOHN CALLER")
        call.caller.type("watched")
        call.console.wait_for_text("watched")
        call.caller.enter()
        fill_form(call.caller, LINES[1:] + [""])
        call.caller.send("N")
        wait_for_form(call.caller)
        fill_form(call.caller, LINES)
        call.caller.send("Y")
        door.assert_exits(0)
    assert call.board.file_id(1) == description_bytes(LINES)


@pytest.mark.parametrize("way", ["stdio", "internal", "fossil"])
def test_a_lost_carrier_at_the_form_ends_the_call(tmp_path, way):
    call = Call(tmp_path, way)
    with call.caller, call.console, call.start() as door:
        wait_for_form(call.caller)
        call.caller.type("half a line")
        call.caller.wait_for_text("half a line")
        call.caller.hang_up()
        door.assert_exits(0)
        assert CARRIER_DROPPED in door.stderr_text().splitlines()
        if way != "stdio":
            call.console.wait_for_text(CARRIER_DROPPED)
    assert call.board.file_id(1) is None


def test_a_sighup_is_the_hang_up_of_a_caller_on_standard_input_and_output(tmp_path):
    call = Call(tmp_path, "stdio")
    with call.caller, call.console, call.start() as door:
        wait_for_form(call.caller)
        door.signal(signal.SIGHUP)
        door.assert_exits(0)
        assert CARRIER_DROPPED in door.stderr_text().splitlines()
        assert call.caller.modes() == call.modes
    assert call.board.file_id(1) is None


@pytest.mark.parametrize("way", ["stdio", "internal", "fossil"])
def test_sigterm_ends_a_door_whose_caller_never_reads(tmp_path, way):
    call = Call(tmp_path, way)
    # A screen file far larger than any line's buffers.
    call.board.write_screen_file(1, b"\x1b[1;36m" + b"All work and no play. " * 20000)
    with call.caller, call.console, call.start() as door:
        call.caller.wait_for_text("All work")
        call.caller._stop_reader()  # the caller's terminal stops reading
        time.sleep(0.5)
        assert door.running()
        door.signal(signal.SIGTERM)
        started = time.monotonic()
        door.assert_exits(0)
        assert time.monotonic() - started < 10
        assert call.caller.modes() == call.modes
    assert call.board.file_id(1) is None


def set_output_speed(pty, speed):
    modes = pty.modes()
    modes[4] = modes[5] = speed
    termios.tcsetattr(pty.slave, termios.TCSANOW, modes)


def test_xfossil_uses_the_fossil_as_the_board_left_it(tmp_path):
    # No initialisation (so no warning even with none loaded), no speed set,
    # no closing: the call goes on on the line as the board set it.
    call = Call(tmp_path, "internal", config_extra="XFOSSIL\n",
                extra_env={"TALOK_FOSSIL": "off"})
    set_output_speed(call.caller, termios.B1200)
    with call.caller, call.console, call.start() as door:
        wait_for_form(call.caller)
        assert output_speed(call.caller) == termios.B1200, "the speed was set"
        assert FOSSIL_WARNING[0] not in "\n".join(call.console.rows())
        fill_form(call.caller, LINES)
        call.caller.send("Y")
        door.assert_exits(0)
        assert FOSSIL_WARNING[0] not in door.stderr_text()
    assert call.board.file_id(1) == description_bytes(LINES)


def test_a_fossil_that_is_not_loaded_is_warned_about_and_the_call_goes_on(tmp_path):
    call = Call(tmp_path, "fossil", extra_env={"TALOK_FOSSIL": "off"})
    started = time.monotonic()
    with call.caller, call.console, call.start() as door:
        call.console.wait_for_text(FOSSIL_WARNING[0])
        call.console.wait_for_text(FOSSIL_WARNING[1])
        wait_for_form(call.caller)
        assert time.monotonic() - started >= 1.5, "no pause after the warning"
        fill_form(call.caller, LINES)
        call.caller.send("Y")
        door.assert_exits(0)
        assert FOSSIL_WARNING[0] in door.stderr_text()
    assert call.board.file_id(1) == description_bytes(LINES)


def test_nothing_for_the_boards_log_goes_into_a_caller_line_that_is_standard_error(tmp_path):
    call = Call(tmp_path, "stdio", config_extra="FOSSIL\n", extra_env={"TALOK_FOSSIL": "off"})
    call.modes = call.caller.modes()
    with call.caller, call.console, Door(call.args, cwd=call.board.root, env=call.env,
                                         stdio=call.caller, stderr="stdio") as door:
        wait_for_form(call.caller)
        call.caller.type("gone soon")
        call.caller.wait_for_text("gone soon")
        door.signal(signal.SIGHUP)
        door.assert_exits(0)
        assert b"Fossil was not" not in call.caller.received()
        assert CARRIER_DROPPED.encode() not in call.caller.received()
