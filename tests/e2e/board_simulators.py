"""Boards as they really start a door, for the end-to-end tests.

Each simulator hands talok exactly what its board hands a door, as recorded
byte for byte from the real boards on Linux: the argument vector, the
working folder, the environment, descriptors 0 to 2 and the caller's line,
the terminal modes of the pty, the session, the drop files' bytes, and what
the board does to the bytes between the door and the caller (a relay that
converts the door's output from CP437 to UTF-8 and passes the caller's
input as it came, or undoes telnet, or nothing at all when the door gets the
caller's own socket).

The pieces
----------
SynchronetStdio, SynchronetSocket
    "I/O Method: Standard": a cooked pty on fds 0 and 1, the door's
    controlling terminal in a session of its own; "Socket": fds 0 and 1
    /dev/null, the door in the board's own session, and DOOR32.SYS naming a
    loopback TCP connection to the board, which relays the caller's bytes
    raw. Both: fd 2 a pipe into the board's log, DOOR32.SYS with LF line
    ends, the board's variables (SBBSNODE and the rest, TERM=pc3), and with
    "Translate Character Set" the door's output converted from CP437 to
    UTF-8 on its way to the caller.
EnigmaStdio, EnigmaSocket
    `io: stdio`: fds 0, 1 and 2 one cooked pty of 25 by 80, TERM=xterm, no
    board variables, door32.sys (CR LF) in drop/node<N>/, deleted once the
    door has ended; `io: socket`: the same pty, but the caller is on a
    loopback port the board listens on and names in the door's arguments
    ({srvPort}); the door is to connect to it. Both convert the door's
    output from CP437 to UTF-8 and pass the caller's input unchanged.
MagickaPty, MagickaSocket
    argv [command, node, socket fd]; door32.sys, dorinfo1.def (so named on
    every node) and door.sys, CR LF, in node<N>/. The pty entry gives a
    fresh cooked pty of 80 by 24 on fds 0 and 1 and relays the caller's
    telnet on it (the board negotiated with the caller and undoes telnet
    both ways); the caller's socket is inherited on fd 4 all the same. The
    socket entry hands the door the caller's own telnet socket on fd 4,
    negotiated by the board first, through /bin/sh -c.

Using one::

    with SynchronetStdio(tmp_path, node=1) as board:
        # board.drop: the drop folder as the board made it (no TEMP in it);
        # board.door_folder: the start-up folder the sysop's recipe names,
        # for TALOK.CFG and the screen files.
        caller = board.connect()     # the caller comes on
        board.start("/usr/local/bin/talok /N%# /P%n")
        wait_for_form(caller)
        ...
        board.assert_exits(0)

``start`` takes the door's entry as the board's setup does: Synchronet's
Command Line (with %# and %n), ENiGMA's (cmd, args) with {node},
{dropFilePath} and {srvPort}, Magicka's command; it writes the drop files
and starts the door as the board does. ``wait()`` gives the exit code,
``log_text()`` what the door wrote to the board's log (its fd 2),
``door_output()`` every byte the door sent towards the caller before the
board converted it, ``pty_modes()`` the termios of the door's pty.

The callers ``connect()`` gives: for Synchronet and ENiGMA a ``Utf8Caller``,
a caller's UTF-8 terminal whose line the board holds with the telnet already
taken off (what the caller types arrives as typed, Enter a lone CR, 255 one
byte), answering a cursor-position request as the terminals callers use do;
for Magicka a TelnetCaller with the real telnet client (UTF-8), through a
``WireTap`` that keeps every byte on the wire both ways.
"""

from __future__ import annotations

import datetime
import fcntl
import os
import select
import shlex
import socket
import struct
import subprocess
import tempfile
import termios
import threading
import time
from pathlib import Path
from typing import Optional

from harness import (DEFAULT_TIMEOUT, SocketCaller, TelnetCaller, free_port, talok_binary,
                     tool_path)

IAC = 255
SB, SE = 250, 240
WILL, WONT, DO, DONT = 251, 252, 253, 254
ECHO, SGA = 1, 3

# ---------------------------------------------------------------------------
# What the boards do to the bytes


def _glyph_table(controls: bool) -> list:
    """Every byte's UTF-8 as a board that converts CP437 sends it. With
    controls, a control code that is no terminal's command is shown as its
    CP437 glyph (a smiley for 01, a heart for 03), as Synchronet does."""
    table = [bytes([code]).decode("cp437").encode("utf-8") for code in range(256)]
    if controls:
        glyphs = "☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼"
        kept = {0x00, 0x07, 0x08, 0x09, 0x0A, 0x0C, 0x0D, 0x1B}
        for code in range(1, 32):
            if code not in kept:
                table[code] = glyphs[code - 1].encode("utf-8")
    return table


# Synchronet's "Translate Character Set" (the control codes too) and
# ENiGMA's `encoding: cp437` (the upper half only).
SYNCHRONET_CP437 = _glyph_table(controls=True)
ENIGMA_CP437 = _glyph_table(controls=False)


class TelnetUndoer:
    """A board's telnet on the caller's input: IAC IAC is one 255, the
    option verbs and subnegotiations are taken out; Magicka drops LF and NUL
    (a client's CR LF and CR NUL are one CR)."""

    def __init__(self, drop_lf_and_nul: bool):
        self._drop = drop_lf_and_nul
        self._state = 0  # 0 data, 1 after IAC, 2 option byte to come, 3 in SB, 4 IAC in SB

    def feed(self, data: bytes) -> bytes:
        out = bytearray()
        for byte in data:
            if self._state == 0:
                if byte == IAC:
                    self._state = 1
                elif not (self._drop and byte in (0, 10)):
                    out.append(byte)
            elif self._state == 1:
                if byte == IAC:
                    out.append(IAC)
                    self._state = 0
                elif byte in (WILL, WONT, DO, DONT):
                    self._state = 2
                elif byte == SB:
                    self._state = 3
                else:
                    self._state = 0
            elif self._state == 2:
                self._state = 0
            elif self._state == 3:
                if byte == IAC:
                    self._state = 4
            elif self._state == 4:
                self._state = 0 if byte == SE else 3
        return bytes(out)


def double_iac(data: bytes) -> bytes:
    return data.replace(b"\xff", b"\xff\xff")


def telnet_commands(data: bytes) -> list:
    """The option commands (IAC WILL/WONT/DO/DONT and the option) in bytes
    from a telnet line; doubled 255s are data and are skipped."""
    found = []
    at = 0
    while at < len(data) - 1:
        if data[at] == IAC:
            if data[at + 1] == IAC:
                at += 2
                continue
            if data[at + 1] in (WILL, WONT, DO, DONT) and at + 2 < len(data):
                found.append(bytes(data[at:at + 3]))
                at += 3
                continue
        at += 1
    return found


# ---------------------------------------------------------------------------
# Callers


class Utf8Caller(SocketCaller):
    """A caller's UTF-8 terminal whose line a board holds (``board_fd``),
    the telnet already undone by the board: what the caller types arrives
    as typed, Enter as a lone CR. It answers a cursor-position request as
    the terminals callers use do."""

    def __init__(self):
        super().__init__(encoding="utf-8")

    @property
    def board_fd(self) -> int:
        return self.door_fd

    def answer(self, data: str) -> None:
        if self.caller_fd >= 0:
            os.write(self.caller_fd, data.encode("ascii"))


class WireTap:
    """A transparent TCP hop between a caller and a board: the board still
    accepts a real TCP connection from the caller, and the test reads every
    byte that went each way (``to_caller()``, ``from_caller()``). The hop is
    a process of its own (socat, keeping a raw copy of each direction), as a
    caller's client is: a far end held by the door's own parent is how talok
    knows a board's raw relay."""

    def __init__(self, target_port: int):
        self._folder = tempfile.TemporaryDirectory(prefix="wire-tap-")
        self._up = Path(self._folder.name) / "from-caller"
        self._down = Path(self._folder.name) / "to-caller"
        self._up.touch()
        self._down.touch()
        for _ in range(5):
            self.port = free_port()
            self._process = subprocess.Popen(
                [tool_path("socat", "socat"), "-r", str(self._up), "-R", str(self._down),
                 f"TCP-LISTEN:{self.port},bind=127.0.0.1,reuseaddr",
                 f"TCP:127.0.0.1:{target_port}"],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL)
            if self._wait_listening():
                return
            self._process.kill()
            self._process.wait()
        raise AssertionError("the wire tap never listened")

    def _wait_listening(self) -> bool:
        entry = f"0100007F:{self.port:04X}"
        deadline = time.monotonic() + DEFAULT_TIMEOUT
        while time.monotonic() < deadline:
            if self._process.poll() is not None:
                return False
            with open("/proc/net/tcp") as table:
                for line in table:
                    fields = line.split()
                    if len(fields) > 3 and fields[1] == entry and fields[3] == "0A":
                        return True
            time.sleep(0.01)
        return False

    def to_caller(self) -> bytes:
        return self._down.read_bytes()

    def wait_to_caller(self, length: int, timeout: float = DEFAULT_TIMEOUT) -> bytes:
        """Waits until at least length bytes went to the caller; gives them
        all (fewer when the time is up)."""
        deadline = time.monotonic() + timeout
        while len(self.to_caller()) < length and time.monotonic() < deadline:
            time.sleep(0.01)
        return self.to_caller()

    def from_caller(self) -> bytes:
        return self._up.read_bytes()

    def close(self) -> None:
        if self._process.poll() is None:
            self._process.terminate()
        try:
            self._process.wait(DEFAULT_TIMEOUT)
        except subprocess.TimeoutExpired:
            self._process.kill()
            self._process.wait()
        self._folder.cleanup()


# ---------------------------------------------------------------------------
# Starting a door as a board does


def sanitizer_env() -> dict:
    """The sanitizers' settings of the test build: no board sets them, but
    the door under test needs them."""
    env = {}
    for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "ASAN_SYMBOLIZER_PATH",
                 "TSAN_OPTIONS"):
        if name in os.environ:
            env[name] = os.environ[name]
    env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
    return env


def spawn(argv: list, *, cwd, env: dict, fds: dict, new_session: bool,
          controlling_terminal: bool) -> subprocess.Popen:
    """Starts argv with exactly the descriptors in fds ({number in the door:
    descriptor here}), nothing else inherited; in a session of its own with
    fd 0 as its controlling terminal when the board does so (setsid,
    TIOCSCTTY), else in the board's own session and process group."""
    sources = dict(fds)

    def child():
        if new_session:
            os.setsid()
        # Out of the way first: a source may sit on another's number.
        moved = {target: fcntl.fcntl(source, fcntl.F_DUPFD, 200)
                 for target, source in sources.items()}
        for target, held in moved.items():
            os.dup2(held, target, inheritable=True)
        for held in moved.values():
            os.close(held)
        for name in os.listdir("/proc/self/fd"):
            fd = int(name)
            if fd in sources:
                continue
            try:
                if os.get_inheritable(fd):
                    os.close(fd)
            except OSError:
                pass
        if controlling_terminal:
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

    return subprocess.Popen([str(part) for part in argv], cwd=str(cwd), env=env,
                            close_fds=False, preexec_fn=child)


def set_pty_modes(slave: int, *, iflag: int, oflag: int, cflag: int, lflag: int,
                  speed: int, cc: Optional[dict] = None) -> None:
    modes = termios.tcgetattr(slave)
    modes[0], modes[1], modes[2], modes[3] = iflag, oflag, cflag | speed, lflag
    modes[4] = modes[5] = speed
    chars = list(modes[6])
    for index, value in (cc or {}).items():
        chars[index] = bytes([value])
    modes[6] = chars
    termios.tcsetattr(slave, termios.TCSANOW, modes)


def set_window(master: int, rows: int, columns: int) -> None:
    fcntl.ioctl(master, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))


class Relay:
    """A board's relay between the door's end (a pty master or a socket)
    and the caller's end: every chunk from the door goes through to_caller
    (and is kept as it came, door_output()), every chunk from the caller
    through to_door."""

    def __init__(self, door_fd: int, caller_fd: int, to_caller, to_door,
                 name: str):
        self._door_fd = door_fd
        self._caller_fd = caller_fd
        self._to_caller = to_caller
        self._to_door = to_door
        self._lock = threading.Lock()
        self._from_door = bytearray()
        self._stop_read, self._stop_write = os.pipe()
        self._thread = threading.Thread(target=self._run, daemon=True, name=name)
        self._thread.start()

    def _pass_door_output(self, data: bytes) -> None:
        with self._lock:
            self._from_door.extend(data)
        _write_all(self._caller_fd, self._to_caller(data))

    def _run(self) -> None:
        watched = [self._door_fd, self._caller_fd, self._stop_read]
        while True:
            try:
                ready, _, _ = select.select(watched, [], [])
            except (OSError, ValueError):
                return
            if self._stop_read in ready:
                # What the door wrote before it ended still reaches the caller.
                while select.select([self._door_fd], [], [], 0)[0]:
                    data = _read(self._door_fd)
                    if not data:
                        break
                    self._pass_door_output(data)
                return
            if self._door_fd in ready:
                data = _read(self._door_fd)
                if not data:
                    watched.remove(self._door_fd)
                else:
                    self._pass_door_output(data)
            if self._caller_fd in ready:
                data = _read(self._caller_fd)
                if not data:
                    watched.remove(self._caller_fd)
                else:
                    _write_all(self._door_fd, self._to_door(data))

    def door_output(self) -> bytes:
        with self._lock:
            return bytes(self._from_door)

    def stop(self) -> None:
        """Passes on what the door wrote last and ends; once only."""
        if self._stop_write < 0:
            return
        os.write(self._stop_write, b"x")
        self._thread.join(DEFAULT_TIMEOUT)
        os.close(self._stop_read)
        os.close(self._stop_write)
        self._stop_read = self._stop_write = -1


def _read(fd: int) -> bytes:
    try:
        return os.read(fd, 65536)
    except OSError:
        return b""


def _write_all(fd: int, data: bytes) -> None:
    while data:
        try:
            written = os.write(fd, data)
        except BlockingIOError:
            select.select([], [fd], [])
            continue
        except OSError:
            return
        data = data[written:]


class _Log:
    """The board's end of the pipe on the door's fd 2."""

    def __init__(self):
        self.read_end, self.write_end = os.pipe()
        self._text = bytearray()
        self._thread = threading.Thread(target=self._run, daemon=True, name="board log")

    def start(self) -> None:
        os.close(self.write_end)
        self.write_end = -1
        self._thread.start()

    def _run(self) -> None:
        while True:
            data = _read(self.read_end)
            if not data:
                return
            self._text.extend(data)

    def text(self) -> str:
        return self._text.decode("utf-8", "replace")

    def close(self) -> None:
        if self._thread.is_alive():
            self._thread.join(DEFAULT_TIMEOUT)
        for fd in (self.read_end, self.write_end):
            if fd >= 0:
                os.close(fd)
        self.read_end = self.write_end = -1


class BoardSimulator:
    """What every board shares: its folders, the caller's connection, the
    door's process, the log on fd 2, a relay, and the closing down."""

    name = "a board"

    def __init__(self, root: Path, node: int = 1):
        self.root = Path(root) / type(self).__name__.lower()
        self.node = node
        # The start-up folder the sysop's recipe names (TALOK.CFG, screens).
        self.door_folder = self.root / "talok-home"
        self.door_folder.mkdir(parents=True, exist_ok=True)
        self.drop = self.build_folders()
        self.process: Optional[subprocess.Popen] = None
        self.relay: Optional[Relay] = None
        self.caller = None
        self.master = self.slave = -1
        self._log = _Log()
        self._fds: list = []
        self._closers: list = []
        self._after_door: list = []

    def build_folders(self) -> Path:
        raise NotImplementedError

    def connect(self):
        """The caller comes on; gives the caller's terminal."""
        raise NotImplementedError

    def _start(self, argv, *, env, fds, new_session, controlling_terminal,
               cwd=None) -> None:
        fds = dict(fds)
        fds.setdefault(2, self._log.write_end)
        self.argv = [str(part) for part in argv]
        self.process = spawn(self.argv, cwd=cwd or self.door_folder, env=env, fds=fds,
                             new_session=new_session,
                             controlling_terminal=controlling_terminal)
        self._log.start()

    def running(self) -> bool:
        return self.process is not None and self.process.poll() is None

    def wait(self, timeout: float = DEFAULT_TIMEOUT) -> int:
        try:
            code = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"the door under {self.name} still runs after "
                                 f"{timeout:.0f}s; its log:\n{self.log_text()}")
        self._door_ended()
        return code

    def assert_exits(self, expected: int = 0, timeout: float = DEFAULT_TIMEOUT) -> None:
        code = self.wait(timeout)
        assert code == expected, (f"the door under {self.name} ended with {code}, "
                                  f"expected {expected}; its log:\n{self.log_text()}")

    def _door_ended(self) -> None:
        if self.relay is not None:
            self.relay.stop()
        while self._after_door:
            self._after_door.pop(0)()

    def log_text(self) -> str:
        """What the door wrote to the board's log (its fd 2)."""
        return self._log.text()

    def door_output(self) -> bytes:
        """Every byte the door sent towards the caller, as it sent them."""
        return self.relay.door_output() if self.relay is not None else b""

    def close(self) -> None:
        if self.running():
            self.process.kill()
            self.process.wait(DEFAULT_TIMEOUT)
        if self.process is not None:
            self._door_ended()
        self._log.close()
        for closer in reversed(self._closers):
            try:
                closer()
            except OSError:
                pass
        self._closers.clear()
        for fd in self._fds:
            try:
                os.close(fd)
            except OSError:
                pass
        self._fds.clear()

    def __enter__(self):
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def _own(self, fd: int) -> int:
        self._fds.append(fd)
        return fd

    def _own_pty(self, rows: int, columns: int) -> int:
        """A pty of the board's: gives the slave; the master is self.master."""
        self.master, self.slave = os.openpty()
        self._own(self.master)
        self._own(self.slave)
        set_window(self.master, rows, columns)
        return self.slave

    def pty_modes(self) -> list:
        """The termios of the door's pty as the door has set it now."""
        return termios.tcgetattr(self.slave)

    def _dev_null(self) -> int:
        return self._own(os.open(os.devnull, os.O_RDWR))

    def _relay(self, door_fd: int, to_caller, to_door, name: str) -> Relay:
        return Relay(door_fd, self.caller.board_fd, to_caller, to_door, name=name)


def _lines(lines: list, newline: str) -> bytes:
    return "".join(line + newline for line in lines).encode("ascii")


def _as_is(data: bytes) -> bytes:
    return data


# ---------------------------------------------------------------------------
# Synchronet 3.22a, native externals


def _today_variables() -> dict:
    today = datetime.date.today()
    return {"DAY": f" {today.day:02d}", "MONTH": f"{today.month:02d}",
            "MONTHNAME": today.strftime("%b"), "YEAR": str(today.year)}


class _Synchronet(BoardSimulator):
    """The node's folder is board/node<N>/ (DOOR32.SYS goes there, "Place
    Drop File In: Node Directory"), with the board's own temp/ in it (mode
    700, made by the board with the node, emptied at each logon), but no
    TEMP. The caller's telnet ends at the board, which relays raw bytes."""

    name = "Synchronet"

    def build_folders(self) -> Path:
        for folder in ("ctrl", "data", "exec"):
            (self.root / "board" / folder).mkdir(parents=True, exist_ok=True)
        node = self.root / "board" / f"node{self.node}"
        node.mkdir(parents=True, exist_ok=True)
        (node / "temp").mkdir(mode=0o700, exist_ok=True)
        return node

    def connect(self) -> Utf8Caller:
        self.caller = Utf8Caller()
        self._closers.append(self.caller.close)
        return self.caller

    def node_folder_text(self) -> str:
        # The board names each folder with a "/" at its end (%n, SBBSNODE).
        return f"{self.drop}/"

    def command_line(self, template: str) -> list:
        """The Command Line setting with %# the node and %n its folder,
        split into words as the board does for a native program."""
        line = template.replace("%#", str(self.node)).replace("%n", self.node_folder_text())
        return shlex.split(line)

    def environment(self) -> dict:
        board = self.root / "board"
        env = {
            "HOME": os.environ.get("HOME", "/root"),
            "LANG": "C.UTF-8",
            "PATH": "/usr/local/bin:/usr/bin:/bin",
            "SHELL": "/bin/bash",
            "PWD": str(self.door_folder),
            "TERM": "pc3",
            "SBBSNODE": self.node_folder_text(),
            "SBBSNNUM": str(self.node),
            "SBBSCTRL": f"{board}/ctrl/",
            "SBBSDATA": f"{board}/data/",
            "SBBSEXEC": f"{board}/exec/",
            "DSZLOG": f"{self.node_folder_text()}PROTOCOL.LOG",
        }
        env.update(_today_variables())
        env.update(sanitizer_env())
        return env

    def door32_sys(self, comm_type: str, handle: str) -> bytes:
        # LF line ends; the board's own name, the user's number, real name
        # and alias, level 50, 240 minutes, ANSI, the node.
        return _lines([comm_type, handle, "38400", "Synchronet BBS for Linux  Version 3.22a",
                       "2", "Tess One", "Tester One", "50", "240", "1", str(self.node)], "\n")

    def translate(self, data: bytes) -> bytes:
        """"Translate Character Set: Yes": the door's CP437 to UTF-8."""
        return b"".join(SYNCHRONET_CP437[byte] for byte in data)


class SynchronetStdio(_Synchronet):
    """"I/O Method: Standard": the board's pty, cooked as the board leaves
    it, on fds 0 and 1; fd 2 the log; the door a session leader with the
    pty as its controlling terminal."""

    name = "Synchronet (I/O Method: Standard)"

    def start(self, command: str) -> None:
        (self.drop / "DOOR32.SYS").write_bytes(self.door32_sys("0", "-1"))
        slave = self._own_pty(24, 80)
        set_pty_modes(
            slave,
            iflag=termios.BRKINT | termios.ISTRIP | termios.ICRNL | termios.IXON
            | termios.IXANY | termios.IMAXBEL,
            oflag=termios.OPOST | termios.ONLCR | termios.TAB3,
            cflag=termios.CS8 | termios.HUPCL | termios.CREAD,
            lflag=termios.ISIG | termios.ICANON | termios.IEXTEN | termios.ECHO
            | termios.ECHOE | termios.ECHOCTL | termios.ECHOKE,
            speed=termios.B0, cc={termios.VEOL: 0, termios.VEOL2: 0})
        self._start(self.command_line(command), env=self.environment(),
                    fds={0: slave, 1: slave}, new_session=True, controlling_terminal=True)
        self.relay = self._relay(self.master, self.translate, _as_is, "Synchronet's pty relay")


class SynchronetSocket(_Synchronet):
    """"I/O Method: Socket": fds 0 and 1 /dev/null, fd 2 the log, and named
    on DOOR32.SYS line 2 a loopback TCP connection to the board itself (fd
    17 on node 1 and 19 on node 2, as recorded), which the board keeps open
    too; the door stays in the board's session, with no terminal."""

    name = "Synchronet (I/O Method: Socket)"

    def start(self, command: str) -> None:
        handle = 17 + 2 * (self.node - 1)
        (self.drop / "DOOR32.SYS").write_bytes(self.door32_sys("2", str(handle)))
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as listener:
            listener.bind(("127.0.0.1", 0))
            listener.listen(1)
            relay_end = socket.create_connection(listener.getsockname(), DEFAULT_TIMEOUT)
            door_end, _ = listener.accept()
        relay_fd = self._own(relay_end.detach())
        door_fd = self._own(door_end.detach())
        null = self._dev_null()
        self._start(self.command_line(command), env=self.environment(),
                    fds={0: null, 1: null, handle: door_fd}, new_session=False,
                    controlling_terminal=False)
        self.relay = self._relay(relay_fd, self.translate, _as_is, "Synchronet's socket relay")


# ---------------------------------------------------------------------------
# ENiGMA½ 0.5, the abracadabra module


class _Enigma(BoardSimulator):
    """The drop file goes in drop/node<N>/ (the board makes the folder, no
    TEMP in it) and is deleted once the door has ended. The door's pty is
    node-pty's: fds 0, 1 and 2 one cooked pty of the caller's size (25 by
    80), in a session of its own. The caller's telnet or SSH ends at the
    board; `encoding: cp437` converts the door's output to UTF-8, the
    caller's input passes unchanged."""

    drop_file_name = "door32.sys"

    def build_folders(self) -> Path:
        node = self.root / "drop" / f"node{self.node}"
        node.mkdir(parents=True, exist_ok=True)
        return node

    def connect(self) -> Utf8Caller:
        self.caller = Utf8Caller()
        self._closers.append(self.caller.close)
        return self.caller

    def drop_folder_template(self) -> str:
        """The drop folder as the sysop writes it in `args`, {node} left to
        the board."""
        return str(self.root / "drop" / "node{node}")

    def environment(self) -> dict:
        # talok's folder stands where a sysop installs it, in the board's PATH.
        env = {"HOME": os.environ.get("HOME", "/root"), "LANG": "C.UTF-8",
               "PATH": f"{Path(talok_binary()).parent}:/usr/local/bin:/usr/bin:/bin",
               "PWD": str(self.door_folder), "TERM": "xterm", "VIPSHOME": "/usr"}
        env.update(sanitizer_env())
        return env

    def door32_sys(self) -> bytes:
        return _lines(["2", "-1", "115200", "talok test board", "2", "Carla Caller", "caller1",
                       "30", "546", "1", str(self.node)], "\r\n")

    def dorinfo1_def(self, speed_line: str = "57600") -> bytes:
        """`dropFileType: DORINFO`: line 5 a bare speed."""
        return _lines(["talok test board", "sysop", "sysop", "COM1", speed_line, "0", "caller1",
                       "caller1", "Loopback", "2", "30", "546", "-1"], "\r\n")

    def translate(self, data: bytes) -> bytes:
        return b"".join(ENIGMA_CP437[byte] for byte in data)

    def _substitute(self, args: list, srv_port: int) -> list:
        drop_file = self.drop / self.drop_file_name
        return [arg.replace("{node}", str(self.node)).replace("{dropFilePath}", str(drop_file))
                .replace("{dropFileDir}", str(self.drop)).replace("{srvPort}", str(srv_port))
                for arg in args]

    def _start_door(self, door: tuple, srv_port: int, drop_file: Optional[bytes],
                    drop_file_name: Optional[str]) -> None:
        """door: (cmd, args) as the menu entry gives them."""
        if drop_file_name is not None:
            self.drop_file_name = drop_file_name
        path = self.drop / self.drop_file_name
        path.write_bytes(drop_file if drop_file is not None else self.door32_sys())
        self._after_door.append(lambda: path.unlink(missing_ok=True))
        slave = self._own_pty(25, 80)
        set_pty_modes(
            slave,
            iflag=termios.BRKINT | termios.ICRNL | termios.IXON | termios.IXANY
            | termios.IMAXBEL,
            oflag=termios.OPOST | termios.ONLCR,
            cflag=termios.CS8 | termios.HUPCL | termios.CREAD,
            lflag=termios.ISIG | termios.ICANON | termios.IEXTEN | termios.ECHO
            | termios.ECHOE | termios.ECHOK | termios.ECHOCTL | termios.ECHOKE,
            speed=termios.B38400, cc={termios.VEOL: 0xFF, termios.VEOL2: 0xFF})
        cmd, args = door
        self._start([cmd, *self._substitute(args, srv_port)], env=self.environment(),
                    fds={0: slave, 1: slave, 2: slave}, new_session=True,
                    controlling_terminal=True)


class EnigmaStdio(_Enigma):
    """`io: stdio`: the caller on the pty, through the board's relay."""

    name = "ENiGMA½ (io: stdio)"

    def start(self, door: tuple, drop_file: Optional[bytes] = None,
              drop_file_name: Optional[str] = None) -> None:
        # {srvPort} is -1 when the board listens on none.
        self._start_door(door, -1, drop_file, drop_file_name)
        self.relay = self._relay(self.master, self.translate, _as_is, "ENiGMA's pty relay")


class EnigmaSocket(_Enigma):
    """`io: socket`: the same pty, whose output the board ignores, and a
    loopback port the board listens on, named in the arguments as
    {srvPort}; the door is to connect to it, and the board relays that
    connection to the caller, raw."""

    name = "ENiGMA½ (io: socket)"

    def start(self, door: tuple) -> None:
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._closers.append(listener.close)
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        srv_port = listener.getsockname()[1]
        self._start_door(door, srv_port, None, None)
        ignored = Relay(self.master, self._dev_null(), lambda data: b"", _as_is,
                        name="ENiGMA's ignored pty")
        self._closers.append(ignored.stop)
        self.pty_output = ignored.door_output
        listener.settimeout(DEFAULT_TIMEOUT)
        try:
            connection, _ = listener.accept()
        except socket.timeout:
            code = self.process.poll()
            state = "still runs" if code is None else f"ended with {code}"
            raise AssertionError(
                f"the door never connected to the board's port {srv_port} (it {state}); "
                f"what it wrote on its pty first:\n{ignored.door_output()[:300]!r}")
        connection.settimeout(None)
        self.relay = self._relay(self._own(connection.detach()), self.translate, _as_is,
                                 "ENiGMA's socket relay")


# ---------------------------------------------------------------------------
# Magicka 0.9


class _Magicka(BoardSimulator):
    """The node's folder bbs/node<N>/ (made by the board when missing, no
    TEMP in it); door32.sys, dorinfo1.def and door.sys there, CR LF. The
    board accepted the caller's telnet connection and offered to echo and
    to suppress go-ahead at the start of the call. No character set is
    converted (a door's `codepage` is CP437)."""

    socket_number = 4

    def build_folders(self) -> Path:
        node = self.root / "bbs" / f"node{self.node}"
        node.mkdir(parents=True, exist_ok=True)
        return node

    def connect(self, encoding: str = "utf-8") -> TelnetCaller:
        """The caller with the real telnet client, through a wire tap; the
        board accepts and negotiates."""
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as listener:
            listener.bind(("127.0.0.1", 0))
            listener.listen(1)
            listener.settimeout(DEFAULT_TIMEOUT)
            self.tap = WireTap(listener.getsockname()[1])
            self._closers.append(self.tap.close)
            self.caller = TelnetCaller(self.tap.port, encoding=encoding, answers_reports=True)
            self._closers.append(self.caller.close)
            connection, _ = listener.accept()
        connection.settimeout(DEFAULT_TIMEOUT)
        connection.sendall(bytes([IAC, WILL, ECHO, IAC, WILL, SGA]))
        # The board reads the client's answers during its own login.
        answers = b""
        try:
            while len(telnet_commands(answers)) < 2:
                data = connection.recv(64)
                if not data:
                    break
                answers += data
        except socket.timeout:
            pass
        connection.settimeout(None)
        self.socket_fd = self._own(connection.detach())
        return self.caller

    def door32_sys(self) -> bytes:
        return _lines(["2", str(self.socket_number), "38400", "Magicka 0.9", "1", "Tess One",
                       "tess", "10", "60", "1", str(self.node)], "\r\n")

    def dorinfo1_def(self) -> bytes:
        return _lines(["Magicka Test Board", "Sysop", "Person", "COM1", "38400 BAUD,N,8,1", "0",
                       "Tess", "One", "Somewhere", "1", "10", "60", "-1"], "\r\n")

    def door_sys(self) -> bytes:
        return _lines(["COM1:", "38400", "8", str(self.node), "38400", "Y", "N", "Y", "Y",
                       "Tess One", "Somewhere", "00-0000-0000", "00-0000-0000", "SECRET", "10",
                       "3", "01-01-1971", str(60 * 60), "60", "GR", "25", "N", "", "", "", "1",
                       "", "0", "0", "0", "99999", "01-01-1971", "", "", "Sysop Person", "tess",
                       "none", "Y", "N", "Y", "7", "0", "01-01-1971", "00:00", "00:00", "32768",
                       "0", "0", "0", "None.", "0", "0"], "\r\n")

    def _write_drop_files(self) -> None:
        (self.drop / "door32.sys").write_bytes(self.door32_sys())
        (self.drop / "dorinfo1.def").write_bytes(self.dorinfo1_def())
        (self.drop / "door.sys").write_bytes(self.door_sys())

    def environment(self) -> dict:
        # A board run as a service hands the door its own environment.
        env = {"HOME": os.environ.get("HOME", "/root"), "LANG": "C.UTF-8",
               "PATH": "/usr/local/bin:/usr/bin:/bin"}
        env.update(sanitizer_env())
        return env

    def arguments(self, command: str) -> list:
        return [command, str(self.node), str(self.socket_number)]

    def _mark_wire(self) -> None:
        # What the board itself sent before (its negotiation, answered by
        # now) is not the door's.
        self._wire_start = len(self.tap.to_caller())

    def on_the_wire_to_caller(self, at_least: int = 0) -> bytes:
        """Every byte that went to the caller's client since the door
        started, telnet and all; waits for at_least of them."""
        return self.tap.wait_to_caller(self._wire_start + at_least)[self._wire_start:]


class MagickaPty(_Magicka):
    """`stdio = true`: a fresh pty of 80 by 24 (cooked, as openpty makes
    it) on fds 0 and 1, the board's standard error on fd 2, the caller's
    socket inherited on fd 4; setsid and the pty as controlling terminal.
    The board relays: the caller's telnet undone (LF and NUL dropped)
    towards the door, 255 doubled towards the caller."""

    name = "Magicka (stdio = true)"

    def start(self, command: str) -> None:
        self._write_drop_files()
        self._mark_wire()
        slave = self._own_pty(24, 80)
        self._start(self.arguments(command), env=self.environment(), cwd=self.root / "bbs",
                    fds={0: slave, 1: slave, self.socket_number: self.socket_fd},
                    new_session=True, controlling_terminal=True)
        undo = TelnetUndoer(drop_lf_and_nul=True)
        self.relay = Relay(self.master, self.socket_fd, double_iac, undo.feed,
                           name="Magicka's pty relay")


class MagickaSocket(_Magicka):
    """`stdio = false`: the command line run through /bin/sh -c, the door
    in the board's session with the board's descriptors: 0 and 1 as the
    service has them (/dev/null), 2 its standard error, and the caller's
    own telnet socket on fd 4. No relay: the door has the caller's line."""

    name = "Magicka (stdio = false)"

    def start(self, command: str) -> None:
        self._write_drop_files()
        self._mark_wire()
        null = self._dev_null()
        line = " ".join(shlex.quote(part) for part in self.arguments(command))
        self._start(["/bin/sh", "-c", line], env=self.environment(), cwd=self.root / "bbs",
                    fds={0: null, 1: null, self.socket_number: self.socket_fd},
                    new_session=False, controlling_terminal=False)

    def door_output(self) -> bytes:
        return self.on_the_wire_to_caller()
