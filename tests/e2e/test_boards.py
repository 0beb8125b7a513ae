"""A call through each board as it really starts a door: Synchronet with
standard I/O and with a socket, ENiGMA½ with `io: stdio` and `io: socket`,
Magicka with a pty and with the caller's socket (see board_simulators.py
for what each hands the door, taken from the records of the real boards).

On every board the caller's UTF-8 terminal types the same keys: "Caf", é
(two bytes, one key), ";", "x", DEL, the cursor keys, Home, End and F1 as
xterm and a VT220 send them, Enter; then a 255 byte and "z", Enter; then
Enter through the rest of the form and Y. The line editor keeps 32 to 126
(and backspace, tab and CR) and stores every other key as ".", so é is one
"." and the 255 one ".";
DEL takes the "x" back, the keys' sequences leave nothing, and the ";"
puts what follows it (nothing here) on the command stack and is taken off
the line when Enter ends it. So every call shows and stores "Caf." and
".z", the caller sees the CP437 backdrop in the right glyphs and no telnet command as text, and the door ends with 0."""

import termios

import pytest

from board_simulators import (EnigmaSocket, EnigmaStdio, MagickaPty, MagickaSocket,
                              SynchronetSocket, SynchronetStdio, double_iac,
                              telnet_commands)
from harness import (CONFIRM_ROW, CONFIRM_TEXT, FORM_FIRST_ROW, SCREEN_FILE, description_bytes,
                     source_root, talok_binary, wait_for_form, wait_for_prompt)

# How the door is told to connect to ENiGMA's port as the caller's line
# (`io: socket`); {srvPort} is the board's, the rest the door's.
ENIGMA_CONNECT = ["--connect", "127.0.0.1:{srvPort}"]

CONFIG = """\
BBSTYPE {bbstype}
SYSOPFIRST Jane
SYSOPLAST Doe
BBSNAME The Test Board
"""

# The backdrop clears the screen and shows CP437 glyphs (a box and the four
# blocks): a board that converts the door's output must show them right.
BACKDROP = SCREEN_FILE + (b"\x1b[21;10H\xc9\xcd\xcd\xcd\xbb\x1b[22;10H\xba\xdb\xb2\xb1\xba"
                          b"\x1b[23;10H\xc8\xcd\xcd\xcd\xbc\xb0")
BACKDROP_ROWS = {21: "╔═══╗", 22: "║█▓▒║", 23: "╚═══╝░"}

KEYS_OF_LINE_ONE = (b"Caf" + "é".encode("utf-8") + b";x\x7f"
                    + b"\x1b[A\x1b[B\x1b[C\x1b[D"   # the cursor keys
                    + b"\x1b[H\x1b[F\x1bOP"          # Home, End, F1 as xterm sends them
                    + b"\x1b[1~\x1b[4~\x1b[11~"      # and as a VT220 and an old xterm do
                    + b"\r")
KEYS_OF_LINE_TWO = b"\xffz\r"
SHOWN = {FORM_FIRST_ROW: ":Caf.", FORM_FIRST_ROW + 1: ":.z"}
STORED = description_bytes(["Caf.", ".z"])

# What a telnet command looks like as text on a UTF-8 screen after a board
# converted it from CP437: IAC (255) a no-break space, WILL to DONT and SB
# (251 to 254, 250) "√ⁿ²■·", the options ECHO, SGA, TTYPE and NAWS "☺♥↑▼";
# and as Latin-1 "ÿûüýþ"; and a byte that did not decode.
TELNET_GLYPHS = "\xa0√ⁿ²■·☺♥↑▼ÿûüýþ\ufffd"


# ---------------------------------------------------------------------------
# What the sysop does, as the README's recipes say


def set_up_door(board, bbstype="DOOR32"):
    """TALOK.CFG and the backdrop in the start-up folder the recipe names,
    and a TEMP folder in the node's drop folder. None of the boards makes
    one there; talok writes FILE_ID.<node> to <drop folder>/TEMP/, so the
    sysop makes one in each node's folder once ("A TEMP folder"), unless a
    folder of that name in another case is there already (Synchronet's own
    temp/ serves). ENiGMA makes the drop folder anew for each call: its
    recipe starts talok through talok-node, which makes TEMP itself. This is
    the one place where the tests make it."""
    (board.door_folder / "TALOK.CFG").write_text(CONFIG.format(bbstype=bbstype))
    (board.door_folder / "talok.an1").write_bytes(BACKDROP)
    if isinstance(board, (EnigmaStdio, EnigmaSocket)):
        return
    if not any(entry.is_dir() and entry.name.upper() == "TEMP" for entry in board.drop.iterdir()):
        (board.drop / "TEMP").mkdir()


def file_id(board):
    """The description the door wrote for the node, wherever its TEMP is."""
    found = [entry / f"FILE_ID.{board.node}" for entry in board.drop.iterdir()
             if entry.is_dir() and entry.name.upper() == "TEMP"]
    written = [path.read_bytes() for path in found if path.exists()]
    assert len(written) <= 1, f"FILE_ID.{board.node} in more than one of {found}"
    return written[0] if written else None


def magicka_script(board, close_socket=False):
    """The README's door script for Magicka: $1 the node, $2 the socket. On
    a pty entry (`stdio = true`) it closes the socket first, as the README
    says, so that talok takes the pty that door32.sys does not name."""
    script = board.root / "talok.sh"
    script.write_text("#!/bin/sh\n"
                      "# $1: the node number, $2: the caller's socket.\n"
                      "node=$1\n"
                      + ('eval "exec $2<&-"\n' if close_socket else "")
                      + f"cd {board.door_folder} || exit 1\n"
                      f'exec {talok_binary()} "/N$node" "/P{board.drop.parent}/node$node"\n')
    script.chmod(0o755)
    return str(script)


def enigma_door(board, *more):
    """The menu entry's cmd and args as the README gives them: talok-node,
    the node and its drop folder."""
    return (str(source_root() / "demo" / "talok-node"), ["{node}", "{dropFileDir}", *more])


START = {
    SynchronetStdio: lambda board: board.start(f"{talok_binary()} /N%# /P%n"),
    SynchronetSocket: lambda board: board.start(f"{talok_binary()} /N%# /P%n"),
    EnigmaStdio: lambda board: board.start(enigma_door(board)),
    EnigmaSocket: lambda board: board.start(enigma_door(board, *ENIGMA_CONNECT)),
    MagickaPty: lambda board: board.start(magicka_script(board, close_socket=True)),
    MagickaSocket: lambda board: board.start(magicka_script(board)),
}


# ---------------------------------------------------------------------------
# The call


def telnet_shown(caller):
    """The telnet glyphs the caller was ever shown, even on a screen the
    backdrop cleared since."""
    shown = caller.received().decode("utf-8", "replace")
    return sorted({glyph for glyph in TELNET_GLYPHS if glyph in shown})


def type_the_keys(caller):
    """The caller's keys on a form that shows, up to the confirmation;
    gives what is wrong with what the caller saw."""
    wait_for_form(caller)
    for row, text in BACKDROP_ROWS.items():
        caller.wait_for_row(row, " " * 9 + text)
    caller.send(KEYS_OF_LINE_ONE)
    wait_for_prompt(caller, 2)
    caller.send(KEYS_OF_LINE_TWO)
    for number in range(3, 11):
        wait_for_prompt(caller, number)
        caller.enter()
    caller.wait_for_row(CONFIRM_ROW, CONFIRM_TEXT.strip())
    problems = [f"row {row} shows {caller.row(row).rstrip()!r}, not {text!r}"
                for row, text in SHOWN.items() if caller.row(row).rstrip() != text]
    if telnet_shown(caller):
        problems.append(f"telnet shown to the caller as {telnet_shown(caller)}")
    return problems


def finish(board, caller, problems, stored=STORED, check_the_line=True):
    """The caller accepts; the door must end with 0, have used the line as
    the board means it, and have stored the description."""
    caller.type("Y")
    code = board.wait()
    if check_the_line:
        problems += line_problems(board)
    if code != 0:
        problems.append(f"exit code {code}; the board's log:\n{board.log_text()}")
    found = file_id(board)
    if found != stored:
        problems.append(f"stored {found!r}, not {stored!r}")
    assert not problems, "\n".join(problems) + "\nthe caller's screen:\n" + caller.dump()


def line_problems(board):
    """What is wrong with the line the door used, once it has ended."""
    sent = board.door_output()
    problems = []
    if type(board) is MagickaSocket:
        if not telnet_commands(sent):
            problems.append("the door spoke no telnet on the caller's own socket")
        return problems
    # The caller is on the line the board relays, and on no other
    # descriptor the door was handed as well.
    if CONFIRM_TEXT.strip().encode("ascii") not in sent:
        problems.append(f"the form never went through the board's relay: {sent[:200]!r}")
    if type(board) is MagickaPty:
        relayed = double_iac(sent)
        wire = board.on_the_wire_to_caller(at_least=len(relayed))
        if wire != relayed:
            problems.append("the door wrote to the caller's socket itself, beside the board's "
                            f"relay of its pty ({len(wire)} bytes on the wire, "
                            f"{len(relayed)} relayed; on the wire: {telnet_commands(wire)})")
    # The board's relay carries no telnet: the door must speak none.
    if b"\xff" in sent:
        problems.append(f"the door sent telnet on the board's relay: {telnet_commands(sent)}")
    return problems


@pytest.mark.parametrize("board_type, node", [
    (SynchronetStdio, 1), (SynchronetStdio, 2), (SynchronetSocket, 1), (SynchronetSocket, 2),
    (EnigmaStdio, 1), (EnigmaSocket, 1), (MagickaPty, 1), (MagickaSocket, 1),
], ids=["Synchronet standard I/O node 1", "Synchronet standard I/O node 2",
        "Synchronet socket node 1", "Synchronet socket node 2", "ENiGMA io stdio",
        "ENiGMA io socket", "Magicka pty", "Magicka socket"])
def test_a_call_through_the_board(tmp_path, board_type, node):
    with board_type(tmp_path, node=node) as board:
        set_up_door(board)
        caller = board.connect()
        START[board_type](board)
        finish(board, caller, type_the_keys(caller))


# ---------------------------------------------------------------------------
# ENiGMA½'s DORINFO1.DEF: line 5 is a bare speed, or LOCAL

SPEEDS = {getattr(termios, name): name[1:] for name in dir(termios)
          if name.startswith("B") and name[1:].isdigit()}


def test_enigma_dorinfo_with_a_bare_speed_is_a_remote_call(tmp_path):
    with EnigmaStdio(tmp_path) as board:
        set_up_door(board, bbstype="RBBS")
        caller = board.connect()
        board.start(enigma_door(board), drop_file=board.dorinfo1_def("57600"),
                    drop_file_name="DORINFO1.DEF")
        wait_for_form(caller)
        problems = []
        speed = board.pty_modes()[5]
        if speed != termios.B57600:
            problems.append(f"the line is at {SPEEDS.get(speed, speed)}, not 57600")
        # The caller's line is no sysop's screen: no status row on it.
        if "CALLER1" in "\n".join(caller.rows()):
            problems.append("the sysop's screen (its status row) is on the caller's line")
        assert not problems, "\n".join(problems) + "\nthe caller's screen:\n" + caller.dump()
        finish(board, caller, type_the_keys(caller))


def test_enigma_dorinfo_saying_local_keeps_the_call_local(tmp_path):
    with EnigmaStdio(tmp_path) as board:
        set_up_door(board, bbstype="RBBS")
        sysop = board.connect()
        board.start(enigma_door(board), drop_file=board.dorinfo1_def("LOCAL"),
                    drop_file_name="DORINFO1.DEF")
        wait_for_form(sysop)
        # The sysop's screen, status row and all, is the one on the pty.
        sysop.wait_for_row(25, "CALLER1 CALLER1")
        sysop.type("local")
        sysop.enter()
        for number in range(2, 11):
            wait_for_prompt(sysop, number)
            sysop.enter()
        sysop.wait_for_row(CONFIRM_ROW, CONFIRM_TEXT.strip())
        finish(board, sysop, [], stored=description_bytes(["local"]), check_the_line=False)
