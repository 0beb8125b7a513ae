"""Faults a call can meet, injected into the built program: the carrier
dropped and signals sent at random points of a scripted call, a caller who
floods the line or types terminal control sequences, and a TEMP folder that is
missing, read-only or on a full disk.

TALOK_FAULT_RUNS sets how many random runs each kind of fault makes (default
10; the full proof is TALOK_FAULT_RUNS=100). Every run is a test of its own, so
that the runs go side by side; the random points of a loop are drawn up front
from the loop's seed, the same points whichever runs are chosen."""

import os
import random
import signal
import subprocess
import threading
import time
from contextlib import contextmanager

import pytest

from harness import TRAILER, Board, Door, Pty

RUNS = int(os.environ.get("TALOK_FAULT_RUNS", "10"))
LINES = [f"line {k} of the description" for k in range(1, 11)]
COMPLETE_FILE = "".join(line + "\r\n" for line in LINES).encode() + TRAILER

REMOTE_CONFIG = "BBSTYPE RBBS\r\nSYSOPFIRST Jane\r\nSYSOPLAST Doe\r\n"
DORINFO = ["THE TEST BOARD", "JANE", "DOE", "COM1", "38400 BAUD,N,8,1", "0",
           "JOHN", "CALLER", "TOWN", "2", "100", "60"]


def remote_board(tmp_path, name):
    board = Board(tmp_path / name, config=REMOTE_CONFIG)
    board.write_drop("DORINFO1.DEF", DORINFO)
    return board


def play_call(line, stop):
    """The caller's side of a whole call: ten lines, then Y."""
    try:
        line.wait_for(lambda: line.text_at(1, 4, 1) == ":", "the first prompt", timeout=60)
        for text in LINES:
            if stop.is_set():
                return
            line.type_line(text)
            time.sleep(0.01)
        line.wait_for_text("Is this okay?", timeout=60)
        line.send("Y")
    except (AssertionError, OSError):
        pass  # the drop came first


def check_description(board):
    """Either the complete description file or none, and nothing else left."""
    data = board.file_id(1)
    assert data in (None, COMPLETE_FILE), data
    leftovers = [p.name for p in (board.drop / "TEMP").iterdir() if p.name != "FILE_ID.1"]
    assert leftovers == []


def full_call_seconds(tmp_path):
    board = remote_board(tmp_path, "timing")
    caller = Pty(encoding="cp437")
    start = time.monotonic()
    with Door(["/N1", board.drop_switch()], cwd=board.root,
              env=board.env(TALOK_CONSOLE="none"), stdio=caller) as door:
        play_call(caller, threading.Event())
        door.assert_exits(0, timeout=120)
    assert board.file_id(1) == COMPLETE_FILE
    caller.close()
    return time.monotonic() - start


def draws(seed, count):
    """The first count numbers in [0, 1) of the random sequence of a seed."""
    rng = random.Random(seed)
    return [rng.random() for _ in range(count)]


@pytest.fixture(scope="module")
def call_seconds(tmp_path_factory):
    return full_call_seconds(tmp_path_factory.mktemp("timing"))


@pytest.mark.parametrize("run", range(RUNS))
def test_carrier_dropped_at_random_points(tmp_path, call_seconds, run):
    board = remote_board(tmp_path, f"drop{run}")
    caller = Pty(encoding="cp437")
    stop = threading.Event()
    with Door(["/N1", board.drop_switch()], cwd=board.root,
              env=board.env(TALOK_CONSOLE="none"), stdio=caller) as door:
        player = threading.Thread(target=play_call, args=(caller, stop), daemon=True)
        player.start()
        # The call begins when the door first speaks on the line; a hang-up
        # before the program has even set up its signal handling is the
        # board's loss, not the door's.
        caller.wait_for(caller.received, "the door's first byte", timeout=60)
        time.sleep(draws(1, RUNS)[run] * call_seconds)
        stop.set()
        caller.hang_up()
        code = door.wait(timeout=60)
        player.join(5)
        assert code == 0, f"run {run}: exit code {code}\n{door.stderr_text()}"
        stderr = door.stderr_text()
        assert "Runtime error" not in stderr and "ERROR" not in stderr, stderr
    check_description(board)


@pytest.mark.parametrize("run", range(RUNS))
@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGHUP], ids=["SIGTERM", "SIGHUP"])
def test_signals_at_random_points_of_a_local_call(tmp_path, sig, run):
    board = Board(tmp_path / f"{sig.name}{run}")
    console = Pty()
    modes = console.modes()
    with Door(["/L", "/N1", board.drop_switch()], cwd=board.root, env=board.env(),
              stdio=console) as door:
        console.wait_for_text("Local Logon")
        console.enter()
        stop = threading.Event()
        player = threading.Thread(target=play_call, args=(console, stop), daemon=True)
        player.start()
        time.sleep(draws(int(sig), RUNS)[run] * 1.5)
        stop.set()
        door.signal(sig)
        code = door.wait(timeout=60)
        player.join(5)
        assert code == 0, f"run {run}: exit code {code}\n{door.stderr_text()}"
    assert console.modes() == modes, f"run {run}: the sysop's terminal was not restored"
    console.close()
    data = board.file_id(1)
    assert data is None or data.endswith(TRAILER)
    assert [p.name for p in (board.drop / "TEMP").iterdir() if p.name != "FILE_ID.1"] == []


SERIAL_RUNS = max(RUNS // 4, 3)


@pytest.mark.parametrize("run", range(SERIAL_RUNS))
def test_sigterm_on_a_serial_line_restores_the_line(tmp_path, run):
    rng = random.Random(7)
    typed = [rng.randint(0, 3) for _ in range(SERIAL_RUNS)][run]
    board = Board(tmp_path / f"serial{run}", config=REMOTE_CONFIG)
    board.write_drop("DORINFO2.DEF", [*DORINFO[:3], "COM2", *DORINFO[4:]])
    caller = Pty(encoding="cp437")
    modes = caller.modes()
    with Door(["/N2", board.drop_switch()], cwd=board.root,
              env=board.env(TALOK_COM2=caller.path, TALOK_CONSOLE="none")) as door:
        caller.wait_for_bytes(b"\x1b[4;1f:", timeout=60)
        caller.type("abc"[:typed])
        door.signal(signal.SIGTERM)
        assert door.wait(timeout=60) == 0
    assert caller.modes() == modes, f"run {run}: the caller's line was left changed"
    caller.close()


def test_a_call_on_a_serial_line_that_ends_as_it_should_leaves_the_line_live(tmp_path):
    # The board left DTR raised on the live line: the driver raises it again
    # at open and leaves it at close, so the caller's line stays as the board
    # handed it over (a pty has no DTR; the unit tests see DTR itself).
    board = Board(tmp_path / "serial-end", config=REMOTE_CONFIG)
    board.write_drop("DORINFO2.DEF", [*DORINFO[:3], "COM2", *DORINFO[4:]])
    caller = Pty(encoding="cp437")
    modes = caller.modes()
    with Door(["/N2", board.drop_switch()], cwd=board.root,
              env=board.env(TALOK_COM2=caller.path, TALOK_CONSOLE="none")) as door:
        caller.wait_for_bytes(b"\x1b[4;1f:", timeout=60)
        caller.send("A serial caller\r")
        deadline = time.monotonic() + 60
        while caller.find_text("Is this okay?") is None:
            assert time.monotonic() < deadline, caller.dump()
            caller.send("\r")
            time.sleep(0.3)
        caller.send("Y")
        door.assert_exits(0, timeout=60)
    assert board.file_id(2).startswith(b"A serial caller\r\n")
    assert caller.modes() == modes, "the caller's line was left changed"
    caller.close()


def test_a_flooding_caller_is_served_and_the_call_completes(tmp_path):
    # The receiver takes a character per character time of the call's speed:
    # the fastest a drop file can give floods the ring hardest, and 256 KB at
    # 115200 bps are done in 23 s (at 38400, 68 s).
    board = Board(tmp_path / "flood", config=REMOTE_CONFIG)
    board.write_drop("DORINFO1.DEF", [*DORINFO[:4], "115200 BAUD,N,8,1", *DORINFO[5:]])
    caller = Pty(encoding="cp437")
    with Door(["/N1", board.drop_switch()], cwd=board.root,
              env=board.env(TALOK_CONSOLE="none"), stdio=caller) as door:
        caller.wait_for_bytes(b"\x1b[4;1f:", timeout=60)
        flood = b"x" * 4096
        for _ in range(64):
            caller.send(flood)
        # Bytes that find the receive ring full are lost, as on a UART; Enter
        # is pressed until the ten lines are done and the question shows.
        deadline = time.monotonic() + 120
        while caller.find_text("Is this okay?") is None:
            assert time.monotonic() < deadline, caller.dump()
            caller.send("\r")
            time.sleep(0.3)
        caller.send("Y")
        door.assert_exits(0, timeout=120)
    assert board.file_id(1) == b"x" * 50 + b"\r\n" + TRAILER


def test_control_sequences_from_the_caller_never_reach_the_sysop_raw(tmp_path):
    board = remote_board(tmp_path, "sequences")
    caller = Pty(encoding="cp437")
    console = Pty()
    hostile = b"\x1b]0;PWNED\x07\x1b[2J\x1b[6n\x1bP+q544e\x1b\\"
    with Door(["/N1", board.drop_switch()], cwd=board.root,
              env=board.env(TALOK_CONSOLE=console.path), stdio=caller) as door:
        caller.wait_for_bytes(b"\x1b[4;1f:", timeout=60)
        console.wait_for_text("TaLoK")
        caller.send(hostile)
        caller.send("\r")
        console.wait_for_row(5, ":")
        console.key("F2")  # the chat echoes the caller's bytes unfiltered
        console.wait_for_text("wants to chat")
        caller.send(hostile)
        caller.send("\x1b")
        time.sleep(0.5)
        console.send("\x1b")
        door.signal(signal.SIGTERM)
        door.assert_exits(0, timeout=60)
    raw = console.received()
    for piece in (b"]0;PWNED\x07", b"\x1b[6n", b"\x1bP+q"):
        assert piece not in raw, piece
    console.close()


@contextmanager
def mounted_temp(board, options):
    temp = board.drop / "TEMP"
    result = subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", str(temp)],
                            capture_output=True)
    if result.returncode != 0:
        pytest.skip("mounting a small file system needs root: " + result.stderr.decode())
    try:
        yield temp
    finally:
        subprocess.run(["umount", "-l", str(temp)], capture_output=True)


def local_call_to_the_end(board):
    console = Pty()
    door = Door(["/L", "/N1", board.drop_switch()], cwd=board.root, env=board.env(),
                stdio=console)
    console.wait_for_text("Local Logon")
    console.enter()
    console.wait_for_bytes(b":", timeout=60)
    console.type_line("a description")
    for _ in range(9):
        console.enter()
    console.wait_for_text("Is this okay?")
    console.send("Y")
    return door, console


def local_call_to_its_error(board):
    """A TEMP that cannot take the file ends the call before the form."""
    console = Pty()
    with Door(["/L", "/N1", board.drop_switch()], cwd=board.root, env=board.env(),
              stdio=console) as door:
        console.wait_for_text("Local Logon")
        console.enter()
        door.wait()
        assert "ERROR: Can't create " in door.stderr_text(), door.stderr_text()
        assert console.text_at(1, 4, 1) != ":", console.dump()
    return console


@pytest.mark.parametrize("case", ["missing", "read-only", "full"])
def test_a_temp_folder_that_cannot_take_the_file(tmp_path, case):
    board = Board(tmp_path / case)
    if case == "missing":
        (board.drop / "TEMP").rmdir()
        console = local_call_to_its_error(board)
        assert not (board.drop / "TEMP").exists()
    elif case == "read-only":
        with mounted_temp(board, "ro,size=64k") as temp:
            console = local_call_to_its_error(board)
            assert list(temp.iterdir()) == []
    else:
        with mounted_temp(board, "size=4k,nr_inodes=64") as temp:
            with open(temp / "filler", "wb") as filler:
                try:
                    filler.write(b"\0" * 65536)
                except OSError:
                    pass
            door, console = local_call_to_the_end(board)
            with door:
                door.assert_exits(101)
                assert "Runtime error 101" in door.stderr_text()
            names = sorted(p.name for p in temp.iterdir())
            assert names in ([], ["filler"]), names
    console.close()
