"""talok --check: a board's set-up looked at before the first caller, with
the switches the board gives, as the call would find it: the report on
standard output, every problem in the door's words, exit code 0 when a call
would start and 1 when not, and nothing on disk touched."""

import os
import subprocess

import pytest

from harness import Board, talok_binary

DORINFO = ["THE TEST BOARD", "JANE", "DOE", "COM1", "38400 BAUD,N,8,1", "0",
           "JOHN", "CALLER", "TOWN", "2", "100", "60"]


def set_up(tmp_path, config="BBSTYPE RBBS\r\nSYSOPFIRST Jane\r\n"):
    board = Board(tmp_path / "board", config=config + f"LOGFILE {tmp_path}/door.log\r\n")
    board.write_drop("DORINFO1.DEF", DORINFO)
    board.write_screen_file(3, "\x1b[2J")
    # A description left by an earlier call: a call removes it, a check not.
    (board.drop / "TEMP" / "FILE_ID.1").write_bytes(b"earlier\r\n")
    return board


def snapshot(root):
    return sorted((str(p), p.stat().st_mtime_ns, p.stat().st_size)
                  for p in root.rglob("*"))


def run_check(board, env=None):
    before = snapshot(board.root)
    result = subprocess.run([talok_binary(), "--check", "/N1", board.drop_switch()],
                            cwd=board.root, env=board.env(TALOK_CHARSET="cp437", **(env or {})),
                            stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
    assert snapshot(board.root) == before
    assert not (board.root.parent / "door.log").exists() or (board.root.parent / "door.log").is_symlink()
    return result.returncode, result.stdout.decode(), result.stderr.decode()


def report_lines(text):
    return [line.split(":", 1)[0].strip() + ": " + line.split(":", 1)[1].strip()
            for line in text.splitlines()[1:-1]]


def test_a_good_set_up_would_start_a_call(tmp_path):
    board = set_up(tmp_path)
    code, out, err = run_check(board)
    assert code == 0, out + err
    assert out.splitlines()[0] == "talok --check"
    assert report_lines(out) == [
        f"control file: {board.cfg}/TALOK.CFG",
        "board type: RBBS",
        "node: 1",
        "caller: JOHN CALLER",
        "minutes left: 60",
        "line: COM1, standard input and output",
        "telnet: detected at the call",
        "character set: cp437",
        f"screen files: {board.cfg}/talok.an3",
        f"description folder: {board.drop}/TEMP",
    ]
    assert out.splitlines()[-1] == "A call would start."
    assert err == ""


BROKEN = [
    pytest.param("missing drop file", {},
                 ["ERROR: Can't open DORINFO1.DEF in {drop}: No such file or directory"],
                 id="no drop file"),
    pytest.param("bad keyword", {},
                 ['ERROR: Invalid parameter: BBSTYPE "NOSUCH" in {cfg}/TALOK.CFG, line 1'],
                 id="bad keyword"),
    pytest.param("missing TEMP", {},
                 ["ERROR: {drop}/TEMP: No such file or directory: the description cannot be"
                  " written there"], id="no TEMP"),
    pytest.param("missing line", {"TALOK_COM1": "/dev/no-such-line"},
                 ["ERROR: COM1 cannot carry the call: its line (TALOK_COM1) /dev/no-such-line:"
                  " No such file or directory"], id="no line"),
]


@pytest.mark.parametrize("fault,env,problems", BROKEN)
def test_a_broken_set_up_is_named_and_would_not_start(tmp_path, fault, env, problems):
    board = set_up(tmp_path, config="BBSTYPE NOSUCH\r\n" if fault == "bad keyword"
                   else "BBSTYPE RBBS\r\n")
    if fault == "missing drop file":
        (board.drop / "DORINFO1.DEF").unlink()
    if fault == "missing TEMP":
        (board.drop / "TEMP" / "FILE_ID.1").unlink()
        (board.drop / "TEMP").rmdir()
    code, out, err = run_check(board, env)
    assert code == 1, out + err
    found = [line.split(":", 1)[1].strip() for line in out.splitlines()
             if line.strip().startswith("problem:")]
    assert found == [p.format(drop=board.drop, cfg=board.cfg) for p in problems], out
    assert out.splitlines()[-1] == "A call would not start."
    if fault == "bad keyword":
        assert "drop file: not read: the control file ends the call first" in report_lines(out)
    if fault == "missing drop file":
        assert not any(line.startswith("caller:") for line in report_lines(out))
    assert err == ""


def test_a_log_file_the_door_would_refuse_is_a_warning(tmp_path):
    board = set_up(tmp_path)
    (tmp_path / "door.log").symlink_to(tmp_path / "elsewhere")
    code, out, err = run_check(board)
    assert code == 0, out
    assert (f"warning: talok: LOGFILE {tmp_path}/door.log: a symbolic link, not a file"
            in report_lines(out))
    assert not (tmp_path / "elsewhere").exists()
