"""A description the caller types is never lost without a word: a TEMP folder
that cannot take the file ends the call before the form, naming the file and
why; a write that fails after Y tells the caller and leaves every line in the
board's log; a DORINFO file gone at the re-read leaves the details start-up
read, and the file is written."""

import shutil
import subprocess
from contextlib import contextmanager, nullcontext

import pytest

from harness import (SCREEN_FILE, Board, Door, Pty, description_bytes, fill_form, log_on,
                     wait_for_form)

LOST_TEXT = "Your description could not be saved. The sysop has been told."
LINES = ["A KEPT DESCRIPTION", "", "ITS THIRD LINE"]
DORINFO = ["THE TEST BOARD", "JANE", "DOE", "COM1", "38400 BAUD,N,8,1", "0",
           "JOHN", "CALLER", "TOWN", "2", "100", "60"]


def remote_board(root, bbstype="RBBS"):
    board = Board(root, config=f"BBSTYPE {bbstype}\r\nSYSOPFIRST Jane\r\nSYSOPLAST Doe\r\n")
    board.write_screen_file(1, SCREEN_FILE)
    board.write_drop("DORINFO1.DEF", DORINFO)
    return board


def dos_name(board):
    """FILE_ID.1 as the door names it: the drop path in capitals and ended by
    a backslash, as the switch stores it, then "\\TEMP\\FILE_ID.1"."""
    return str(board.drop).upper() + "\\\\TEMP\\FILE_ID.1"


def dos_folder(board):
    return dos_name(board).rsplit("\\", 1)[0]


@contextmanager
def remote_call(board):
    """The caller on standard input and output; no sysop's console, so the
    board's log on standard error gets every line."""
    caller = Pty(encoding="cp437")
    with Door(["/N1", board.drop_switch()], cwd=board.root,
              env=board.env(TALOK_CONSOLE="none"), stdio=caller) as door:
        yield door, caller
    caller.close()


@contextmanager
def local_call(board):
    console = Pty()
    with Door(["/L", "/N1", board.drop_switch()], cwd=board.root, env=board.env(),
              stdio=console) as door:
        yield door, console
    console.close()


@contextmanager
def mount_on_temp(board, *options):
    """A file system of its own on TEMP; skipped where mounting is not
    permitted (it needs root)."""
    temp = board.drop / "TEMP"
    result = subprocess.run(["mount", "-t", "tmpfs", *options, "tmpfs", str(temp)],
                            capture_output=True)
    if result.returncode != 0:
        pytest.skip("mounting a file system on TEMP is not permitted here: "
                    + result.stderr.decode().strip())
    try:
        yield temp
    finally:
        subprocess.run(["umount", "-l", str(temp)], capture_output=True)


@contextmanager
def immutable_temp(board):
    """TEMP made immutable, which holds for root too; skipped where the file
    system or the process cannot set the flag."""
    temp = board.drop / "TEMP"
    result = subprocess.run(["chattr", "+i", str(temp)], capture_output=True)
    if result.returncode != 0:
        pytest.skip("TEMP cannot be made immutable here: " + result.stderr.decode().strip())
    try:
        yield temp
    finally:
        subprocess.run(["chattr", "-i", str(temp)], capture_output=True)


@pytest.fixture(scope="module")
def fatal_exit_code(tmp_path_factory):
    """The exit code of the fatal-error pattern, from a fault it already
    covers: a DORINFO board with no DORINFO file at start-up."""
    board = remote_board(tmp_path_factory.mktemp("fatal"))
    (board.drop / "DORINFO1.DEF").unlink()
    with remote_call(board) as (door, _):
        code = door.wait()
        assert "ERROR: Can't open DORINFO1.DEF" in door.stderr_text()
    return code


def make_missing(board):
    shutil.rmtree(board.drop / "TEMP")


def make_a_file(board):
    shutil.rmtree(board.drop / "TEMP")
    (board.drop / "TEMP").write_text("a file where the folder should be")


def make_folder_at_name(board):
    (board.drop / "TEMP" / "FILE_ID.1").mkdir()


NOT_WRITABLE = "the folder {folder} is not writable"
FOLDER_CASES = {
    "TEMP missing": (make_missing, "the folder {folder} does not exist"),
    "TEMP a file": (make_a_file, "{folder} is not a folder"),
    "FILE_ID.1 a folder": (make_folder_at_name, "FILE_ID.1 is a folder"),
    "TEMP read-only": ("ro", NOT_WRITABLE),
    "TEMP immutable": ("immutable", NOT_WRITABLE),
}


@contextmanager
def temp_that_cannot_take_the_file(board, case):
    fault, _ = FOLDER_CASES[case]
    if fault == "ro":
        with mount_on_temp(board, "-o", "ro,size=64k"):
            yield
    elif fault == "immutable":
        with immutable_temp(board):
            yield
    else:
        fault(board)
        yield


@pytest.mark.parametrize("kind", ["remote", "local"])
@pytest.mark.parametrize("case", list(FOLDER_CASES))
def test_a_temp_that_cannot_take_the_file_ends_the_call_before_the_form(
        tmp_path, fatal_exit_code, case, kind):
    board = remote_board(tmp_path)
    before = None
    with temp_that_cannot_take_the_file(board, case):
        temp = board.drop / "TEMP"
        before = sorted(p.name for p in temp.iterdir()) if temp.is_dir() else None
        expected = ("ERROR: Can't create " + dos_name(board) + ": "
                    + FOLDER_CASES[case][1].format(folder=dos_folder(board)))
        call = remote_call(board) if kind == "remote" else local_call(board)
        with call as (door, screen):
            if kind == "local":
                log_on(screen)
            code = door.wait()
            log = door.stderr_text().splitlines()
            # Ended before the form: no prompt, no backdrop, nothing typed.
            assert screen.text_at(1, 4, 1) != ":", screen.dump()
            assert "Describe the file" not in screen.dump()
            assert "TaLoK" not in screen.dump() or kind == "local"
            if kind == "remote":
                assert "ERROR" not in screen.received().decode("cp437")
        assert expected in log, "\n".join(log)
        assert code == fatal_exit_code, (code, log)
        # The trial left nothing behind.
        after = sorted(p.name for p in temp.iterdir()) if temp.is_dir() else None
        assert after == before


@pytest.mark.parametrize("case", ["a full disk", "TEMP gone during the form"])
def test_a_write_that_fails_after_yes_keeps_the_description(tmp_path, case):
    board = remote_board(tmp_path)
    temp = board.drop / "TEMP"
    if case == "a full disk":
        mount = mount_on_temp(board, "-o", "size=4k,nr_inodes=64")
        reason = "the disk of {folder} is full"
        expected_code = 101
    else:
        mount = nullcontext(temp)
        reason = "the folder {folder} does not exist"
        expected_code = 3
    with mount:
        with remote_call(board) as (door, caller):
            wait_for_form(caller)
            if case == "a full disk":
                # Filled to the brim once the call is under way.
                with open(temp / "filler", "wb") as filler:
                    try:
                        filler.write(b"\0" * 65536)
                        filler.flush()
                    except OSError:
                        pass
            fill_form(caller, LINES)
            if case != "a full disk":
                temp.rmdir()
            caller.type("Y")
            where = caller.wait_for_text(LOST_TEXT)
            door.assert_exits(expected_code)
            log = door.stderr_text().splitlines()
            assert caller.cell(*where).fg == 12  # the form's light red
        # The run-time error's report ends with the file and the reason.
        assert log[-5:-1] == [
            "ERROR: Can't save the description to " + dos_name(board) + ": "
            + reason.format(folder=dos_folder(board)) + "; the caller's lines follow",
            "Line 1: " + LINES[0],
            "Line 3: " + LINES[2],
            f"Runtime error {expected_code}.",
        ], "\n".join(log)
        assert log[-1].endswith("/TEMP/FILE_ID.1: " + (
            "the disk is full" if expected_code == 101 else "No such file or directory")), log[-1]
        left = sorted(p.name for p in temp.iterdir()) if temp.is_dir() else []
        assert left in ([], ["filler"]), left


@pytest.mark.parametrize("bbstype", ["QUICK", "RBBS"])
def test_a_dorinfo_file_gone_at_the_re_read_keeps_the_description(tmp_path, bbstype):
    board = remote_board(tmp_path, bbstype)
    with remote_call(board) as (door, caller):
        fill_form(caller, LINES)
        dorinfo = board.drop / "DORINFO1.DEF"
        dorinfo.unlink()
        caller.type("Y")
        door.assert_exits(0)
        log = door.stderr_text().splitlines()
    assert board.file_id(1) == description_bytes(LINES)
    path = str(board.drop).upper() + "\\DORINFO1.DEF"
    assert log == [f"Can't open DORINFO1.DEF again: {path} is missing; the description is "
                   "written with what start-up read"], log
