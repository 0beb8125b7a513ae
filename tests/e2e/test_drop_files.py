"""The board's drop file decides the call: the real talok started as a board
starts a door, with the board's file in the drop path and BBSTYPE naming it
in TALOK.CFG.

A file that makes the call remote puts the form on the caller's line (the
caller on standard input and output, read through a CP437 terminal) and the
call ends with the description file; a file that makes the call local runs
it on the sysop's console. A file that is missing ends the door with its
notice and its error on the console, before anything reaches the caller."""

import re
import struct
import time

import pytest

from harness import (SCREEN_FILE, Board, Door, Pty, description_bytes,
                     fill_form, wait_for_form)

STATUS_ROW = 25

DESCRIPTION = ["A file sent by a board's caller", "", "with a second line"]


def config_for(bbstype):
    return (f"BBSTYPE {bbstype}\n"
            "SYSOPFIRST Jane\n"
            "SYSOPLAST Doe\n"
            "BBSNAME The Test Board\n")


# The node's DORINFO file, which the door reads again before it writes the
# description of a remote call, whatever file the board type names.
DORINFO = ["The Test Board", "Jane", "Doe", "COM1", "19200 BAUD,N,8,1", "0",
           "JOHN", "PUBLIC", "Springfield", "1", "100", "45"]


def door_sys(port):
    return [port, "19200", "8", "1", "19200", "Y", "Y", "Y", "Y",
            "John Q Public", "Springfield, IL", "555-1234", "555-5678",
            "SECRET", "100", "12", "01/15/94", "2700", "45", "GR", "23", "Y"]


def chain_txt(remote, seconds="2820"):
    return ["1", "John Q Public", "John Public", "", "25", "M", "1000.00",
            "01/15/94", "80", "25", "100", "0", "1", "1", remote, seconds,
            "C:\\BBS\\GFILES\\", "C:\\BBS\\DATA\\", "NODE1.LOG", "19200", "1",
            "Chain Test Board", "Jane Sysop"]


def pcboard_v14(connect, port=b"1"):
    record = bytearray(b" " * 128)

    def put(offset, data):
        record[offset:offset + len(data)] = data

    put(11, b"Y")
    put(13, b"19200")
    put(18, connect)
    put(25, b"JOHN")
    put(84, b"John Q Public")
    put(109, struct.pack("<h", 45))
    put(125, port)
    record[127] = 0
    return bytes(record)


def callinfo_bbs():
    lines = ["John Public", "3", "Springfield", "100", "45", "COLOR"]
    lines += ["0"] * 21
    return lines + ["REMOTE", "COM1", "10:30", "19200"]


def tribbs_sys():
    return ["1", "John Smith", "SECRET", "100", "Y", "Y", "45", "555-1234",
            "Springfield", "IL", "1", "1", "2400", "19200"]


# (case, BBSTYPE, drop file, its contents, the caller and the minutes that
# the status row shows)
REMOTE_CASES = [
    ("DOOR.SYS on COM1", "DOORSYS", "DOOR.SYS", door_sys("COM1:"),
     "JOHN QPUBLIC", 45),
    # 2820 seconds without decimals are 47 minutes, not 0: with none, the
    # door would end the call at its first key wait.
    ("CHAIN.TXT with whole seconds", "WWIV", "CHAIN.TXT", chain_txt("1", "2820"),
     "JOHN QPUBLIC", 47),
    ("CHAIN.TXT with seconds and decimals", "WWIV", "CHAIN.TXT",
     chain_txt("1", "2820.00"), "JOHN QPUBLIC", 47),
    ("PCBOARD.SYS version 14", "PCB14", "PCBOARD.SYS", pcboard_v14(b"19200"),
     "JOHN Q PUBLIC", 45),
    ("PCBOARD.SYS version 15", "PCB15", "PCBOARD.SYS", pcboard_v14(b"19200"),
     "JOHN Q PUBLIC", 45),
    ("CALLINFO.BBS", "CALLINFO", "CALLINFO.BBS", callinfo_bbs(), "JOHN PUBLIC", 45),
    ("TRIBBS.SYS", "TRIBBS", "TRIBBS.SYS", tribbs_sys(), "JOHN SMITH", 45),
]

LOCAL_CASES = [
    ("DOOR.SYS on COM0", "DOORSYS", "DOOR.SYS", door_sys("COM0:"),
     "JOHN QPUBLIC", 45),
    # 2820 seconds without decimals are 47 minutes, not 0.
    ("CHAIN.TXT with the remote flag 0", "WWIV", "CHAIN.TXT", chain_txt("0"),
     "JOHN QPUBLIC", 47),
    ("PCBOARD.SYS with a Local connection", "PCB14", "PCBOARD.SYS",
     pcboard_v14(b"Local"), "JOHN Q PUBLIC", 45),
]


def in_both_line_ends(cases):
    """Each case with CR LF and with LF alone; a record file has no lines."""
    params = []
    for case in cases:
        endings = [("CR LF", "\r\n")]
        if not isinstance(case[3], bytes):
            endings.append(("LF", "\n"))
        for label, newline in endings:
            params.append(pytest.param(*case, newline, id=f"{case[0]}, {label}"))
    return params


def expect_status_row(terminal, caller_name, minutes):
    """The status row names the caller and counts down from the file's
    minutes."""
    terminal.wait_for_row(STATUS_ROW, caller_name)
    status = terminal.row(STATUS_ROW).rstrip()
    assert status.startswith(caller_name + " "), status
    clock = re.search(r"(\d+):\d\d$", status)
    assert clock is not None, status
    assert int(clock.group(1)) in (minutes - 1, minutes), status


def board_with(tmp_path, bbstype, name, contents, newline):
    board = Board(tmp_path, config=config_for(bbstype))
    board.write_screen_file(1, SCREEN_FILE)
    if isinstance(contents, bytes):
        board.write_drop(name, contents)
    else:
        board.write_drop(name, contents, newline=newline)
    return board


@pytest.mark.parametrize("case,bbstype,name,contents,caller_name,minutes,newline",
                         in_both_line_ends(REMOTE_CASES))
def test_a_remote_file_puts_the_form_on_the_callers_line(
        tmp_path, case, bbstype, name, contents, caller_name, minutes, newline):
    board = board_with(tmp_path, bbstype, name, contents, newline)
    board.write_drop("DORINFO1.DEF", DORINFO, newline=newline)
    caller = Pty(encoding="cp437")
    console = Pty()
    caller_modes, console_modes = caller.modes(), console.modes()
    env = board.env(TALOK_CONSOLE=console.path)
    with Door(["/N1", board.drop_switch()], cwd=board.root, env=env,
              stdio=caller) as door:
        wait_for_form(caller)
        expect_status_row(console, caller_name, minutes)
        fill_form(caller, DESCRIPTION)
        caller.type("Y")
        door.assert_exits(0)
    assert caller.modes() == caller_modes
    assert console.modes() == console_modes
    caller.close()
    console.close()
    assert board.file_id(1) == description_bytes(DESCRIPTION)


@pytest.mark.parametrize("case,bbstype,name,contents,caller_name,minutes,newline",
                         in_both_line_ends(LOCAL_CASES))
def test_a_local_file_runs_the_call_on_the_console(
        tmp_path, case, bbstype, name, contents, caller_name, minutes, newline):
    board = board_with(tmp_path, bbstype, name, contents, newline)
    console = Pty()
    modes = console.modes()
    with Door(["/N1", board.drop_switch()], cwd=board.root, env=board.env(),
              stdio=console) as door:
        wait_for_form(console)
        expect_status_row(console, caller_name, minutes)
        fill_form(console, DESCRIPTION)
        console.type("Y")
        door.assert_exits(0)
    assert console.modes() == modes
    console.close()
    # A local call needs no DORINFO file for its description.
    assert board.file_id(1) == description_bytes(DESCRIPTION)


MISSING_CASES = [
    # (BBSTYPE, notice or None, error line)
    ("DOORSYS", 'Opening "DOOR.SYS".', "ERROR: Cannot load DOOR.SYS"),
    ("WWIV", 'Opening file "Chain.txt"', 'ERROR: Error in opening "Chain.txt"'),
    ("PCB14", None, "ERROR: ... Unable to open pcboard.sys file..."),
    ("PCB12", None, "ERROR: Can't read system file PCBOARD.SYS"),
    ("SPITFIRE", 'Opening "SFDOORS.DAT".', "ERROR: Cannot load SFDOORS.DAT"),
    ("DOOR32", "Reading DOOR32.SYS", "ERROR: Can't open DOOR32.SYS"),
]


@pytest.mark.parametrize("bbstype,notice,error", MISSING_CASES,
                         ids=[case[0] for case in MISSING_CASES])
def test_a_missing_file_ends_the_door_on_the_console(tmp_path, bbstype, notice, error):
    board = Board(tmp_path, config=config_for(bbstype))
    caller = Pty(encoding="cp437")
    console = Pty()
    env = board.env(TALOK_CONSOLE=console.path)
    started = time.monotonic()
    with Door(["/N1", board.drop_switch()], cwd=board.root, env=env,
              stdio=caller) as door:
        _, error_row = console.wait_for_text(error)
        if notice is not None:
            assert console.row(error_row - 1).rstrip() == notice
        door.assert_exits(1)
        assert time.monotonic() - started >= 2.0
        # The folder searched and the reason follow the board's own words.
        assert f"{error} in {board.drop}: No such file or directory" in \
            door.stderr_text().splitlines()
    # Nothing reaches the caller: the port was never opened.
    assert caller.received() == b""
    assert board.file_id(1) is None
    caller.close()
    console.close()


def test_a_short_pcboard_file_is_the_disk_read_error(tmp_path):
    board = Board(tmp_path, config=config_for("PCB15"))
    board.write_drop("PCBOARD.SYS", pcboard_v14(b"19200")[:100])
    caller = Pty(encoding="cp437")
    with Door(["/N1", board.drop_switch()], cwd=board.root, env=board.env(),
              stdio=caller) as door:
        door.assert_exits(100)
        assert "Runtime error 100" in door.stderr_text()
    assert board.file_id(1) is None
    caller.close()
