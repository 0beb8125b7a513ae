"""The door core on the real binary: output to both screens, colours, the key
wait and the line editor, start-up and the ends of a call, as a caller and a
sysop see them."""

from harness import (CONFIRM_ROW, CONFIRM_TEXT, LOCAL_CONFIG, SCREEN_FILE, Board, Door,
                     Pty, description_bytes, log_on, wait_for_form, wait_for_prompt)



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
        # next prompts at once, in white and without a line end.
        console.send(b"one;tw\x01o;thr\x0eee\r")
        wait_for_prompt(console, 4)
        assert console.row(4).rstrip() == ":one;two;three"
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
