"""How a call ends under a board that starts talok as Magicka does, with the
real telnet client as the caller.

The socket entry: the board accepts the caller, negotiates telnet itself and
runs its door script through the shell with the node and the socket's
descriptor as arguments; the descriptor is on DOOR32.SYS line 2 (CR LF) and
talok speaks telnet on it. Standard input, output and error are the board's
own: its terminal, or /dev/null and its log. When the caller hangs up, the
board's log must get "Carrier Dropped, returning to BBS." whatever those
three are, unless standard error is the caller's own line.

The pty entry: a fresh 80x24 cooked pty on standard input and output, whose
master the board relays to the caller's socket in a select of 5 s on both;
it keeps the pty's slave open, so talok's end gives no end of file on the
master, and the board leaves its loop after SIGCHLD (which cuts its select
short) or after a select that times out. talok must end as soon as its last
byte is out."""

import fcntl
import os
import select
import signal
import socket
import statistics
import struct
import subprocess
import termios
import threading
import time

import pytest

from harness import (CONFIRM_ROW, CONFIRM_TEXT, Board, Pty, TelnetCaller, fill_form,
                     talok_binary, wait_for_form)

CONFIG = """\
BBSTYPE DOOR32
SYSOPFIRST Jane
SYSOPLAST Doe
BBSNAME The Test Board
"""

CARRIER_DROPPED = b"Carrier Dropped, returning to BBS."
IAC, WILL, WONT, DO, DONT, SB, SE = 255, 251, 252, 253, 254, 250, 240
ECHO, SGA = 1, 3
# What the board says to a caller as it connects.
BOARD_OFFER = bytes([IAC, WILL, ECHO, IAC, WILL, SGA])
NODE = 1


def board_door32_sys(board, handle):
    """DOOR32.SYS as the board writes it."""
    board.write_drop("door32.sys", ["2", str(handle), "38400", "Magicka 0.9", "17",
                                    "John Caller", "jcaller", "20", "45", "1", str(NODE)])


def door_script(tmp_path, board, pty_entry):
    """The door script of the README's Magicka recipe; for the pty entry it
    closes the socket the board hands down beside the pty."""
    script = tmp_path / "talok.sh"
    close_socket = 'eval "exec $2<&-"\n' if pty_entry else ""
    script.write_text("#!/bin/sh\n"
                      "# $1: the node number, $2: the caller's socket.\n"
                      "node=$1\n"
                      f"{close_socket}"
                      f"cd {board.root} || exit 1\n"
                      f'exec {talok_binary()} "/N$node" "{board.drop_switch()}"\n')
    script.chmod(0o755)
    return script


class Connection:
    """The board's side of one caller: a listener on 127.0.0.1, the real
    telnet client connecting to it, the accepted socket after the board's
    own negotiation."""

    def __init__(self):
        self.server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(1)
        self.server.settimeout(30)
        self.caller = TelnetCaller(self.server.getsockname()[1])
        self.socket, _ = self.server.accept()
        self.socket.setblocking(True)
        self.socket.sendall(BOARD_OFFER)
        self.fd = self.socket.fileno()

    def close(self):
        self.caller.close()
        self.socket.close()
        self.server.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class LogPipe:
    """The board's log when it is a pipe: what talok writes there, read as
    it comes."""

    def __init__(self):
        self.read_fd, self.write_fd = os.pipe()
        self.data = bytearray()
        self._reader = threading.Thread(target=self._read, daemon=True)

    def start(self):
        os.close(self.write_fd)
        self.write_fd = -1
        self._reader.start()

    def _read(self):
        while chunk := os.read(self.read_fd, 65536):
            self.data.extend(chunk)

    def text(self, timeout=10):
        self._reader.join(timeout)
        return bytes(self.data)

    def close(self):
        for fd in (self.read_fd, self.write_fd):
            if fd >= 0:
                os.close(fd)


# --------------------------------------------------------------------------
# The socket entry: the caller's hang-up in the board's log


@pytest.mark.parametrize("standard", [
    "a terminal on 0, 1 and 2",
    "a terminal on 0, 1 and 2, the sysop's screen drawn there",
    "/dev/null on 0 and 1, a log on 2",
    "/dev/null on 0, one log on 1 and 2",
    "a terminal on 0 and 1, a log on 2",
])
def test_the_callers_hang_up_reaches_the_boards_log(tmp_path, standard):
    board = Board(tmp_path / "board", config=CONFIG)
    script = door_script(tmp_path, board, pty_entry=False)
    env = board.env(TALOK_CONSOLE=None if "screen drawn" in standard else "none")
    log = LogPipe()
    null = os.open(os.devnull, os.O_RDWR)
    with Pty() as terminal, Connection() as call:
        board_door32_sys(board, call.fd)
        if standard.startswith("a terminal on 0, 1 and 2"):
            fds = (terminal.slave, terminal.slave, terminal.slave)
        elif standard == "/dev/null on 0 and 1, a log on 2":
            fds = (null, null, log.write_fd)
        elif standard == "/dev/null on 0, one log on 1 and 2":
            fds = (null, log.write_fd, log.write_fd)
        else:
            fds = (terminal.slave, terminal.slave, log.write_fd)
        # system(): the shell runs the script with the board's own 0, 1 and
        # 2 and every descriptor the board did not mark close-on-exec.
        os.set_inheritable(call.fd, True)
        board_process = subprocess.Popen(
            ["/bin/sh", "-c", f"{script} {NODE} {call.fd}"], stdin=fds[0], stdout=fds[1],
            stderr=fds[2], env=env, pass_fds=[call.fd])
        log.start()
        os.close(null)
        try:
            wait_for_form(call.caller)
            call.caller.close()  # the caller hangs up
            assert board_process.wait(30) == 0
        finally:
            if board_process.poll() is None:
                board_process.kill()
        terminal.catch_up()
        on_terminal = terminal.received()
    in_pipe = log.text()
    log.close()
    if standard == "a terminal on 0, 1 and 2":
        assert on_terminal == CARRIER_DROPPED + b"\r\n"
    elif "screen drawn" in standard:
        # The sysop's screen shows the line, and the log's copy is not
        # written beside it a second time.
        assert on_terminal.count(CARRIER_DROPPED) == 1
        screen_rows = [row.strip() for row in terminal.rows()]
        assert CARRIER_DROPPED.decode() in screen_rows, terminal.dump()
    else:
        assert CARRIER_DROPPED + b"\n" in in_pipe
        assert in_pipe.count(CARRIER_DROPPED) == 1


@pytest.mark.parametrize("standard_error", ["the caller's socket", "a log"])
def test_the_log_stays_off_the_callers_socket(tmp_path, standard_error):
    """A run-time error (the TEMP folder gone while the form was filled in)
    after the call's line is known: its report and the description kept for
    the sysop reach the log, never the caller's line."""
    board = Board(tmp_path / "board", config=CONFIG)
    script = door_script(tmp_path, board, pty_entry=False)
    log = LogPipe()
    null = os.open(os.devnull, os.O_RDWR)
    with Connection() as call:
        board_door32_sys(board, call.fd)
        error_fd = call.fd if standard_error == "the caller's socket" else log.write_fd
        os.set_inheritable(call.fd, True)
        board_process = subprocess.Popen(
            ["/bin/sh", "-c", f"{script} {NODE} {call.fd}"], stdin=null, stdout=null,
            stderr=error_fd, env=board.env(TALOK_CONSOLE="none"), pass_fds=[call.fd])
        log.start()
        os.close(null)
        try:
            fill_form(call.caller, ["A description"])
            (board.drop / "TEMP").rmdir()
            call.caller.type("Y")
            code = board_process.wait(30)
            # The board hangs up once the door is done: the client then
            # has shown everything talok sent.
            call.socket.close()
            call.caller.wait_closed()
        finally:
            if board_process.poll() is None:
                board_process.kill()
        seen_by_caller = call.caller.received()
    in_pipe = log.text()
    log.close()
    report = f"Runtime error {code}.".encode()
    assert code == 3  # path not found
    assert b"Runtime error" not in seen_by_caller
    assert b"Line 1: " not in seen_by_caller
    if standard_error == "a log":
        # The description kept for the sysop, the report, then the file and
        # the reason on a line of their own.
        lines = in_pipe.split(b"\n")
        assert lines[-4:-2] == [b"Line 1: A description", report], in_pipe
        assert lines[-2].startswith(b"Creating ") and lines[-1] == b"", in_pipe
        assert in_pipe.count(b"\n") == 4, in_pipe
    else:
        assert in_pipe == b""


# --------------------------------------------------------------------------
# The pty entry: the end after the description


class Interrupted(Exception):
    """SIGCHLD came while the board waited in select: its select returns
    EINTR, as select does in C whatever SA_RESTART says."""


class PtyEntry:
    """The board's pty entry, loop for loop: a select of 5 s on the pty's
    master and the caller's socket, one of them served per round; SIGCHLD
    clears running_door, and the loop ends on the first select after it
    that gives nothing (cut short by the signal, or timed out). The board
    keeps its own descriptor of the slave."""

    SELECT_SECONDS = 5
    # Where the door finds the caller's socket beside the pty, as DOOR32.SYS
    # and the door's arguments name it. (The README's recipe closes it with
    # the shell's "exec 4<&-", which takes one digit only.)
    DOOR_SOCKET = 4

    def __init__(self, argv, env, cwd, call, stderr_fd):
        self.call = call
        self.running_door = True
        self.in_select = False
        self.last_read = None  # when the board last read talok's bytes
        self.exit_time = None  # when talok's process ended
        self.status = None
        self._telnet = "data"
        self.master, self.slave = os.openpty()
        fcntl.ioctl(self.master, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))

        def child():
            os.dup2(call.fd, self.DOOR_SOCKET)
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 1)

        self._saved_handler = signal.signal(signal.SIGCHLD, self._child_ended)
        self.process = subprocess.Popen(argv, stdin=self.slave, stdout=self.slave,
                                        stderr=stderr_fd, cwd=cwd, env=env,
                                        pass_fds=[self.DOOR_SOCKET], preexec_fn=child)
        self._pidfd = os.pidfd_open(self.process.pid)
        self._watcher = threading.Thread(target=self._watch, daemon=True)
        self._watcher.start()

    def _watch(self):
        select.select([self._pidfd], [], [])
        self.exit_time = time.monotonic()

    def _child_ended(self, signum, frame):
        pid, status = os.waitpid(self.process.pid, os.WNOHANG)
        if pid == 0:
            return
        self.status = os.waitstatus_to_exitcode(status)
        self.process.returncode = self.status
        self.running_door = False
        if self.in_select:
            raise Interrupted()

    def _from_caller(self, data):
        """The caller's bytes for the pty: telnet commands taken out, IAC IAC
        as one 255, line feeds and NULs dropped."""
        out = bytearray()
        for byte in data:
            state = self._telnet
            if state == "data":
                if byte == IAC:
                    self._telnet = "command"
                elif byte not in (0x0A, 0x00):
                    out.append(byte)
            elif state == "command":
                if byte == IAC:
                    out.append(IAC)
                self._telnet = ("option" if WILL <= byte <= DONT else
                                "sub" if byte == SB else "data")
            elif state == "option":
                self._telnet = "data"
            elif state == "sub":
                self._telnet = "sub IAC" if byte == IAC else "sub"
            else:  # "sub IAC"
                self._telnet = "data" if byte == SE else "sub"
        return bytes(out)

    def relay(self):
        """The loop, until it leaves for the board's menu; gives the time it
        left."""
        flush = False
        sock = self.call.fd
        while self.running_door or not flush:
            ready = []
            try:
                self.in_select = True
                ready, _, _ = select.select([self.master, sock], [], [], self.SELECT_SECONDS)
                self.in_select = False
            except Interrupted:
                self.in_select = False
                ready = []
            if sock in ready:
                data = os.read(sock, 256)
                if not data:
                    raise AssertionError("the caller hung up")
                if self.running_door:
                    os.write(self.master, self._from_caller(data))
            elif self.master in ready:
                data = os.read(self.master, 256)
                self.last_read = time.monotonic()
                self.call.socket.sendall(data.replace(b"\xff", b"\xff\xff"))
            elif not ready and not self.running_door:
                flush = True
        return time.monotonic()

    def unread(self):
        """What talok wrote that the board never read."""
        os.set_blocking(self.master, False)
        try:
            return os.read(self.master, 65536)
        except (BlockingIOError, OSError):
            return b""

    def close(self):
        signal.signal(signal.SIGCHLD, self._saved_handler)
        if self.process.poll() is None and self.status is None:
            self.process.kill()
        self._watcher.join(10)
        for fd in (self.master, self.slave, self._pidfd):
            os.close(fd)


def one_pty_entry_call(tmp_path, number):
    board = Board(tmp_path / f"board{number}", config=CONFIG)
    script = door_script(tmp_path / f"board{number}", board, pty_entry=True)
    log = LogPipe()
    with Connection() as call:
        board_door32_sys(board, PtyEntry.DOOR_SOCKET)
        entry = PtyEntry([str(script), str(NODE), str(PtyEntry.DOOR_SOCKET)], board.env(),
                         board.root, call, log.write_fd)
        log.start()
        typist_error = []

        def typist():
            try:
                fill_form(call.caller, ["A description"])
                call.caller.wait_for_row(CONFIRM_ROW, CONFIRM_TEXT.strip())
                call.caller.type("Y")
            except AssertionError as error:
                typist_error.append(error)

        threading.Thread(target=typist, daemon=True).start()
        try:
            entry.relay()
            unread = entry.unread()
        finally:
            entry.close()
    board_log = log.text()
    log.close()
    assert not typist_error, typist_error
    assert entry.status == 0, board_log
    assert board.file_id(NODE) is not None
    # The board's own race: a SIGCHLD that came before it read talok's last
    # bytes ends its loop with them unread; then when they were written is
    # not known, and the call is not measured.
    if unread:
        return None
    return entry.exit_time - entry.last_read


def test_talok_ends_at_its_last_byte_on_the_pty_entry(tmp_path):
    gaps = [gap for number in range(10)
            if (gap := one_pty_entry_call(tmp_path, number)) is not None]
    assert len(gaps) >= 5, f"only {len(gaps)} of 10 calls measured"
    shown = ", ".join(f"{gap * 1000:.1f}" for gap in sorted(gaps))
    # From the board's read of talok's last byte to the end of talok's
    # process: no pause and no wait after that byte, only the kernel's
    # teardown of the process (a few ms with the sanitizers).
    assert statistics.median(gaps) < 0.050, f"last byte to exit, ms: {shown}"
    assert max(gaps) < 0.500, f"last byte to exit, ms: {shown}"
