"""Draws the demo screen files talok.an1 and talok.an2 (CP437 text with ANSI
sequences), the backdrops of the entry form.

    /usr/bin/python3 demo/draw_screens.py demo

The form draws its banner on rows 1 and 2 (columns 15 to 69), its prompts at
column 1 of rows 4 to 13 with typing in columns 2 to 51, and the confirmation
on row 14; the pictures keep those places black and frame them.

Only what a caller's terminal and the door's local interpreter do alike is
used, so both screens show the same picture: every colour change starts with a
reset, clearing is ESC[2J followed by ESC[H, each piece of text is placed with
an explicit position, nothing is written in column 80 (terminals and the PC
wrap there differently), and there are no tabs, no music and no control
characters besides ESC.
"""
import sys

ESC = "\x1b"
ANSI = [0, 4, 2, 6, 1, 5, 3, 7]  # PC colour -> ANSI index (same list both ways)


class Picture:
    def __init__(self):
        self.out = []

    def raw(self, text):
        self.out.append(text)

    def clear(self):
        self.raw(ESC + "[0m" + ESC + "[2J" + ESC + "[H")

    def at(self, column, row):
        assert 1 <= row <= 24 and 1 <= column <= 79
        self.raw(f"{ESC}[{row};{column}H")

    def colour(self, fg, bg=0, blink=False):
        parts = ["0"]
        if fg >= 8:
            parts.append("1")
        if blink:
            parts.append("5")
        parts.append(str(30 + ANSI[fg % 8]))
        if bg:
            parts.append(str(40 + ANSI[bg]))
        self.raw(ESC + "[" + ";".join(parts) + "m")

    def text(self, column, row, text, fg=None, bg=0, blink=False):
        assert column + len(text) - 1 <= 79, (column, row, text)
        if fg is not None:
            self.colour(fg, bg, blink)
        self.at(column, row)
        self.raw(text)

    def data(self, trailer=""):
        body = "".join(self.out) + ESC + "[0m"
        data = body.encode("cp437")
        for byte in data:
            assert (0x20 <= byte != 0x7F) or byte == 0x1b, byte
        if trailer:
            data += b"\x1a" + trailer.encode("cp437")
        return data


def frame():
    p = Picture()
    p.clear()
    # Title area: shaded ends on rows 1 and 2 around the banner and credit.
    for row in (1, 2):
        p.text(1, row, "\u2591\u2592\u2593", 1)
        p.text(4, row, "\u2588" * 6, 9)
        p.text(10, row, "\u2593\u2592\u2591", 3)
        p.text(71, row, "\u2591\u2592\u2593", 3)
        p.text(74, row, "\u2588" * 3, 9)
        p.text(77, row, "\u2593\u2592\u2591", 1)
    # The frame: the typing area left of column 52, a panel to its right.
    p.text(1, 3, "\u2550" * 51 + "\u2566" + "\u2550" * 26 + "\u2557", 9)
    for row in range(4, 15):
        p.at(52, row)
        p.raw("\u2551")
        p.at(79, row)
        p.raw("\u2551")
    p.text(1, 15, "\u2550" * 51 + "\u2569" + "\u2550" * 26 + "\u255d", 9)
    # The panel.
    p.text(53, 4, " DESCRIBE YOUR UPLOAD ".center(26), 14, 1)
    p.text(54, 6, "Up to ten lines of", 11)
    p.text(54, 7, "fifty characters each.", 11)
    p.text(54, 9, "Line 1 must be filled", 7)
    p.text(54, 10, "in; the rest may stay", 7)
    p.text(54, 11, "empty.", 7)
    p.text(54, 13, ";", 15)
    p.raw(ESC + "[0;36m" + " types ahead into")
    p.text(54, 14, "the next line.", 3)
    # Below the form: a note in a single-line box and a row of hills. The
    # box's sides stand in columns 3 and 50; a side row moves over the inside
    # with a cursor-forward of the inside's width.
    left, right = 3, 50
    inside = right - left - 1
    title = "\u2500 About "
    p.text(left, 16, "\u250c" + title + "\u2500" * (inside - len(title)) + "\u2510", 2)
    for row in range(17, 20):
        p.text(left, row, "\u2502", 2)
        p.raw(f"{ESC}[{inside}C" + "\u2502")
    p.text(left, 20, "\u2514" + "\u2500" * inside + "\u2518", 2)
    p.text(5, 17, "Your words travel with the upload in", 10)
    p.text(5, 18, "FILE_ID: name it, give its version,", 10)
    p.text(5, 19, "and say what it does.", 10)
    p.text(55, 17, "\u00b7\u2219 talok \u2219\u00b7", 13)
    p.text(53, 18, "file descriptions", 5)
    p.text(56, 19, "\u00ab online \u00bb", 12, blink=True)
    hills = ("    \u2584\u2584\u2584\u2584          \u2584\u2584\u2584\u2584\u2584\u2584        "
             "\u2584\u2584\u2584               \u2584\u2584\u2584\u2584\u2584         \u2584\u2584\u2584\u2584")
    p.text(1, 22, hills[:79], 2)
    p.text(1, 23, ("\u2584\u2588\u2588\u2588\u2588\u2588\u2588\u2584" * 10)[:79], 2)
    p.text(1, 24, ("\u2593\u2592\u2591\u2592" * 20)[:79], 6)
    p.raw(ESC + "[0m" + ESC + "[4;2H")
    return p.data(trailer="drawn for talok; nothing after the end mark is shown\r\n")


def sunset():
    p = Picture()
    p.clear()
    # A blue band under the banner and the credit, with a gap for both.
    for row in (1, 2):
        p.text(1, row, " " * 12, 7, 1)
        p.text(71, row, " " * 9, 7, 1)
    p.text(2, 1, "\u00b7 \u00b7 \u00b7", 15, 1)
    p.text(73, 2, "\u00b7 \u00b7 \u00b7", 15, 1)
    p.text(1, 3, "\u2500" * 79, 1)
    # The sun going down right of the typing area.
    sky = [(5, 4), (5, 4), (4, 6), (4, 6), (12, 6), (12, 6), (6, 6), (6, 6), (14, 6), (14, 6)]
    for index, (fg, bg) in enumerate(sky):
        row = index + 4
        p.colour(fg, bg)
        p.at(53, row)
        p.raw("\u2591" * 27)
    sun = {7: (63, "\u2584\u2588\u2588\u2588\u2584"), 8: (62, "\u2588" * 7),
           9: (62, "\u2588" * 7), 10: (63, "\u2580\u2588\u2588\u2588\u2580")}
    for row, (column, shape) in sun.items():
        p.colour(14, 6 if row > 8 else 4)
        p.at(column, row)
        p.raw(shape)
    # The sea: waves drawn with relative moves.
    p.colour(9, 1)
    p.at(53, 14)
    p.raw("\u2248" * 27)
    p.colour(11, 1)
    p.at(54, 15)
    for _ in range(8):
        p.raw("\u2248\u2248")
        p.raw(ESC + "[1C")
    p.raw(ESC + "[1A" + ESC + "[3D" + "~")
    p.raw(ESC + "[1B" + ESC + "[2D")
    p.text(53, 16, "\u2248" * 27, 9, 1)
    # The note, on a dark panel under the form.
    p.text(1, 17, "\u2554" + "\u2550" * 49 + "\u2557", 11, 1)
    for row in range(18, 22):
        p.colour(11, 1)
        p.at(1, row)
        p.raw("\u2551" + " " * 49 + "\u2551")
    p.text(1, 22, "\u255a" + "\u2550" * 49 + "\u255d", 11, 1)
    p.text(3, 18, "A good description is short and plain:", 15, 1)
    p.text(3, 19, "\u25a0 what the file is", 14, 1)
    p.text(3, 20, "\u25a0 its version and what it needs", 14, 1)
    p.text(3, 21, "\u25a0 who made it", 14, 1)
    p.text(56, 19, "type ; to go on", 11, 1)
    p.text(56, 20, "to the next line", 11, 1)
    # A footer bar over the whole of row 24, painted by a clear to its end.
    p.colour(0, 3)
    p.at(1, 24)
    p.raw(ESC + "[K")
    p.text(3, 24, "talok", 15, 3)
    p.raw(ESC + "[0;30;46m" + "  descriptions for every upload")
    p.raw(ESC + "[0m" + ESC + "[4;2H")
    return p.data()


if __name__ == "__main__":
    folder = sys.argv[1]
    with open(f"{folder}/talok.an1", "wb") as out:
        out.write(frame())
    with open(f"{folder}/talok.an2", "wb") as out:
        out.write(sunset())
