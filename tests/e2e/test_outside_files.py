"""Files that others wrote, on the real binary: a drop file, a control file
or a screen file that is no regular file, or is larger than its format
holds, ends the door at once with a line that names it and says what is
wrong; a signal ends a door waiting to open one within 100 ms, the
terminals restored."""

import os
import select
import signal
import subprocess
import sys
import time

import pytest

from harness import Board, Door, Pty, log_on, wait_for_form

RBBS_CONFIG = "BBSTYPE RBBS\nSYSOPFIRST Jane\nSYSOPLAST Doe\n"
DORINFO = ["THE TEST BOARD", "JANE", "DOE", "COM1", "19200 BAUD,N,8,1", "0", "JOHN", "PUBLIC",
           "Springfield", "1", "100", "45"]
MB = 1024 * 1024


def fifo(path):
    os.mkfifo(path)


def dev_zero(path):
    os.symlink("/dev/zero", path)


def one_line_of_100_mb(path):
    with open(path, "wb") as file:
        file.write(b"9")
        file.truncate(100 * MB)  # no line end anywhere


def empty(path):
    path.write_bytes(b"")


def long_numbers_and_no_time(path):
    # 10 kB numeric fields; the minutes below zero, however they are cut.
    lines = DORINFO[:9] + ["1" * 10_000, "9" * 10_000, "-" + "9" * 10_000]
    path.write_bytes("".join(line + "\r\n" for line in lines).encode())


DROP_FILE_CASES = {
    "a FIFO": (fifo, "ERROR: Can't open DORINFO1.DEF"),
    "/dev/zero": (dev_zero, "ERROR: Can't open DORINFO1.DEF"),
    "100 MB on one line": (one_line_of_100_mb, "ERROR: DORINFO1.DEF is larger than 64 KB"),
    "an empty file": (empty, "ERROR: DORINFO1.DEF is empty"),
    "10 kB numbers": (long_numbers_and_no_time,
                      "ERROR: DORINFO1.DEF gives the caller no time: "),
}


@pytest.mark.parametrize("case", list(DROP_FILE_CASES))
def test_a_drop_file_the_door_cannot_take_ends_it_with_a_message_within_a_second(tmp_path, case):
    make, message = DROP_FILE_CASES[case]
    board = Board(tmp_path, config=RBBS_CONFIG)
    make(board.drop / "DORINFO1.DEF")
    with Pty(encoding="cp437") as caller, Pty() as console:
        caller_modes, console_modes = caller.modes(), console.modes()
        started = time.monotonic()
        with Door(["/N1", board.drop_switch()], cwd=board.root,
                  env=board.env(TALOK_CONSOLE=console.path), stdio=caller) as door:
            console.wait_for_text(message)
            shown = time.monotonic() - started
            door.assert_exits(1)
            assert any(line.startswith(message) for line in door.stderr_text().splitlines()), \
                door.stderr_text()
        assert shown < 1.0, f"the message took {shown:.2f}s"
        assert caller.received() == b"", "nothing reached the caller"
        assert caller.modes() == caller_modes
        assert console.modes() == console_modes


def folder(path):
    path.mkdir()


CONTROL_FILE_CASES = {
    "a FIFO": (fifo, "is a FIFO, not a file!"),
    "a folder": (folder, "is a folder, not a file!"),
    "/dev/zero": (dev_zero, "is a device, not a file!"),
}


@pytest.mark.parametrize("case", list(CONTROL_FILE_CASES))
def test_a_control_file_that_is_no_file_is_named_with_what_it_is(tmp_path, case):
    make, problem = CONTROL_FILE_CASES[case]
    board = Board(tmp_path, config=None)
    make(board.cfg / "TALOK.CFG")
    message = f"ERROR: Configuration file, {board.cfg / 'TALOK.CFG'}, {problem}"
    with Pty() as console:
        started = time.monotonic()
        with Pty() as line, Door(["/L", "/N1", board.drop_switch()], cwd=board.root,
                                 env=board.env(TALOK_CONSOLE=console.path), stdio=line) as door:
            console.wait_for_text(message[:80])  # the rest goes on the next row
            shown = time.monotonic() - started
            door.assert_exits(1)
            assert message in door.stderr_text().splitlines()
        assert shown < 1.0, f"the message took {shown:.2f}s"


def test_a_control_file_that_is_not_there_is_still_missing(tmp_path):
    board = Board(tmp_path, config=None)
    (board.root / "bbs").mkdir()
    message = (f"ERROR: Configuration file, {board.root / 'bbs' / 'TALOK.CFG'}, is missing!"
               f" Tried {board.root / 'bbs' / 'kelvor.ctl'}")
    with Pty() as console, Door(["/L"], cwd=board.root / "bbs", env=board.env(),
                                stdio=console) as door:
        door.assert_exits(1)
        assert message in door.stderr_text().splitlines()


def vm_high_water_kb(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise AssertionError("no VmHWM")


def screen_file_high_water_kb(board, caller_bytes):
    """The door's peak memory once its caller has received caller_bytes of
    the screen file (then Ctrl-K stops it)."""
    with Pty(encoding="cp437") as caller, Pty() as console:
        with Door(["/N1", board.drop_switch()], cwd=board.root,
                  env=board.env(TALOK_CONSOLE=console.path), stdio=caller) as door:
            caller.wait_for(lambda: caller.received().count(b"A" * 70) * 72 >= caller_bytes,
                            f"{caller_bytes} bytes of the screen file")
            high_water = vm_high_water_kb(door.pid)
            caller.send(b"\x0b")  # Ctrl-K stops the file
            wait_for_form(caller)
            door.signal(signal.SIGTERM)
            door.assert_exits(0)
    return high_water


def test_a_screen_file_is_shown_as_it_is_read_never_held_whole(tmp_path):
    board = Board(tmp_path, config=RBBS_CONFIG)
    board.write_drop("DORINFO1.DEF", DORINFO)
    line = b"A" * 70 + b"\r\n"
    # A door that read it whole would hold all 32 MB while it shows the start.
    board.write_screen_file(1, line * (32 * MB // len(line)))
    large = screen_file_high_water_kb(board, 256 * 1024)
    board.write_screen_file(1, line * (256 * 1024 // len(line) + 1))
    small = screen_file_high_water_kb(board, 256 * 1024)
    assert large - small < 16 * 1024, f"{large} kB against {small} kB"


# A process that holds a write lease on a file: every other open of the file
# waits for it (an open without O_NONBLOCK blocks for up to the kernel's
# lease-break-time, 45 s by default). It writes H once it holds the lease and
# B when somebody's open asks for it.
LEASE_HOLDER = r"""
import fcntl, os, signal, sys
F_SETLEASE = 1024
signal.signal(signal.SIGIO, lambda *_: os.write(1, b"B"))
fd = os.open(sys.argv[1], os.O_RDONLY)
fcntl.fcntl(fd, F_SETLEASE, fcntl.F_WRLCK)
os.write(1, b"H")
while True:
    signal.pause()
"""


def read_until(fd, wanted, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], deadline - time.monotonic())
        if ready and wanted in os.read(fd, 64):
            return
    raise AssertionError(f"no {wanted!r} from the lease holder")


def exit_seconds_after(door, number):
    """Sends the signal and measures how long the door takes to end."""
    pidfd = os.pidfd_open(door.pid)
    try:
        sent = time.monotonic()
        door.signal(number)
        ready, _, _ = select.select([pidfd], [], [], 10)
        assert ready, "the door did not end"
        return time.monotonic() - sent
    finally:
        os.close(pidfd)


@pytest.mark.parametrize("number", [signal.SIGTERM, signal.SIGHUP], ids=["SIGTERM", "SIGHUP"])
def test_a_signal_ends_a_door_waiting_to_open_its_drop_file_within_100_ms(tmp_path, number):
    board = Board(tmp_path, config=RBBS_CONFIG)
    drop = board.write_drop("DORINFO1.DEF", DORINFO)
    holder = subprocess.Popen([sys.executable, "-c", LEASE_HOLDER, str(drop)],
                              stdout=subprocess.PIPE)
    try:
        read_until(holder.stdout.fileno(), b"H", 10)
        with Pty(encoding="cp437") as caller, Pty() as console:
            caller_modes, console_modes = caller.modes(), console.modes()
            with Door(["/N1", board.drop_switch()], cwd=board.root,
                      env=board.env(TALOK_CONSOLE=console.path), stdio=caller) as door:
                read_until(holder.stdout.fileno(), b"B", 10)  # the door is at the open
                time.sleep(0.2)  # and stays there
                assert door.running()
                seconds = exit_seconds_after(door, number)
                assert door.wait() == 0
                assert "ERROR" not in door.stderr_text()
            assert seconds < 0.1, f"the door took {seconds * 1000:.0f} ms to end"
            assert console.modes() == console_modes
            assert caller.modes() == caller_modes
            assert caller.received() == b""
    finally:
        holder.kill()
        holder.wait()
