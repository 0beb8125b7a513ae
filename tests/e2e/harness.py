"""The end-to-end harness: the built talok on a pty, read through pyte.

Every end-to-end test starts the real binary the way a board or a sysop
would and reads the screens through a terminal emulator, never through the
door's own memory.

The pieces
----------
Pty
    A pseudo-terminal of 80 columns and 25 rows. Its slave side is handed to
    talok (as standard input and output, as TALOK_CONSOLE=/dev/pts/N, or as
    TALOK_COM1=/dev/pts/N); a reader thread feeds everything talok writes to
    the slave into a pyte screen. ``Pty()`` decodes UTF-8 (the sysop's
    terminal, drawn by ncursesw); ``Pty(encoding="cp437")`` is a caller's
    terminal, whose bytes are code page 437 and are decoded before pyte sees
    them. ``received()`` gives the raw bytes for byte-exact checks.
    ``Pty(answers_reports=True)`` answers a cursor-position request (ESC [ 6 n)
    as a terminal does; by default the terminal stays silent.

    Reading: ``row(n)`` (rows and columns count from 1, as on the PC),
    ``rows()``, ``cell(column, row)`` -> Cell(char, fg, bg, bold, blink) with
    fg and bg as PC colours (0 to 15; bold or a bright code makes a colour
    bright; default colours read as 7 on 0), ``text_at(column, row, length)``,
    ``cursor()``, ``cursor_shown()``, ``pen()`` (the attributes the next
    character gets).
    Waiting (never sleep where one of these works): ``wait_for_text(text)``
    returns the (column, row) where the text appears; ``wait_for_row(row,
    text)``, ``wait_for_bytes(data)``, ``wait_for(predicate, what)``. Every
    wait fails with the screen printed in the message.
    Typing: ``send(bytes or str)``, ``type(text)`` (CP437 on a caller's
    terminal), ``key("F1")`` (named keys as xterm sends them, see KEYS),
    ``enter()``.
    Modes: ``modes()`` is the termios of the slave; ``hang_up()`` closes the
    master, which hangs up the line.
    ``catch_up()`` returns once everything written to the slave so far is in
    the screen (``Door.wait()`` calls it); only the reader thread reads the
    master while it runs.

SocketCaller
    A caller's terminal at the far end of an AF_UNIX socketpair, as a board
    hands a door its caller's socket: ``door_fd`` is talok's end (pass it
    with ``Door(..., pass_fds=[caller.door_fd])`` and name it in the drop
    file), ``close_door_end()`` closes the test's copy once talok holds it.
    A reader thread feeds what talok sends into the terminal emulator, as
    for a Pty; ``Pty``'s reading, waiting and typing work the same
    (``SocketCaller()`` is CP437), ``hang_up()`` closes the caller's end.

TelnetCaller
    A caller with the real telnet client: ``TelnetCaller(port)`` is a Pty
    (CP437 unless ``encoding="utf-8"``; ``answers_reports`` as for Pty) on
    which ``telnet 127.0.0.1 <port>`` runs, so its screen is what the client
    shows a caller, and ``type``, ``key`` and ``enter`` go through the client
    as a caller's keys do. The client's own lines show too ("Trying ...",
    "Connection closed by foreign host."). ``wait_closed()`` waits until the
    far end has closed the connection and gives the client's exit code;
    ``close()`` ends the client and the pty.

Listener
    A program that listens on a TCP port and starts something per
    connection, as socat, systemd-socket-activate or inetd do:
    ``Listener(lambda port: [argv...], ready=r"listening on .*:(\\d+)")``
    starts it for a port from ``free_port()`` and waits until its log
    (standard output and error) matches ``ready``, whose first group is the
    port it took (``choose_port=True`` gives port 0 to a program that picks
    one and names it); a port taken meanwhile (``in_use`` in the log) is
    tried again with another. ``port``; ``wait_for_log(pattern)`` gives the
    match, for instance of the line where it reports a child's exit code;
    ``log_text()``; ``close()`` ends it. ``tool_path(name, package)`` finds
    a program in PATH or the system folders and fails naming the Debian
    package when it is missing (tools/install-deps installs them all).

Door
    One run of talok: ``Door(args, cwd=..., env=..., stdio=pty)`` starts the
    binary (TALOK_BIN, else build/test/talok under TALOK_SOURCE) in a session
    of its own with ``stdio`` as its controlling terminal, standard input and
    output; standard error goes to a pipe (``stderr_text()``) unless
    ``stderr="stdio"``. ``pass_fds`` hands further descriptors down under
    their own numbers. ``wait(timeout)`` returns the exit code (negative for
    a signal); ``running()``, ``signal(sig)``, ``kill()``. ``assert_exits(code)``
    waits and checks the code, showing standard error when it differs.

Board
    A board's folders under a temporary root: ``cfg`` (on PATH, holds
    TALOK.CFG), ``node`` (the drop path, with TEMP inside) and the root
    itself as the current directory. ``write_config(text)``,
    ``write_drop(name, lines)`` (CR LF endings unless told otherwise),
    ``file_id(node)`` (the description file's bytes, None when missing),
    ``drop_switch()`` ("/P" and the drop folder), ``env(**extra)`` (PATH,
    TERM=xterm, a UTF-8 locale and the sanitizer options; keyword arguments
    add or, with None, remove variables).

The entry form
    ``log_on(console, name, last_name)`` answers the local logon (Enter
    alone: the sysop); ``wait_for_form(terminal)`` waits until line 1 is
    asked for; ``fill_form(terminal, lines)`` types up to ten lines, each
    once its ":" shows, and waits for the confirmation. A screen file that
    clears the screen (SCREEN_FILE) lets a test see each pass of the form
    begin; write it with ``board.write_screen_file(1, SCREEN_FILE)``.

A local call, start to end::

    from harness import Board, Door, Pty

    def test_local_call(tmp_path):
        board = Board(tmp_path)
        console = Pty()
        modes = console.modes()
        with Door(["/L", "/N1", board.drop_switch()], cwd=board.root,
                  env=board.env(), stdio=console) as door:
            console.wait_for_text("Local Logon")
            console.enter()                      # log on as the sysop
            console.wait_for_text("Is this okay?")
            ...
            assert door.wait() == 0
        assert console.modes() == modes
        assert board.file_id(1).endswith(b"|03TaLoK |09v.14 (beta)\\r\\n")

A remote call with the caller on standard input and output and the sysop's
console on a second pty::

    caller = Pty(encoding="cp437")
    console = Pty()
    env = board.env(TALOK_CONSOLE=console.path)
    with Door([...], cwd=board.root, env=env, stdio=caller) as door:
        caller.wait_for_text(...)
        console.wait_for_text(...)

A caller on a serial device instead: ``Door(..., stdio=console,
env=board.env(TALOK_COM1=caller.path))``. A caller on a socket the board
hands down, named in DOOR32.SYS, with the sysop's console on standard input
and output::

    caller = SocketCaller()
    board.write_drop("DOOR32.SYS", ["0", str(caller.door_fd), ...])
    with Door([...], stdio=console, pass_fds=[caller.door_fd], ...) as door:
        caller.close_door_end()
        wait_for_form(caller)

A caller through the real telnet client, talok started per connection by
socat with the caller's socket on its standard input and output::

    with Listener(lambda port: ["socat", "-d", "-d",
                                f"TCP-LISTEN:{port},bind=127.0.0.1,fork",
                                f"EXEC:{talok} /N1 ...,nofork"],
                  ready=r"listening on AF=2 127\\.0\\.0\\.1:(\\d+)",
                  choose_port=True, env=board.env()) as listener:
        with TelnetCaller(listener.port) as caller:
            wait_for_form(caller)
            ...
            assert caller.wait_closed() == 0

Timeouts are generous (DEFAULT_TIMEOUT seconds, TALOK_E2E_TIMEOUT overrides):
the machine is shared and the tests run under the sanitizers.
"""

from __future__ import annotations

import codecs
import collections
import errno
import fcntl
import os
import re
import select
import shutil
import signal as signals
import socket
import struct
import subprocess
import termios
import threading
import time
from dataclasses import dataclass
from pathlib import Path
from typing import Callable, Iterable, Optional, Union

import pyte
from pyte import graphics

DEFAULT_TIMEOUT = float(os.environ.get("TALOK_E2E_TIMEOUT", "30"))
COLUMNS = 80
ROWS = 25

VERSION_TEXT = "v.14 (beta)"
TRAILER = b"|03TaLoK |09v.14 (beta)\r\n"

# Keys as xterm sends them (TERM=xterm, normal cursor mode).
KEYS = {
    "F1": b"\x1bOP",
    "F2": b"\x1bOQ",
    "F3": b"\x1bOR",
    "F4": b"\x1bOS",
    "F5": b"\x1b[15~",
    "F6": b"\x1b[17~",
    "F7": b"\x1b[18~",
    "F8": b"\x1b[19~",
    "F9": b"\x1b[20~",
    "F10": b"\x1b[21~",
    "Up": b"\x1b[A",
    "Down": b"\x1b[B",
    "Right": b"\x1b[C",
    "Left": b"\x1b[D",
    "Home": b"\x1b[H",
    "End": b"\x1b[F",
    "Insert": b"\x1b[2~",
    "Delete": b"\x1b[3~",
    "PageUp": b"\x1b[5~",
    "PageDown": b"\x1b[6~",
    "Enter": b"\r",
    "Backspace": b"\x7f",
    "Ctrl-H": b"\x08",
    "Escape": b"\x1b",
    "Tab": b"\t",
}

PC_COLOUR_NAMES = [
    "black", "blue", "green", "cyan", "red", "magenta", "brown", "light grey",
    "dark grey", "light blue", "light green", "light cyan", "light red",
    "light magenta", "yellow", "white",
]

# pyte's colour names (ANSI order) as PC colours.
_PC_OF_ANSI_NAME = {
    "black": 0, "blue": 1, "green": 2, "cyan": 3,
    "red": 4, "magenta": 5, "brown": 6, "white": 7,
}
# The first sixteen entries of the 256-colour palette, as pyte spells them.
_PC_OF_PALETTE = {}
for _index, _pc in enumerate([0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15]):
    _PC_OF_PALETTE[graphics.FG_BG_256[_index]] = _pc


def talok_binary() -> str:
    """The talok under test: TALOK_BIN, else the test build of the source."""
    binary = os.environ.get("TALOK_BIN")
    if binary:
        return binary
    return str(source_root() / "build" / "test" / "talok")


def source_root() -> Path:
    root = os.environ.get("TALOK_SOURCE")
    if root:
        return Path(root)
    return Path(__file__).resolve().parents[2]


# --------------------------------------------------------------------------
# The terminal emulator


_CharWithBlink = collections.namedtuple(
    "_CharWithBlink",
    ["data", "fg", "bg", "bold", "italics", "underscore", "strikethrough",
     "reverse", "blink"])


class _Screen(pyte.Screen):
    """pyte's screen, keeping blink (SGR 5 and 25) on each cell as well."""

    @property
    def default_char(self):
        reverse = pyte.modes.DECSCNM in self.mode
        return _CharWithBlink(" ", "default", "default", False, False, False,
                              False, reverse, False)

    def reset(self):
        super().reset()
        self.cursor.attrs = self.default_char

    def select_graphic_rendition(self, *attrs):
        blink = None
        others = []
        params = list(attrs)
        while params:
            attr = params.pop(0)
            if attr in (38, 48) and params:
                # Extended colours keep their arguments together.
                count = 2 if params[0] == 5 else 4 if params[0] == 2 else 1
                others.extend([attr] + params[:count])
                params = params[count:]
                continue
            if attr == 5 or attr == 6:
                blink = True
            elif attr == 25:
                blink = False
            elif attr == 0:
                blink = False
                others.append(attr)
            else:
                others.append(attr)
        if others or not attrs:
            super().select_graphic_rendition(*others)
        if blink is not None:
            self.cursor.attrs = self.cursor.attrs._replace(blink=blink)


@dataclass(frozen=True)
class Cell:
    """One cell as the PC would name it: fg 0 to 15, bg 0 to 7 (or 8 to 15
    when the terminal shows a bright background)."""
    char: str
    fg: int
    bg: int
    bold: bool
    blink: bool

    @property
    def fg_name(self) -> str:
        return PC_COLOUR_NAMES[self.fg]


def _pc_colour(name: str, default: int) -> int:
    if name == "default":
        return default
    if name in _PC_OF_ANSI_NAME:
        return _PC_OF_ANSI_NAME[name]
    if name.startswith("bright") and name[6:] in _PC_OF_ANSI_NAME:
        return _PC_OF_ANSI_NAME[name[6:]] + 8
    if name in _PC_OF_PALETTE:
        return _PC_OF_PALETTE[name]
    raise AssertionError(f"colour {name!r} is not one of the PC's sixteen")


def _cell_of(char) -> Cell:
    fg = _pc_colour(char.fg, 7)
    bg = _pc_colour(char.bg, 0)
    if char.reverse:
        fg, bg = bg, fg
    if char.bold and fg < 8:
        fg += 8
    return Cell(char.data, fg, bg, bool(char.bold), bool(char.blink))


class Terminal:
    """A pyte screen fed with bytes from any thread, with waits on it."""

    def __init__(self, encoding: str = "utf-8", columns: int = COLUMNS,
                 rows: int = ROWS):
        self.encoding = encoding
        self._screen = _Screen(columns, rows)
        self._stream = pyte.Stream(self._screen)
        # What the terminal answers (a cursor position report) goes to
        # answer(); a plain Terminal keeps it to itself.
        self._screen.write_process_input = self.answer
        self._decoder = codecs.getincrementaldecoder(encoding)("replace")
        self._raw = bytearray()
        self._changed = threading.Condition()
        self._closed = False

    # Feeding, from the reader thread.
    def feed(self, data: bytes) -> None:
        with self._changed:
            self._raw.extend(data)
            self._stream.feed(self._decoder.decode(data))
            self._changed.notify_all()

    def answer(self, data: str) -> None:
        pass

    def mark_closed(self) -> None:
        with self._changed:
            self._closed = True
            self._changed.notify_all()

    # Reading.
    def received(self) -> bytes:
        with self._changed:
            return bytes(self._raw)

    def rows(self) -> list[str]:
        with self._changed:
            return list(self._screen.display)

    def row(self, row: int) -> str:
        """Row 1 to 25, as text of 80 characters."""
        return self.rows()[row - 1]

    def text_at(self, column: int, row: int, length: int) -> str:
        return self.row(row)[column - 1:column - 1 + length]

    def cell(self, column: int, row: int) -> Cell:
        with self._changed:
            return _cell_of(self._screen.buffer[row - 1][column - 1])

    def cells(self, column: int, row: int, length: int) -> list[Cell]:
        return [self.cell(column + i, row) for i in range(length)]

    def cursor(self) -> tuple[int, int]:
        """The cursor as (column, row), counted from 1."""
        with self._changed:
            return (self._screen.cursor.x + 1, self._screen.cursor.y + 1)

    def cursor_shown(self) -> bool:
        """The cursor is visible (DECTCEM)."""
        with self._changed:
            return pyte.modes.DECTCEM in self._screen.mode

    def pen(self) -> Cell:
        """The attributes the next character would be drawn in, as a Cell
        with no character."""
        with self._changed:
            return _cell_of(self._screen.cursor.attrs._replace(data=""))

    def dump(self) -> str:
        lines = [f"{n + 1:2}|{text.rstrip()}" for n, text in enumerate(self.rows())]
        return "\n".join(lines)

    # Waiting.
    def wait_for(self, predicate: Callable[[], object], what: str,
                 timeout: float = DEFAULT_TIMEOUT):
        """Waits until predicate() is true (it runs with the screen locked and
        must not wait itself); returns its value."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while True:
                value = predicate()
                if value:
                    return value
                left = deadline - time.monotonic()
                if left <= 0:
                    break
                self._changed.wait(left)
        raise AssertionError(
            f"timed out after {timeout:.0f}s waiting for {what}; the screen:\n"
            + self.dump())

    def find_text(self, text: str) -> Optional[tuple[int, int]]:
        with self._changed:
            for number, line in enumerate(self._screen.display):
                column = line.find(text)
                if column >= 0:
                    return (column + 1, number + 1)
        return None

    def wait_for_text(self, text: str, timeout: float = DEFAULT_TIMEOUT) -> tuple[int, int]:
        """Waits until the text shows on one row; gives its (column, row)."""
        return self.wait_for(lambda: self.find_text(text), repr(text), timeout)

    def wait_for_row(self, row: int, text: str, timeout: float = DEFAULT_TIMEOUT) -> None:
        """Waits until row `row` holds the text (anywhere on it)."""
        self.wait_for(lambda: text in self._screen.display[row - 1],
                      f"{text!r} on row {row}", timeout)

    def wait_for_gone(self, text: str, timeout: float = DEFAULT_TIMEOUT) -> None:
        self.wait_for(lambda: self.find_text(text) is None,
                      f"{text!r} to leave the screen", timeout)

    def wait_for_bytes(self, data: bytes, timeout: float = DEFAULT_TIMEOUT,
                       start: int = 0) -> int:
        """Waits until the raw bytes received from `start` on contain data;
        gives the offset just past it."""
        def found():
            at = self._raw.find(data, start)
            return at + len(data) if at >= 0 else None
        return self.wait_for(found, f"the bytes {data!r}", timeout)

    def wait_for_cursor(self, column: int, row: int,
                        timeout: float = DEFAULT_TIMEOUT) -> None:
        self.wait_for(lambda: (self._screen.cursor.x + 1, self._screen.cursor.y + 1)
                      == (column, row), f"the cursor at ({column}, {row})", timeout)


class _Typing:
    """Typing as a caller or a sysop does, on a terminal whose send() puts
    bytes on its line."""

    encoding: str

    def send(self, data: Union[bytes, str]) -> None:
        raise NotImplementedError

    def type(self, text: str) -> None:
        self.send(text.encode(self.encoding))

    def key(self, name: str) -> None:
        self.send(KEYS[name])

    def enter(self) -> None:
        self.send(b"\r")

    def type_line(self, text: str) -> None:
        self.type(text)
        self.enter()


def _feed_one_read(terminal: Terminal, fd: int) -> bool:
    """One read of fd into the terminal; False once the far end is gone."""
    try:
        data = os.read(fd, 65536)
    except OSError as error:
        # EIO: a pty whose slaves are all closed; or a reset socket.
        return error.errno == errno.EINTR
    if not data:
        return False
    terminal.feed(data)
    return True


def _feed_waiting(terminal: Terminal, fd: int) -> bool:
    """Feeds everything waiting on fd now; False once the far end is gone.
    Only the one thread that reads fd may call it: select's answer holds only
    while nobody else reads."""
    while True:
        try:
            ready, _, _ = select.select([fd], [], [], 0)
        except (OSError, ValueError):
            return False
        if not ready:
            return True
        if not _feed_one_read(terminal, fd):
            return False


def _feed_until_closed(terminal: Terminal, fd: int, stop_fd: int,
                       sync_fd: Optional[int] = None,
                       sync: Optional[Callable[[Callable[[], bool]], bool]] = None) -> None:
    """Feeds what arrives on fd into the terminal until the far end closes
    or stop_fd becomes readable. A byte on sync_fd asks for everything
    waiting on fd to be fed now: sync is called with the function that does
    it, and gives back its answer (False once the far end is gone)."""
    watched = [fd, stop_fd] + ([sync_fd] if sync_fd is not None else [])
    while True:
        try:
            ready, _, _ = select.select(watched, [], [])
        except (OSError, ValueError):
            break
        if stop_fd in ready:
            break
        if sync_fd is not None and sync_fd in ready:
            os.read(sync_fd, 4096)
            if not sync(lambda: _feed_waiting(terminal, fd)):
                break
            continue
        if not _feed_one_read(terminal, fd):
            break
    terminal.mark_closed()


# --------------------------------------------------------------------------
# Pseudo-terminals


class Pty(_Typing, Terminal):
    """A pty of 80 by 25 whose slave talok uses; what talok writes is read
    from the master into the terminal emulator."""

    def __init__(self, encoding: str = "utf-8", columns: int = COLUMNS,
                 rows: int = ROWS, answers_reports: bool = False):
        super().__init__(encoding, columns, rows)
        self.answers_reports = answers_reports
        self.master, self.slave = os.openpty()
        self.path = os.ttyname(self.slave)
        fcntl.ioctl(self.master, termios.TIOCSWINSZ,
                    struct.pack("HHHH", rows, columns, 0, 0))
        self._stop_read, self._stop_write = os.pipe()
        # catch_up() asks the reader for a sync and waits until it is done.
        self._sync_read, self._sync_write = os.pipe()
        self._syncs = threading.Condition()
        self._syncs_asked = 0
        self._syncs_done = 0
        self._reader = threading.Thread(target=self._read_loop, daemon=True,
                                        name=f"pty reader {self.path}")
        self._reader.start()

    def _read_loop(self) -> None:
        try:
            _feed_until_closed(self, self.master, self._stop_read,
                               self._sync_read, self._sync)
        finally:
            with self._syncs:
                self._syncs.notify_all()

    def _sync(self, feed_waiting: Callable[[], bool]) -> bool:
        # Every sync asked before this feed begins is answered by it, however
        # many of their bytes one read of the pipe took.
        with self._syncs:
            answered = self._syncs_asked
        still_open = feed_waiting()
        with self._syncs:
            self._syncs_done = max(self._syncs_done, answered)
            self._syncs.notify_all()
        return still_open

    def catch_up(self, timeout: float = DEFAULT_TIMEOUT) -> None:
        """Returns once everything written to the slave so far is in the
        screen. While the reader thread runs it alone reads the master: a
        second reader could take the bytes that select had shown the first,
        which would then block in its read for ever."""
        if self._reader.is_alive():
            with self._syncs:
                self._syncs_asked += 1
                wanted = self._syncs_asked
            os.write(self._sync_write, b"s")
            deadline = time.monotonic() + timeout
            with self._syncs:
                while self._syncs_done < wanted and self._reader.is_alive():
                    left = deadline - time.monotonic()
                    if left <= 0:
                        raise AssertionError(
                            f"the reader of {self.path} did not catch up in {timeout:.0f}s")
                    self._syncs.wait(min(left, 0.1))
                if self._syncs_done >= wanted:
                    return
            self._reader.join(timeout)
        self._drain()

    def answer(self, data: str) -> None:
        if self.answers_reports and self.master >= 0:
            os.write(self.master, data.encode("ascii"))

    # Typing.
    def send(self, data: Union[bytes, str]) -> None:
        if isinstance(data, str):
            data = data.encode(self.encoding)
        while data:
            written = os.write(self.master, data)
            data = data[written:]

    # The line itself.
    def modes(self) -> list:
        """The slave's termios, as tcgetattr gives it."""
        return termios.tcgetattr(self.slave)

    def set_raw(self) -> None:
        import tty
        tty.setraw(self.slave)

    def hang_up(self) -> None:
        """Closes the master: the slave side sees a hang-up."""
        self._stop_reader()
        if self.master >= 0:
            os.close(self.master)
            self.master = -1

    def _stop_reader(self) -> None:
        if self._reader.is_alive():
            os.write(self._stop_write, b"x")
            self._reader.join(timeout=DEFAULT_TIMEOUT)
            self._drain()

    def _drain(self) -> None:
        """Reads what is still waiting in the master, once the reader thread
        has ended (never beside it)."""
        if self.master < 0 or self._reader.is_alive():
            return
        _feed_waiting(self, self.master)

    def close(self) -> None:
        self.hang_up()
        for fd in (self.slave, self._stop_read, self._stop_write, self._sync_read,
                   self._sync_write):
            try:
                os.close(fd)
            except OSError:
                pass
        self.slave = self._stop_read = self._stop_write = -1
        self._sync_read = self._sync_write = -1

    def __enter__(self) -> "Pty":
        return self

    def __exit__(self, *exc) -> None:
        self.close()


# --------------------------------------------------------------------------
# A caller on a socket


class SocketCaller(_Typing, Terminal):
    """A caller's terminal on one end of an AF_UNIX socketpair; talok gets
    the other end (door_fd) handed down."""

    def __init__(self, encoding: str = "cp437", columns: int = COLUMNS,
                 rows: int = ROWS):
        super().__init__(encoding, columns, rows)
        ours, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_STREAM)
        self.caller_fd = ours.detach()
        self.door_fd = theirs.detach()
        os.set_inheritable(self.door_fd, True)
        self._stop_read, self._stop_write = os.pipe()
        self._reader = threading.Thread(
            target=_feed_until_closed, args=(self, self.caller_fd, self._stop_read),
            daemon=True, name="socket caller reader")
        self._reader.start()

    def close_door_end(self) -> None:
        """Closes the test's copy of talok's end, once talok holds it: the
        caller then sees talok's end close when talok ends."""
        if self.door_fd >= 0:
            os.close(self.door_fd)
            self.door_fd = -1

    def send(self, data: Union[bytes, str]) -> None:
        if isinstance(data, str):
            data = data.encode(self.encoding)
        while data:
            written = os.write(self.caller_fd, data)
            data = data[written:]

    def wait_closed(self, timeout: float = DEFAULT_TIMEOUT) -> None:
        """Waits until talok's end of the socket has closed."""
        self.wait_for(lambda: self._closed, "the door's end of the socket to close",
                      timeout)

    def hang_up(self) -> None:
        """Closes the caller's end: talok sees the caller go."""
        if self._reader.is_alive():
            os.write(self._stop_write, b"x")
            self._reader.join(timeout=DEFAULT_TIMEOUT)
        if self.caller_fd >= 0:
            os.close(self.caller_fd)
            self.caller_fd = -1

    def close(self) -> None:
        self.hang_up()
        self.close_door_end()
        for fd in (self._stop_read, self._stop_write):
            try:
                os.close(fd)
            except OSError:
                pass
        self._stop_read = self._stop_write = -1

    def __enter__(self) -> "SocketCaller":
        return self

    def __exit__(self, *exc) -> None:
        self.close()


# --------------------------------------------------------------------------
# The program


class Door:
    """One run of talok with a pty as its controlling terminal and standard
    input and output."""

    def __init__(self, args: Iterable[str] = (), *, cwd: Union[str, Path, None] = None,
                 env: Optional[dict] = None, stdio: Optional[Pty] = None,
                 stderr: str = "pipe", binary: Optional[str] = None,
                 pass_fds: Iterable[int] = ()):
        self.stdio = stdio if stdio is not None else Pty()
        self._own_stdio = stdio is None
        self.argv = [binary or talok_binary(), *args]
        slave = self.stdio.slave
        if stderr == "pipe":
            stderr_target = subprocess.PIPE
        elif stderr == "stdio":
            stderr_target = slave
        else:
            raise ValueError("stderr is 'pipe' or 'stdio'")

        def become_terminal_owner():
            # A session of its own whose controlling terminal is the pty, as
            # a board's node or a login shell gives it.
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        self.process = subprocess.Popen(
            self.argv, cwd=str(cwd) if cwd is not None else None,
            env=env if env is not None else default_env(),
            stdin=slave, stdout=slave, stderr=stderr_target,
            start_new_session=True, preexec_fn=become_terminal_owner,
            close_fds=True, pass_fds=tuple(pass_fds))
        self._stderr = bytearray()
        self._stderr_thread = None
        if self.process.stderr is not None:
            self._stderr_thread = threading.Thread(target=self._read_stderr,
                                                   daemon=True)
            self._stderr_thread.start()

    def _read_stderr(self) -> None:
        for chunk in iter(lambda: self.process.stderr.read1(65536), b""):
            self._stderr.extend(chunk)

    @property
    def pid(self) -> int:
        return self.process.pid

    def running(self) -> bool:
        return self.process.poll() is None

    def wait(self, timeout: float = DEFAULT_TIMEOUT) -> int:
        """The exit code (negative: the signal that ended it)."""
        try:
            code = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(
                f"talok still running after {timeout:.0f}s; its screen:\n"
                + self.stdio.dump() + "\nstandard error:\n" + self.stderr_text())
        if self._stderr_thread is not None:
            self._stderr_thread.join(timeout)
        self.stdio.catch_up(timeout)
        return code

    def assert_exits(self, expected: int = 0, timeout: float = DEFAULT_TIMEOUT) -> None:
        code = self.wait(timeout)
        assert code == expected, (
            f"exit code {code}, expected {expected}; standard error:\n"
            + self.stderr_text() + "\nthe screen:\n" + self.stdio.dump())

    def stderr_bytes(self) -> bytes:
        return bytes(self._stderr)

    def stderr_text(self) -> str:
        return self.stderr_bytes().decode("utf-8", "replace")

    def signal(self, number: int) -> None:
        if self.running():
            os.kill(self.process.pid, number)

    def kill(self) -> None:
        self.signal(signals.SIGKILL)
        try:
            self.process.wait(DEFAULT_TIMEOUT)
        except subprocess.TimeoutExpired:
            pass

    def close(self) -> None:
        if self.running():
            self.kill()
        if self.process.stderr is not None:
            self.process.stderr.close()
        if self._own_stdio:
            self.stdio.close()

    def __enter__(self) -> "Door":
        return self

    def __exit__(self, *exc) -> None:
        self.close()


def default_env(**extra) -> dict:
    """A clean environment: no TALOK_* of the calling shell leaks in."""
    env = {
        "PATH": "/usr/bin:/bin",
        "HOME": os.environ.get("HOME", "/tmp"),
        "TERM": "xterm",
        "LANG": "C.UTF-8",
        "LC_ALL": "C.UTF-8",
        # The callers of these tests are CP437 terminals, which pyte does not
        # make answer a cursor-position request; the tests of the probe that
        # finds a caller's character set take this out.
        "TALOK_CHARSET": "cp437",
    }
    for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "ASAN_SYMBOLIZER_PATH",
                 "TSAN_OPTIONS"):
        if name in os.environ:
            env[name] = os.environ[name]
    env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
    for name, value in extra.items():
        if value is None:
            env.pop(name, None)
        else:
            env[name] = str(value)
    return env


# --------------------------------------------------------------------------
# Callers through the real telnet client, and the programs that listen for
# them

# Where the tools the recipes need are looked for: PATH, then the system
# folders a user's PATH may leave out (telnetd is in /usr/sbin).
_TOOL_FOLDERS = ["/usr/sbin", "/sbin", "/usr/bin", "/bin"]


def tool_path(name: str, package: str) -> str:
    """The full path of a program the test needs; a clear failure naming the
    Debian package when it is not installed (tools/install-deps installs
    every one)."""
    search = os.pathsep.join([os.environ.get("PATH", "")] + _TOOL_FOLDERS)
    path = shutil.which(name, path=search)
    if path is None:
        raise AssertionError(f"{name} is not installed: it comes with the Debian package "
                             f"{package}, which tools/install-deps installs")
    return path


def free_port() -> int:
    """A TCP port on 127.0.0.1 that nothing listens on just now. Another
    program may take it before the test does: Listener tries again then."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Listener:
    """A program that listens on a TCP port of 127.0.0.1 and starts a program
    for each connection (socat, systemd-socket-activate, inetd).

    ``argv(port)`` gives its command line for a port from free_port(), or for
    port 0 when ``choose_port`` says the program picks one and names it.
    ``ready`` is a regular expression that its log (standard output and error
    together) matches once it listens; its first group is the port. When the
    log matches ``in_use`` first (the port was taken meanwhile), or the
    program ends saying so, it is started again on another port."""

    def __init__(self, argv: Callable[[int], list], *, ready: str,
                 in_use: str = "[Aa]ddress already in use", cwd=None,
                 env: Optional[dict] = None, choose_port: bool = False,
                 timeout: float = DEFAULT_TIMEOUT, attempts: int = 3):
        for attempt in range(attempts):
            self._start(argv(0 if choose_port else free_port()), cwd, env)
            try:
                match = self.wait_for_log(f"(?P<in_use>{in_use})|{ready}", timeout)
            except AssertionError:
                self.close()
                raise
            if match.group("in_use") is None:
                self.port = int(match.group(2))
                return
            self.close()
        raise AssertionError(f"{self.argv[0]}: every port tried was in use; its log:\n"
                             + self.log_text())

    def _start(self, argv: list, cwd, env: Optional[dict]) -> None:
        self.argv = [str(part) for part in argv]
        self._log = bytearray()
        self._log_ended = False
        self._changed = threading.Condition()
        self.process = subprocess.Popen(
            self.argv, cwd=str(cwd) if cwd is not None else None,
            env=env if env is not None else default_env(), stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True)
        self._reader = threading.Thread(target=self._read_log, daemon=True,
                                        name=f"log of {self.argv[0]}")
        self._reader.start()

    def _read_log(self) -> None:
        for chunk in iter(lambda: self.process.stdout.read1(65536), b""):
            with self._changed:
                self._log.extend(chunk)
                self._changed.notify_all()
        with self._changed:
            self._log_ended = True
            self._changed.notify_all()

    def log_text(self) -> str:
        with self._changed:
            return self._log.decode("utf-8", "replace")

    def wait_for_log(self, pattern: str, timeout: float = DEFAULT_TIMEOUT) -> "re.Match":
        """Waits until the log matches the regular expression; gives the
        match. Fails at once when the program has ended without it."""
        expression = re.compile(pattern)
        deadline = time.monotonic() + timeout
        with self._changed:
            while True:
                match = expression.search(self._log.decode("utf-8", "replace"))
                if match:
                    return match
                left = deadline - time.monotonic()
                ended = self._log_ended
                if left <= 0 or ended:
                    break
                self._changed.wait(left)
        state = "it ended" if ended else f"timed out after {timeout:.0f}s"
        raise AssertionError(f"{self.argv[0]}: {state} waiting for {pattern!r} in its "
                             f"log:\n{self.log_text()}")

    def running(self) -> bool:
        return self.process.poll() is None

    def close(self) -> None:
        """Ends the listener (SIGTERM, then SIGKILL) and reads its last words."""
        if self.running():
            self.process.terminate()
            try:
                self.process.wait(DEFAULT_TIMEOUT)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(DEFAULT_TIMEOUT)
        self._reader.join(DEFAULT_TIMEOUT)
        self.process.stdout.close()

    def __enter__(self) -> "Listener":
        return self

    def __exit__(self, *exc) -> None:
        self.close()


class TelnetCaller(Pty):
    """A caller with the real telnet client: ``telnet <host> <port>`` runs on
    this Pty, which is the caller's terminal (CP437 unless told, like
    ``Pty(encoding="cp437")``), so the screen is what the client shows and
    typing goes through the client, as a caller's keys do. The client's own
    lines ("Trying ...", "Connection closed by foreign host.") show as well."""

    def __init__(self, port: int, host: str = "127.0.0.1", encoding: str = "cp437",
                 answers_reports: bool = False, term: str = "xterm"):
        super().__init__(encoding=encoding, answers_reports=answers_reports)
        self.client = Door([host, str(port)], binary=tool_path("telnet", "telnet"),
                           stdio=self, stderr="stdio", env=default_env(TERM=term))

    def wait_closed(self, timeout: float = DEFAULT_TIMEOUT) -> int:
        """Waits until the client has ended because the far end closed the
        connection; gives its exit code."""
        self.wait_for_text("Connection closed by foreign host.", timeout)
        return self.client.wait(timeout)

    def close(self) -> None:
        self.client.close()
        super().close()

    def __enter__(self) -> "TelnetCaller":
        return self


# --------------------------------------------------------------------------
# A board's folders

LOCAL_CONFIG = """\
; A local board for the tests.
BBSTYPE LOCAL
SYSOPFIRST Jane
SYSOPLAST Doe
BBSNAME The Test Board
"""


class Board:
    """root (the current directory), root/cfg (on PATH; TALOK.CFG) and
    root/node (the drop path, with TEMP)."""

    def __init__(self, root: Union[str, Path], config: Optional[str] = LOCAL_CONFIG,
                 drop_folder: str = "node"):
        self.root = Path(root)
        self.cfg = self.root / "cfg"
        self.drop = self.root / drop_folder
        self.cfg.mkdir(parents=True, exist_ok=True)
        (self.drop / "TEMP").mkdir(parents=True, exist_ok=True)
        if config is not None:
            self.write_config(config)

    def write_config(self, text: str, name: str = "TALOK.CFG") -> Path:
        path = self.cfg / name
        path.write_bytes(text.encode("cp437"))
        return path

    def write_drop(self, name: str, lines: Union[Iterable[str], str, bytes],
                   newline: str = "\r\n") -> Path:
        """A drop file in the drop folder: a list of lines (joined with
        newline, and one after the last), or text or bytes as they are."""
        path = self.drop / name
        if isinstance(lines, bytes):
            data = lines
        elif isinstance(lines, str):
            data = lines.encode("cp437")
        else:
            data = "".join(line + newline for line in lines).encode("cp437")
        path.write_bytes(data)
        return path

    def write_screen_file(self, digit: int, data: Union[bytes, str],
                          folder: Optional[Path] = None) -> Path:
        """talok.an<digit> in the cfg folder (on PATH) unless told."""
        path = (folder if folder is not None else self.cfg) / f"talok.an{digit}"
        path.write_bytes(data if isinstance(data, bytes) else data.encode("cp437"))
        return path

    def file_id_path(self, node: int = 1) -> Path:
        return self.drop / "TEMP" / f"FILE_ID.{node}"

    def file_id(self, node: int = 1) -> Optional[bytes]:
        path = self.file_id_path(node)
        return path.read_bytes() if path.exists() else None

    def drop_switch(self) -> str:
        return "/P" + str(self.drop)

    def env(self, **extra) -> dict:
        env = default_env(PATH=f"{self.cfg}:/usr/bin:/bin")
        for name, value in extra.items():
            if value is None:
                env.pop(name, None)
            else:
                env[name] = str(value)
        return env


# --------------------------------------------------------------------------
# The local logon and the entry form

NAME_PROMPT = "Please enter your name below (or leave blank for "
LAST_NAME_PROMPT = "Please enter your last name:"
CONFIRM_TEXT = "  Is this okay? [Y/N] "
LINE_ONE_EMPTY_TEXT = "Line 1 must be filled in, [Enter]"
FORM_FIRST_ROW = 4
FORM_LINES = 10
CONFIRM_ROW = 14

# A backdrop for the form that clears the screen, so that each pass of the
# form starts on an empty screen.
SCREEN_FILE = b"\x1b[0m\x1b[2J\x1b[20;10H\x1b[1;33mDescribe the file you sent\x1b[0m"


def log_on(console: Terminal, name: str = "", last_name: Optional[str] = None,
           timeout: float = DEFAULT_TIMEOUT) -> None:
    """Answers the local logon: the name (Enter alone is the sysop), and the
    last name when one is given (the door asks for it after one word)."""
    console.wait_for_text(NAME_PROMPT, timeout)
    console.wait_for_text(">", timeout)
    console.type_line(name)
    if last_name is not None:
        console.wait_for_text(LAST_NAME_PROMPT, timeout)
        console.type_line(last_name)


def form_row(line: int) -> int:
    return FORM_FIRST_ROW + line - 1


def wait_for_prompt(terminal: Terminal, line: int,
                    timeout: float = DEFAULT_TIMEOUT) -> None:
    row = form_row(line)
    terminal.wait_for(lambda: terminal.text_at(1, row, 1) == ":",
                      f"the \":\" of line {line} on row {row}", timeout)


def wait_for_form(terminal: Terminal, timeout: float = DEFAULT_TIMEOUT) -> None:
    wait_for_prompt(terminal, 1, timeout)


def fill_form(terminal: Terminal, lines: Iterable[str],
              timeout: float = DEFAULT_TIMEOUT) -> None:
    """Types the ten lines (missing ones empty), each once its prompt shows,
    and waits for the confirmation on row 14."""
    lines = list(lines)
    lines += [""] * (FORM_LINES - len(lines))
    for number, text in enumerate(lines, start=1):
        wait_for_prompt(terminal, number, timeout)
        terminal.type_line(text)
    terminal.wait_for_row(CONFIRM_ROW, CONFIRM_TEXT.strip(), timeout)


def description_bytes(lines: Iterable[str]) -> bytes:
    """The description file the door writes for these lines."""
    kept = [line for line in lines if line]
    return b"".join(line.encode("cp437") + b"\r\n" for line in kept) + TRAILER
