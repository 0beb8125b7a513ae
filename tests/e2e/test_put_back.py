"""What the sysop's chat and the inactivity warning draw over is put back:
a screen file with text in colour on rows 16 and 19 to 24 under the form, a
chat opened with F2 on the sysop's console, and a warning after a few idle
seconds. When each goes, the caller's screen and the console show the screen
file's rows again in their colours, the cursor after what the caller typed."""

import time

from harness import Board, Door, Pty, wait_for_form

CONFIG = """\
BBSTYPE RBBS
SYSOPFIRST Jane
SYSOPLAST Doe
BBSNAME The Test Board
INACTIVITY 10
"""

F2 = b"\x1bOQ"
BANNER = "The SYSOP wants to chat with you."
WARNING = "No key for a while: the call ends in"
BLACK, BLUE, RED, GREEN, CYAN, MAGENTA = 0, 1, 4, 2, 3, 5
LIGHT_MAGENTA, YELLOW = 13, 14

# (column, row, text, fg, bg) of what the screen file shows under the form.
ROWS = [
    (5, 16, "Sixteen in yellow on blue", YELLOW, BLUE),
    (1, 19, "Nineteen in green", GREEN, BLACK),
    (30, 22, "Twenty-two in magenta on red", LIGHT_MAGENTA, RED),
    (1, 24, "Twenty-four in cyan", CYAN, BLACK),
]
SCREEN_FILE = (b"\x1b[0m\x1b[2J"
               b"\x1b[16;5H\x1b[1;33;44mSixteen in yellow on blue"
               b"\x1b[0m\x1b[19;1H\x1b[32mNineteen in green"
               b"\x1b[22;30H\x1b[1;35;41mTwenty-two in magenta on red"
               b"\x1b[0m\x1b[24;1H\x1b[36mTwenty-four in cyan\x1b[0m")


def shows_the_screen_file(screen, rows):
    for column, row, text, fg, bg in rows:
        if screen.text_at(column, row, len(text)) != text:
            return False
    return True


def assert_screen_file_rows(screen, rows):
    screen.wait_for(lambda: shows_the_screen_file(screen, rows), "the screen file's rows")
    for column, row, text, fg, bg in rows:
        assert screen.row(row).strip() == text, row
        for cell in screen.cells(column, row, len(text)):
            assert (cell.fg, cell.bg) == (fg, bg), (row, cell)


def test_the_rows_a_chat_and_a_warning_covered_come_back_on_both_screens(tmp_path):
    board = Board(tmp_path, config=CONFIG)
    board.write_screen_file(1, SCREEN_FILE)
    board.write_drop("DORINFO1.DEF", [
        "The Test Board", "JANE", "DOE", "COM1", "19200 BAUD,N,8,1", "0",
        "John", "Caller", "Springfield", "2", "100", "30"])
    caller = Pty(encoding="cp437")
    console = Pty()
    env = board.env(TALOK_CONSOLE=console.path)
    with caller, console, Door([board.drop_switch(), "/N1"], cwd=board.root, env=env,
                               stdio=caller) as door:
        wait_for_form(caller)
        console.wait_for_row(25, "JOHN CALLER")
        for screen in (caller, console):
            assert_screen_file_rows(screen, ROWS)
        caller.type("half")
        caller.wait_for_text(":half")

        console.send(F2)
        time.sleep(0.15)  # the ESC of F2 and the chat's own ESC apart
        for screen in (caller, console):
            screen.wait_for_row(19, BANNER)
        caller.type("hello there")
        console.type("hi")
        console.wait_for_text("hi")
        caller.wait_for_text("hello there")
        console.send(b"\x1b")
        for screen in (caller, console):
            screen.wait_for_gone(BANNER)
            assert_screen_file_rows(screen, ROWS)
            for row in (20, 21, 23):
                assert screen.row(row).strip() == "", row
            screen.wait_for_cursor(6, 4)
        assert caller.pen().fg == 15, "the line's white again"

        # Idle until the warning covers row 16, then a key takes it away.
        caller.wait_for_row(16, WARNING, timeout=8)
        console.wait_for_row(16, WARNING)
        caller.type("x")
        for screen in (caller, console):
            screen.wait_for_gone(WARNING)
            assert_screen_file_rows(screen, ROWS)
            screen.wait_for_row(4, ":halfx")
            screen.wait_for_cursor(7, 4)
        assert caller.pen().fg == 15
        assert door.running()
