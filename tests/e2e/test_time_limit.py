"""The caller's time on the real binary: a call that has no time at the start
ends at start-up with a line that says where the time went, before the caller
sees anything; a call whose time runs out is told at 2 minutes and at 1 minute
left on both screens, the row the notice took put back, and hears that the
time is up before the call ends.

The minutes pass quickly through the sysop's F8, which takes five minutes off
at a time, from a small MAXTIME: no clock is sped up."""

import time

import pytest

from harness import Board, Door, Pty, wait_for_form

DOOR32_CONFIG = "BBSTYPE DOOR32\nSYSOPFIRST Jane\nSYSOPLAST Doe\nBBSNAME The Test Board\n"
RBBS_CONFIG = "BBSTYPE RBBS\nSYSOPFIRST Jane\nSYSOPLAST Doe\nBBSNAME The Test Board\n"


def door32_sys(minutes):
    """A caller on standard input and output; None leaves the minutes line out
    and the file ends there."""
    lines = ["2", "-1", "38400", "Test Board 1.0", "17", "John Q Public", "jqp", "100"]
    if minutes is None:
        return lines
    return lines + [minutes, "1", "1"]


def dorinfo(minutes):
    return ["THE TEST BOARD", "JANE", "DOE", "COM1", "19200 BAUD,N,8,1", "0", "JOHN",
            "PUBLIC", "Springfield", "1", "100", str(minutes)]


# -- no time at the start ------------------------------------------------------

NO_TIME_CASES = {
    "DOOR32.SYS with 0 minutes": (
        DOOR32_CONFIG, "DOOR32.SYS", door32_sys("0"),
        "ERROR: DOOR32.SYS gives the caller no time: 0 minutes"),
    "DOOR32.SYS with -5 minutes": (
        DOOR32_CONFIG, "DOOR32.SYS", door32_sys("-5"),
        "ERROR: DOOR32.SYS gives the caller no time: -5 minutes"),
    "DOOR32.SYS without a minutes line": (
        DOOR32_CONFIG, "DOOR32.SYS", door32_sys(None),
        "ERROR: DOOR32.SYS gives the caller no time: 0 minutes"),
    "MAXTIME 0 with DOOR32.SYS": (
        DOOR32_CONFIG + "MAXTIME 0\n", "DOOR32.SYS", door32_sys("45"),
        "ERROR: MAXTIME 0 leaves the caller no time"),
    "MAXTIME 0 with DORINFO1.DEF": (
        RBBS_CONFIG + "MAXTIME 0\n", "DORINFO1.DEF", dorinfo(45),
        "ERROR: MAXTIME 0 leaves the caller no time"),
}


@pytest.mark.parametrize("case", list(NO_TIME_CASES))
def test_no_time_at_the_start_ends_the_door_at_start_up_saying_so(tmp_path, case):
    config, name, lines, message = NO_TIME_CASES[case]
    board = Board(tmp_path, config=config)
    board.write_drop(name, lines)
    with Pty(encoding="cp437") as caller, Pty() as console:
        with Door(["/N1", board.drop_switch()], cwd=board.root,
                  env=board.env(TALOK_CONSOLE=console.path), stdio=caller) as door:
            console.wait_for_text(message)
            door.assert_exits(1)
            assert message in door.stderr_text().splitlines(), door.stderr_text()
        # Neither the form nor a byte of the door's reached the caller.
        assert caller.received() == b""
        assert console.find_text("Description") is None


# -- the warnings and the end ---------------------------------------------------

F7 = b"\x1b[18~"
F8 = b"\x1b[19~"
NOTICE_ROW = 16
LINE_ONE_ROW = 4
TIME_UP = "Your time is up."


class Call:
    """A caller on standard input and output, the sysop's console on a pty of
    its own, a form with a half-typed first line."""

    def __init__(self, tmp_path, minutes):
        board = Board(tmp_path, config=RBBS_CONFIG)
        board.write_drop("DORINFO1.DEF", dorinfo(minutes))
        self.caller = Pty(encoding="cp437")
        self.console = Pty()
        self.door = Door(["/N1", board.drop_switch()], cwd=board.root,
                         env=board.env(TALOK_CONSOLE=self.console.path), stdio=self.caller)
        self.board = board
        wait_for_form(self.caller)
        self.console.wait_for_row(25, "JOHN PUBLIC")
        self.caller.type("half")
        for screen in self.screens():
            screen.wait_for_text(":half")
            screen.wait_for_cursor(6, LINE_ONE_ROW)

    def screens(self):
        return (self.caller, self.console)

    def press(self, key):
        self.console.send(key)
        # Each key alone: the door's ESC time-out never runs two together.
        time.sleep(0.15)

    def rows(self, screen):
        return [screen.row(NOTICE_ROW), screen.cells(1, NOTICE_ROW, 80), screen.row(NOTICE_ROW + 1)]

    def close(self):
        self.door.close()
        self.caller.close()
        self.console.close()


@pytest.fixture
def call(tmp_path):
    calls = []

    def start(minutes):
        calls.append(Call(tmp_path, minutes))
        return calls[-1]

    yield start
    for one in calls:
        one.close()


def assert_warned(call, text, typed="half"):
    for screen in call.screens():
        screen.wait_for_row(NOTICE_ROW, text)
        assert screen.cell(1, NOTICE_ROW).fg == 14, f"yellow: {screen.cell(1, NOTICE_ROW)}"
        # The cursor is back after what the caller typed.
        screen.wait_for_cursor(2 + len(typed), LINE_ONE_ROW)
    assert call.door.running()


def assert_put_back(call, before, typed="halfx"):
    # A key takes the notice away: the row is as it was, the key where the
    # caller typed it, the cursor after it.
    call.caller.type(typed[-1])
    for screen in call.screens():
        screen.wait_for_text(":" + typed)
        screen.wait_for_cursor(2 + len(typed), LINE_ONE_ROW)
        screen.wait_for(lambda: call.rows(screen) == before[screen], "the row put back")


def assert_time_up(call):
    call.caller.wait_for_row(NOTICE_ROW, TIME_UP)
    assert call.caller.cell(1, NOTICE_ROW).fg == 14
    # The end leaves the sysop's picture one row up, the cursor below it.
    call.console.wait_for_row(NOTICE_ROW - 1, TIME_UP)
    # What the caller typed is still there to be seen.
    assert call.caller.row(LINE_ONE_ROW).startswith(":half")


def test_two_minutes_left_warns_once_per_crossing_and_the_end_says_the_time_is_up(call):
    c = call(7)
    before = {screen: c.rows(screen) for screen in c.screens()}
    c.press(F8)
    assert_warned(c, "You have 2 minutes left.")
    assert_put_back(c, before)
    # F7 lifts the time above the threshold, F8 crosses it again: warned again.
    c.press(F7)
    c.press(F8)
    assert_warned(c, "You have 2 minutes left.", "halfx")
    assert_put_back(c, before, "halfxy")
    c.press(F8)
    c.door.assert_exits(0)
    assert_time_up(c)
    assert c.board.file_id(1) is None


def test_one_minute_left_warns_and_the_row_is_put_back(call):
    c = call(6)
    before = {screen: c.rows(screen) for screen in c.screens()}
    c.press(F8)
    # Both thresholds crossed at once: one warning, the lower.
    assert_warned(c, "You have 1 minute left.")
    assert c.caller.find_text("2 minutes") is None
    assert_put_back(c, before)
    c.press(F8)
    c.door.assert_exits(0)
    assert_time_up(c)
