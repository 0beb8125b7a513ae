"""The caller's line as today's terminals use it: Backspace sent as DEL,
cursor and function keys, Enter as CR LF or LF, and a terminal that speaks
UTF-8, told by the sysop or found out at the start of the call."""

import time

import pytest

from harness import (CONFIRM_ROW, CONFIRM_TEXT, FORM_FIRST_ROW, KEYS, Board, Door, Pty,
                     description_bytes, wait_for_prompt, wait_for_form)

CONFIG = """\
BBSTYPE RBBS
SYSOPFIRST Jane
SYSOPLAST Doe
"""

DORINFO = ["THE TEST BOARD", "JANE", "DOE", "COM1", "2400 BAUD,N,8,1", "0", "John",
           "Caller", "Somewhere", "2", "100", "60"]

# A backdrop with a box and the four blocks, in CP437.
BOX_SCREEN = (b"\x1b[0m\x1b[2J\x1b[18;10H\xc9\xcd\xcd\xcd\xbb"
              b"\x1b[19;10H\xba\xdb\xb2\xb1\xba\x1b[20;10H\xc8\xcd\xcd\xcd\xbc\xb0")
BOX_ROWS = {18: "╔═══╗", 19: "║█▓▒║", 20: "╚═══╝░"}


@pytest.fixture(params=["internal", "fossil"])
def board(request, tmp_path):
    """A board for each driver: the adapted line serves both the same."""
    board = Board(tmp_path, config=CONFIG + ("FOSSIL\n" if request.param == "fossil" else ""))
    board.write_screen_file(1, BOX_SCREEN)
    board.write_drop("DORINFO1.DEF", DORINFO)
    return board


@pytest.fixture
def call(board):
    """Starts talok for a caller on standard input and output; the sysop's
    console on a pty of its own."""
    started = []

    def start(caller, **env):
        console = Pty()
        door = Door(["/N1", board.drop_switch()], cwd=board.root,
                    env=board.env(TALOK_CONSOLE=console.path, **env), stdio=caller)
        started.append((door, caller, console))
        return door, console

    yield start
    for door, caller, console in started:
        door.close()
        caller.close()
        console.close()


def finish_form(caller, from_line):
    for number in range(from_line, 11):
        wait_for_prompt(caller, number)
        caller.enter()
    caller.wait_for_row(CONFIRM_ROW, CONFIRM_TEXT.strip())
    caller.type("Y")


def test_todays_keys_give_exactly_what_was_typed(board, call):
    caller = Pty(encoding="cp437")
    door, console = call(caller)
    wait_for_form(caller)
    row = FORM_FIRST_ROW
    caller.type("ab")
    caller.key("Backspace")  # DEL, as xterm, PuTTY and tmux send it
    caller.type("c")
    for key in ("Left", "Home", "End", "F1", "Delete", "Up", "PageDown", "Insert"):
        caller.key(key)
    caller.send(b"\x1b[1;5D\x1b[[A")  # Ctrl-Left, and F1 as the Linux console sends it
    caller.type("d")
    caller.wait_for_row(row, ":acd")
    console.wait_for_row(row, ":acd")
    assert caller.cursor() == (5, row)
    caller.send(b"\r\n")  # Enter as a telnet client in line mode sends it
    wait_for_prompt(caller, 2)
    caller.send(b"two\r\x00")  # and as CR NUL
    wait_for_prompt(caller, 3)
    caller.send(b"three\n")  # a lone LF
    wait_for_prompt(caller, 4)
    for number in range(1, 4):
        assert caller.row(FORM_FIRST_ROW + number - 1).startswith(
            ":" + ["acd", "two", "three"][number - 1] + " " * 10)
    finish_form(caller, 4)
    door.assert_exits(0)
    assert board.file_id() == description_bytes(["acd", "two", "three"])


def test_a_lone_escape_still_arrives(board, call):
    caller = Pty(encoding="cp437")
    door, _ = call(caller)
    wait_for_form(caller)
    caller.key("Escape")
    # The line editor shows a received ESC as ".", after the short wait that
    # tells it from the start of a key's sequence.
    caller.wait_for_row(FORM_FIRST_ROW, ":.")
    caller.type("x")
    caller.wait_for_row(FORM_FIRST_ROW, ":.x")
    caller.enter()
    finish_form(caller, 2)
    door.assert_exits(0)
    assert board.file_id() == description_bytes([".x"])


def test_a_lone_escape_after_more_than_the_receiver_takes_at_once_arrives(board, call):
    """More than the receiver's burst ahead of the ESC: the receiver's next
    character time and the ESC's time-out both wait on the loop, and the ESC
    comes without a key after it."""
    board.write_drop("DORINFO1.DEF", [*DORINFO[:4], "19200 BAUD,N,8,1", *DORINFO[5:]])
    caller = Pty(encoding="cp437")
    door, _ = call(caller)
    wait_for_form(caller)
    caller.send(b"a\x7f" * 150 + b"\x1b")  # typed and rubbed out, then ESC
    caller.wait_for_row(FORM_FIRST_ROW, ":." + " " * 10)
    caller.type("x")
    caller.wait_for_row(FORM_FIRST_ROW, ":.x")
    caller.enter()
    finish_form(caller, 2)
    door.assert_exits(0)
    assert board.file_id() == description_bytes([".x"])


def assert_boxes(terminal):
    for row, text in BOX_ROWS.items():
        terminal.wait_for_row(row, " " * 9 + text)
    assert "\ufffd" not in "\n".join(terminal.rows())


def test_a_utf8_caller_sees_the_code_pages_characters(board, call):
    caller = Pty(encoding="utf-8")
    door, console = call(caller, TALOK_CHARSET="utf8")
    wait_for_form(caller)
    assert_boxes(caller)
    assert_boxes(console)
    assert b"\xc9" not in caller.received(), "no raw CP437 byte reaches a UTF-8 terminal"
    caller.type("né!")  # the é comes as two bytes and is one key
    caller.wait_for_row(FORM_FIRST_ROW, ":n.!")
    assert caller.cursor() == (5, FORM_FIRST_ROW)
    caller.enter()
    finish_form(caller, 2)
    door.assert_exits(0)
    assert board.file_id() == description_bytes(["n.!"])


@pytest.mark.parametrize("encoding, answer", [("utf-8", "utf8"), ("cp437", "cp437")])
def test_the_callers_terminal_is_asked_when_nobody_said(board, call, encoding, answer):
    caller = Pty(encoding=encoding, answers_reports=True)
    door, _ = call(caller, TALOK_CHARSET=None)
    wait_for_form(caller)
    assert_boxes(caller)
    raw = caller.received()
    if answer == "utf8":
        assert b"\xe2\x95\x94" in raw and b"\xc9" not in raw
    else:
        assert b"\xc9\xcd" in raw
    # The terminal's answers never reach the form.
    assert caller.row(FORM_FIRST_ROW) == ":" + " " * 79
    caller.type("ok")
    caller.enter()
    finish_form(caller, 2)
    door.assert_exits(0)
    assert board.file_id() == description_bytes(["ok"])


def test_a_terminal_that_never_answers_gets_cp437_at_once(board, call):
    caller = Pty(encoding="cp437")
    started = time.monotonic()
    door, _ = call(caller, TALOK_CHARSET=None)
    caller.wait_for_bytes(b"\x1b[6n")
    asked = time.monotonic()
    caller.wait_for(lambda: b"\x1b[2J" in caller.received(), "the screen file after the probe")
    answered = time.monotonic()
    assert answered - asked < 0.3 + 0.4, "at most 300 ms of waiting, and the door's own start"
    wait_for_form(caller)
    assert_boxes(caller)
    assert b"\xc9\xcd" in caller.received()
    door.signal(15)
    door.assert_exits(0)
    assert started <= asked


LONG_SEQUENCE = b"\x1b[" + b"1" * 200 + b"A"


def test_a_long_control_sequence_never_reaches_the_description(board, call):
    # Past 32 parameters the rest used to be typed: "x" and 49 digits.
    caller = Pty(encoding="cp437")
    door, console = call(caller)
    wait_for_form(caller)
    caller.send(b"x" + LONG_SEQUENCE + b"y")
    caller.wait_for_row(FORM_FIRST_ROW, ":xy")
    console.wait_for_row(FORM_FIRST_ROW, ":xy")
    assert caller.row(FORM_FIRST_ROW) == ":xy" + " " * 77
    assert caller.cursor() == (4, FORM_FIRST_ROW)
    caller.enter()
    finish_form(caller, 2)
    door.assert_exits(0)
    assert board.file_id() == description_bytes(["xy"])


def test_a_control_sequence_cut_by_enter_still_ends_the_line(board, call):
    # A byte with no place in a sequence ends it and is a key: Enter here.
    caller = Pty(encoding="cp437")
    door, _ = call(caller)
    wait_for_form(caller)
    caller.send(b"x" + LONG_SEQUENCE[:-1] + b"\r")
    wait_for_prompt(caller, 2)
    caller.send(b"y\r")
    wait_for_prompt(caller, 3)
    assert caller.row(FORM_FIRST_ROW).rstrip() == ":x"
    assert caller.row(FORM_FIRST_ROW + 1).rstrip() == ":y"
    finish_form(caller, 3)
    door.assert_exits(0)
    assert board.file_id() == description_bytes(["x", "y"])
