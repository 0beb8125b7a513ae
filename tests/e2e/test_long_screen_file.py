"""A caller who hangs up, or a board that ends the door with SIGTERM, in the
middle of a long screen file on a fast line: the door stops the file there
and ends, instead of sending the rest of it to nobody first.

The caller's line here is read as fast as the door writes, so the port never
makes the door wait: only the display's own looks at the carrier and the
ending signals can see either."""

import os
import select
import signal
import threading

import pytest

from harness import Board, Door

CONFIG = "BBSTYPE RBBS\r\nSYSOPFIRST Jane\r\nSYSOPLAST Doe\r\n"
DORINFO = ["THE TEST BOARD", "JANE", "DOE", "COM1", "38400 BAUD,N,8,1", "0",
           "JOHN", "CALLER", "TOWN", "2", "100", "60"]
MB = 1024 * 1024
FILE_SIZE = 64 * MB
ROW = b"\x1b[1;33m" + b"\xb1" * 40 + b" a long backdrop\r\n"


class FastLine:
    """A pty whose master is read in a thread as fast as bytes come, counting
    them; no terminal emulator stands in the way."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        self.received = 0
        self.closed = threading.Event()
        self._lock = threading.Lock()
        self._stop = threading.Event()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        while not self._stop.is_set():
            ready, _, _ = select.select([self.master], [], [], 0.05)
            if not ready:
                continue
            try:
                chunk = os.read(self.master, 1 << 16)
            except OSError:
                chunk = b""
            if not chunk:
                self.closed.set()
                return
            with self._lock:
                self.received += len(chunk)

    def count(self):
        with self._lock:
            return self.received

    def wait_for_count(self, count, timeout=60):
        threading.Event().wait(0)  # let the reader start
        for _ in range(int(timeout / 0.01)):
            if self.count() >= count:
                return
            threading.Event().wait(0.01)
        raise AssertionError(f"only {self.count()} bytes of the screen file came")

    def hang_up(self):
        self._stop.set()
        self._reader.join(5)
        os.close(self.master)
        self.master = -1

    def close(self):
        self._stop.set()
        self._reader.join(5)
        for fd in (self.master, self.slave):
            if fd >= 0:
                os.close(fd)

    # What Door asks of its line when it reports a failure.
    def dump(self):
        return f"({self.count()} bytes received)"

    def catch_up(self, timeout):
        pass


@pytest.fixture
def board(tmp_path):
    board = Board(tmp_path, config=CONFIG)
    board.write_drop("DORINFO1.DEF", DORINFO)
    rows = ROW * (FILE_SIZE // len(ROW) + 1)
    board.write_screen_file(1, rows[:FILE_SIZE])
    return board


@pytest.mark.parametrize("end", ["hang-up", "SIGTERM"])
def test_the_door_ends_in_the_middle_of_a_long_screen_file(board, end):
    line = FastLine()
    door = Door(["/N1", board.drop_switch()], cwd=board.root,
                env=board.env(TALOK_CONSOLE="none"), stdio=line)
    try:
        line.wait_for_count(MB)
        if end == "hang-up":
            line.hang_up()
        else:
            door.signal(signal.SIGTERM)
        at_the_end = line.count()
        door.assert_exits(0, timeout=120)
        if end == "SIGTERM":
            # What came after the signal is what the line and the door's
            # buffers held, not the rest of the file.
            after = line.count() - at_the_end
            assert after < 4 * MB, f"{after} bytes came after SIGTERM"
        assert board.file_id(1) is None
    finally:
        door.close()
        line.close()
