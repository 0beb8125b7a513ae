"""What a hostile caller or a hostile file can make talok send where the
sysop looks, on the real binary: a flood of bells in chat rings the sysop's
terminal a few times a second, not once a bell; and text quoted from the
control file or the drop path reaches the board's log on standard error
(a pipe or a regular file) as printable text, every control, C1 control and
byte that is not well-formed UTF-8 shown escaped."""

import os
import time

import pytest

from harness import Board, Door, Pty, log_on, talok_binary, wait_for_form

BELL = b"\x07"
BANNER = "The SYSOP wants to chat with you."
MARKER = "\u00bb"  # character 175 of code page 437, which opens a chat row
F2 = b"\x1bOQ"

REMOTE_CONFIG = "BBSTYPE RBBS\r\nSYSOPFIRST Jane\r\nSYSOPLAST Doe\r\n"
DORINFO = ["THE TEST BOARD", "JANE", "DOE", "COM1", "38400 BAUD,N,8,1", "0",
           "JOHN", "CALLER", "TOWN", "2", "100", "60"]

FLOOD_BELLS = 10_000
FLOOD_SECONDS = 2.0
FLOOD_CHUNKS = 40
MOST_BELLS_A_SECOND = 10


# --------------------------------------------------------------------------
# Bells in chat


def test_a_bell_flood_in_chat_rings_the_sysop_a_few_times_a_second(tmp_path):
    board = Board(tmp_path, config=REMOTE_CONFIG)
    board.write_drop("DORINFO1.DEF", DORINFO)
    with Pty(encoding="cp437") as caller, Pty() as console, \
            Door(["/N1", board.drop_switch()], cwd=board.root,
                 env=board.env(TALOK_CONSOLE=console.path), stdio=caller) as door:
        wait_for_form(caller)
        console.wait_for_row(25, "JOHN CALLER")
        console.send(F2)
        caller.wait_for_row(19, BANNER)
        console.wait_for_row(20, MARKER)
        console.catch_up()
        caller.catch_up()
        console_start = len(console.received())
        caller_start = len(caller.received())

        # 10,000 bells in two seconds, in even chunks on a fixed schedule.
        chunk = BELL * (FLOOD_BELLS // FLOOD_CHUNKS)
        started = time.monotonic()
        for n in range(FLOOD_CHUNKS):
            caller.send(chunk)
            pause = started + (n + 1) * FLOOD_SECONDS / FLOOD_CHUNKS - time.monotonic()
            if pause > 0:
                time.sleep(pause)
        caller.type("end")
        console.wait_for_row(20, MARKER + "end", timeout=120)
        console.catch_up()
        elapsed = time.monotonic() - started

        rung = console.received()[console_start:].count(BELL)
        assert rung <= MOST_BELLS_A_SECOND * elapsed, \
            f"{rung} bells in {elapsed:.2f}s on the sysop's terminal"
        assert rung >= 1, "the sysop's terminal never rang"
        # The caller's own screen gets every bell it sent echoed, as before.
        caller.wait_for(lambda: caller.received()[caller_start:].count(BELL) >= FLOOD_BELLS,
                        "every bell echoed to the caller", timeout=60)
        assert caller.received()[caller_start:].count(BELL) == FLOOD_BELLS
        console.send(b"\x1b")
        caller.wait_for(lambda: caller.row(19).strip() == "", "the chat closed")
        assert door.running()


# --------------------------------------------------------------------------
# Hostile bytes quoted in the board's log

# A raw CSI, CSI as UTF-8, an escape sequence, an overlong "/", a surrogate, a
# code point above 10FFFFh, printable UTF-8, and a sequence cut short.
HOSTILE = (b"\x9b2J \xc2\x9b \x1b[31m \xc0\xaf \xed\xa0\x80 \xf4\x90\x80\x80 "
           b"caf\xc3\xa9 \xe2\x94\x82 \xe2\x94")
HOSTILE_LOGGED = ("\\x9B2J \\xC2\\x9B \\x1B[31m \\xC0\\xAF \\xED\\xA0\\x80 "
                  "\\xF4\\x90\\x80\\x80 caf\u00e9 \u2502 \\xE2\\x94")
# A drop folder's name: the same kinds, as a board's path might hold them.
HOSTILE_FOLDER = b"n\x1b[2J\xc2\x9b\x9b\xc3\xa9\xe2\x94"
HOSTILE_FOLDER_LOGGED = "N\\x1B[2J\\xC2\\x9B\\x9B\u00e9\\xE2\\x94"


def run_to_its_error(board, log_file, logs_on):
    """A local run on a console pty up to its configuration or file error
    (after the sysop's logon when logs_on); gives what reached standard error,
    a pipe or, when log_file is given, that regular file (as a board opens its
    log for a door)."""
    args = ["/L", "/N1", board.drop_switch()]
    with Pty() as console:
        if log_file is None:
            door = Door(args, cwd=board.root, env=board.env(), stdio=console)
        else:
            door = Door(["-c", 'log=$1; shift; exec "$0" "$@" 2>"$log"', talok_binary(),
                         str(log_file), *args],
                        binary="/bin/sh", cwd=board.root, env=board.env(), stdio=console)
        with door:
            if logs_on:
                log_on(console)
            console.wait_for_text("ERROR: ")
            door.assert_exits(1)
            logged = door.stderr_bytes() if log_file is None else log_file.read_bytes()
    return logged


def assert_printable(logged):
    """UTF-8 throughout, with no control but the line ends and no C1 control."""
    text = logged.decode("utf-8")  # strict: a malformed byte fails here
    for ch in text:
        assert ch == "\n" or not (ord(ch) < 0x20 or 0x7F <= ord(ch) <= 0x9F), repr(text)
    return text


@pytest.mark.parametrize("stderr", ["a pipe", "a file"])
def test_a_control_files_hostile_bytes_reach_the_log_escaped(tmp_path, stderr):
    board = Board(tmp_path / "bbs", config=None)
    (board.cfg / "TALOK.CFG").write_bytes(b"BBSTYPE LOCAL\r\nINACTIVITY " + HOSTILE + b"\r\n")
    log_file = tmp_path / "board.log" if stderr == "a file" else None
    text = assert_printable(run_to_its_error(board, log_file, logs_on=False))
    expected = (f"ERROR: INACTIVITY {HOSTILE_LOGGED}: not a number of seconds from 0 (off) "
                f"to 86399 in {board.cfg}/TALOK.CFG, line 2")
    assert expected in text.splitlines(), text


@pytest.mark.parametrize("stderr", ["a pipe", "a file"])
def test_a_drop_paths_hostile_bytes_reach_the_log_escaped(tmp_path, stderr):
    # A folder where FILE_ID.1 goes, which the description cannot replace:
    # the error names it by its path in the drop folder.
    board = Board(tmp_path, drop_folder=os.fsdecode(HOSTILE_FOLDER))
    (board.drop / "TEMP" / "FILE_ID.1").mkdir()
    log_file = tmp_path / "board.log" if stderr == "a file" else None
    text = assert_printable(run_to_its_error(board, log_file, logs_on=True))
    lines = [line for line in text.splitlines() if line.startswith("ERROR: Can't create ")]
    assert len(lines) == 1, text
    folder = str(tmp_path).upper() + "/" + HOSTILE_FOLDER_LOGGED
    assert lines[0].startswith(f"ERROR: Can't create {folder}\\"), lines[0]
    assert lines[0].endswith("FILE_ID.1: FILE_ID.1 is a folder"), lines[0]
