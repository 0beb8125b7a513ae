"""The description file on the real binary, as a board finds it: written
whole under its name in whatever case the board's folder already holds, and
nothing left behind when it cannot be written."""

import shutil

from harness import Board, Door, Pty, description_bytes, fill_form, log_on

LINES = ["A SMALL UTILITY", "", "FOR TESTS"]


def local_call(board, console):
    return Door(["/L", "/N1", board.drop_switch()], cwd=board.root, env=board.env(),
                stdio=console)


def describe(console):
    log_on(console)
    fill_form(console, LINES)
    console.type("Y")


def test_an_existing_file_in_another_case_is_replaced(tmp_path):
    board = Board(tmp_path)
    old = board.drop / "TEMP" / "file_id.1"
    old.write_bytes(b"AN OLD DESCRIPTION\r\n")
    with Pty() as console, local_call(board, console) as door:
        describe(console)
        door.assert_exits(0)
    assert sorted(p.name for p in (board.drop / "TEMP").iterdir()) == ["file_id.1"]
    assert old.read_bytes() == description_bytes(LINES)


def test_a_temp_folder_gone_before_yes_is_run_time_error_3_and_leaves_nothing(tmp_path):
    # Gone after start-up found it, while the form was filled in.
    board = Board(tmp_path)
    with Pty() as console, local_call(board, console) as door:
        log_on(console)
        fill_form(console, LINES)
        shutil.rmtree(board.drop / "TEMP")
        console.type("Y")
        door.assert_exits(3)
        assert "Runtime error 3." in door.stderr_text().splitlines()
    assert list(board.drop.iterdir()) == []
