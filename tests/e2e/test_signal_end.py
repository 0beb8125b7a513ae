"""A board ends the door with SIGTERM, SIGHUP or SIGINT while the caller's
line takes nothing more: a terminal or a socket that is never read, its
kernel buffer full. The door is gone within 100 ms of the signal, every
drain on the way out together, and the caller's terminal has its modes back.
An orderly end keeps its drain: a caller who reads slowly still gets every
byte the door sent.

The caller's line is read by the test itself, so that it can stop reading
at a moment of its choosing; no terminal emulator stands in the way. The
time runs from just before the signal to the moment the process has ended,
seen on a pidfd, which becomes readable then."""

import fcntl
import os
import select
import signal
import socket
import struct
import termios
import threading
import time

import pytest

from harness import DEFAULT_TIMEOUT, Board, Door, Pty

SIGNAL_END_LIMIT = 0.100  # seconds from the signal to the process's exit

REMOTE_CONFIG = "BBSTYPE {bbstype}\r\nSYSOPFIRST Jane\r\nSYSOPLAST Doe\r\n{extra}"
DORINFO = ["THE TEST BOARD", "JANE", "DOE", "COM1", "38400 BAUD,N,8,1", "0",
           "JOHN", "CALLER", "TOWN", "2", "100", "60"]
MARK = b"All work and no play. "
# Far more than the caller's line holds, so that the door is still sending it
# when the line fills up.
SCREEN = b"\x1b[1;36m" + MARK * 40000
FAREWELL = b"\r\n\r\n\x1b[1;37mThe SYSOP has terminated the game and is returning you to the BBS!"
CLEAN_END = b"\x1b[0m\r\n"
# A socket's buffers as small as the kernel makes them (a few kilobytes): the
# line fills in a moment, and the room its reader makes reaches the door in
# pieces smaller than the door's own buffers.
SOCKET_BUFFER = 1


def _sleeping(pid):
    """The process's main thread sleeps (a wait, not the processor)."""
    with open(f"/proc/{pid}/stat") as stat:
        return stat.read().rsplit(")", 1)[1].split()[0] == "S"


class _Line:
    """The caller's side of a line, read only while the test says so. fd is
    the caller's end, door_end the door's (for the test to see it full)."""

    fd: int
    door_end: int

    def __init__(self):
        self.data = bytearray()
        self._stop = threading.Event()
        self._reader = None

    def send(self, data):
        os.write(self.fd, data)

    def read_until(self, marker, timeout=DEFAULT_TIMEOUT):
        """Reads until marker has come; what follows stays unread."""
        deadline = time.monotonic() + timeout
        while marker not in self.data:
            left = deadline - time.monotonic()
            assert left > 0, f"{marker!r} never came; {len(self.data)} bytes did"
            if select.select([self.fd], [], [], left)[0]:
                chunk = os.read(self.fd, 65536)
                assert chunk, f"the line closed before {marker!r}"
                self.data.extend(chunk)

    def wait_full(self, pid, timeout=DEFAULT_TIMEOUT):
        """Waits until the kernel takes nothing more from the door's end and
        the door's main flow sleeps with its own buffers full behind it, on a
        few looks in a row: a pty takes a few bytes more now and then as the
        kernel moves them on."""
        deadline = time.monotonic() + timeout
        seen = 0
        while seen < 3:
            assert time.monotonic() < deadline, "the line never filled up"
            full = not select.select([], [self.door_end], [], 0)[1]
            seen = seen + 1 if full and _sleeping(pid) else 0
            time.sleep(0.01)

    def read_slowly(self, size, interval):
        """From now on, at most size bytes every interval seconds, in a thread
        of its own, until stop_reading."""
        def read():
            while not self._stop.wait(interval):
                if select.select([self.fd], [], [], 0)[0]:
                    chunk = os.read(self.fd, size)
                    if not chunk:
                        return
                    self.data.extend(chunk)

        self._reader = threading.Thread(target=read, daemon=True)
        self._reader.start()

    def read_until_closed(self, timeout=DEFAULT_TIMEOUT):
        """Reads everything until the door's end is closed (the test's copy
        of it closed first)."""
        if self.door_end >= 0:
            os.close(self.door_end)
            self.door_end = -1
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            assert left > 0, f"the line stayed open; {len(self.data)} bytes came"
            if select.select([self.fd], [], [], left)[0]:
                try:
                    chunk = os.read(self.fd, 65536)
                except OSError:
                    return
                if not chunk:
                    return
                self.data.extend(chunk)

    def stop_reading(self):
        self._stop.set()
        if self._reader is not None:
            self._reader.join(DEFAULT_TIMEOUT)

    def read_rest(self):
        """Everything still waiting on the line, once the door has ended."""
        while select.select([self.fd], [], [], 0)[0]:
            try:
                chunk = os.read(self.fd, 65536)
            except OSError:
                return
            if not chunk:
                return
            self.data.extend(chunk)

    # What Door asks of the line it runs on when a test fails.
    def dump(self):
        return f"({len(self.data)} bytes read)"

    def catch_up(self, timeout):
        pass


class StuckPty(_Line):
    """A caller's pty: the door has the slave, the test reads the master."""

    def __init__(self):
        super().__init__()
        self.fd, self.slave = os.openpty()
        self.door_end = self.slave
        self.path = os.ttyname(self.slave)
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))

    def modes(self):
        return termios.tcgetattr(self.slave)

    def close(self):
        self.stop_reading()
        os.close(self.fd)
        os.close(self.slave)


class StuckSocket(_Line):
    """A caller on a socketpair, as a board hands one down in DOOR32.SYS; the
    test keeps its copy of the door's end to see when it is full."""

    def __init__(self):
        super().__init__()
        ours, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_STREAM)
        theirs.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, SOCKET_BUFFER)
        ours.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, SOCKET_BUFFER)
        self.fd = ours.detach()
        self.door_end = theirs.detach()
        os.set_inheritable(self.door_end, True)

    def close(self):
        self.stop_reading()
        os.close(self.fd)
        if self.door_end >= 0:
            os.close(self.door_end)


class Call:
    """A remote call, the caller on one of the lines a board hands a door:
    the door's standard input and output (a pty, no console), a pty named as
    COM1 for the internal driver or the FOSSIL, or a socket in DOOR32.SYS;
    but for the first, the sysop's console is on standard input and output."""

    def __init__(self, tmp_path, way):
        self.way = way
        self.console = Pty()
        self.caller = StuckSocket() if way == "socket" else StuckPty()
        extra = "FOSSIL\r\n" if way == "fossil" else ""
        self.board = Board(tmp_path, config=REMOTE_CONFIG.format(
            bbstype="DOOR32" if way == "socket" else "RBBS", extra=extra))
        self.board.write_screen_file(1, SCREEN)
        pass_fds = []
        if way == "socket":
            self.board.write_drop("DOOR32.SYS", [
                "2", str(self.caller.door_end), "38400", "Test Board 1.0", "17",
                "John Caller", "jc", "100", "60", "1", "1"])
            pass_fds = [self.caller.door_end]
        else:
            self.board.write_drop("DORINFO1.DEF", DORINFO)
        if way == "stdio":
            env = self.board.env(TALOK_CONSOLE="none")
            stdio = self.caller
        else:
            env = self.board.env(TALOK_COM1=self.caller.path if way != "socket" else None)
            stdio = self.console
        # The terminal the door changes for the call: the caller's pty, or
        # the console when the caller is on a socket.
        self.terminal = self.console if way == "socket" else self.caller
        self.modes = self.terminal.modes()
        self.door = Door(["/N1", self.board.drop_switch()], cwd=self.board.root, env=env,
                         stdio=stdio, pass_fds=pass_fds)
        self.pidfd = os.pidfd_open(self.door.pid)

    def fill_line(self):
        """The screen file has begun; then the caller reads no more, and the
        door's output piles up until the line and the door's buffers are full."""
        self.caller.read_until(MARK)
        self.caller.wait_full(self.door.pid)
        assert self.door.running()

    def signal_and_time(self, number):
        """Sends the signal; the seconds until the process has ended."""
        started = time.monotonic()
        os.kill(self.door.pid, number)
        ready, _, _ = select.select([self.pidfd], [], [], DEFAULT_TIMEOUT)
        ended = time.monotonic()
        assert ready, "the door did not end"
        return ended - started

    def close(self):
        self.door.close()
        os.close(self.pidfd)
        self.caller.close()
        self.console.close()


WAYS = ["stdio", "internal", "fossil", "socket"]
SIGNALS = [signal.SIGTERM, signal.SIGHUP, signal.SIGINT]


@pytest.mark.parametrize("number", SIGNALS, ids=[s.name for s in SIGNALS])
@pytest.mark.parametrize("way", WAYS)
def test_a_signal_ends_a_door_whose_caller_never_reads_within_100_ms(tmp_path, way, number):
    # On standard input and output SIGHUP is the caller's hang-up, a lost
    # carrier, whose output goes nowhere: that end is as prompt.
    call = Call(tmp_path, way)
    try:
        call.fill_line()
        elapsed = call.signal_and_time(number)
        print(f"{way} {number.name}: {elapsed * 1000:.1f} ms from the signal to the exit")
        call.door.assert_exits(0)
        assert elapsed < SIGNAL_END_LIMIT, f"the door took {elapsed * 1000:.0f} ms to end"
        assert call.terminal.modes() == call.modes, "the terminal's modes were not given back"
    finally:
        call.close()


def test_an_eject_still_drains_everything_to_a_caller_who_reads_slowly(tmp_path):
    # The sysop ejects the caller while the door waits on a full line. The
    # caller reads slowly until the door has taken the key (the console shows
    # the farewell), then takes nothing for a second, well within the stall
    # limit: the door's halt comes after the farewell's half-second pause and
    # its drain waits for the caller, kilobytes of the screen file and the
    # farewell still in the door's buffers. On a socket, since a pty makes
    # room for its writer only once its reader has nearly emptied it, which
    # would leave the door nothing to drain.
    call = Call(tmp_path, "socket")
    try:
        call.fill_line()
        call.console.key("F10")
        call.caller.read_slowly(256, 0.02)
        call.console.wait_for_text("terminated the game")
        call.caller.stop_reading()
        time.sleep(1.0)
        assert call.door.running(), "the door ended without waiting for its output to go out"
        call.caller.read_until_closed()
        call.door.assert_exits(0)
        data = bytes(call.caller.data)
        # The farewell, then the attributes reset and a line end for the board.
        last = FAREWELL + CLEAN_END
        assert data.endswith(last), f"the call's last bytes: {data[-120:]!r}"
        start = data.index(SCREEN[:len(MARK) * 2])
        shown = data[start:len(data) - len(last)]
        assert shown == SCREEN[:len(shown)], "bytes of the screen file were lost"
        assert call.terminal.modes() == call.modes, "the console's modes were not given back"
    finally:
        call.close()
