"""A drop path of up to 255 characters with its closing separator is the
board's folder; a longer one, cut to fit, would lose its separator and name
another folder's files, so the door ends with an error instead."""

from harness import SCREEN_FILE, Board, Door, Pty, description_bytes, fill_form, wait_for_form

CONFIG = """\
BBSTYPE RBBS
SYSOPFIRST Jane
SYSOPLAST Doe
"""

DORINFO = ["THE TEST BOARD", "JANE", "DOE", "COM1", "19200 BAUD,N,8,1", "0", "John",
           "Caller", "Somewhere", "2", "100", "30"]

TOO_LONG = "ERROR: Drop path of /P too long: more than 255 characters with its closing \\"


def board_at(tmp_path, length):
    """A board whose drop folder's path has exactly `length` characters."""
    path = str(tmp_path)
    while len(path) < length:
        room = length - len(path) - 1  # after the "/"
        take = min(room, 200)
        if 0 < room - take < 2:
            take -= 2  # leave room for one more "/" and a name
        path += "/" + "d" * take
    board = Board(tmp_path, config=CONFIG, drop_folder=path[len(str(tmp_path)) + 1:])
    assert len(str(board.drop)) == length
    board.write_screen_file(1, SCREEN_FILE)
    board.write_drop("DORINFO1.DEF", DORINFO)
    return board


def start(board):
    caller, console = Pty(encoding="cp437"), Pty()
    door = Door(["/N1", board.drop_switch()], cwd=board.root,
                env=board.env(TALOK_CONSOLE=console.path), stdio=caller)
    return door, caller, console


def test_a_drop_path_that_keeps_its_separator_in_255_characters_is_the_boards(tmp_path):
    board = board_at(tmp_path, 254)  # and the door's closing "\\"
    door, caller, console = start(board)
    with door, caller, console:
        wait_for_form(caller)
        fill_form(caller, ["deep down"])
        caller.send("Y")
        door.assert_exits(0)
    assert board.file_id(1) == description_bytes(["deep down"])


def test_a_longer_drop_path_ends_the_door_with_an_error(tmp_path):
    board = board_at(tmp_path, 255)
    # Cut to 255 characters, the path would be the drop folder's name with
    # "DORINFO1.DEF" run on: a file beside the folder.
    (board.drop.parent / (board.drop.name + "DORINFO1.DEF")).write_text("\r\n".join(DORINFO))
    door, caller, console = start(board)
    with door, caller, console:
        console.wait_for_text(TOO_LONG)
        door.assert_exits(1)
        assert TOO_LONG in door.stderr_text()
    assert caller.received() == b""
    assert board.file_id(1) is None
