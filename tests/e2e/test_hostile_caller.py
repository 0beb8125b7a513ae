"""A caller who tries to wear the host out: telnet requests sent without end
to a door they never read from, and keys typed without a pause for a
minute. The door's memory stays where it was, and it still ends at once
when told to.

The resident size is read from /proc/<pid>/status. The tests run the
sanitizers' build, which is far larger than the release at rest (about
28 MB against 3 MB): each figure is the growth over the size of the same
door idle at the form."""

import os
import select
import signal
import socket
import threading
import time

import pytest

from harness import (DEFAULT_TIMEOUT, SCREEN_FILE, Board, Door, Pty, Terminal, _Typing,
                     _feed_until_closed, wait_for_form)

CONFIG = """\
BBSTYPE DOOR32
SYSOPFIRST Jane
SYSOPLAST Doe
BBSNAME The Test Board
"""

SPEED = 115200
KB = 1024
MB = 1024 * KB

IAC, WILL, WONT, DO, DONT = 255, 251, 252, 253, 254
ECHO = 1
REFUSED_OPTION = 99

# What an idle door at the form holds may grow by this much while a caller
# floods it: the line's buffers are bounded far below it.
FLOOD_GROWTH_LIMIT = 16 * MB
# A minute of keys at the line's pace may move the door's size by no more.
TYPING_GROWTH_LIMIT = 256 * KB


def door32_sys(handle):
    return ["2", str(handle), str(SPEED), "Test Board 1.0", "17", "John Caller", "jc", "100",
            "45", "1", "1"]


def dorinfo():
    return ["The Test Board", "JANE", "DOE", "COM2", f"{SPEED} BAUD,N,8,1", "0", "John",
            "Caller", "Springfield", "2", "100", "45"]


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def resident_kb(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError(f"no VmRSS for process {pid}")


class TcpCaller(_Typing, Terminal):
    """A telnet caller on a TCP connection of the loopback: talok gets the
    accepted end (door_fd) handed down, as a board hands it the call. A
    reader thread feeds what talok sends into the terminal until the caller
    stops reading. With small_buffers the kernel holds little between the
    two, so that what talok sends to a caller who stopped reading soon
    waits in talok."""

    def __init__(self, small_buffers=False):
        super().__init__("cp437")
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as server:
            server.bind(("127.0.0.1", 0))
            server.listen(1)
            self.client = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            if small_buffers:
                self.client.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            self.client.connect(server.getsockname())
            self._door_end, _ = server.accept()
            if small_buffers:
                self._door_end.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 4096)
        self.door_fd = self._door_end.fileno()
        os.set_inheritable(self.door_fd, True)
        self._stop_read, self._stop_write = os.pipe()
        self._reader = threading.Thread(
            target=_feed_until_closed, args=(self, self.client.fileno(), self._stop_read),
            daemon=True, name="tcp caller reader")
        self._reader.start()

    def close_door_end(self):
        self._door_end.close()

    def stop_reading(self):
        if self._reader.is_alive():
            os.write(self._stop_write, b"x")
            self._reader.join(DEFAULT_TIMEOUT)

    def send(self, data):
        if isinstance(data, str):
            data = data.encode(self.encoding)
        self.client.sendall(data)

    def close(self):
        self.stop_reading()
        self.client.close()
        self._door_end.close()
        for fd in (self._stop_read, self._stop_write):
            os.close(fd)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def tcp_door(board, caller, console):
    board.write_drop("DOOR32.SYS", door32_sys(caller.door_fd))
    # The test holds the caller's end itself, as a board relaying raw bytes
    # would: telnet is asked for.
    door = Door([board.drop_switch()], cwd=board.root, env=board.env(TALOK_TELNET="on"),
                stdio=console, pass_fds=[caller.door_fd])
    caller.close_door_end()
    return door


def flood(sock, chunk, seconds, pid):
    """Sends chunk again and again for the seconds given, as fast as the
    door's end takes it, reading nothing; gives the bytes sent and the
    largest resident size seen meanwhile."""
    sock.setblocking(False)
    sent = 0
    largest = resident_kb(pid)
    deadline = time.monotonic() + seconds
    next_look = time.monotonic()
    while (now := time.monotonic()) < deadline:
        if now >= next_look:
            largest = max(largest, resident_kb(pid))
            next_look = now + 0.25
        _, writable, _ = select.select([], [sock], [], min(0.25, deadline - now))
        if writable:
            try:
                sent += sock.send(chunk)
            except BlockingIOError:
                pass
    return sent, max(largest, resident_kb(pid))


@pytest.mark.parametrize("request_bytes", [
    bytes([IAC, DO, REFUSED_OPTION]),
    bytes([IAC, DO, ECHO, IAC, DONT, ECHO]),
], ids=["an option refused once", "echo turned on and off"])
def test_a_telnet_flood_from_a_caller_who_never_reads(tmp_path, request_bytes):
    board = Board(tmp_path / "flooded", config=CONFIG)
    board.write_screen_file(1, SCREEN_FILE)
    # The reference: a door beside it whose caller reads and sends nothing,
    # ended the same way at the same moment, so that what the machine's load
    # adds to any process's end is not counted against the flooded door.
    quiet_board = Board(tmp_path / "quiet", config=CONFIG)
    quiet_board.write_screen_file(1, SCREEN_FILE)
    with TcpCaller(small_buffers=True) as caller, Pty() as console, \
            TcpCaller() as quiet_caller, Pty() as quiet_console, \
            tcp_door(quiet_board, quiet_caller, quiet_console) as quiet_door:
        wait_for_form(quiet_caller)
        with tcp_door(board, caller, console) as door:
            wait_for_form(caller)
            assert caller.received().startswith(bytes([IAC, WILL, ECHO])), \
                "talok speaks telnet on the TCP socket"
            caller.stop_reading()
            idle = resident_kb(door.pid)
            cpu_before = cpu_seconds(door.pid)
            sent, largest = flood(caller.client, request_bytes * 4096, 20, door.pid)
            assert door.running()
            assert largest - idle < FLOOD_GROWTH_LIMIT // KB, (
                f"{largest} kB against {idle} kB idle after {sent} bytes of requests")
            assert cpu_seconds(door.pid) - cpu_before < 20 / 4, \
                "the door takes the requests at the line's pace, not the caller's"
            asked = time.monotonic()
            door.signal(signal.SIGTERM)
            door.process.wait(DEFAULT_TIMEOUT)
            ended = time.monotonic()
            door.wait()
            quiet_asked = time.monotonic()
            quiet_door.signal(signal.SIGTERM)
            quiet_door.process.wait(DEFAULT_TIMEOUT)
            quiet_ended = time.monotonic()
            quiet_door.wait()
            took, reference = ended - asked, quiet_ended - quiet_asked
            assert took < 0.1 + reference, (
                f"SIGTERM took {took:.3f} s, a quiet door's {reference:.3f} s")


def type_for(send, seconds):
    """Types a key and Backspace over it, again and again, as fast as the
    line takes them, for the seconds given; gives the bytes typed."""
    chunk = b"a\x7f" * 128
    typed = 0
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        send(chunk)
        typed += len(chunk)
    return typed


@pytest.mark.parametrize("line", ["telnet socket", "pty"])
def test_a_minute_of_keys_at_the_lines_pace_leaves_memory_flat(tmp_path, line):
    board = Board(tmp_path, config=CONFIG if line == "telnet socket"
                  else CONFIG.replace("DOOR32", "RBBS"))
    board.write_screen_file(1, SCREEN_FILE)
    with Pty() as console:
        if line == "telnet socket":
            caller = TcpCaller()
            door = tcp_door(board, caller, console)
        else:
            caller = Pty(encoding="cp437")
            board.write_drop("DORINFO1.DEF", dorinfo())
            door = Door([board.drop_switch(), "/N1"], cwd=board.root,
                        env=board.env(TALOK_COM2=caller.path), stdio=console)
        with caller, door:
            wait_for_form(caller)
            type_for(caller.send, 5)
            before = resident_kb(door.pid)
            typed = type_for(caller.send, 60)
            after = resident_kb(door.pid)
            assert typed > 60 * SPEED // 10 // 2, "the keys went at the line's pace"
            # ThreadSanitizer's own history grows with every access the door
            # makes; the door's memory is measured on the other builds.
            if "TSAN_OPTIONS" not in os.environ:
                assert after - before < TYPING_GROWTH_LIMIT // KB, (
                    f"{before} kB to {after} kB over {typed} bytes typed")
            door.signal(signal.SIGTERM)
            door.wait()
