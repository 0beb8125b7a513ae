"""The door core on the real binary: output to both screens, colours, the key
wait and the line editor, start-up and the ends of a call, as a caller and a
sysop see them."""

from harness import (CONFIRM_ROW, CONFIRM_TEXT, LOCAL_CONFIG, SCREEN_FILE, Board, Door,
                     Pty, description_bytes, fill_form, log_on, wait_for_form,
                     wait_for_prompt)

REMOTE_CONFIG = """\
BBSTYPE RBBS
SYSOPFIRST Jane
SYSOPLAST Doe
"""

CARRIER_DROPPED = "Carrier Dropped, returning to BBS."


def dorinfo(graphics=2, port="COM1", speed="38400 BAUD,N,8,1", minutes=30):
    return ["The Test Board", "JANE", "DOE", port, speed, "0", "JOHN", "DOE",
            "SPRINGFIELD", str(graphics), "100", str(minutes)]


def remote_board(tmp_path, config=REMOTE_CONFIG, **call):
    board = Board(tmp_path, config=config)
    board.write_drop("DORINFO1.DEF", dorinfo(**call))
    board.write_screen_file(1, SCREEN_FILE)
    return board


def finish_form(terminal, typed_lines):
    """Answers the rest of the form with empty lines and accepts it."""
    fill_form(terminal, typed_lines)
    terminal.type("Y")


def test_a_local_call_shows_the_form_in_colour_swallows_ctrl_a_and_ctrl_n_and_stacks_answers(
        tmp_path):
    board = Board(tmp_path, config=LOCAL_CONFIG)
    board.write_screen_file(1, SCREEN_FILE)
    console = Pty()
    with Door(["/N1", board.drop_switch()], cwd=board.root, env=board.env(),
              stdio=console) as door:
        log_on(console, "")
        wait_for_form(console)
        # Ctrl-A and Ctrl-N never reach the line; the ";" parts answer the
        # next prompts at once, in white and without a line end, and leave
        # the line they were typed on.
        console.send(b"one;tw\x01o;thr\x0eee\r")
        wait_for_prompt(console, 4)
        assert console.row(4).rstrip() == ":one"
        assert console.row(5).rstrip() == ":two"
        assert console.row(6).rstrip() == ":three"
        assert console.cell(1, 4).fg == 9          # the prompt in light blue
        for column, char in enumerate("two", start=2):
            cell = console.cell(column, 5)
            assert (cell.char, cell.fg, cell.bg) == (char, 15, 0)
        for line in range(4, 11):
            wait_for_prompt(console, line)
            console.enter()
        console.wait_for_row(CONFIRM_ROW, CONFIRM_TEXT.strip())
        assert console.cell(3, CONFIRM_ROW).fg == 12  # light red
        console.type("Y")
        door.assert_exits(0)
    assert board.file_id(1) == description_bytes(["one", "two", "three"])


def test_a_local_call_names_the_multitasker_as_the_network_switch_says(tmp_path):
    for switches, line in (([], "Dos 5.0+ Detected"),
                           (["/W"], "Dos 5.0 with Network Detected")):
        board = Board(tmp_path / (switches[0][1:] if switches else "plain"), config=LOCAL_CONFIG)
        console = Pty()
        with Door(["/N1", board.drop_switch(), *switches], cwd=board.root,
                  env=board.env(), stdio=console) as door:
            log_on(console, "")
            console.wait_for_bytes(line.encode())
            door.kill()
        console.close()


def test_a_colour_caller_gets_the_door_s_sequences_byte_for_byte(tmp_path):
    board = remote_board(tmp_path)
    caller = Pty(encoding="cp437")
    console = Pty()
    env = board.env(TALOK_CONSOLE=console.path)
    with Door(["/N1", board.drop_switch()], cwd=board.root, env=env, stdio=caller) as door:
        wait_for_form(caller)
        received = caller.received()
        # Grey on blue first, then green on black for the multitasker line
        # (which only the sysop sees), then the screen file.
        assert received.startswith(b"\x1b[44m\x1b[32;40m" + SCREEN_FILE)
        # The heading: cyan, positioned row first, then the version in light
        # blue; each line's ":" in light blue, the answer in white.
        assert b"\x1b[36m\x1b[1;15fTaLoK " in received
        assert b"\x1b[1;34m\x1b[1;21fv.14 (beta)" in received
        caller.wait_for_bytes(b"\x1b[4;1f:\x1b[37m")
        assert caller.cell(1, 4).fg == 9
        assert "Dos 5.0+ Detected" not in "\n".join(caller.rows())
        # Drawn at the release that follows it, before the screen file clears.
        console.wait_for_bytes(b"Dos 5.0+ Detected")

        caller.send(b"a\x01b\x0ec\r")
        wait_for_prompt(caller, 2)
        assert caller.row(4).rstrip() == ":abc"
        console.wait_for_row(4, ":abc")
        finish_form(caller, [])
        door.assert_exits(0)
    assert board.file_id(1) == description_bytes(["abc"])


def test_a_caller_who_hangs_up_ends_the_door_with_the_carrier_message(tmp_path):
    board = remote_board(tmp_path)
    caller = Pty(encoding="cp437")
    console = Pty()
    env = board.env(TALOK_CONSOLE=console.path)
    with Door(["/N1", board.drop_switch()], cwd=board.root, env=env, stdio=caller) as door:
        wait_for_form(caller)
        caller.type("half a li")
        console.wait_for_row(4, ":half a li")
        caller.hang_up()
        door.assert_exits(0)
        assert CARRIER_DROPPED in door.stderr_text()
        console.wait_for_text(CARRIER_DROPPED)
    assert board.file_id(1) is None


def test_with_the_local_screen_off_the_sysop_sees_only_the_notice_and_the_status_row(tmp_path):
    board = remote_board(tmp_path)
    caller = Pty(encoding="cp437")
    console = Pty()
    env = board.env(TALOK_CONSOLE=console.path)
    with Door(["/N1", "/V", board.drop_switch()], cwd=board.root, env=env,
              stdio=caller) as door:
        wait_for_form(caller)
        console.wait_for_row(25, "JOHN DOE")
        caller.type_line("secret")
        wait_for_prompt(caller, 2)
        assert "secret" not in "\n".join(console.rows())
        assert ":" not in console.row(4)
        finish_form(caller, [])
        door.assert_exits(0)
    # The door's last clear of the screen leaves the notice in the status
    # colours (grey on blue) on the sysop's screen, scrolled up one row at
    # the end for the shell's line below it.
    assert console.text_at(26, 9, 27) == "TaLoK - ViRKaLo Productions"
    assert console.text_at(26, 11, 29) == "Local screen mode turned off."
    notice = console.cell(26, 11)
    assert (notice.fg, notice.bg) == (7, 1)
    assert board.file_id(1) == description_bytes(["secret"])


def test_a_caller_on_a_serial_line_leaves_the_terminal_to_the_sysop(tmp_path):
    board = remote_board(tmp_path)
    caller = Pty(encoding="cp437")
    caller.set_raw()
    console = Pty()
    env = board.env(TALOK_COM1=caller.path)
    with Door(["/N1", board.drop_switch()], cwd=board.root, env=env, stdio=console) as door:
        wait_for_form(caller)
        # The terminal on standard input and output is not the caller's line,
        # so the sysop's screen is shown there once the drop file is read.
        wait_for_form(console)
        console.wait_for_row(25, "JOHN DOE")
        caller.type_line("over the line")
        console.wait_for_row(4, ":over the line")
        console.type_line("and the sysop")
        caller.wait_for_row(5, ":and the sysop")
        finish_form(caller, [])
        door.assert_exits(0)
    assert board.file_id(1) == description_bytes(["over the line", "and the sysop"])
