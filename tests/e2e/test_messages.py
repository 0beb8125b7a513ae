"""Every failure names what failed, and tells the board it failed.

A configuration or drop-file error names the file it is about (and, for a
line of the control file, the keyword, the value and the line number) and
ends the door with exit code 1, so that a board, systemd or inetd does not
take it for success. A run-time error keeps its DOS code as the exit code and
says on the line after "Runtime error N." which file and why. A switch talok
does not know changes nothing but is named in the board's log. Every orderly
end still exits with 0.
"""

from __future__ import annotations

import signal
import subprocess

import pytest

from harness import Board, Door, Pty, default_env, talok_binary

BELL = b"\x07"


def error_run(board, args):
    """A remote-style run (the caller on standard input and output, the
    sysop's console on a pty of its own) that ends with a fatal error: the
    door's exit code, its log and what the caller got."""
    caller = Pty(encoding="cp437")
    console = Pty()
    env = board.env(TALOK_CONSOLE=console.path)
    with caller, console, Door(args, cwd=board.root, env=env, stdio=caller) as door:
        code = door.wait()
        console.catch_up()
        return code, door.stderr_text(), caller.received(), console.received()


# Each broken set-up and the whole error line it gives ("{cfg}", "{drop}" and
# "{root}" stand for the board's folders).
BROKEN_SET_UPS = [
    ("an unknown board type",
     "; the board\r\nSYSOPFIRST Jane\r\n\r\nBBSTYPE PCB16\r\n", {},
     'ERROR: Invalid parameter: BBSTYPE "PCB16" in {cfg}/TALOK.CFG, line 4'),
    ("a status word without its value",
     "BBSTYPE LOCAL\nSTATUS\n", {},
     "ERROR: Invalid parameter: STATUS with no value in {cfg}/TALOK.CFG, line 2"),
    ("an inactivity limit that is no number",
     "BBSTYPE LOCAL\r\nSYSOPFIRST Jane\r\nINACTIVITY abc\r\n", {},
     "ERROR: INACTIVITY abc: not a number of seconds from 0 (off) to 86399"
     " in {cfg}/TALOK.CFG, line 3"),
    ("a missing DORINFO file",
     "BBSTYPE QUICK\r\n", {},
     "ERROR: Can't open DORINFO1.DEF in {drop}: No such file or directory"),
    ("a DOOR.SYS that is a folder",
     "BBSTYPE DOORSYS\r\n", {"DOOR.SYS": None},
     "ERROR: Cannot load DOOR.SYS in {drop}: Is a directory"),
    ("a missing PCBOARD.SYS",
     "BBSTYPE PCB15\r\n", {},
     "ERROR: ... Unable to open pcboard.sys file... in {drop}: No such file or directory"),
    ("no control file anywhere",
     None, {},
     "ERROR: Configuration file, {root}/TALOK.CFG, is missing! Tried {root}/kelvor.ctl"),
]


@pytest.mark.parametrize("config, drops, line", [case[1:] for case in BROKEN_SET_UPS],
                         ids=[case[0] for case in BROKEN_SET_UPS])
def test_each_fatal_error_names_its_file_and_exits_with_one(tmp_path, config, drops, line):
    board = Board(tmp_path / "bbs", config=config)
    for name, text in drops.items():
        if text is None:
            (board.drop / name).mkdir()
        else:
            board.write_drop(name, text)
    expected = line.format(cfg=board.cfg, drop=board.drop, root=board.root)
    code, log, to_caller, on_console = error_run(board, [board.drop_switch(), "/N1"])
    assert code == 1, log
    assert expected in log.splitlines(), log
    # The console shows the same line (run on over its rows) between bells.
    assert expected[:60].encode() in on_console
    assert on_console.count(BELL) == 4
    assert to_caller == b""


def local_call(board, args, before_yes=None):
    """A local call through the form to its confirmation."""
    console = Pty()
    door = Door(["/L", "/N1", board.drop_switch(), *args], cwd=board.root, env=board.env(),
                stdio=console)
    console.wait_for_text("Local Logon")
    console.enter()
    console.wait_for_bytes(b":", timeout=60)
    console.type_line("a description")
    for _ in range(9):
        console.enter()
    console.wait_for_text("Is this okay?")
    if before_yes is not None:
        before_yes()
    console.send("Y")
    return door, console


def run_error_lines(log, code):
    lines = log.splitlines()
    at = lines.index(f"Runtime error {code}.")
    return lines[at + 1]


def test_a_temp_folder_gone_at_write_time_names_the_file(tmp_path):
    board = Board(tmp_path / "bbs")
    door, console = local_call(board, [], before_yes=lambda: (board.drop / "TEMP").rmdir())
    with door, console:
        door.assert_exits(3)
        detail = run_error_lines(door.stderr_text(), 3)
    assert detail.startswith(f"Creating {board.drop}/TEMP/FILE_ID.1: "), detail
    assert len(detail) > len(f"Creating {board.drop}/TEMP/FILE_ID.1: ")


def test_a_short_pcboard_file_names_the_file_and_what_is_wrong(tmp_path):
    board = Board(tmp_path / "bbs", config="BBSTYPE PCB14\r\n")
    board.write_drop("PCBOARD.SYS", b"-1 -1 ".ljust(100, b" "))
    code, log, _, on_console = error_run(board, [board.drop_switch(), "/N1"])
    assert code == 100, log
    assert run_error_lines(log, 100) == (
        f"Reading {board.drop}/PCBOARD.SYS: the file ends inside a record of 128 bytes")
    assert b"Runtime error 100." in on_console


def test_a_full_disk_at_write_time_is_said_in_words(tmp_path):
    board = Board(tmp_path / "bbs")
    temp = board.drop / "TEMP"
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4k,nr_inodes=64", "tmpfs",
                              str(temp)], capture_output=True)
    if mounted.returncode != 0:
        pytest.skip("mounting a small file system needs root: " + mounted.stderr.decode())
    try:
        with open(temp / "filler", "wb") as filler:
            try:
                filler.write(b"\0" * 65536)
            except OSError:
                pass
        door, console = local_call(board, [])
        with door, console:
            door.assert_exits(101)
            detail = run_error_lines(door.stderr_text(), 101)
        assert detail == f"Writing {temp}/FILE_ID.1: the disk is full", detail
    finally:
        subprocess.run(["umount", "-l", str(temp)], capture_output=True)


def test_unknown_switches_are_ignored_but_named_once_in_the_log(tmp_path):
    board = Board(tmp_path / "bbs")
    door, console = local_call(board, ["/Q7", "--frobnicate", "-x"])
    with door, console:
        door.assert_exits(0)
        log = door.stderr_text().splitlines()
    for word in ("/Q7", "--frobnicate", "-x"):
        assert log.count(f"Unknown switch ignored: {word}") == 1, log
    assert board.file_id(1) is not None
    # The board's own switches are not named.
    assert not [line for line in log if "/L" in line or "/N1" in line or "/P" in line], log


@pytest.mark.parametrize("args", [["-h"], ["/N2", "-h"]], ids=["alone", "after a switch"])
def test_the_short_help_is_the_help(tmp_path, args):
    long_help = subprocess.run([talok_binary(), "--help"], capture_output=True,
                               env=default_env(), timeout=30, cwd=tmp_path)
    short = subprocess.run([talok_binary(), *args], capture_output=True, env=default_env(),
                           timeout=30, cwd=tmp_path)
    assert short.returncode == 0
    assert short.stdout == long_help.stdout
    assert short.stdout.startswith(b"Usage: talok")
    assert short.stderr == b""


@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGHUP], ids=["SIGTERM", "SIGHUP"])
def test_an_ending_signal_is_an_orderly_end(tmp_path, sig):
    board = Board(tmp_path / "bbs")
    console = Pty()
    with console, Door(["/L", "/N1", board.drop_switch()], cwd=board.root, env=board.env(),
                       stdio=console) as door:
        console.wait_for_text("Local Logon")
        door.signal(sig)
        door.assert_exits(0)
