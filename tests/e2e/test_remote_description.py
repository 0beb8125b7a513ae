"""A caller on the board's line describes an upload: the form on the
caller's screen, the node's DORINFO file read again before the description
file is written, and what a changed or missing DORINFO file does then."""

import pytest

from harness import (CONFIRM_ROW, CONFIRM_TEXT, SCREEN_FILE, VERSION_TEXT, Board, Door,
                     Pty, description_bytes, fill_form, wait_for_form)

RBBS_CONFIG = """\
; A board that writes DORINFOn.DEF.
BBSTYPE RBBS
SYSOPFIRST Jane
SYSOPLAST Doe
BBSNAME The Test Board
"""


def dorinfo(port="COM1", speed="2400 BAUD,N,8,1", first="John", last="Caller",
            graphics="2", security="100", minutes="60"):
    return ["THE TEST BOARD", "JANE", "DOE", port, speed, "0", first, last,
            "Somewhere", graphics, security, minutes]


class RemoteCall:
    """talok on a node: the caller on standard input and output, the sysop's
    console on a pty of its own."""

    def __init__(self, board, node=1):
        self.board = board
        self.caller = Pty(encoding="cp437")
        self.console = Pty()
        self.caller_modes = self.caller.modes()
        self.console_modes = self.console.modes()
        env = board.env(TALOK_CONSOLE=self.console.path)
        self.door = Door([f"/N{node}", board.drop_switch()], cwd=board.root, env=env,
                         stdio=self.caller)

    def assert_ends(self, code=0):
        self.door.assert_exits(code)
        assert self.caller.modes() == self.caller_modes
        assert self.console.modes() == self.console_modes

    def close(self):
        self.door.close()
        self.caller.close()
        self.console.close()


@pytest.fixture
def board(tmp_path):
    board = Board(tmp_path, config=RBBS_CONFIG)
    board.write_screen_file(1, SCREEN_FILE)
    board.write_drop("DORINFO1.DEF", dorinfo())
    return board


@pytest.fixture
def remote(board):
    calls = []

    def start(node=1):
        calls.append(RemoteCall(board, node))
        return calls[-1]

    yield start
    for call in calls:
        call.close()


def test_the_caller_fills_in_the_form(board, remote):
    call = remote()
    caller = call.caller
    wait_for_form(caller)
    assert caller.text_at(15, 1, 17) == "TaLoK " + VERSION_TEXT
    assert caller.cell(15, 1).fg == 3 and caller.cell(21, 1).fg == 9
    assert caller.cell(1, 4).fg == 9
    call.console.wait_for_text("TaLoK " + VERSION_TEXT)
    fill_form(caller, ["From afar", "", "two lines"])
    assert caller.cell(2, 4).fg == 15
    assert caller.cell(3, CONFIRM_ROW).fg == 12
    call.console.wait_for_row(CONFIRM_ROW, CONFIRM_TEXT.strip())
    sent_before_yes = len(caller.received())
    caller.type("Y")
    call.assert_ends(0)
    assert b"\x1b[2J" in caller.received()[sent_before_yes:]
    assert board.file_id(1) == description_bytes(["From afar", "two lines"])


def test_a_missing_dorinfo_file_at_the_end_is_fatal(board, remote):
    call = remote()
    wait_for_form(call.caller)
    fill_form(call.caller, ["never written"])
    (board.drop / "DORINFO1.DEF").unlink()
    call.caller.type("y")
    call.console.wait_for_text("ERROR: Can't open DORINFO1.DEF")
    call.assert_ends(1)
    assert "ERROR: Can't open DORINFO1.DEF" in call.door.stderr_text()
    assert "ERROR" not in call.caller.received().decode("cp437")
    assert board.file_id(1) is None


@pytest.mark.parametrize("port,speed", [("COM0", "2400 BAUD,N,8,1"), ("COM1", "0 BAUD"),
                                        ("COM1", "LOCAL BAUD"), ("COM1", "LOCAL")],
                         ids=["port 0", "speed 0", "speed LOCAL", "no BAUD"])
def test_a_dorinfo_file_that_became_local_keeps_the_clear_from_the_caller(
        board, remote, port, speed):
    call = remote()
    wait_for_form(call.caller)
    fill_form(call.caller, ["local at the end"])
    board.write_drop("DORINFO1.DEF", dorinfo(port=port, speed=speed))
    sent_before_yes = len(call.caller.received())
    call.caller.type("Y")
    call.assert_ends(0)
    assert b"\x1b[2J" not in call.caller.received()[sent_before_yes:]
    # The door has ended; the console's last bytes may still be on their way.
    call.console.wait_for_gone("local at the end")
    assert board.file_id(1) == description_bytes(["local at the end"])


def test_node_twelve_reads_its_own_dorinfo_file(tmp_path):
    board = Board(tmp_path, config=RBBS_CONFIG)
    board.write_screen_file(1, SCREEN_FILE)
    board.write_drop("DORINFO12.DEF", dorinfo())
    call = RemoteCall(board, node=12)
    try:
        wait_for_form(call.caller)
        fill_form(call.caller, ["node twelve"])
        call.caller.type("Y")
        call.assert_ends(0)
        assert board.file_id(12) == description_bytes(["node twelve"])
        assert board.file_id(1) is None
    finally:
        call.close()
