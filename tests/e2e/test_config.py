"""The configuration and drop-file errors a sysop sees on the real binary.

Each error stands on the sysop's console between two pairs of bells, is
copied to standard error for the board's log, pauses two seconds and ends
the door with exit code 1; the caller's line gets nothing.
"""

import shutil
import tempfile
import time
from pathlib import Path

import pytest

from harness import Board, Door, Pty

BELL = b"\x07"
PAUSE_SECONDS = 2.0


@pytest.fixture
def short_root():
    """A board root with a short path, so that an error line naming a path
    fits on one row of the console."""
    root = Path(tempfile.mkdtemp(prefix="tk", dir="/tmp"))
    yield root
    shutil.rmtree(root, ignore_errors=True)


def run_until_error(board, args, error_line, cwd=None):
    """Starts a remote-style run (caller on standard input and output, the
    sysop's console on a pty of its own) and checks the error's whole show."""
    caller = Pty(encoding="cp437")
    console = Pty()
    env = board.env(TALOK_CONSOLE=console.path)
    started = time.monotonic()
    with caller, console, Door(args, cwd=cwd or board.root, env=env, stdio=caller) as door:
        # A line longer than the console's row runs on to the next one; the
        # board's log has it whole.
        console.wait_for_text(error_line[:70])
        door.assert_exits(1)
        elapsed = time.monotonic() - started
        assert elapsed >= PAUSE_SECONDS, f"ended after {elapsed:.2f}s, without the pause"
        assert console.received().count(BELL) == 4, "not two pairs of bells on the console"
        assert error_line in door.stderr_text().splitlines()
        assert b"ERROR" not in caller.received()
        return console


def test_a_missing_configuration_file_names_the_path_tried(short_root):
    # No TALOK.CFG anywhere: the door is given the current directory's full
    # path, and no kelvor.ctl stands there either.
    board = Board(short_root / "bbs", config=None)
    run_until_error(board, [board.drop_switch(), "/N1"],
                    f"ERROR: Configuration file, {board.root}/TALOK.CFG, is missing!"
                    f" Tried {board.root}/kelvor.ctl")


def test_the_suffix_switch_names_the_file_in_the_error(short_root):
    board = Board(short_root / "bbs")
    path = board.cfg / "TALOK7.CFG"
    run_until_error(board, ["/M7", board.drop_switch()],
                    f"ERROR: Configuration file, {path}, is missing! Tried {board.root}/kelvor.ctl")


@pytest.mark.parametrize("line, named", [
    ("BBSTYPE PCB16", 'BBSTYPE "PCB16"'),
    ("STATUS", "STATUS with no value"),
    ("status maybe", 'STATUS "maybe"'),
])
def test_an_invalid_parameter_ends_the_door(tmp_path, line, named):
    board = Board(tmp_path / "bbs", config=f"SYSOPFIRST Jane\r\n{line}\r\nBBSTYPE LOCAL\r\n")
    run_until_error(board, [board.drop_switch()],
                    f"ERROR: Invalid parameter: {named} in {board.cfg}/TALOK.CFG, line 2")


def test_an_inactivity_limit_the_door_cannot_count_is_named(tmp_path):
    # Not read as 0, which would turn the limit off without a word.
    board = Board(tmp_path / "bbs", config="BBSTYPE LOCAL\r\nINACTIVITY 5min\r\n")
    run_until_error(board, [board.drop_switch()],
                    "ERROR: INACTIVITY 5min: not a number of seconds from 0 (off) to 86399"
                    f" in {board.cfg}/TALOK.CFG, line 2")


def test_the_suffix_and_the_fallback_reach_their_files(tmp_path):
    # TALOK2.CFG is read for /M2; with /M3 and no TALOK3.CFG, kelvor.ctl in
    # the current directory is. Both hold an invalid line to show they were read.
    board = Board(tmp_path / "bbs", config="BBSTYPE LOCAL\n")
    board.write_config("BBSTYPE PCB16\n", name="TALOK2.CFG")
    run_until_error(board, ["/M2", board.drop_switch()],
                    f'ERROR: Invalid parameter: BBSTYPE "PCB16" in {board.cfg}/TALOK2.CFG, line 1')
    (board.root / "kelvor.ctl").write_bytes(b"STATUS BLINKING\n")
    run_until_error(board, ["/M3", board.drop_switch()],
                    f'ERROR: Invalid parameter: STATUS "BLINKING" in {board.root}/kelvor.ctl, line 1')


@pytest.mark.parametrize("node", [1, 3, 12])
def test_a_missing_dorinfo_file_ends_the_door(tmp_path, node):
    board = Board(tmp_path / "bbs", config="BBSTYPE RBBS\r\nSYSOPFIRST Jane\r\n")
    board.write_drop("DOOR.SYS", ["COM1:", "2400"])  # another board's file does not count
    run_until_error(board, [board.drop_switch(), f"/N{node}"],
                    f"ERROR: Can't open DORINFO{node}.DEF in {board.drop}: No such file or directory")
