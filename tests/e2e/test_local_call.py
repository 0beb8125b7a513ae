"""A local call as a sysop makes it: log on at the keyboard, fill in the
entry form, confirm, and find the description file the board picks up."""

import pytest

from harness import (CONFIRM_ROW, CONFIRM_TEXT, FORM_LINES,
                     LINE_ONE_EMPTY_TEXT, NAME_PROMPT, SCREEN_FILE, TRAILER,
                     VERSION_TEXT, Board, Door, Pty, default_env, description_bytes,
                     fill_form, form_row, log_on, source_root, talok_binary,
                     wait_for_form, wait_for_prompt)

CYAN, LIGHT_BLUE, LIGHT_RED, WHITE = 3, 9, 12, 15
BANNER = "TaLoK             - Another ViRKaLo Productions Utility"


@pytest.fixture
def board(tmp_path):
    board = Board(tmp_path)
    board.write_screen_file(1, SCREEN_FILE)
    return board


class LocalCall:
    """talok started by the sysop with /L on a console pty."""

    def __init__(self, board, args=None, env=None):
        self.board = board
        self.console = Pty()
        self.modes_before = self.console.modes()
        if args is None:
            args = ["/L", "/N1", board.drop_switch()]
        self.door = Door(args, cwd=board.root, env=env or board.env(), stdio=self.console)

    def log_on(self, name="", last_name=None):
        log_on(self.console, name, last_name)
        wait_for_form(self.console)

    def finish(self):
        """Answers Y and checks an orderly end with the terminal restored."""
        self.console.type("Y")
        self.door.assert_exits(0)
        assert self.console.modes() == self.modes_before

    def close(self):
        self.door.close()
        self.console.close()


@pytest.fixture
def call(board):
    calls = []

    def start(args=None, env=None):
        calls.append(LocalCall(board, args, env))
        return calls[-1]

    yield start
    for started in calls:
        started.close()


def colour_of(terminal, column, row, length):
    """The one foreground colour of the characters in a stretch of cells
    (None when mixed); blanks have no colour to see."""
    colours = {cell.fg for cell in terminal.cells(column, row, length) if cell.char != " "}
    return colours.pop() if len(colours) == 1 else None


def test_the_local_logon_box_and_prompt(call):
    local = call()
    console = local.console
    column, row = console.wait_for_text("Local Logon")
    assert console.row(row - 1).rstrip() == "┌" + "─" * 31 + "┐"
    assert console.row(row).rstrip() == "│          Local Logon          │"
    assert console.row(row + 1).rstrip() == "└" + "─" * 31 + "┘"
    assert column == 12
    console.wait_for_text(">")
    assert console.row(row + 3).rstrip() == NAME_PROMPT + "Jane Doe):"
    assert console.row(row + 4).rstrip() == ">"


LOGON_CASES = [
    # (case, typed name, answer to the last-name question or None, status row)
    ("Enter alone is the sysop", "", None, "JANE DOE"),
    ("first and last name", "john smith", None, "JOHN SMITH"),
    ("one word asks for the last name", "john", "smith", "JOHN SMITH"),
    ("an empty last name is kept", "john", "", "JOHN "),
    ("later words join the last name", "john q public", None, "JOHN QPUBLIC"),
]


@pytest.mark.parametrize("case,name,last_name,status", LOGON_CASES,
                         ids=[case[0] for case in LOGON_CASES])
def test_the_logon_names_the_caller(call, case, name, last_name, status):
    local = call()
    local.log_on(name, last_name)
    console = local.console
    console.wait_for(lambda: console.row(25).startswith(status + " "),
                     f"the status row to name {status!r}")
    fill_form(console, ["logged on"])
    local.finish()
    assert local.board.file_id(1) == description_bytes(["logged on"])


def test_the_form_at_its_positions_and_colours(call):
    local = call()
    local.log_on()
    console = local.console

    assert console.text_at(15, 1, len(BANNER)) == (
        "TaLoK " + VERSION_TEXT + " - Another ViRKaLo Productions Utility")
    assert colour_of(console, 15, 1, 5) == CYAN
    assert colour_of(console, 33, 1, len(BANNER) - 18) == CYAN
    assert console.text_at(21, 1, len(VERSION_TEXT)) == VERSION_TEXT
    assert colour_of(console, 21, 1, len(VERSION_TEXT)) == LIGHT_BLUE
    credit = console.row(2)[17:].rstrip()
    assert credit and console.row(2)[:17].strip() == ""
    assert colour_of(console, 18, 2, len(credit)) == CYAN
    assert console.text_at(1, 4, 1) == ":" and console.cell(1, 4).fg == LIGHT_BLUE

    console.type("Hello")
    console.wait_for_row(4, ":Hello")
    assert colour_of(console, 2, 4, 5) == WHITE
    console.enter()
    fill_form_rest = ["", "third line"] + [""] * (FORM_LINES - 3)
    for line, text in enumerate(fill_form_rest, start=2):
        wait_for_prompt(console, line)
        console.type_line(text)
    console.wait_for_row(CONFIRM_ROW, CONFIRM_TEXT.strip())

    for line in range(1, FORM_LINES + 1):
        row = form_row(line)
        assert console.text_at(1, row, 1) == ":", f"row {row}"
        assert console.cell(1, row).fg == LIGHT_BLUE, f"row {row}"
    assert console.text_at(2, 6, 10) == "third line"
    assert colour_of(console, 2, 6, 10) == WHITE
    assert console.text_at(1, CONFIRM_ROW, len(CONFIRM_TEXT)) == CONFIRM_TEXT
    assert colour_of(console, 3, CONFIRM_ROW, len(CONFIRM_TEXT) - 3) == LIGHT_RED

    local.finish()
    assert local.board.file_id(1) == description_bytes(["Hello", "third line"])


def test_no_asks_for_all_ten_lines_again(call):
    local = call()
    local.log_on()
    console = local.console
    fill_form(console, ["first try", "more"])
    console.type("n")
    console.wait_for_gone(CONFIRM_TEXT.strip())
    wait_for_form(console)
    for row in range(form_row(1), form_row(FORM_LINES) + 1):
        assert console.row(row).startswith(":" + " " * 60) or console.row(row).strip() == "", \
            f"row {row} still shows {console.row(row)!r}"
    assert "first try" not in "\n".join(console.rows())
    fill_form(console, ["second try"])
    console.type("N")
    console.wait_for_gone(CONFIRM_TEXT.strip())
    fill_form(console, ["third try", "", "", "", "", "", "", "", "", "last"])
    local.finish()
    assert local.board.file_id(1) == description_bytes(["third try", "last"])


def test_yes_with_line_one_empty_complains_and_starts_again(call):
    local = call()
    local.log_on()
    console = local.console
    fill_form(console, ["", "only line two"])
    console.type("y")
    console.wait_for_row(CONFIRM_ROW, LINE_ONE_EMPTY_TEXT)
    assert console.text_at(1, CONFIRM_ROW, len(LINE_ONE_EMPTY_TEXT)) == LINE_ONE_EMPTY_TEXT
    assert colour_of(console, 1, CONFIRM_ROW, len(LINE_ONE_EMPTY_TEXT)) == LIGHT_RED
    console.enter()
    console.wait_for_gone(LINE_ONE_EMPTY_TEXT)
    fill_form(console, ["now line one"])
    local.finish()
    assert local.board.file_id(1) == description_bytes(["now line one"])


def test_other_keys_at_the_question_keep_the_lines(call):
    local = call()
    local.log_on()
    console = local.console
    fill_form(console, ["kept", "as typed"])
    for key in (b"x", b"7", b"\r", b" ", b"\t", b"\x08"):
        console.send(key)
    console.wait_for_row(CONFIRM_ROW, CONFIRM_TEXT.strip())
    assert console.row(form_row(1)).startswith(":kept")
    assert console.row(form_row(2)).startswith(":as typed")
    assert console.row(CONFIRM_ROW).rstrip() == CONFIRM_TEXT.rstrip()
    local.finish()
    assert local.board.file_id(1) == description_bytes(["kept", "as typed"])


def test_a_semicolon_answers_the_next_line(call):
    local = call()
    local.log_on()
    console = local.console
    console.type_line("alpha;beta")
    wait_for_prompt(console, 3)
    console.wait_for_row(form_row(2), ":beta")
    # The line shows what it keeps: ";beta" went on to line 2.
    assert console.row(form_row(1)).rstrip() == ":alpha"
    assert colour_of(console, 2, form_row(2), 4) == WHITE
    for line in range(3, FORM_LINES + 1):
        wait_for_prompt(console, line)
        console.enter()
    console.wait_for_row(CONFIRM_ROW, CONFIRM_TEXT.strip())
    local.finish()
    assert local.board.file_id(1) == description_bytes(["alpha", "beta"])


def test_the_description_file_byte_for_byte(call):
    local = call()
    local.log_on()
    console = local.console
    long_line = "".join(chr(ord("a") + n % 26) for n in range(55))
    lines = ["Line one  ", "", "three: tabs\tand |07 codes", "", "", "", "", "", "", long_line]
    fill_form(console, lines)
    local.finish()
    assert local.board.file_id(1) == (
        b"Line one  \r\n"
        b"three: tabs\tand |07 codes\r\n"
        + long_line[:50].encode() + b"\r\n"
        + TRAILER)
    assert TRAILER == b"|03TaLoK |09v.14 (beta)\r\n"


def test_the_screen_is_cleared_when_the_description_is_written(call):
    local = call()
    local.log_on()
    console = local.console
    fill_form(console, ["gone"])
    local.finish()
    for row in range(1, 25):
        assert "gone" not in console.row(row) and CONFIRM_TEXT.strip() not in console.row(row)


FILE_NAME_CASES = [
    # (case, switches, extra environment, where the file lands, relative to root)
    ("host drop path", lambda b: ["/L", "/N1", b.drop_switch()], {}, "node/TEMP/FILE_ID.1"),
    ("drive letter", lambda b: ["/L", "/N1", "/PC:\\NODE"],
     {"TALOK_DRIVE_C": "{root}"}, "node/TEMP/FILE_ID.1"),
    ("drive letter ending in a backslash", lambda b: ["/L", "/N1", "/PC:\\Node\\"],
     {"TALOK_DRIVE_C": "{root}"}, "node/TEMP/FILE_ID.1"),
    ("lower-case drive folder", lambda b: ["/l", "/n2", "/pd:\\node"],
     {"TALOK_DRIVE_D": "{root}"}, "node/TEMP/FILE_ID.2"),
    ("node 10", lambda b: ["/L", "/N10", b.drop_switch()], {}, "node/TEMP/FILE_ID.10"),
    ("node as the first parameter", lambda b: ["4", "/L", b.drop_switch()], {},
     "node/TEMP/FILE_ID.4"),
]


@pytest.mark.parametrize("case,switches,extra,expected", FILE_NAME_CASES,
                         ids=[case[0] for case in FILE_NAME_CASES])
def test_the_description_file_name(board, call, case, switches, extra, expected):
    env = board.env(**{name: value.format(root=board.root) for name, value in extra.items()})
    local = call(switches(board), env)
    local.log_on()
    fill_form(local.console, [case])
    local.finish()
    written = sorted(str(path.relative_to(board.root))
                     for path in board.root.rglob("FILE_ID*"))
    assert written == [expected]
    assert (board.root / expected).read_bytes() == description_bytes([case])


def test_a_temp_folder_gone_before_yes_ends_with_the_run_time_error(board, call):
    # There at the start of the call, gone by the time the caller accepts.
    local = call()
    local.log_on()
    fill_form(local.console, ["nowhere to go"])
    (board.drop / "TEMP").rmdir()
    local.console.type("Y")
    local.door.assert_exits(3)
    assert "Runtime error 3" in local.door.stderr_text()
    assert local.console.modes() == local.modes_before
    assert not list(board.root.rglob("FILE_ID*"))


SCREEN_CHOICE_CASES = [
    # (case, {digit: folder}, texts any one of which may show)
    ("the only file, on PATH", {5: "cfg"}, ["file five"]),
    ("the current folder before PATH", {3: "both"}, ["file three (here)"]),
    ("one of two", {2: "cfg", 7: "cfg"}, ["file two", "file seven"]),
]


def screen_file_showing(text):
    return (b"\x1b[0m\x1b[2J\x1b[22;5H" + text.encode() + b"\x1b[0m")


@pytest.mark.parametrize("case,files,texts", SCREEN_CHOICE_CASES,
                         ids=[case[0] for case in SCREEN_CHOICE_CASES])
def test_the_screen_file_backdrop(tmp_path, case, files, texts):
    board = Board(tmp_path)
    names = {2: "two", 3: "three", 5: "five", 7: "seven"}
    for digit, folder in files.items():
        if folder in ("cfg", "both"):
            board.write_screen_file(digit, screen_file_showing(f"file {names[digit]} (path)"
                                                               if folder == "both" else
                                                               f"file {names[digit]}"))
        if folder == "both":
            board.write_screen_file(digit, screen_file_showing(f"file {names[digit]} (here)"),
                                    folder=board.root)
    local = LocalCall(board)
    try:
        local.log_on()
        console = local.console
        shown = console.row(22)[4:].rstrip()
        assert shown in texts
        fill_form(console, [])
        console.type("N")
        console.wait_for_gone(CONFIRM_TEXT.strip())
        wait_for_form(console)
        assert console.row(22)[4:].rstrip() == shown, "the backdrop changed on a redraw"
        fill_form(console, ["done"])
        local.finish()
    finally:
        local.close()


def test_every_screen_file_can_be_chosen(tmp_path):
    board = Board(tmp_path)
    board.write_screen_file(2, screen_file_showing("file two"))
    board.write_screen_file(7, screen_file_showing("file seven"))
    seen = set()
    for attempt in range(24):
        local = LocalCall(board)
        try:
            local.log_on()
            seen.add(local.console.row(22)[4:].rstrip())
            local.door.signal(15)
            local.door.assert_exits(0)
        finally:
            local.close()
        if seen == {"file two", "file seven"}:
            break
    assert seen == {"file two", "file seven"}


def test_without_a_screen_file_the_form_still_shows(tmp_path):
    board = Board(tmp_path)
    local = LocalCall(board)
    try:
        local.log_on()
        local.console.wait_for_text("File  missing - please inform sysop")
        fill_form(local.console, ["no backdrop"])
        local.finish()
        assert board.file_id(1) == description_bytes(["no backdrop"])
    finally:
        local.close()


def test_run_starts_a_local_call_on_the_demo_board():
    top = source_root()
    written = top / "demo" / "work" / "TEMP" / "FILE_ID.1"
    if written.exists():
        written.unlink()
    console = Pty()
    modes = console.modes()
    env = default_env(TALOK_BIN=talok_binary())
    with Door([], binary=str(top / "run"), cwd="/", env=env, stdio=console) as door:
        console.wait_for_text(NAME_PROMPT)
        log_on(console)
        wait_for_form(console)
        fill_form(console, ["Demo upload", "", "made with ./run"])
        console.type("y")
        door.assert_exits(0)
    assert console.modes() == modes
    console.close()
    assert written.read_bytes() == description_bytes(["Demo upload", "made with ./run"])
