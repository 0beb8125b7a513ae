"""The caller's terminal asked for its character set on every kind of remote
line, and its answer counted when it comes late: the caller's screen is then
drawn again in UTF-8, and a late answer saying CP437 changes nothing."""

import queue
import threading
import time

import pytest

from harness import (CONFIRM_ROW, CONFIRM_TEXT, FORM_FIRST_ROW, Board, Door, Pty,
                     description_bytes, wait_for_prompt, wait_for_form)

CONFIG = """\
BBSTYPE RBBS
SYSOPFIRST Jane
SYSOPLAST Doe
"""

# A backdrop with a box, its blocks and colours, in CP437; the cursor and the
# colours the form then writes in are the door's own.
BOX_SCREEN = (b"\x1b[0m\x1b[2J\x1b[1;33;44m\x1b[18;10H\xc9\xcd\xcd\xcd\xbb"
              b"\x1b[0;32m\x1b[19;10H\xba\xdb\xb2\xb1\xba\x1b[1;31m\x1b[20;10H\xc8\xcd\xcd\xcd\xbc\xb0"
              b"\x1b[0m")
BOX_ROWS = {18: "╔═══╗", 19: "║█▓▒║", 20: "╚═══╝░"}
BOX_CP437 = b"\xc9\xcd\xcd\xcd\xbb"
BOX_UTF8 = "╔═══╗".encode("utf-8")
REQUEST = b"\x1b[6n"


def dorinfo(speed):
    return ["THE TEST BOARD", "JANE", "DOE", "COM1", f"{speed} BAUD,N,8,1", "0", "John",
            "Caller", "Somewhere", "2", "100", "60"]


class SlowTerminal(Pty):
    """A caller's terminal whose answers to a cursor-position request reach
    the line `delay` seconds after the request, in order, as over a link of
    that round trip; `answers_sent` counts those written."""

    def __init__(self, encoding, delay):
        super().__init__(encoding=encoding, answers_reports=True)
        self.delay = delay
        self.answers_sent = 0
        self._held = None
        self._answers = queue.Queue()
        self._writer = threading.Thread(target=self._write_answers, daemon=True)
        self._writer.start()

    def answer(self, data):
        if self._held is not None:
            self._held.append(data)
            return
        self._answers.put((time.monotonic() + self.delay, data))

    def hold_answers(self):
        """Keeps every answer until release_answers()."""
        self._held = []

    def release_answers(self):
        held, self._held = self._held, None
        for data in held:
            self._answers.put((time.monotonic() + self.delay, data))

    def _write_answers(self):
        while True:
            due, data = self._answers.get()
            if data is None:
                return
            time.sleep(max(0.0, due - time.monotonic()))
            if self.master >= 0:
                Pty.answer(self, data)
                with self._changed:
                    self.answers_sent += 1
                    self._changed.notify_all()

    def close(self):
        self._answers.put((0, None))
        self._writer.join(timeout=5)
        super().close()


@pytest.fixture
def board(tmp_path):
    board = Board(tmp_path, config=CONFIG)
    board.write_screen_file(1, BOX_SCREEN)
    return board


@pytest.fixture
def started():
    """Closes what a test started, the door first."""
    things = []
    yield things
    for thing in reversed(things):
        thing.close()


def call_on_stdio(board, started, caller, speed=2400):
    board.write_drop("DORINFO1.DEF", dorinfo(speed))
    console = Pty()
    started.extend([caller, console])
    door = Door(["/N1", board.drop_switch()], cwd=board.root,
                env=board.env(TALOK_CONSOLE=console.path, TALOK_CHARSET=None), stdio=caller)
    started.append(door)
    return door, console


def assert_boxes(terminal):
    for row, text in BOX_ROWS.items():
        terminal.wait_for_row(row, " " * 9 + text)


def looks(terminal, row):
    return [(cell.char, cell.fg, cell.bg) for cell in terminal.cells(1, row, 80)]


def finish_form(caller, lines):
    for number, text in enumerate(lines, 1):
        wait_for_prompt(caller, number)
        caller.type(text)
        caller.enter()
    for number in range(len(lines) + 1, 11):
        wait_for_prompt(caller, number)
        caller.enter()
    caller.wait_for_row(CONFIRM_ROW, CONFIRM_TEXT.strip())
    caller.type("Y")


@pytest.mark.parametrize("speed, delay", [
    (38400, 0.0),
    # At 300 bits a second the request and the two reports take a second on
    # the line: an answer 0.6 s after the request is in time for the first
    # screen there.
    (300, 0.6),
], ids=["38400 at once", "300 answered after 0.6 s"])
def test_a_serial_line_asks_and_a_utf8_terminal_gets_utf8(board, started, speed, delay):
    board.write_drop("DORINFO1.DEF", dorinfo(speed))
    caller = SlowTerminal("utf-8", delay)
    caller.set_raw()
    console = Pty()
    started.extend([caller, console])
    door = Door(["/N1", board.drop_switch()], cwd=board.root,
                env=board.env(TALOK_COM1=caller.path, TALOK_CHARSET=None), stdio=console)
    started.append(door)
    wait_for_form(caller)
    assert_boxes(caller)
    raw = caller.received()
    assert raw.startswith(b"\r" + REQUEST), "the request is the first the line carries"
    assert BOX_CP437 not in raw, "the first screen already went out in UTF-8"
    assert caller.row(FORM_FIRST_ROW) == ":" + " " * 79, "no report reaches the form"
    finish_form(caller, ["by wire"])
    door.assert_exits(0)
    assert board.file_id() == description_bytes(["by wire"])


def test_a_late_utf8_answer_draws_the_callers_screen_again_in_utf8(board, started):
    caller = SlowTerminal("utf-8", 0.4)
    door, console = call_on_stdio(board, started, caller)
    wait_for_form(caller)
    assert_boxes(caller)
    raw = caller.received()
    assert BOX_CP437 in raw, "the first screen went out in CP437, before the answer"
    assert BOX_UTF8 in raw[raw.index(BOX_CP437):]
    # Drawn again from the sysop's screen: the same characters in the same
    # colours, the cursor back on the form's first line, where the door
    # writes on in its own colours.
    console.wait_for(lambda: all(looks(caller, row) == looks(console, row) for row in range(1, 25)),
                     "the caller's screen as the sysop's")
    assert caller.cursor() == (2, FORM_FIRST_ROW)
    assert caller.row(FORM_FIRST_ROW) == ":" + " " * 79, "no report reaches the form"
    assert "\ufffd" not in "\n".join(caller.rows())
    caller.type("né")
    caller.wait_for_row(FORM_FIRST_ROW, ":n.")
    console.wait_for_row(FORM_FIRST_ROW, ":n.")
    assert looks(caller, FORM_FIRST_ROW) == looks(console, FORM_FIRST_ROW)
    caller.enter()
    finish_form_from(caller, 2)
    door.assert_exits(0)
    assert board.file_id() == description_bytes(["n."])


def finish_form_from(caller, line):
    for number in range(line, 11):
        wait_for_prompt(caller, number)
        caller.enter()
    caller.wait_for_row(CONFIRM_ROW, CONFIRM_TEXT.strip())
    caller.type("Y")


def test_a_late_cp437_answer_changes_nothing(board, started):
    caller = SlowTerminal("cp437", 0.4)
    door, _ = call_on_stdio(board, started, caller)
    wait_for_form(caller)
    assert_boxes(caller)
    caller.wait_for(lambda: caller.answers_sent == 2, "the late answer")
    before = caller.received()
    caller.type("x")
    caller.wait_for_row(FORM_FIRST_ROW, ":x")
    after = caller.received()
    assert after.startswith(before)
    assert b"\xe2" not in after and after.count(BOX_CP437) == 1, "nothing was drawn again"
    assert after[len(before):].endswith(b"x")
    caller.enter()
    finish_form_from(caller, 2)
    door.assert_exits(0)
    assert board.file_id() == description_bytes(["x"])



PADDING = b"\x1b[0;32m" * 20000


def test_a_late_answer_while_a_screen_file_is_held_redraws_after_it(board, started):
    # A long screen file of colour sequences after the box: the caller holds
    # it with Ctrl-S, steps it a character at a time with Ctrl-S again to the
    # middle of a sequence, and answers there. The screen is drawn again
    # only once the file is out, after the half-sent sequence is finished.
    board.write_screen_file(1, BOX_SCREEN + PADDING)
    caller = SlowTerminal("utf-8", 0.0)
    caller.hold_answers()
    door, console = call_on_stdio(board, started, caller)
    caller.wait_for_bytes(BOX_CP437)
    caller.send(b"\x13")
    for _ in range(len(b"\x1b[0;32m") * 3):
        caller.catch_up()
        if caller.received().endswith(b"\x1b[0;3"):
            break
        count = len(caller.received())
        caller.send(b"\x13")
        caller.wait_for(lambda: len(caller.received()) > count, "one more character")
    assert caller.received().endswith(b"\x1b[0;3"), "held in the middle of a sequence"
    caller.release_answers()
    caller.wait_for(lambda: caller.answers_sent == 2, "the late answer")
    caller.send("x")
    wait_for_form(caller, timeout=60)
    assert_boxes(caller)
    console.wait_for(lambda: all(looks(caller, row) == looks(console, row) for row in range(1, 25)),
                     "the caller's screen as the sysop's")
    assert caller.row(FORM_FIRST_ROW) == ":" + " " * 79
    caller.type("ok")
    caller.wait_for_row(FORM_FIRST_ROW, ":ok")
    caller.enter()
    finish_form_from(caller, 2)
    door.assert_exits(0)
    assert board.file_id() == description_bytes(["ok"])
