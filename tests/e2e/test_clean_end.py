"""The caller's terminal as the board finds it after each kind of end: the
attributes reset (for a caller with ANSI) and the cursor at column 1 of a
line, so that the board's next text starts on a line of its own in plain
colours. After a lost carrier nothing more is sent."""

import os
import shutil
import socket
import time

import pytest

from harness import (Board, Door, Pty, SocketCaller, fill_form, wait_for_form)

FAREWELL = b"The SYSOP has terminated the game and is returning you to the BBS!"
F8 = b"\x1b[19~"
F10 = b"\x1b[21~"
LIGHT_GREY, BLACK = 7, 0


def rbbs_board(root, extra=""):
    return Board(root, config="BBSTYPE RBBS\nSYSOPFIRST Jane\nSYSOPLAST Doe\n" + extra)


def dorinfo(graphics, minutes=30):
    return ["The Test Board", "JANE", "DOE", "COM1", "19200 BAUD,N,8,1", "0", "John",
            "Caller", "Springfield", str(graphics), "100", str(minutes)]


def press(console, key):
    console.send(key)
    time.sleep(0.15)  # one sequence at a time past the ESC time-out


def describe(caller, console):
    fill_form(caller, ["a file"])
    caller.type("Y")


def eject(caller, console):
    press(console, F10)


def spend_the_time(caller, console):
    press(console, F8)  # five minutes taken from five


def stop_typing(caller, console):
    pass  # INACTIVITY 2 ends the call two seconds into the form


def no_folder_for_the_file(board):
    shutil.rmtree(board.drop / "TEMP")
    (board.drop / "TEMP").write_text("a file where the folder should be")


# name: (graphics, control file extra, minutes, the end, the board's fault,
# exit code, the caller's last bytes)
ENDS = {
    "the description written": (2, "", 30, describe, None, 0, b"\x1b[2J\x1b[0m\x1b[H"),
    "the sysop's eject": (2, "", 30, eject, None, 0, FAREWELL + b"\x1b[0m\r\n"),
    "time up": (2, "", 5, spend_the_time, None, 0, b"\x1b[16;17f\r\n\x1b[0m"),
    "inactivity": (2, "INACTIVITY 2\n", 30, stop_typing, None, 0,
                   b"\r\n\x1b[0m"),
    "a fatal error after the line is open": (2, "", 30, None, no_folder_for_the_file, 1,
                                             b"\x1b[0m"),
    "without ANSI, the description written": (0, "", 30, describe, None, 0,
                                              b"\x1b[2J\r\n"),
    "without ANSI, the sysop's eject": (0, "", 30, eject, None, 0, FAREWELL + b"\r\n"),
}


@pytest.mark.parametrize("end", list(ENDS))
def test_each_end_leaves_the_callers_terminal_reset_at_column_1(tmp_path, end):
    graphics, extra, minutes, act, fault, code, last_bytes = ENDS[end]
    board = rbbs_board(tmp_path, extra)
    board.write_drop("DORINFO1.DEF", dorinfo(graphics, minutes))
    if fault is not None:
        fault(board)
    with Pty(encoding="cp437") as caller, Pty() as console:
        env = board.env(TALOK_CONSOLE=console.path)
        with Door([board.drop_switch(), "/N1"], cwd=board.root, env=env,
                  stdio=caller) as door:
            if act is not None:
                wait_for_form(caller)
                console.wait_for_row(25, "JOHN CALLER")
                act(caller, console)
            door.assert_exits(code)
            caller.wait_for(lambda: caller.received().endswith(last_bytes),
                            f"the call to end with {last_bytes!r}, not "
                            f"{caller.received()[-60:]!r}", timeout=5)
            assert caller.cursor()[0] == 1, caller.dump()
            if graphics:
                pen = caller.pen()
                assert (pen.fg, pen.bg, pen.bold, pen.blink) == (LIGHT_GREY, BLACK, False, False)
    if end.endswith("the description written"):
        assert board.file_id(1) is not None


def test_after_a_lost_carrier_nothing_more_is_sent(tmp_path):
    board = rbbs_board(tmp_path, "BBSTYPE DOOR32\n")
    with SocketCaller() as caller, Pty() as console:
        board.write_drop("DOOR32.SYS", [
            "2", str(caller.door_fd), "38400", "Test Board 1.0", "17", "John Caller",
            "jc", "100", "45", "1", "1"])
        with Door([board.drop_switch()], cwd=board.root,
                  env=board.env(TALOK_CONSOLE=console.path), stdio=console,
                  pass_fds=[caller.door_fd]) as door:
            caller.close_door_end()
            wait_for_form(caller)
            caller.type("half a line")
            caller.wait_for_text(":half a line")
            console.wait_for_text(":half a line")
            sent = len(caller.received())
            # The caller's side stops: the door reads the end of its input.
            with socket.socket(fileno=os.dup(caller.caller_fd)) as ours:
                ours.shutdown(socket.SHUT_WR)
            door.assert_exits(0)
            caller.wait_closed()
            assert caller.received()[sent:] == b""
