"""Where the board's log goes when standard error is the caller's line:
syslog (a test logger on the socket TALOK_SYSLOG names) and the door's own
log file (LOGFILE); the call's start and end lines in that file; the one line
a sysop who started the door by hand at a terminal sees."""

import os
import re
import socket
import sys
import threading
import time

import pytest

from harness import Board, Door, Pty

DORINFO = ["THE TEST BOARD", "JANE", "DOE", "COM1", "38400 BAUD,N,8,1", "0",
           "JOHN", "CALLER", "TOWN", "2", "100", "60"]
LINES = [f"line {k} of the description" for k in range(1, 11)]
WENT = "talok: the message went to syslog (journalctl -t talok)"


class FakeSyslog:
    """A unix datagram socket standing in for /dev/log."""

    def __init__(self, path):
        self.path = str(path)
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(self.path)

    def lines(self, count=1, timeout=20.0):
        got = []
        deadline = time.monotonic() + timeout
        while len(got) < count:
            self.sock.settimeout(max(0.01, deadline - time.monotonic()))
            try:
                got.append(self.sock.recv(65536).decode("utf-8", "replace"))
            except socket.timeout:
                break
        return got

    def waiting(self):
        self.sock.setblocking(False)
        try:
            return self.sock.recv(65536)
        except BlockingIOError:
            return None
        finally:
            self.sock.setblocking(True)


@pytest.fixture
def syslog(tmp_path):
    logger = FakeSyslog(tmp_path / "log.sock")
    yield logger
    logger.sock.close()


def remote_board(tmp_path, log_file, drop=True):
    board = Board(tmp_path / "board",
                  config=f"BBSTYPE RBBS\r\nSYSOPFIRST Jane\r\nLOGFILE {log_file}\r\n")
    if drop:
        board.write_drop("DORINFO1.DEF", DORINFO)
    return board


def file_lines(path):
    return path.read_text(encoding="utf-8").splitlines()


STAMP = r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d talok\[(\d+)\]: "


def test_start_up_error_on_the_callers_line_reaches_syslog_and_the_log_file(tmp_path, syslog):
    log_file = tmp_path / "door.log"
    board = remote_board(tmp_path, log_file, drop=False)
    caller = Pty(encoding="cp437")
    with Door(["/N1", board.drop_switch()], cwd=board.root, stdio=caller, stderr="stdio",
              env=board.env(TALOK_CONSOLE="none", TALOK_SYSLOG=syslog.path)) as door:
        door.assert_exits(1)
        pid = door.pid
    [line] = syslog.lines()
    assert re.fullmatch(r"<11>[A-Z][a-z]{2} [ \d]\d \d\d:\d\d:\d\d talok\[" + str(pid)
                        + r"\]: ERROR: Can't open DORINFO1\.DEF in .*: No such file or directory", line), line
    [logged] = file_lines(log_file)
    assert re.fullmatch(STAMP + r"ERROR: Can't open DORINFO1\.DEF in .*: No such file or directory",
                        logged), logged
    # Standard error is the caller's line: neither the message nor where it
    # went is written there.
    assert "ERROR" not in caller.received().decode("cp437")
    assert "syslog" not in caller.received().decode("cp437")
    caller.close()


def test_a_call_writes_its_start_and_end_lines(tmp_path, syslog):
    log_file = tmp_path / "door.log"
    log_file.write_text("a line from before\n")
    board = remote_board(tmp_path, log_file)
    caller = Pty(encoding="cp437")
    with Door(["/N1", board.drop_switch()], cwd=board.root, stdio=caller, stderr="stdio",
              env=board.env(TALOK_CONSOLE="none", TALOK_SYSLOG=syslog.path)) as door:
        caller.wait_for(lambda: caller.text_at(1, 4, 1) == ":", "the first prompt")
        for text in LINES:
            caller.type_line(text)
        caller.wait_for_text("Is this okay?")
        caller.send("Y")
        door.assert_exits(0)
    lines = file_lines(log_file)
    assert lines[0] == "a line from before"
    start = re.fullmatch(STAMP + "call start: (.*)", lines[1])
    end = re.fullmatch(STAMP + "call end: (.*)", lines[2])
    assert start and end, lines
    assert start.group(2) == ("node 1, caller JOHN CALLER, board RBBS, line COM1 on standard"
                              " input and output, telnet detect, character set cp437")
    assert re.fullmatch(r"node 1, ended normally, exit code 0, \d+ s", end.group(2)), end.group(2)
    assert len(lines) == 3
    assert syslog.waiting() is None
    caller.close()


def test_an_ended_call_says_how_it_ended(tmp_path, syslog):
    log_file = tmp_path / "door.log"
    board = remote_board(tmp_path, log_file)
    caller = Pty(encoding="cp437")
    with Door(["/N1", board.drop_switch()], cwd=board.root, stdio=caller, stderr="stdio",
              env=board.env(TALOK_CONSOLE="none", TALOK_SYSLOG=syslog.path)) as door:
        caller.wait_for(lambda: caller.text_at(1, 4, 1) == ":", "the first prompt")
        caller.hang_up()
        door.wait()
    lines = file_lines(log_file)
    assert lines[0].endswith("character set cp437"), lines
    assert "Carrier" in lines[-2] or "Carrier" in lines[-1], lines
    assert re.search(r"call end: node 1, ended after: .*Carrier.*, exit code \d+, \d+ s$",
                     lines[-1]), lines
    assert any("Carrier" in line for line in syslog.lines())


@pytest.mark.parametrize("plant", ["symlink", "fifo", "folder"])
def test_a_log_file_planted_as_something_else_is_not_taken(tmp_path, syslog, plant):
    log_file = tmp_path / "door.log"
    target = tmp_path / "elsewhere"
    target.write_text("")
    if plant == "symlink":
        log_file.symlink_to(target)
        problem = "a symbolic link, not a file"
    elif plant == "fifo":
        os.mkfifo(log_file)
        problem = "not a regular file"
    else:
        log_file.mkdir()
        problem = "not a regular file"
    board = remote_board(tmp_path, log_file, drop=False)
    caller = Pty(encoding="cp437")
    with Door(["/N1", board.drop_switch()], cwd=board.root, stdio=caller, stderr="stdio",
              env=board.env(TALOK_CONSOLE="none", TALOK_SYSLOG=syslog.path)) as door:
        door.assert_exits(1)
    lines = syslog.lines(2)
    assert lines[0].endswith(f"talok: LOGFILE {log_file}: {problem}"), lines
    assert lines[1].endswith(": No such file or directory"), lines
    assert "ERROR: Can't open DORINFO1.DEF in " in lines[1], lines
    assert target.read_text() == ""
    caller.close()


# Started by hand: a job of its own in an interactive shell's session, in the
# terminal's foreground, as a job control shell runs a command.
BY_HAND = """\
import os, signal, sys
signal.signal(signal.SIGTTOU, signal.SIG_IGN)
child = os.fork()
if child == 0:
    os.setpgid(0, 0)
    os.tcsetpgrp(0, os.getpgrp())
    os.execv(sys.argv[1], sys.argv[1:])
_, status = os.waitpid(child, 0)
os.tcsetpgrp(0, os.getpgrp())
sys.exit(os.waitstatus_to_exitcode(status))
"""


def test_started_by_hand_the_sysop_is_told_where_the_message_went(tmp_path, syslog):
    log_file = tmp_path / "door.log"
    board = remote_board(tmp_path, log_file, drop=False)
    shell = tmp_path / "shell.py"
    shell.write_text(BY_HAND)
    from harness import talok_binary
    terminal = Pty()
    with Door([str(shell), talok_binary(), "/N1", board.drop_switch()], binary=sys.executable,
              cwd=board.root, stdio=terminal, stderr="stdio",
              env=board.env(TALOK_SYSLOG=syslog.path)) as door:
        door.assert_exits(1)
    terminal.wait_for_text(WENT)
    assert f"{WENT} and to {log_file}\r\n".encode() in terminal.received()
    assert "ERROR" not in terminal.received().decode()
    assert "ERROR: Can't open DORINFO1.DEF in " in syslog.lines()[0]
    terminal.close()
