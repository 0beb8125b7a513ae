"""The node's description file belongs to this call only: an earlier
caller's FILE_ID.<node> is removed when the call starts, and a node number
outside 0 to 255 never names another node's file."""

import pytest

from harness import SCREEN_FILE, Board, Door, Pty, description_bytes, fill_form, wait_for_form

CONFIG = """\
BBSTYPE {bbstype}
SYSOPFIRST Jane
SYSOPLAST Doe
"""

DORINFO = ["THE TEST BOARD", "JANE", "DOE", "COM1", "19200 BAUD,N,8,1", "0", "John",
           "Caller", "Somewhere", "2", "100", "30"]


def tribbs_sys(node):
    return ["1", "John Smith", "SECRET", "100", "Y", "Y", "45", "555-1234", "Springfield", "IL",
            str(node), "1", "2400", "19200"]


def start(board, args=()):
    caller, console = Pty(encoding="cp437"), Pty()
    door = Door([board.drop_switch(), *args], cwd=board.root,
                env=board.env(TALOK_CONSOLE=console.path), stdio=caller)
    return door, caller, console


@pytest.fixture
def board(tmp_path):
    board = Board(tmp_path, config=CONFIG.format(bbstype="RBBS"))
    board.write_screen_file(1, SCREEN_FILE)
    board.write_drop("DORINFO1.DEF", DORINFO)
    return board


def test_an_earlier_callers_description_is_gone_when_this_call_ends_without_one(board):
    board.file_id_path(1).write_bytes(b"the last caller's file\r\n")
    door, caller, console = start(board, ["/N1"])
    with door, caller, console:
        wait_for_form(caller)
        assert board.file_id(1) is None, "removed before the form"
        caller.hang_up()
        door.assert_exits(0)
    assert board.file_id(1) is None


def test_this_callers_description_replaces_the_earlier_one(board):
    board.file_id_path(1).write_bytes(b"the last caller's file\r\n")
    door, caller, console = start(board, ["/N1"])
    with door, caller, console:
        wait_for_form(caller)
        fill_form(caller, ["mine"])
        caller.send("Y")
        door.assert_exits(0)
    assert board.file_id(1) == description_bytes(["mine"])


@pytest.mark.parametrize("how", ["TRIBBS.SYS", "/N"])
@pytest.mark.parametrize("node", [256, 300])
def test_a_node_above_255_ends_the_door_before_anything_is_written(tmp_path, how, node):
    bbstype = "TRIBBS" if how == "TRIBBS.SYS" else "RBBS"
    board = Board(tmp_path, config=CONFIG.format(bbstype=bbstype))
    board.write_drop("TRIBBS.SYS", tribbs_sys(node))
    board.write_drop("DORINFO1.DEF", DORINFO)
    low_bits = node % 256
    board.file_id_path(low_bits).write_bytes(b"another node's file\r\n")
    door, caller, console = start(board, [f"/N{node}"] if how == "/N" else [])
    with door, caller, console:
        console.wait_for_text("ERROR: Invalid node number")
        door.assert_exits(1)
        assert "ERROR: Invalid node number" in door.stderr_text()
    assert board.file_id(low_bits) == b"another node's file\r\n", "another node's file untouched"
