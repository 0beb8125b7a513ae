"""What the form shows is what FILE_ID.<node> gets: a line split with ";"
keeps on its row only the part it stores, on the caller's screen and the
sysop's, and line 10, which has no line after it, keeps a ";" as typed. With
HIGHASCII a letter beyond ASCII, typed in UTF-8 or in code page 437, is one
character on both screens and one CP437 byte in the file; without it, a "."
on the screens and in the file alike."""

import subprocess

import pytest

from harness import (CONFIRM_ROW, CONFIRM_TEXT, SCREEN_FILE, TRAILER, Board, Door, Pty,
                     description_bytes, form_row, log_on, talok_binary, wait_for_form,
                     wait_for_prompt)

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


# "Café" as each terminal sends it: é is two bytes in UTF-8 and the one
# byte 0x82 in code page 437.
TERMINALS = {
    "utf8": dict(encoding="utf-8", env=dict(TALOK_CHARSET="utf8")),
    "cp437": dict(encoding="cp437", env=dict(TALOK_CHARSET="cp437")),
}


@pytest.mark.parametrize("terminal", TERMINALS)
@pytest.mark.parametrize("high_ascii", [True, False], ids=["HIGHASCII", "without"])
def test_a_letter_beyond_ascii_is_stored_as_it_shows(board, call, terminal, high_ascii):
    if high_ascii:
        board.write_config(CONFIG + "HIGHASCII\n")
    setting = TERMINALS[terminal]
    door, caller, console = call(Pty(encoding=setting["encoding"]), **setting["env"])
    wait_for_form(caller)
    caller.type("Café")
    expected = "Café" if high_ascii else "Caf."
    caller.wait_for_row(form_row(1), ":" + expected)
    console.wait_for_row(form_row(1), ":" + expected)
    assert caller.cursor() == (6, form_row(1))
    caller.enter()
    enter_through(caller, 2, 10)
    confirm(caller)
    door.assert_exits(0)
    assert board.file_id() == (b"Caf\x82" if high_ascii else b"Caf.") + b"\r\n" + TRAILER


@pytest.mark.parametrize("terminal", TERMINALS)
def test_fifty_letters_beyond_ascii_fill_a_line(board, call, terminal):
    board.write_config(CONFIG + "HIGHASCII\n")
    setting = TERMINALS[terminal]
    door, caller, console = call(Pty(encoding=setting["encoding"]), **setting["env"])
    wait_for_form(caller)
    caller.type("é" * 49 + "░▓")  # the 51st is one too many
    caller.wait_for_row(form_row(1), ":" + "é" * 49 + "░")
    console.wait_for_row(form_row(1), ":" + "é" * 49 + "░")
    caller.key("Backspace")
    caller.type("x")
    caller.wait_for_row(form_row(1), ":" + "é" * 49 + "x")
    caller.enter()
    wait_for_prompt(caller, 2)
    assert shown(caller, 1) == "é" * 49 + "x"
    enter_through(caller, 2, 10)
    confirm(caller)
    door.assert_exits(0)
    assert board.file_id() == b"\x82" * 49 + b"x\r\n" + TRAILER


def test_the_sysop_types_a_letter_beyond_ascii_on_a_local_call(tmp_path):
    board = Board(tmp_path, config="BBSTYPE LOCAL\nHIGHASCII\n")
    console = Pty()
    with Door(["/L", "/N1", board.drop_switch()], cwd=board.root, env=board.env(),
              stdio=console) as door:
        log_on(console)
        wait_for_form(console)
        console.type("Café")
        console.wait_for_row(form_row(1), ":Café")
        console.enter()
        enter_through(console, 2, 10)
        confirm(console)
        assert door.wait() == 0
    assert board.file_id() == b"Caf\x82\r\n" + TRAILER


@pytest.mark.parametrize("high_ascii", [True, False], ids=["HIGHASCII", "without"])
def test_the_check_names_the_setting(board, high_ascii):
    if high_ascii:
        board.write_config(CONFIG + "HIGHASCII\n")
    result = subprocess.run([talok_binary(), "--check", "/N1", board.drop_switch()],
                            cwd=board.root, env=board.env(), stdin=subprocess.DEVNULL,
                            capture_output=True, text=True, timeout=30)
    assert result.returncode == 0, result.stdout + result.stderr
    found = [line.strip() for line in result.stdout.splitlines()
             if line.strip().startswith("high characters:")]
    assert found == (["high characters:     kept as typed, 128 to 254 (HIGHASCII)"]
                     if high_ascii else [])
