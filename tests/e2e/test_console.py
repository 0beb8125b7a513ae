"""The sysop's console on the real binary: the view on the terminal, the keys
read from it, the ends of the program and the terminal modes they leave, the
attach rules of TALOK_CONSOLE and the copy on standard error."""

import fcntl
import shutil
import signal
import struct
import termios

import pytest

from harness import (NAME_PROMPT, LAST_NAME_PROMPT, Board, Door, Pty, fill_form, log_on,
                     wait_for_form)

ALTERNATE_SCREEN = b"\x1b[?1049h"


def start_local_call(board, console, **door_options):
    return Door(["/L", "/N1", board.drop_switch()], cwd=board.root,
                env=door_options.pop("env", board.env()), stdio=door_options.pop("stdio", console),
                **door_options)


def raw_while_running(modes):
    lflag = modes[3]
    return (lflag & (termios.ECHO | termios.ICANON | termios.ISIG)) == 0


ENDING_SIGNALS = [
    ("SIGTERM", signal.SIGTERM),
    ("SIGHUP from the board", signal.SIGHUP),
    ("SIGINT", signal.SIGINT),
]


@pytest.mark.parametrize("name,number", ENDING_SIGNALS, ids=[case[0] for case in ENDING_SIGNALS])
def test_a_signal_ends_the_door_and_the_terminal_is_as_found(tmp_path, name, number):
    board = Board(tmp_path)
    with Pty() as console:
        found = console.modes()
        with start_local_call(board, console) as door:
            console.wait_for_text(NAME_PROMPT)
            assert raw_while_running(console.modes())
            # The logon box in CP437 line characters, shown as Unicode.
            column, row = console.wait_for_text("Local Logon")
            assert console.text_at(1, row - 1, 1) == "\u250c"
            assert console.text_at(1, row, 1) == "\u2502"
            door.signal(number)
            door.assert_exits(0)
        assert console.modes() == found
        # No alternate screen: the sysop's last screen stays in view.
        assert ALTERNATE_SCREEN not in console.received()
        assert console.find_text("Local Logon") is not None
        assert console.find_text(NAME_PROMPT) is not None


def test_closing_the_sysops_terminal_ends_the_door(tmp_path):
    board = Board(tmp_path)
    console = Pty()
    try:
        with start_local_call(board, console) as door:
            console.wait_for_text(NAME_PROMPT)
            console.hang_up()
            door.assert_exits(0)
    finally:
        console.close()


def test_keys_are_decoded_from_the_terminal(tmp_path):
    board = Board(tmp_path)
    with Pty() as console, start_local_call(board, console) as door:
        console.wait_for_text(NAME_PROMPT)
        console.wait_for_text(">")
        # Extended keys are no part of a typed line; Backspace as DEL edits.
        console.send(b"Jo")
        console.key("Up")
        console.key("F1")
        console.key("Delete")
        console.send(b"x")
        console.key("Backspace")
        console.send(b"hn")
        console.enter()
        column, row = console.wait_for_text(LAST_NAME_PROMPT)
        assert console.row(row - 1).rstrip() == ">John"
        # A lone ESC is the key 27, and it is drawn as its glyph, not obeyed.
        console.wait_for_text(">", timeout=10)
        console.send(b"S\x1b")
        console.wait_for(lambda: "\u2190" in console.row(row + 1), "the ESC glyph")
        console.send(b"[2Jmith")
        console.wait_for(lambda: console.row(row + 1).rstrip() == ">S\u2190[2Jmith",
                         "the typed last name")
        assert console.find_text(NAME_PROMPT) is not None  # nothing was cleared
        door.signal(signal.SIGTERM)
        door.assert_exits(0)


def test_colours_reach_the_sysops_terminal(tmp_path):
    board = Board(tmp_path)
    with Pty() as console, start_local_call(board, console) as door:
        log_on(console)
        column, row = console.wait_for_text("Dos 5.0+ Detected")
        line = console.cell(column, row)
        assert (line.fg, line.bg, line.bold, line.blink) == (2, 0, False, False)
        console.wait_for_row(25, "JANE DOE")
        status = console.cell(1, 25)
        assert (status.fg, status.bg) == (7, 1)
        door.signal(signal.SIGTERM)
        door.assert_exits(0)


def test_a_resized_terminal_is_redrawn_clipped(tmp_path):
    board = Board(tmp_path)
    with Pty() as console, start_local_call(board, console) as door:
        log_on(console)
        console.wait_for_row(25, "JANE DOE")
        fcntl.ioctl(console.master, termios.TIOCSWINSZ, struct.pack("HHHH", 20, 60, 0, 0))
        # Redrawn whole on 20 rows of 60 columns: the status row is cut off.
        console.wait_for(lambda: console.row(25).strip() == "", "the status row cut off")
        console.wait_for_text("Dos 5.0+ Detected")
        for row in range(1, 26):
            assert console.row(row)[60:].strip() == "", console.dump()
        fcntl.ioctl(console.master, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        console.wait_for_row(25, "JANE DOE")
        door.signal(signal.SIGTERM)
        door.assert_exits(0)


def test_none_never_draws_and_never_reads_standard_input(tmp_path):
    board = Board(tmp_path)
    with Pty() as console:
        found = console.modes()
        with start_local_call(board, console, env=board.env(TALOK_CONSOLE="none")) as door:
            # The local logon has no keyboard: the door ends.
            door.assert_exits(0)
        assert console.received() == b""
        assert console.modes() == found


def test_a_named_console_is_drawn_there_and_standard_output_stays_untouched(tmp_path):
    board = Board(tmp_path)
    with Pty() as console, Pty() as other:
        console_found = console.modes()
        other_found = other.modes()
        env = board.env(TALOK_CONSOLE=console.path)
        with start_local_call(board, console, env=env, stdio=other) as door:
            log_on(console)
            console.wait_for_row(25, "JANE DOE")
            assert raw_while_running(console.modes())
            door.signal(signal.SIGTERM)
            door.assert_exits(0)
        assert console.modes() == console_found
        assert other.modes() == other_found
        assert other.received() == b""


def test_a_runtime_error_is_copied_to_standard_error_unless_that_is_the_console(tmp_path):
    for stderr in ("pipe", "stdio"):
        root = tmp_path / stderr
        board = Board(root)
        with Pty() as console, start_local_call(board, console, stderr=stderr) as door:
            log_on(console)
            wait_for_form(console)
            fill_form(console, ["A description"])
            # Taken away after start-up found it there.
            shutil.rmtree(board.drop / "TEMP")
            (board.drop / "TEMP").write_text("a file where the folder should be")
            console.type("Y")
            code = door.wait()
            assert code != 0
            report = f"Runtime error {code}.".encode()
            if stderr == "pipe":
                # After the description kept for the sysop, the report, then
                # the file and the reason in words.
                lines = door.stderr_bytes().split(b"\n")
                assert lines[-4:-2] == [b"Line 1: A description", report], door.stderr_bytes()
                assert lines[-2].startswith(b"Creating ") and b"/TEMP/FILE_ID.1: " in lines[-2]
                assert lines[-1] == b""
                assert door.stderr_bytes().count(b"Runtime error") == 1
            else:
                # Shown by the view, and not written a second time beside it.
                # (Its first row has scrolled into the terminal's scrollback
                # at the end, for the shell's line below the status row.)
                assert console.received().count(b"Runtime error") == 1
                assert report in console.received()
