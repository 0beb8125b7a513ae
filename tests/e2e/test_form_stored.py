"""What the form shows is what FILE_ID.<node> gets: a line split with ";"
keeps on its row only the part it stores, on the caller's screen and the
sysop's, and line 10, which has no line after it, keeps a ";" as typed."""

import pytest

from harness import (CONFIRM_ROW, CONFIRM_TEXT, SCREEN_FILE, Board, Door, Pty,
                     description_bytes, form_row, wait_for_form, wait_for_prompt)

CONFIG = """\
BBSTYPE RBBS
SYSOPFIRST Jane
SYSOPLAST Doe
"""

DORINFO = ["THE TEST BOARD", "JANE", "DOE", "COM1", "2400 BAUD,N,8,1", "0", "John",
           "Caller", "Somewhere", "2", "100", "60"]


@pytest.fixture
def board(tmp_path):
    board = Board(tmp_path, config=CONFIG)
    board.write_screen_file(1, SCREEN_FILE)
    board.write_drop("DORINFO1.DEF", DORINFO)
    return board


@pytest.fixture
def call(board):
    """Starts talok for a caller on standard input and output, the sysop's
    console on a pty of its own; gives the door, the caller and the console."""
    started = []

    def start(caller=None, **env):
        caller = caller or Pty(encoding="cp437")
        console = Pty()
        door = Door(["/N1", board.drop_switch()], cwd=board.root,
                    env=board.env(TALOK_CONSOLE=console.path, **env), stdio=caller)
        started.append((door, caller, console))
        return door, caller, console

    yield start
    for door, caller, console in started:
        door.close()
        caller.close()
        console.close()


def shown(terminal, line):
    """Line `line` of the form as the terminal shows it, after its ":"."""
    text = terminal.row(form_row(line)).rstrip()
    assert text.startswith(":"), terminal.dump()
    return text[1:]


def enter_through(caller, first, last):
    """Enter alone on these lines; line 1, which must not stay empty, gets "one"."""
    for number in range(first, last + 1):
        if number == 1:
            wait_for_form(caller)
            caller.type("one")
        wait_for_prompt(caller, number)
        caller.enter()


def confirm(caller):
    caller.wait_for_row(CONFIRM_ROW, CONFIRM_TEXT.strip())
    caller.type("Y")


def test_a_split_line_keeps_only_its_own_part_on_both_screens(board, call):
    door, caller, console = call()
    wait_for_form(caller)
    caller.type("first;second")
    caller.wait_for_row(form_row(1), ":first;second")
    caller.enter()
    # Line 2 is answered from the stack; line 3 is the next one asked for.
    wait_for_prompt(caller, 3)
    wait_for_prompt(console, 3)
    for screen in (caller, console):
        assert shown(screen, 1) == "first"
        assert shown(screen, 2) == "second"
    assert caller.cursor() == (2, form_row(3))
    enter_through(caller, 3, 10)
    confirm(caller)
    door.assert_exits(0)
    assert board.file_id() == description_bytes(["first", "second"])


def test_line_ten_is_stored_as_it_shows(board, call):
    door, caller, console = call()
    enter_through(caller, 1, 9)
    wait_for_prompt(caller, 10)
    caller.type("ten;eleven")
    caller.enter()
    caller.wait_for_row(CONFIRM_ROW, CONFIRM_TEXT.strip())
    console.wait_for_row(CONFIRM_ROW, CONFIRM_TEXT.strip())
    for screen in (caller, console):
        assert shown(screen, 10) == "ten;eleven"
    confirm(caller)
    door.assert_exits(0)
    assert board.file_id() == description_bytes(["one"] + [""] * 8 + ["ten;eleven"])


def test_a_part_handed_to_line_ten_keeps_its_separators(board, call):
    door, caller, console = call()
    enter_through(caller, 1, 8)
    wait_for_prompt(caller, 9)
    caller.type("nine;ten;eleven")
    caller.enter()
    caller.wait_for_row(CONFIRM_ROW, CONFIRM_TEXT.strip())
    console.wait_for_row(CONFIRM_ROW, CONFIRM_TEXT.strip())
    for screen in (caller, console):
        assert shown(screen, 9) == "nine"
        assert shown(screen, 10) == "ten;eleven"
    confirm(caller)
    door.assert_exits(0)
    assert board.file_id() == description_bytes(["one"] + [""] * 7 + ["nine", "ten;eleven"])
