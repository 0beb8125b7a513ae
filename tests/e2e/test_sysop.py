"""The sysop at the console of a running door: the status row on row 25 with
the caller's names, the title and node and the time left counting down; the
function keys F1 (help), F2 (chat), F7 and F8 (five minutes more or less) and
F10 (eject), pressed as real terminals send them; the time limit."""

import re
import shutil
import subprocess
import time
import uuid

import pytest

from harness import (DEFAULT_TIMEOUT, LOCAL_CONFIG, SCREEN_FILE, Board, Door, Pty, log_on,
                     talok_binary, wait_for_form)

TITLE_NODE_3 = "TaLoK - ViRKaLo Productions - Node 3"
BANNER = " The SYSOP wants to chat with you.       [ESC] to exit."
FAREWELL = "The SYSOP has terminated the game and is returning you to the BBS!"
HELP = " F1=Help Toggel \u2502 F2=Chat \u2502 F7=+5Min \u2502 F8=-5Min \u2502 F10=Eject \u2502"
MARKER = "\u00bb"  # character 175 of code page 437 on a Unicode terminal
# What the form's screen file writes on row 20, from column 10 in bright yellow.
SCREEN_FILE_ROW_20 = "Describe the file you sent"

BLACK, BLUE, RED, BROWN, LIGHT_GREY = 0, 1, 4, 6, 7
LIGHT_CYAN, YELLOW, WHITE = 11, 14, 15

# Function keys as terminals send them: xterm's, the VT220 numbers that rxvt
# and PuTTY send for F1 to F4, and the Linux console's.
F_KEYS = {
    "xterm": {1: b"\x1bOP", 2: b"\x1bOQ", 3: b"\x1bOR", 4: b"\x1bOS", 5: b"\x1b[15~",
              6: b"\x1b[17~", 7: b"\x1b[18~", 8: b"\x1b[19~", 9: b"\x1b[20~",
              10: b"\x1b[21~"},
    "vt220": {1: b"\x1b[11~", 2: b"\x1b[12~", 7: b"\x1b[18~", 8: b"\x1b[19~"},
    "linux": {1: b"\x1b[[A", 2: b"\x1b[[B", 5: b"\x1b[[E"},
}

COUNTDOWN = re.compile(r"^(\d+):(\d\d)\s*$")


def countdown_seconds(console):
    """The countdown at column 74 of row 25 in seconds, None while it does
    not read as one."""
    match = COUNTDOWN.match(console.text_at(74, 25, 7))
    if match is None:
        return None
    return int(match.group(1)) * 60 + int(match.group(2))


def wait_for_countdown(console, predicate, what):
    def check():
        seconds = countdown_seconds(console)
        return seconds is not None and predicate(seconds)
    console.wait_for(check, what)
    return countdown_seconds(console)


def press(console, number, style="xterm"):
    console.send(F_KEYS[style][number])
    # Each key alone, so that the door's ESC time-out never runs two
    # sequences together.
    time.sleep(0.15)


def cursor_hidden(console):
    return console._screen.cursor.hidden


class LocalCall:
    """talok started by the sysop with /L on a console pty."""

    def __init__(self, board, args=(), env=None):
        self.console = Pty()
        self.modes = self.console.modes()
        self.door = Door(["/L", "/N3", board.drop_switch(), *args], cwd=board.root,
                         env=env or board.env(), stdio=self.console)
        log_on(self.console, "John", "Doe")
        if "/V" not in args:
            wait_for_form(self.console)
        self.console.wait_for_row(25, "JOHN DOE")

    def assert_ends(self, code=0):
        self.door.assert_exits(code)
        assert self.console.modes() == self.modes

    def close(self):
        self.door.close()
        self.console.close()


RBBS_CONFIG = """\
BBSTYPE RBBS
SYSOPFIRST Jane
SYSOPLAST Doe
BBSNAME The Test Board
"""


def dorinfo(minutes):
    return ["THE TEST BOARD", "JANE", "DOE", "COM1", "38400 BAUD,N,8,1", "0", "John", "Doe",
            "Somewhere", "2", "100", str(minutes)]


class RemoteCall:
    """A caller on standard input and output; the sysop's console on a pty
    of its own (TALOK_CONSOLE)."""

    def __init__(self, board, minutes=30):
        board.write_drop("DORINFO3.DEF", dorinfo(minutes))
        self.caller = Pty(encoding="cp437")
        self.console = Pty()
        self.console_modes = self.console.modes()
        self.door = Door(["/N3", board.drop_switch()], cwd=board.root,
                         env=board.env(TALOK_CONSOLE=self.console.path), stdio=self.caller)
        wait_for_form(self.caller)
        self.console.wait_for_row(25, "JOHN DOE")

    def assert_ends(self, code=0):
        self.door.assert_exits(code)
        assert self.console.modes() == self.console_modes

    def close(self):
        self.door.close()
        self.caller.close()
        self.console.close()


@pytest.fixture
def board(tmp_path):
    board = Board(tmp_path, config=LOCAL_CONFIG)
    board.write_screen_file(1, SCREEN_FILE)
    return board


@pytest.fixture
def local(board):
    calls = []

    def start(args=(), config=None):
        if config is not None:
            board.write_config(config)
        calls.append(LocalCall(board, args))
        return calls[-1]

    yield start
    for call in calls:
        call.close()


@pytest.fixture
def remote(board):
    calls = []

    def start(minutes=30):
        board.write_config(RBBS_CONFIG)
        calls.append(RemoteCall(board, minutes))
        return calls[-1]

    yield start
    for call in calls:
        call.close()


# --------------------------------------------------------------------------
# The status row


def test_status_row_shows_names_title_and_node_in_the_status_colours(local):
    console = local().console
    assert console.text_at(1, 25, 9) == "JOHN DOE "
    assert console.text_at(21, 25, 38) == " " + TITLE_NODE_3 + " "
    for column in (1, 10, 22, 57, 74, 80):
        cell = console.cell(column, 25)
        assert (cell.fg, cell.bg) == (LIGHT_GREY, BLUE), f"column {column}"
    # The door's own rows keep the door's colours.
    assert console.cell(1, 24).bg == BLACK


def test_status_colours_come_from_the_control_file(local):
    console = local(config=LOCAL_CONFIG + "STATFORE 14\nSTATBACK 4\n").console
    for column in (1, 40, 80):
        cell = console.cell(column, 25)
        assert (cell.fg, cell.bg) == (YELLOW, RED), f"column {column}"


def test_countdown_starts_at_the_minutes_given_and_runs_down_each_second(remote):
    call = remote(minutes=30)
    console = call.console
    first = wait_for_countdown(console, lambda s: s <= 30 * 60, "the countdown")
    assert first >= 30 * 60 - 3, console.row(25)
    # Each change of the row takes the countdown down, and over a few changes
    # it falls as fast as the wall clock runs: one second a second.
    seen = [first]
    started = time.monotonic()
    while len(seen) < 5:
        seen.append(wait_for_countdown(console, lambda s: s < seen[-1],
                                       f"the countdown below {seen[-1]} s"))
    taken = time.monotonic() - started
    fallen = seen[0] - seen[-1]
    assert taken - 1.5 <= fallen <= taken + 1.5, (seen, taken)
    assert seen[1] == seen[0] - 1 or seen[2] == seen[1] - 1, seen


def test_local_logon_counts_down_from_120_minutes(local):
    console = local().console
    first = wait_for_countdown(console, lambda s: True, "the countdown")
    assert 120 * 60 - 5 <= first <= 120 * 60
    wait_for_countdown(console, lambda s: s < first, "the next second")


def test_nothing_of_the_status_row_reaches_the_caller(remote):
    call = remote(minutes=30)
    caller, console = call.caller, call.console
    start = countdown_seconds(console)
    wait_for_countdown(console, lambda s: s <= start - 2, "two seconds of countdown")
    press(console, 1)
    console.wait_for_row(25, "F1=Help Toggel")
    press(console, 7)
    wait_for_countdown(console, lambda s: s > start, "five minutes more")
    press(console, 1)
    console.wait_for_row(25, "JOHN DOE")
    received = caller.received()
    for text in (b"JOHN DOE", b"Node 3", b"F1=Help", b"29:", b"34:"):
        assert text not in received, text
    assert caller.row(25).strip() == ""
    # The caller's cursor still waits at the first line of the form.
    assert caller.cursor() == (2, 4)


def test_cursor_is_shown_at_the_door_after_each_update(local):
    call = local()
    console = call.console
    start = countdown_seconds(console)
    wait_for_countdown(console, lambda s: s < start, "an update")
    assert not cursor_hidden(console)
    assert console.cursor() == (2, 4)


def test_cursor_stays_hidden_while_the_local_screen_is_off(local):
    console = local(args=["/V"]).console
    start = countdown_seconds(console)
    wait_for_countdown(console, lambda s: s < start, "an update")
    assert cursor_hidden(console)
    assert console.text_at(1, 25, 8) == "JOHN DOE"


def test_f1_puts_the_help_up_until_pressed_again(local):
    console = local().console
    press(console, 1)
    console.wait_for_row(25, HELP)
    assert console.text_at(1, 25, 61) == HELP
    assert console.cell(17, 25).char == "\u2502"
    shown = countdown_seconds(console)
    wait_for_countdown(console, lambda s: s < shown, "the countdown beside the help")
    assert console.text_at(1, 25, 61) == HELP
    press(console, 1)
    console.wait_for_row(25, TITLE_NODE_3)
    assert console.text_at(1, 25, 8) == "JOHN DOE"


# --------------------------------------------------------------------------
# F7, F8 and the time limit


@pytest.mark.parametrize("style", ["xterm", "vt220"])
def test_f7_three_times_adds_fifteen_minutes(local, style):
    console = local().console
    before = wait_for_countdown(console, lambda s: True, "the countdown")
    for _ in range(3):
        press(console, 7, style)
    after = wait_for_countdown(console, lambda s: s > before + 14 * 60, "fifteen minutes more")
    assert before + 15 * 60 - 5 <= after <= before + 15 * 60, (before, after)


def test_f8_takes_five_minutes(local):
    console = local().console
    before = wait_for_countdown(console, lambda s: True, "the countdown")
    press(console, 8)
    after = wait_for_countdown(console, lambda s: s < before - 4 * 60, "five minutes less")
    assert before - 5 * 60 - 5 <= after <= before - 5 * 60


def test_f8_below_zero_ends_the_call_saying_the_time_is_up(remote):
    call = remote(minutes=8)
    press(call.console, 8)
    wait_for_countdown(call.console, lambda s: s <= 3 * 60, "three minutes left")
    before = len(call.caller.received())
    press(call.console, 8)
    call.assert_ends(0)
    sent = call.caller.received()[before:]
    # The line end, then the attributes reset for the board's next text.
    assert b"Your time is up." in sent and sent.endswith(b"\r\n\x1b[0m"), sent


def test_a_drop_file_giving_no_time_ends_the_door_saying_so(board):
    # Without time the call would end at its first key wait without a word:
    # the door ends at start-up instead, naming the file, before the caller
    # sees anything. (A time limit reached during the call ends it saying
    # so: the F8 tests above.)
    board.write_config(RBBS_CONFIG)
    board.write_drop("DORINFO3.DEF", dorinfo(0))
    caller = Pty(encoding="cp437")
    console = Pty()
    message = "ERROR: DORINFO3.DEF gives the caller no time: 0 minutes"
    with Door(["/N3", board.drop_switch()], cwd=board.root,
              env=board.env(TALOK_CONSOLE=console.path), stdio=caller) as door:
        console.wait_for_text(message)
        door.assert_exits(1)
        assert message in door.stderr_text().splitlines()
        assert caller.received() == b""
    caller.close()
    console.close()


def test_the_local_call_ends_when_f8_takes_all_its_time(local):
    call = local(config=LOCAL_CONFIG + "MAXTIME 10\n")
    assert countdown_seconds(call.console) <= 10 * 60
    press(call.console, 8)
    press(call.console, 8)
    call.assert_ends(0)


# --------------------------------------------------------------------------
# The chat


def test_chat_shows_both_sides_in_their_colours_and_esc_puts_the_rows_back(remote):
    call = remote()
    caller, console = call.caller, call.console
    press(console, 2)
    for screen in (caller, console):
        screen.wait_for_row(19, BANNER.strip())
        assert screen.row(19).startswith(BANNER)
        for column in (1, 40, 80):
            cell = screen.cell(column, 19)
            assert cell.bg == BROWN, f"column {column}"
        assert screen.cell(2, 19).fg == BLACK
        screen.wait_for_row(20, MARKER)
    caller.type("hello")
    caller.enter()
    for screen in (caller, console):
        screen.wait_for_row(20, MARKER + "hello")
        screen.wait_for_row(21, MARKER)
    console.type("hi")
    for screen in (caller, console):
        screen.wait_for_row(21, MARKER + "hi")
        assert screen.cell(2, 20).fg == YELLOW
        assert screen.cell(6, 20).fg == YELLOW
        assert screen.cell(2, 21).fg == LIGHT_CYAN
        assert screen.cell(3, 21).fg == LIGHT_CYAN
    console.key("Escape")
    # The screen file's rows as they were, in their colours.
    for screen in (caller, console):
        screen.wait_for(lambda: screen.row(19).strip() == "", "the banner gone")
        screen.wait_for_row(20, SCREEN_FILE_ROW_20)
        assert screen.row(20).startswith(" " * 9 + SCREEN_FILE_ROW_20)
        assert screen.cell(10, 20).fg == YELLOW
        for row in (19, 21, 22, 23):
            assert screen.row(row).strip() == "", row
            assert screen.cell(80, row).bg == BLACK
    # The line being typed when the chat began is back where it stood, with
    # the cursor on it: the chat's Ctrl-C is no key of the caller's.
    for screen in (caller, console):
        screen.wait_for_cursor(2, 4)
        assert screen.row(24).strip() == ""
    assert console.text_at(1, 25, 8) == "JOHN DOE"
    assert call.door.running()


def test_chat_wraps_a_long_word_onto_the_next_row_on_both_screens(remote):
    call = remote()
    caller, console = call.caller, call.console
    press(console, 2)
    caller.wait_for_row(20, MARKER)
    caller.type("a" * 60 + " " + "b" * 20)
    for screen in (caller, console):
        screen.wait_for_row(21, "b" * 20)
        assert screen.row(20).rstrip() == MARKER + "a" * 60
    # The sysop's word runs past column 75 after a blank: it is taken off the
    # row and typed again at the start of the next one.
    console.type(" " + "c" * 60)
    for screen in (caller, console):
        screen.wait_for_row(22, "c" * 60)
        assert screen.row(22).rstrip() == "c" * 60
        assert screen.row(21).rstrip() == "b" * 20
        assert screen.cell(1, 22).fg == LIGHT_CYAN
        assert screen.cell(1, 21).fg == YELLOW


def test_chat_in_a_local_call(local):
    console = local().console
    press(console, 2, "linux")
    console.wait_for_row(19, BANNER.strip())
    console.type("hello")
    console.key("Backspace")
    console.enter()
    console.wait_for_row(21, MARKER)
    assert console.row(20).rstrip() == MARKER + "hell"
    assert console.cell(2, 20).fg == LIGHT_CYAN
    console.key("Escape")
    console.wait_for(lambda: console.row(19).strip() == "", "the banner gone")
    console.wait_for_row(20, SCREEN_FILE_ROW_20)
    assert console.cell(10, 20).fg == YELLOW
    for row in (21, 22, 23, 24):
        assert console.row(row).strip() == "", row
    console.wait_for_cursor(2, 4)


# --------------------------------------------------------------------------
# F10 and the keys that do nothing


def test_f10_sends_the_farewell_in_white_and_ends_with_code_zero(remote):
    call = remote()
    caller = call.caller
    before = len(caller.received())
    press(call.console, 10)
    call.assert_ends(0)
    sent = caller.received()[before:]
    assert sent.startswith(b"\r\n\r\n")
    # Then the attributes reset and a line end: the board goes on below it.
    assert sent.endswith(FAREWELL.encode("cp437") + b"\x1b[0m\r\n")
    column, row = caller.wait_for_text(FAREWELL)
    assert column == 1
    assert caller.cell(1, row).fg == WHITE
    assert caller.cell(len(FAREWELL), row).fg == WHITE


def test_f10_in_a_local_call(local):
    call = local()
    press(call.console, 10)
    call.assert_ends(0)
    column, row = call.console.wait_for_text(FAREWELL)
    assert call.console.cell(column, row).fg == WHITE


def test_f3_to_f6_and_f9_do_nothing(local):
    call = local()
    console = call.console
    rows_before = console.rows()[:24]
    before = countdown_seconds(console)
    for number in (3, 4, 5, 6, 9):
        press(console, number)
    press(console, 5, "linux")
    time.sleep(0.5)
    assert console.rows()[:24] == rows_before
    assert countdown_seconds(console) <= before
    assert console.text_at(1, 25, 8) == "JOHN DOE"
    assert call.door.running()
    console.type("still typing")
    console.wait_for_row(4, ":still typing")


# --------------------------------------------------------------------------
# Through tmux, as a sysop running the node in a tmux window would


@pytest.mark.skipif(shutil.which("tmux") is None, reason="tmux is not installed")
def test_function_keys_through_tmux(board, tmp_path):
    socket = f"talok-{uuid.uuid4().hex[:8]}"
    session = "node3"

    def tmux(*args):
        return subprocess.run(["tmux", "-L", socket, *args], check=True, capture_output=True,
                              text=True, timeout=DEFAULT_TIMEOUT).stdout

    def pane_rows():
        return tmux("capture-pane", "-p", "-t", session).split("\n")

    def wait_for_pane(predicate, what):
        deadline = time.monotonic() + DEFAULT_TIMEOUT
        while time.monotonic() < deadline:
            rows = pane_rows()
            if predicate(rows):
                return rows
            time.sleep(0.1)
        raise AssertionError(f"timed out waiting for {what}; the pane:\n" + "\n".join(rows))

    def row25(rows):
        return rows[24] if len(rows) > 24 else ""

    env = board.env()
    exit_file = tmp_path / "exit_code"
    command = " ".join([
        "env", "-u", "TALOK_CONSOLE", *[f"{k}={v}" for k, v in env.items() if k != "TERM"],
        talok_binary(), "/L", "/N3", board.drop_switch(), ";",
        "echo", "$?", ">", str(exit_file), ";", "sleep", "30"])
    tmux("-f", "/dev/null", "new-session", "-d", "-s", session, "-x", "80", "-y", "25",
         "-c", str(board.root), command)
    try:
        wait_for_pane(lambda rows: any("Please enter your name" in r for r in rows),
                      "the local logon")
        tmux("send-keys", "-t", session, "John", "Enter")
        wait_for_pane(lambda rows: any("last name" in r for r in rows), "the last name")
        tmux("send-keys", "-t", session, "Doe", "Enter")
        rows = wait_for_pane(lambda rows: "JOHN DOE" in row25(rows), "the status row")
        assert TITLE_NODE_3 in row25(rows)
        assert row25(rows).index(TITLE_NODE_3) == 21

        def minutes(rows):
            match = re.search(r"(\d+):\d\d\s*$", row25(rows))
            return int(match.group(1)) if match else None

        start = minutes(rows)
        for _ in range(3):
            tmux("send-keys", "-t", session, "F7")
            time.sleep(0.15)
        wait_for_pane(lambda rows: (minutes(rows) or 0) >= start + 14, "fifteen minutes more")
        tmux("send-keys", "-t", session, "F1")
        wait_for_pane(lambda rows: "F1=Help Toggel" in row25(rows), "the help")
        tmux("send-keys", "-t", session, "F10")
        deadline = time.monotonic() + DEFAULT_TIMEOUT
        while not (exit_file.exists() and exit_file.read_text().strip()):
            assert time.monotonic() < deadline, "talok did not end after F10"
            time.sleep(0.1)
        assert exit_file.read_text().strip() == "0"
        assert any(FAREWELL in r for r in pane_rows())
    finally:
        subprocess.run(["tmux", "-L", socket, "kill-server"], capture_output=True,
                       timeout=DEFAULT_TIMEOUT)
