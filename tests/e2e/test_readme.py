"""What the README tells a sysop, on the real binary: its shell example run
through a real shell, /N0 and DORINFO0.DEF, and PCB12 with COMPORT."""

from __future__ import annotations

import re
import struct

from harness import (Board, Door, Pty, description_bytes, fill_form, source_root, talok_binary,
                     wait_for_form)

STATUS_ROW = 25
DESCRIPTION = ["Started as the README says"]


def dorinfo(first_name, last_name, port="COM1"):
    return ["The Test Board", "JANE", "DOE", port, "19200 BAUD,N,8,1", "0",
            first_name, last_name, "Springfield", "1", "100", "30"]


def readme_example() -> str:
    """The README's command line that starts talok for node 2."""
    text = (source_root() / "README.md").read_text()
    lines = [line.strip() for line in text.splitlines()
             if line.startswith("    TALOK_DRIVE_C=") and " talok " in line]
    assert len(lines) == 1, "the README's example command line is not found"
    return lines[0]


def call_and_answer(caller, door, lines=DESCRIPTION):
    wait_for_form(caller)
    fill_form(caller, lines)
    caller.type("Y")
    door.assert_exits(0)


def test_the_readmes_example_starts_talok_through_a_shell(tmp_path):
    # The example's folders under a temporary root instead of /srv/bbs; the
    # names are found whatever their case.
    line = readme_example()
    assert "'/PC:\\BBS\\NODE2'" in line, line
    node = tmp_path / "bbs" / "node2"
    (node / "temp").mkdir(parents=True)
    (node / "dorinfo2.def").write_text("\r\n".join(dorinfo("JOHN", "CALLER")) + "\r\n")
    doors = tmp_path / "doors" / "talok"
    doors.mkdir(parents=True)
    (doors / "TALOK.CFG").write_text("BBSTYPE RBBS\r\n")
    command = line.replace("/srv/bbs", str(tmp_path)).replace(" talok ", ' "$TALOK" ')
    caller = Pty(encoding="cp437")
    env = Board(tmp_path / "unused", config=None).env(TALOK=talok_binary())
    with Door(["-c", command], binary="/bin/bash", cwd=tmp_path, env=env, stdio=caller) as door:
        call_and_answer(caller, door)
    caller.close()
    assert (node / "temp" / "FILE_ID.2").read_bytes() == description_bytes(DESCRIPTION)


def test_node_0_reads_dorinfo0_and_then_counts_as_node_1(tmp_path):
    board = Board(tmp_path, config="BBSTYPE QUICK\r\n")
    board.write_drop("DORINFO0.DEF", dorinfo("ZERO", "CALLER"))
    # The re-read after the caller accepts takes node 1's file.
    board.write_drop("DORINFO1.DEF", dorinfo("ZERO", "CALLER"))
    caller = Pty(encoding="cp437")
    console = Pty()
    env = board.env(TALOK_CONSOLE=console.path)
    with Door(["/N0", board.drop_switch()], cwd=board.root, env=env, stdio=caller) as door:
        wait_for_form(caller)
        console.wait_for_row(STATUS_ROW, "ZERO CALLER")
        assert "Node 1" in console.row(STATUS_ROW)
        call_and_answer(caller, door)
    caller.close()
    console.close()
    assert board.file_id(1) == description_bytes(DESCRIPTION)
    assert board.file_id(0) is None


def mbf(value: float) -> bytes:
    """A number in the four bytes of a PCBOARD.SYS version 12 time field."""
    if value == 0:
        return bytes(4)
    mantissa, exponent = abs(value), 0
    while mantissa >= 2:
        mantissa, exponent = mantissa / 2, exponent + 1
    while mantissa < 1:
        mantissa, exponent = mantissa * 2, exponent - 1
    fraction = round((mantissa - 1) * (1 << 23))
    sign = 0x80 if value < 0 else 0
    return struct.pack("<I", fraction)[:2] + bytes([(fraction >> 16) | sign, exponent + 129])


def pcboard_v12(name: str, seconds_left: int) -> bytes:
    record = bytearray(b" " * 128)
    record[10:12] = b"96"  # 9600 bps
    record[14:14 + len(name)] = name.encode()
    record[57:58] = b"1"  # ANSI graphics
    record[72:76] = mbf(0)
    record[76:80] = mbf(seconds_left)
    record[80:84] = mbf(0)
    return bytes(record)


def test_pcb12_takes_its_port_from_comport(tmp_path):
    # PCBOARD.SYS version 12 names no port: COMPORT 2 puts the call on COM2.
    board = Board(tmp_path, config="BBSTYPE PCB12\r\nCOMPORT 2\r\n")
    board.write_drop("PCBOARD.SYS", pcboard_v12("JOHN CALLER", 45 * 60))
    board.write_drop("DORINFO1.DEF", dorinfo("JOHN", "CALLER", port="COM2"))
    caller = Pty(encoding="cp437")
    console = Pty()
    env = board.env(TALOK_COM2=caller.path)
    with Door(["/N1", board.drop_switch()], cwd=board.root, env=env, stdio=console) as door:
        wait_for_form(caller)
        console.wait_for_row(STATUS_ROW, "JOHN CALLER")
        assert re.search(r"4[45]:\d\d$", console.row(STATUS_ROW).rstrip()), console.dump()
        call_and_answer(caller, door)
    caller.close()
    console.close()
    assert board.file_id(1) == description_bytes(DESCRIPTION)
