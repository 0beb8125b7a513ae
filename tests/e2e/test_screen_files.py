"""Screen files on the real binary, with a caller on line.

The caller's picture comes from the caller's own terminal emulator reading the
bytes the door sent; the sysop's from a second terminal reading what the door's
terminal view drew of the local console, which the local ANSI interpreter
painted from the same bytes. For the demo screen files both pictures are the
same, cell for cell, on rows 1 to 24 (the sysop's row 25 is the status line).

The interpreter differs from a real terminal in a few places, on purpose: it
draws as the door's local console always has. KNOWN_DIFFERENCES lists them,
each with a small screen file that shows it; the demo screen files keep clear
of all of them.
"""

from __future__ import annotations

import signal
import subprocess
import time

import pytest

from harness import DEFAULT_TIMEOUT, Board, Door, Pty, source_root

DEMO = source_root() / "demo"
DEMO_SCREENS = sorted(DEMO.glob("talok.an[1-9]"))

CONFIG = "BBSTYPE RBBS\r\n"
DORINFO = ["THE TEST BOARD", "JANE", "DOE", "COM1", "38400 BAUD,N,8,1", "0",
           "JOHN", "CALLER", "SOMEWHERE", "1", "100", "60"]

PICTURE_ROWS = range(1, 25)
BANNER = "Another ViRKaLo Productions Utility"
MISSING_MESSAGE = "File  missing - please inform sysop"

CTRL_C = b"\x03"
CTRL_K = b"\x0b"
CTRL_S = b"\x13"


class Call:
    """A remote call: the caller's terminal on standard input and output, the
    sysop's screen on a second pty."""

    def __init__(self, tmp_path, screens: dict[str, bytes]):
        self.board = Board(tmp_path, config=CONFIG)
        self.board.write_drop("DORINFO1.DEF", DORINFO)
        for name, data in screens.items():
            (self.board.root / name).write_bytes(data)
        self.caller = Pty(encoding="cp437")
        self.sysop = Pty()
        env = self.board.env(TALOK_CONSOLE=self.sysop.path)
        self.door = Door(["/N1", self.board.drop_switch()], cwd=self.board.root,
                         env=env, stdio=self.caller)

    def wait_for_form(self, timeout: float = DEFAULT_TIMEOUT) -> None:
        """Until the form waits at its first prompt on both screens."""
        for screen in (self.caller, self.sysop):
            screen.wait_for_row(1, BANNER, timeout)
            screen.wait_for(lambda s=screen: s.cell(1, 4).char == ":", "the first prompt",
                            timeout)

    def end(self) -> None:
        self.door.signal(signal.SIGTERM)
        self.door.assert_exits(0)

    def close(self) -> None:
        self.door.close()
        self.caller.close()
        self.sysop.close()


@pytest.fixture
def call_with(tmp_path):
    calls = []

    def start(screens: dict[str, bytes]) -> Call:
        call = Call(tmp_path / str(len(calls)), screens)
        calls.append(call)
        return call

    yield start
    for call in calls:
        call.close()


def look(cell) -> tuple:
    return (cell.char, cell.fg, cell.bg, cell.blink)


def differences(caller, sysop, rows=PICTURE_ROWS, columns=range(1, 81)) -> list[str]:
    found = []
    for row in rows:
        for column in columns:
            theirs, ours = look(caller.cell(column, row)), look(sysop.cell(column, row))
            if theirs != ours:
                found.append(f"({column},{row}) caller {theirs} sysop {ours}")
    return found


def assert_same_picture(call: Call, rows=PICTURE_ROWS, columns=range(1, 81),
                        timeout: float = DEFAULT_TIMEOUT) -> None:
    """The sysop's view is drawn at the door's next wait; allow it time."""
    deadline = time.monotonic() + timeout
    while True:
        found = differences(call.caller, call.sysop, rows, columns)
        if not found or time.monotonic() > deadline:
            break
        time.sleep(0.05)
    assert not found, (
        f"{len(found)} cells differ:\n" + "\n".join(found[:40])
        + "\nthe caller's screen:\n" + call.caller.dump()
        + "\nthe sysop's screen:\n" + call.sysop.dump())


# ---------------------------------------------------------------------------
# The demo screen files


def test_the_demo_has_screen_files():
    assert DEMO_SCREENS, f"no talok.an1 to talok.an9 in {DEMO}"


@pytest.mark.parametrize("screen", DEMO_SCREENS, ids=[p.name for p in DEMO_SCREENS])
def test_caller_and_sysop_see_the_same_demo_picture(call_with, screen):
    call = call_with({"talok.an1": screen.read_bytes()})
    call.wait_for_form()
    assert_same_picture(call)
    # The picture is really there around the form, not two blank screens.
    drawn = [(column, row) for row in range(15, 25) for column in range(1, 81)
             if call.caller.cell(column, row).char != " "]
    assert len(drawn) > 100, call.caller.dump()
    coloured = {call.caller.cell(column, row).fg for column, row in drawn}
    assert len(coloured) > 2, call.caller.dump()
    call.end()


def test_the_demo_screen_files_are_what_draw_screens_draws(tmp_path):
    subprocess.run(["/usr/bin/python3", str(DEMO / "draw_screens.py"), str(tmp_path)],
                   check=True, timeout=60)
    for screen in DEMO_SCREENS:
        assert (tmp_path / screen.name).read_bytes() == screen.read_bytes(), (
            f"{screen.name} is not what demo/draw_screens.py draws: run it again")


def box_right_edges(screen, title: str) -> dict[int, int]:
    """The column of the right-most box character on each row of the box
    whose top row holds the title, top to bottom."""
    found = screen.find_text(title)
    assert found is not None, screen.dump()
    left, top = found
    assert screen.cell(left, top).char == "\u250c", screen.dump()
    edges = {}
    row = top
    while True:
        line = screen.row(row)
        edges[row] = max(index for index, char in enumerate(line, start=1)
                         if char in "\u2510\u2502\u2518")
        if screen.cell(left, row).char == "\u2514":
            return edges
        row += 1
        assert row <= 24, "the box has no bottom row:\n" + screen.dump()


def test_every_row_of_the_demos_about_box_ends_in_the_same_column(call_with):
    call = call_with({"talok.an1": (DEMO / "talok.an1").read_bytes()})
    call.wait_for_form()
    assert_same_picture(call)
    for screen in (call.caller, call.sysop):
        edges = box_right_edges(screen, "\u250c\u2500 About ")
        assert len(edges) == 5, edges
        assert len(set(edges.values())) == 1, f"the box's right side is ragged: {edges}\n" + \
            screen.dump()
    call.end()


@pytest.mark.parametrize("screen", DEMO_SCREENS, ids=[p.name for p in DEMO_SCREENS])
def test_nothing_after_the_end_mark_is_shown(call_with, screen):
    data = screen.read_bytes()
    call = call_with({"talok.an1": data})
    call.wait_for_form()
    body, _, rest = data.partition(b"\x1a")
    received = call.caller.received()
    assert body in received
    for line in rest.split(b"\r\n"):
        if line.strip():
            assert line not in received
            assert call.sysop.find_text(line.decode("cp437")) is None
    call.end()


# ---------------------------------------------------------------------------
# A missing screen file


def test_no_screen_file_is_reported_on_both_screens_and_the_form_follows(call_with):
    call = call_with({})
    call.wait_for_form()
    assert MISSING_MESSAGE.encode() + b"\r\n" in call.caller.received()
    # The message goes where each side's cursor stood, near the top; the form
    # is drawn over the rest of it, so only its start stays in view.
    for screen in (call.caller, call.sysop):
        screen.wait_for(lambda s=screen: any(row.startswith(MISSING_MESSAGE[:14])
                                             for row in s.rows()[:3]),
                        "the start of the missing-file message")
    # The banner, the credit and the prompts stand where they always do.
    assert_same_picture(call, rows=[1], columns=range(15, 70))
    assert_same_picture(call, rows=[2], columns=range(18, 59))
    assert_same_picture(call, rows=range(4, 14), columns=[1])
    call.end()


# ---------------------------------------------------------------------------
# Pause and abort while the file is shown


def long_screen(first: str, last: str, padding: int = 600_000) -> bytes:
    """A file long enough to be stopped half way: a mark at its start, rows
    of shading, and a mark at its end."""
    row = b"\x1b[20;1H\x1b[0;34m" + b"\xb0" * 70
    rows = row * (padding // len(row))
    return (b"\x1b[0m\x1b[2J\x1b[H\x1b[18;1H" + first.encode() + rows
            + b"\x1b[0m\x1b[19;1H" + last.encode() + b"\x1b[0m")


def received_settles(screen, quiet: float = 1.0, timeout: float = DEFAULT_TIMEOUT) -> int:
    """Waits until nothing more arrives for `quiet` seconds; the byte count."""
    deadline = time.monotonic() + timeout
    size = len(screen.received())
    since = time.monotonic()
    while time.monotonic() < deadline:
        time.sleep(0.1)
        now = len(screen.received())
        if now != size:
            size, since = now, time.monotonic()
        elif time.monotonic() - since >= quiet:
            return size
    raise AssertionError("output never settled")


@pytest.mark.parametrize("who", ["caller", "sysop"])
def test_ctrl_s_pauses_the_file_until_the_next_key(call_with, who):
    call = call_with({"talok.an1": long_screen("FIRST MARK", "LAST MARK")})
    call.caller.wait_for_text("FIRST MARK")
    keyboard = call.caller if who == "caller" else call.sysop
    keyboard.send(CTRL_S)
    paused_at = received_settles(call.caller)
    assert b"LAST MARK" not in call.caller.received()
    assert call.caller.find_text(BANNER) is None
    time.sleep(1)
    assert len(call.caller.received()) == paused_at
    keyboard.send(b" ")
    call.caller.wait_for_text("LAST MARK")
    call.wait_for_form()
    call.end()


@pytest.mark.parametrize("who,key", [("caller", CTRL_K), ("caller", CTRL_C),
                                     ("sysop", CTRL_K), ("sysop", CTRL_C)],
                         ids=["caller Ctrl-K", "caller Ctrl-C", "sysop Ctrl-K",
                              "sysop Ctrl-C"])
def test_ctrl_k_or_ctrl_c_stops_the_file_and_the_form_follows(call_with, who, key):
    call = call_with({"talok.an1": long_screen("FIRST MARK", "LAST MARK")})
    call.caller.wait_for_text("FIRST MARK")
    (call.caller if who == "caller" else call.sysop).send(key)
    call.wait_for_form()
    assert b"LAST MARK" not in call.caller.received()
    assert call.sysop.find_text("LAST MARK") is None
    call.end()


# ---------------------------------------------------------------------------
# Known differences between the interpreter and a real terminal

# (name, screen file, what the caller's terminal shows, what the sysop sees):
# each expectation maps (column, row) to a character, or to (character, fg) or
# (character, fg, blink). Rows 18 to 24 lie below the form.
KNOWN_DIFFERENCES = [
    ("ESC[2J also homes the local cursor",
     b"\x1b[20;5HA\x1b[2JB",
     {(6, 20): "B", (1, 1): " "},
     {(1, 1): "B", (6, 20): " "}),
    ("a tab goes to a column that is a multiple of 8 locally",
     b"\x1b[20;1H\tX",
     {(9, 20): "X"},
     {(8, 20): "X"}),
    ("the PC wraps as soon as column 80 is written",
     b"\x1b[20;80HA\r\nB",
     {(80, 20): "A", (1, 21): "B"},
     {(80, 20): "A", (1, 22): "B"}),
    ("ESC[J clears nothing locally and brightens the colour",
     b"\x1b[20;1H\x1b[0;34m\x1b[JX",
     {(1, 20): ("X", 1)},
     {(1, 20): ("X", 9)}),
    ("ESC[0J resets the local colours",
     b"\x1b[20;1H\x1b[0;31m\x1b[0JX",
     {(1, 20): ("X", 4)},
     {(1, 20): ("X", 7)}),
    ("a 2 in an m sequence clears the local screen",
     b"\x1b[20;1HA\x1b[2;31mB",
     {(1, 20): "A", (2, 20): "B"},
     {(1, 20): " ", (1, 1): "B"}),
    ("numbers have at most two digits locally",
     b"\x1b[20;100HX",
     {(80, 20): "X"},
     {(10, 20): "X"}),
    ("a move past the edge is not clamped locally",
     b"\x1b[20;70H\x1b[20CX",
     {(80, 20): "X"},
     {(70, 20): "X"}),
    ("bold after blink without a colour drops the local blink",
     b"\x1b[20;1H\x1b[0;31m\x1b[5;1mX",
     {(1, 20): ("X", 12, True)},
     {(1, 20): ("X", 12, False)}),
    ("ESC not followed by [ shows the glyph of ESC locally",
     b"\x1b[20;1H\x1bxY",
     {(1, 20): "Y"},
     {(1, 20): "\u2190", (2, 20): "Y"}),
]
# Not shown on the line, because they would throw the caller's terminal off
# for the rest of the screen: an ANSI music sequence (ended by character 14)
# is printed locally as text with a line end; a sequence broken by a carriage
# return is dropped locally; ESC[s and ESC[u save and restore the local
# cursor, which not every terminal does.


def shows(screen, expected: dict) -> bool:
    for (column, row), want in expected.items():
        cell = screen.cell(column, row)
        if isinstance(want, str):
            want = (want,)
        got = (cell.char, cell.fg, cell.blink)[:len(want)]
        if got != want:
            return False
    return True


@pytest.mark.parametrize("name,data,on_caller,on_sysop", KNOWN_DIFFERENCES,
                         ids=[case[0] for case in KNOWN_DIFFERENCES])
def test_known_difference(call_with, name, data, on_caller, on_sysop):
    call = call_with({"talok.an1": data + b"\x1b[0m"})
    call.wait_for_form()
    for screen, expected in ((call.caller, on_caller), (call.sysop, on_sysop)):
        screen.wait_for(lambda s=screen, e=expected: shows(s, e), f"{expected} ({name})")
    call.end()
