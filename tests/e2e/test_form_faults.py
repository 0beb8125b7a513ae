"""Faults of the form that lost what a caller typed or kept a caller on
line: a chat in the middle of a line, and the time limit with the status
row turned off."""

import time

from harness import (CONFIRM_ROW, CONFIRM_TEXT, FORM_FIRST_ROW, SCREEN_FILE, Board, Door, Pty,
                     description_bytes, wait_for_form, wait_for_prompt)

CONFIG = """\
BBSTYPE RBBS
SYSOPFIRST Jane
SYSOPLAST Doe
{extra}"""


def dorinfo(minutes=30):
    return ["THE TEST BOARD", "JANE", "DOE", "COM1", "19200 BAUD,N,8,1", "0", "John",
            "Caller", "Somewhere", "2", "100", str(minutes)]


def start(tmp_path, extra="", minutes=30):
    board = Board(tmp_path, config=CONFIG.format(extra=extra))
    board.write_screen_file(1, SCREEN_FILE)
    board.write_drop("DORINFO1.DEF", dorinfo(minutes))
    caller, console = Pty(encoding="cp437"), Pty()
    door = Door(["/N1", board.drop_switch()], cwd=board.root,
                env=board.env(TALOK_CONSOLE=console.path), stdio=caller)
    return board, door, caller, console


def test_a_chat_in_the_middle_of_a_line_keeps_the_line(tmp_path):
    board, door, caller, console = start(tmp_path)
    try:
        wait_for_form(caller)
        caller.type("abc")
        caller.wait_for_row(FORM_FIRST_ROW, ":abc")
        console.send(b"\x1bOQ")  # F2
        caller.wait_for_text("The SYSOP wants to chat with you.")
        time.sleep(0.15)  # the ESC of F2 and the chat's own ESC apart
        console.type("hello")
        caller.wait_for_text("hello")
        caller.type(" there")
        console.wait_for_text("there")
        console.send(b"\x1b")
        caller.wait_for_gone("The SYSOP wants to chat with you.")
        for screen in (caller, console):
            screen.wait_for_row(FORM_FIRST_ROW, ":abc")
            screen.wait_for_cursor(5, FORM_FIRST_ROW)
        caller.type("d")
        for screen in (caller, console):
            screen.wait_for_row(FORM_FIRST_ROW, ":abcd")
        caller.enter()
        for number in range(2, 11):
            wait_for_prompt(caller, number)
            caller.enter()
        caller.wait_for_row(CONFIRM_ROW, CONFIRM_TEXT.strip())
        caller.type("Y")
        door.assert_exits(0)
        assert board.file_id() == description_bytes(["abcd"])
    finally:
        for item in (door, caller, console):
            item.close()


def test_the_time_limit_holds_with_the_status_row_off(tmp_path):
    board, door, caller, console = start(tmp_path, extra="STATUS OFF\n", minutes=0)
    try:
        # No minutes at all is a drop file that gives no call: an error.
        door.assert_exits(1)
        assert console.text_at(74, 25, 5).strip() == "", "the row is not drawn"
        assert board.file_id() is None
    finally:
        for item in (door, caller, console):
            item.close()
