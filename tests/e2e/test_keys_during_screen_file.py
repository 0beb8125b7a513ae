"""Keys waiting while the screen file is shown: a sysop's function key runs
and the display goes on; a code the key input drops (0, Ctrl-A, Ctrl-N) is
no key, so the display never waits for one."""

import pytest

from harness import (SCREEN_FILE, Board, Door, Pty, description_bytes, fill_form,
                     wait_for_form)

CONFIG = """\
BBSTYPE RBBS
SYSOPFIRST Jane
SYSOPLAST Doe
"""

DORINFO = ["THE TEST BOARD", "JANE", "DOE", "COM1", "19200 BAUD,N,8,1", "0", "John", "Caller",
           "Somewhere", "2", "100", "30"]

F_KEYS = {1: b"\x1bOP", 7: b"\x1b[18~", 8: b"\x1b[19~"}


@pytest.fixture
def board(tmp_path):
    board = Board(tmp_path, config=CONFIG)
    board.write_screen_file(1, SCREEN_FILE)
    board.write_drop("DORINFO1.DEF", DORINFO)
    return board


def start(board, caller_typed=b"", sysop_typed=b""):
    """talok with keys typed before it started: they wait while the screen
    file is shown."""
    caller, console = Pty(encoding="cp437"), Pty()
    caller.send(caller_typed)
    console.send(sysop_typed)
    door = Door(["/N1", board.drop_switch()], cwd=board.root,
                env=board.env(TALOK_CONSOLE=console.path), stdio=caller)
    return door, caller, console


def finish(door, caller, console, board):
    fill_form(caller, ["after"])
    caller.send("Y")
    door.assert_exits(0)
    assert board.file_id() == description_bytes(["after"])
    for item in (door, caller, console):
        item.close()


@pytest.mark.parametrize("code", [b"\x00", b"\x01", b"\x0e", b"\x01\x0e\x00\x01"],
                         ids=["NUL", "Ctrl-A", "Ctrl-N", "several"])
def test_a_dropped_code_waiting_does_not_stop_the_screen(board, code):
    door, caller, console = start(board, caller_typed=code)
    wait_for_form(caller)
    wait_for_form(console)
    finish(door, caller, console, board)


def countdown_minutes(console):
    """The whole minutes of the countdown at column 74 of row 25, None while
    it does not read as one."""
    text = console.text_at(74, 25, 7).strip()
    minutes, colon, _ = text.partition(":")
    return int(minutes) if colon and minutes.isdigit() else None


@pytest.mark.parametrize("number, minutes", [(7, 35), (8, 25)])
def test_f7_or_f8_during_the_screen_file_runs_and_the_display_goes_on(board, number,
                                                                     minutes):
    door, caller, console = start(board, sysop_typed=F_KEYS[number])
    wait_for_form(caller)
    # 30 minutes and five more or less: 35:00 (or 34:59 once a second has
    # gone by before the row is drawn).
    console.wait_for(lambda: countdown_minutes(console) in (minutes, minutes - 1),
                     f"the countdown near {minutes}:00")
    finish(door, caller, console, board)


def test_f1_during_the_screen_file_does_not_stop_it(board):
    # Typed ahead, the help goes up before the first status row is drawn,
    # which then draws the caller's name over it: what shows is that the
    # display goes on.
    door, caller, console = start(board, sysop_typed=F_KEYS[1])
    wait_for_form(caller)
    wait_for_form(console)
    finish(door, caller, console, board)
