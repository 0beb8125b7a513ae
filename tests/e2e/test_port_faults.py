"""A port that cannot carry a call ends the door at start-up with the error
pattern naming the port and why, on the sysop's console and in the board's
log, instead of a call that sees a carrier and never passes a byte."""

import pytest

from harness import Board, Door, Pty

CONFIG = """\
BBSTYPE {bbstype}
SYSOPFIRST Jane
SYSOPLAST Doe
{extra}"""


def dorinfo(port):
    return ["The Test Board", "JANE", "DOE", port, "19200 BAUD,N,8,1", "0", "John", "Caller",
            "Springfield", "2", "100", "30"]


def pcboard_v12():
    """A version-12 PCBOARD.SYS: it names no port, so COMPORT must."""
    record = bytearray(b" " * 128)
    record[10:14] = b"2400"
    record[14:27] = b"JOHN Q PUBLIC"
    record[72:84] = bytes(4) + bytes([0, 0, 0, 0x8D]) + bytes(4)  # 4096 seconds left: 68 minutes
    return bytes(record)


CASES = {
    "an IRQ above 15": ("RBBS", "PORT2 2F8 16\n", "COM2", {},
                        "COM2 cannot carry the call: its IRQ 16 is above 15"),
    "no line behind the port": ("RBBS", "", "COM2", {"TALOK_COM2": "/nonexistent/ttyS9"},
                                "COM2 cannot carry the call: its line (TALOK_COM2) cannot be "
                                "opened"),
    "the FOSSIL with no line": ("RBBS", "FOSSIL\n", "COM2",
                                {"TALOK_COM2": "/nonexistent/ttyS9"},
                                "COM2 cannot carry the call: its line (TALOK_COM2) cannot be "
                                "opened"),
    "a port above COM4": ("RBBS", "", "COM5", {},
                          "COM5 cannot carry the call: only COM1 to COM4 are ports"),
    "a remote call on port 0": ("PCB12", "", None, {},
                                "COM0 cannot carry the call: only COM1 to COM4 are ports"),
}


@pytest.mark.parametrize("case", list(CASES))
def test_a_port_that_cannot_work_ends_the_door_saying_why(tmp_path, case):
    bbstype, extra, port, env, message = CASES[case]
    board = Board(tmp_path, config=CONFIG.format(bbstype=bbstype, extra=extra))
    if port is None:
        (board.drop / "PCBOARD.SYS").write_bytes(pcboard_v12())
    else:
        board.write_drop("DORINFO1.DEF", dorinfo(port))
    with Pty(encoding="cp437") as caller, Pty() as console:
        environment = board.env(TALOK_CONSOLE=console.path, **env)
        with Door([board.drop_switch(), "/N1"], cwd=board.root, env=environment,
                  stdio=caller) as door:
            console.wait_for_text("ERROR: " + message)
            door.assert_exits(1)
            assert "ERROR: " + message in door.stderr_text()
            assert b"\x07\x07" in console.received()
            assert b"TaLoK" not in caller.received(), "no call was begun"
