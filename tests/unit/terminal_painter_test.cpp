#include "platform/terminal/terminal_painter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "platform/dos/cp437.h"
#include "tests/support/pty_pair.h"

namespace talok {
namespace {

// Capability strings that are readable text, so that what the painter sends
// can be replayed by the small terminal below and checked exactly.
// Brackets from outside the code page, so that no cell's glyph looks like one.
const std::string open_move = "\u27E6", close_move = "\u27E7";
const std::string open_cap = "\u2983", close_cap = "\u2984";

// Counts from 0 with the row first, while TextScreen counts from 1 with the column first:
// goto_xy(10, 3) appears as move(2, 9).
std::string move(int row, int column) {
  return open_move + std::to_string(row) + "," + std::to_string(column) + close_move;
}
std::string cap(const std::string& name) {
  return open_cap + name + close_cap;
}

// cap("f1") + cap("g2") from "f1 g2".
std::string caps_of(const std::string& names) {
  std::string out;
  std::size_t start = 0;
  while (start < names.size()) {
    std::size_t end = names.find(' ', start);
    if (end == std::string::npos)
      end = names.size();
    out += cap(names.substr(start, end - start));
    // After the last word end is names.size(), so start lands one past it and the loop stops.
    start = end + 1;
  }
  return out;
}

TerminalCaps readable_caps(int colours) {
  TerminalCaps caps;
  // The %p1%d parts are terminfo parameters printed in decimal. The text around them passes
  // through unchanged, so the expanded string matches move().
  caps.cursor_address = open_move + "%p1%d,%p2%d" + close_move;
  caps.clear_screen = cap("clr");
  caps.exit_attributes = cap("0");
  caps.bold = cap("b");
  caps.blink = cap("k");
  caps.reverse = cap("r");
  caps.set_foreground = cap("f%p1%d");
  caps.set_background = cap("g%p1%d");
  caps.cursor_invisible = cap("hide");
  caps.cursor_normal = cap("show");
  caps.bell = cap("bel");
  caps.colours = colours;
  caps.auto_margins = true;
  caps.eat_newline_glitch = true;
  return caps;
}

// A terminal that obeys the readable capabilities: a grid of glyphs with the
// colours they were drawn in.
struct ReplayedCell {
  // The defaults are light grey on black, the look of attribute 0x07, and serve both for a cleared
  // cell and for a pen with attributes off.
  char32_t glyph = ' ';
  int foreground = 7;
  int background = 0;
  bool bold = false;
  bool blink = false;
};

// The cursor is held counting from 0, as cursor addressing does, while at(), row() and column()
// count from 1 like TextScreen.
class ReplayTerminal {
 public:
  ReplayTerminal(int rows, int columns)
      : m_rows(rows), m_columns(columns), m_cells(static_cast<std::size_t>(rows * columns)) {}

  void replay(const std::string& bytes) {
    // Each pass consumes one move, one capability or one glyph. The brackets are tried first, and
    // since no cell can hold one, text is never mistaken for a command.
    std::size_t i = 0;
    while (i < bytes.size()) {
      if (bytes.compare(i, open_move.size(), open_move) == 0) {
        const std::size_t end = bytes.find(close_move, i);
        const std::string args = bytes.substr(i + open_move.size(), end - i - open_move.size());
        m_row = std::stoi(args.substr(0, args.find(',')));
        m_column = std::stoi(args.substr(args.find(',') + 1));
        i = end + close_move.size();
      } else if (bytes.compare(i, open_cap.size(), open_cap) == 0) {
        const std::size_t end = bytes.find(close_cap, i);
        apply(bytes.substr(i + open_cap.size(), end - i - open_cap.size()));
        i = end + close_cap.size();
      } else {
        put(decode_utf8(bytes, i));
      }
    }
  }

  const ReplayedCell& at(int row, int column) const {
    return m_cells[static_cast<std::size_t>((row - 1) * m_columns + (column - 1))];
  }
  int row() const { return m_row + 1; }
  int column() const { return m_column + 1; }
  bool cursor_shown() const { return m_cursor_shown; }
  int bells() const { return m_bells; }

 private:
  static char32_t decode_utf8(const std::string& bytes, std::size_t& i) {
    // Goes through uint8_t because plain char may be signed, and bytes from 0x80 up would then
    // compare as negative.
    const auto lead = static_cast<uint8_t>(bytes[i++]);
    if (lead < 0x80)
      return lead;
    // The lead byte tells how many bytes follow, and the mask keeps its payload bits. For E2 94 82
    // two more follow: 0x2, then 0x94, then 0x2502.
    int more = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
    char32_t value = lead & (0x3F >> more);
    while (more-- > 0) value = (value << 6) | (static_cast<uint8_t>(bytes[i++]) & 0x3F);
    return value;
  }

  void apply(const std::string& cap) {
    // Names are compared whole before the first letter is looked at, so just the colour
    // capabilities reach the number parsing. Reverse changes nothing here; the replayed screens
    // use 8 or 16 colours.
    if (cap == "clr") {
      for (ReplayedCell& cell : m_cells) cell = ReplayedCell{};
    } else if (cap == "0") {
      m_pen = ReplayedCell{};
    } else if (cap == "b") {
      m_pen.bold = true;
    } else if (cap == "k") {
      m_pen.blink = true;
    } else if (cap[0] == 'f') {
      m_pen.foreground = std::stoi(cap.substr(1));
    } else if (cap[0] == 'g') {
      m_pen.background = std::stoi(cap.substr(1));
    } else if (cap == "hide") {
      m_cursor_shown = false;
    } else if (cap == "show") {
      m_cursor_shown = true;
    } else if (cap == "bel") {
      ++m_bells;
    }
  }

  void put(char32_t glyph) {
    // Stops a glyph outside the grid before it is used as an index.
    ASSERT_LT(m_row, m_rows);
    ASSERT_LT(m_column, m_columns);
    ReplayedCell& cell = m_cells[static_cast<std::size_t>(m_row * m_columns + m_column)];
    // Copying the pen also copies its blank glyph, so the real glyph must be set afterwards.
    cell = m_pen;
    cell.glyph = glyph;
    // The cursor stays on the last column instead of wrapping. A painter that relied on the wrap
    // would overwrite that cell and fail the comparison.
    if (m_column + 1 < m_columns)
      ++m_column;
  }

  int m_rows, m_columns;
  std::vector<ReplayedCell> m_cells;
  int m_row = 0, m_column = 0;
  ReplayedCell m_pen;
  bool m_cursor_shown = true;
  int m_bells = 0;
};

// The ANSI colour a PC colour is drawn in, and whether bright comes as bold.
constexpr int ansi_of_pc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Stops at the first wrong cell, since one misplaced run would otherwise report hundreds. A
// first_row of 2 leaves out the row that holds the notice on a small terminal.
void expect_shows(const ReplayTerminal& terminal, const TextScreen& screen, int rows, int columns,
                  int colours, int first_row = 1) {
  for (int row = first_row; row <= rows; ++row) {
    for (int column = 1; column <= columns; ++column) {
      SCOPED_TRACE(testing::Message() << "row " << row << " column " << column);
      const Cell& cell = screen.cell(column, row);
      const ReplayedCell& shown = terminal.at(row, column);
      ASSERT_EQ(shown.glyph, cp437_to_unicode(cell.ch));
      const int fg = cell.attr & 0x0F;
      // With 16 colours bright is a foreground from 8 to 15, with fewer it is bold. Foreground 14
      // is 6 plus bright: 3 + 8 = 11, or 3 with bold.
      const bool bright_bold = colours < 16 && fg >= 8;
      ASSERT_EQ(shown.foreground, ansi_of_pc[fg & 7] + (colours >= 16 && fg >= 8 ? 8 : 0));
      ASSERT_EQ(shown.background, ansi_of_pc[(cell.attr >> 4) & 7]);
      ASSERT_EQ(shown.bold, bright_bold);
      ASSERT_EQ(shown.blink, (cell.attr & 0x80) != 0);
    }
  }
}

TEST(TerminalPainter, RandomEditsAlwaysEndWithTheTerminalShowingTheScreen) {
  for (int colours : {8, 16}) {
    SCOPED_TRACE(colours);
    TerminalPainter painter(readable_caps(colours));
    ReplayTerminal terminal(25, 80);
    TextScreen screen;
    // A fixed seed makes a failure repeat with the same edits.
    std::mt19937 random(colours);
    for (int step = 0; step < 200; ++step) {
      const int edits = static_cast<int>(random() % 20);
      for (int e = 0; e < edits; ++e) {
        const int column = 1 + static_cast<int>(random() % 80);
        const int row = 1 + static_cast<int>(random() % 25);
        screen.put_cell(column, row,
                        Cell{static_cast<uint8_t>(random() % 256), static_cast<uint8_t>(random())});
      }
      // Each step sends only differences, so an error in what the painter remembers stays visible
      // in the final comparison unless a later edit happens to cover it.
      terminal.replay(painter.paint(screen, screen.take_dirty_rows(), screen.take_bells()));
    }
    expect_shows(terminal, screen, 25, 80, colours);
  }
}

TEST(TerminalPainter, OnlyChangedCellsOfChangedRowsAreSent) {
  TerminalPainter painter(readable_caps(8));
  TextScreen screen;
  // Brings the painter's memory in line with the screen, so that the next paint has nothing to
  // send.
  painter.paint(screen, screen.take_dirty_rows(), 0);
  EXPECT_EQ(painter.paint(screen, screen.take_dirty_rows(), 0), "");  // nothing changed
  screen.goto_xy(10, 3);
  screen.write("ab");
  const std::string bytes = painter.paint(screen, screen.take_dirty_rows(), 0);
  // No colours are sent, as the new cells have the attribute already in force.
  EXPECT_EQ(bytes, move(2, 9) + "ab" + move(2, 11));  // the two cells, then the cursor after them
  // A row marked dirty whose cells are as shown sends nothing but the cursor.
  screen.goto_xy(10, 3);
  // Bit 0 stands for row 1, so 0b100 marks row 3.
  EXPECT_EQ(painter.paint(screen, 0b100, 0), move(2, 9));
  // Words apart by a short gap go as one run; a long gap is moved over.
  screen.goto_xy(1, 4);
  screen.write("one  two          three");
  // "two" ends at column 7 and "three" starts at 18, counting from 0. The two blanks of the short
  // gap are sent as text, the ten of the long one are skipped with a move.
  EXPECT_EQ(painter.paint(screen, screen.take_dirty_rows(), 0),
            move(3, 0) + "one  two" + move(3, 18) + "three" + move(3, 23));
}

TEST(TerminalPainter, ControlCodesInCellsAreDrawnAsGlyphs) {
  TerminalPainter painter(readable_caps(8));
  TextScreen screen;
  painter.paint(screen, screen.take_dirty_rows(), 0);
  // What a caller might type or a file hold to steer the sysop's terminal.
  const uint8_t hostile[] = {0x1B, ']', '0', ';', 'x', 0x9B, '2', 'J', 0x0E, 0x7F, 0x00, 0x9D};
  for (int i = 0; i < static_cast<int>(sizeof hostile); ++i) {
    screen.put_cell(1 + i, 1, Cell{hostile[i], 0x07});
  }
  screen.goto_xy(13, 1);
  const std::string bytes = painter.paint(screen, screen.take_dirty_rows(), 0);
  std::string expected = move(0, 0);
  // Built from the same code page table the screen comparison uses, so this pins that each code
  // goes out as its glyph, in order and without being acted on.
  for (uint8_t code : hostile) append_utf8(expected, cp437_to_unicode(code));
  expected += move(0, 12);
  EXPECT_EQ(bytes, expected);
  // The cast matters: UTF-8 bytes from 0x80 up would be negative as a signed char and fail the
  // check.
  for (char ch : bytes) EXPECT_GE(static_cast<uint8_t>(ch), 0x20);
  EXPECT_EQ(bytes.find('\x1b'), std::string::npos);
}

TEST(TerminalPainter, ColoursBoldBlinkPerTerminal) {
  struct ColourCase {
    const char* name;
    int colours;
    uint8_t attribute;
    const char* expected;
  };
  // Each change starts with attributes off, so bold or blink from earlier text cannot linger. 0xBC
  // is blink, background 3 and foreground 12: cyan becomes 6, and light red becomes 1 + 8 = 9.
  // Without colours, bright comes as bold and the blue background as reverse.
  const ColourCase cases[] = {
      {"black on light grey", 8, 0x70, "0 f0 g7"},
      {"yellow on blue, eight colours", 8, 0x1E, "0 b f3 g4"},
      {"yellow on blue, sixteen colours", 16, 0x1E, "0 f11 g4"},
      {"blinking light red on cyan", 16, 0xBC, "0 k f9 g6"},
      {"brown on magenta", 8, 0x56, "0 f3 g5"},
      {"monochrome white on blue", 0, 0x1F, "0 b r"},
  };
  for (const ColourCase& test : cases) {
    SCOPED_TRACE(test.name);
    TerminalPainter painter(readable_caps(test.colours));
    TextScreen screen;
    painter.paint(screen, screen.take_dirty_rows(), 0);
    // Puts the cursor right after the cell to be changed, so the expected bytes end in a known
    // move.
    screen.goto_xy(2, 1);
    screen.put_cell(1, 1, Cell{'X', test.attribute});
    EXPECT_EQ(painter.paint(screen, screen.take_dirty_rows(), 0),
              move(0, 0) + caps_of(test.expected) + "X" + move(0, 1));
  }
}

TEST(TerminalPainter, CursorVisibilityFollowsTheShapeAndTheView) {
  TerminalPainter painter(readable_caps(8));
  TextScreen screen;
  EXPECT_NE(painter.paint(screen, screen.take_dirty_rows(), 0).find(cap("show")),
            std::string::npos);
  // 0x20 in the start line is the PC's bit for a hidden cursor.
  screen.set_cursor_shape(0x20, 0x00);
  EXPECT_EQ(painter.paint(screen, screen.take_dirty_rows(), 0), cap("hide"));
  screen.set_cursor_shape(14, 15);
  EXPECT_EQ(painter.paint(screen, screen.take_dirty_rows(), 0), cap("show"));
  // A cursor beyond a smaller terminal is hidden there.
  painter.set_size(10, 40);
  // The new size forces a full redraw, whose output is dropped so that the next check sees just
  // the cursor change.
  painter.paint(screen, screen.take_dirty_rows(), 0);
  screen.goto_xy(50, 20);
  EXPECT_EQ(painter.paint(screen, screen.take_dirty_rows(), 0), cap("hide"));
  screen.goto_xy(5, 5);
  // The move comes before the show, so the cursor does not reappear at its old place.
  EXPECT_EQ(painter.paint(screen, screen.take_dirty_rows(), 0), move(4, 4) + cap("show"));
}

std::u32string row_glyphs(const ReplayTerminal& terminal, int row, int columns) {
  std::u32string glyphs;
  for (int column = 1; column <= columns; ++column)
    glyphs.push_back(terminal.at(row, column).glyph);
  return glyphs;
}

TEST(TerminalPainter, SmallerTerminalGetsTheTopLeftClippedAndANoticeOnItsFirstRow) {
  struct SizeCase {
    const char* name;
    int rows, columns;
    std::u32string notice;  // the first row as shown
  };
  const SizeCase cases[] = {
      {"fewer rows and columns", 10, 40, U"Terminal 40x10 is smaller than the door'"},
      {"two rows short", 23, 80,
       U"Terminal 80x23 is smaller than the door's 80x25: the screen is cut off          "},
      {"one row short but narrower", 24, 79,
       U"Terminal 79x24 is smaller than the door's 80x25: the screen is cut off         "},
      {"one column short", 25, 79,
       U"Terminal 79x25 is smaller than the door's 80x25: the screen is cut off         "},
  };
  for (const SizeCase& test : cases) {
    SCOPED_TRACE(test.name);
    TerminalPainter painter(readable_caps(8));
    painter.set_size(test.rows, test.columns);
    EXPECT_TRUE(painter.too_small());
    ReplayTerminal terminal(test.rows, test.columns);
    TextScreen screen;
    for (int row = 1; row <= 25; ++row) {
      screen.goto_xy(1, row);
      screen.write(std::string(row == 25 ? 79 : 80, static_cast<char>('A' + row)));
    }
    screen.goto_xy(1, 2);
    const std::string bytes = painter.paint(screen, screen.take_dirty_rows(), 0);
    terminal.replay(bytes);
    expect_shows(terminal, screen, test.rows, test.columns, 8, 2);
    EXPECT_EQ(row_glyphs(terminal, 1, test.columns), test.notice);
    const ReplayedCell& notice = terminal.at(1, 1);
    EXPECT_EQ(notice.foreground, 7);  // white (bright as bold) on red
    EXPECT_TRUE(notice.bold);
    EXPECT_EQ(notice.background, 1);
    EXPECT_EQ(bytes.find(open_move + std::to_string(test.rows) + ","), std::string::npos);
    EXPECT_EQ(bytes.find("," + std::to_string(test.columns) + close_move), std::string::npos);
    // The door's changes to its first row leave the notice standing.
    screen.goto_xy(1, 1);
    screen.write("changed");
    terminal.replay(painter.paint(screen, screen.take_dirty_rows(), 0));
    EXPECT_EQ(row_glyphs(terminal, 1, test.columns), test.notice);
    // Made large enough, the terminal shows the door's first row again.
    painter.set_size(25, 80);
    EXPECT_FALSE(painter.too_small());
    ReplayTerminal large(25, 80);
    large.replay(painter.paint(screen, 0, 0));
    expect_shows(large, screen, 25, 80, 8);
  }
}

// A screen whose every row can be told from every other: row r is made of
// the letter 'A' + r, in a colour of its own.
TextScreen lettered_screen() {
  TextScreen screen;
  for (int row = 1; row <= 25; ++row) {
    screen.set_text_attr(static_cast<uint8_t>(0x10 * (row % 8) + 7));
    screen.goto_xy(1, row);
    screen.write(std::string(row == 25 ? 79 : 80, static_cast<char>('A' + row)));
  }
  return screen;
}

// A terminal of 24 rows: the door's rows from top on its first 23 rows, the
// status row on its last.
void expect_shows_window(const ReplayTerminal& terminal, const TextScreen& screen, int top,
                         int columns = 80) {
  for (int row = 1; row <= 24; ++row) {
    const int door_row = row == 24 ? 25 : top + row - 1;
    for (int column = 1; column <= 80; ++column) {
      SCOPED_TRACE(testing::Message() << "terminal row " << row << " column " << column);
      const Cell& cell = screen.cell(column, door_row);
      const ReplayedCell& shown = terminal.at(row, column);
      ASSERT_EQ(shown.glyph, cp437_to_unicode(cell.ch));
      ASSERT_EQ(shown.background, ansi_of_pc[(cell.attr >> 4) & 7]);
    }
    for (int column = 81; column <= columns; ++column)
      ASSERT_EQ(terminal.at(row, column).glyph, U' ');
  }
}

TEST(TerminalWindow, FollowsTheCursorOverTheDoorsRowsAboveTheStatusRow) {
  struct Step {
    int cursor_row;
    int top;  // the door's row on the terminal's first row after it
  };
  const Step steps[] = {
      {1, 1},  {12, 1}, {23, 1},  // rows 1 to 23 fit
      {24, 2},                    // the last of the door's rows scrolls it by one
      {23, 2}, {2, 2},            // back up within the window: it stays
      {25, 2},                    // the status row is shown wherever the window is
      {1, 1},                     // above its top: it follows
      {25, 1}, {24, 2}, {24, 2},
  };
  int top = 1;
  for (const Step& step : steps) {
    SCOPED_TRACE(testing::Message() << "cursor on row " << step.cursor_row << " after top " << top);
    top = window_top_for_cursor(top, step.cursor_row);
    EXPECT_EQ(top, step.top);
  }
  // A top out of range (a terminal just made this size) is brought into it.
  EXPECT_EQ(window_top_for_cursor(7, 25), 2);
  EXPECT_EQ(window_top_for_cursor(0, 25), 1);
}

// Where the cursor leaves the choice, a change out of sight brings its row in.
TEST(TerminalWindow, ChangedRowsOutOfSightAreBroughtInWhereTheCursorLeavesRoom) {
  constexpr auto row = [](int number) { return 1u << (number - 1); };
  struct Case {
    const char* name;
    int top, cursor_row;
    uint32_t changed;
    int expected;
  };
  const Case cases[] = {
      {"a new screen's first row, the cursor on the form", 2, 4, row(1), 1},
      {"the first row changed, the cursor on row 24", 2, 24, row(1), 2},
      {"the first row changed, the cursor on the status row", 2, 25, row(1), 1},
      {"a line left on row 24, the cursor higher up", 1, 10, row(24), 2},
      {"a line left on row 24, the cursor on row 1", 1, 1, row(24), 1},
      {"changes in sight move nothing", 2, 10, row(2) | row(24) | row(25), 2},
      {"the status row is no row of the window", 1, 10, row(25), 1},
      {"the first row before the last", 2, 10, row(1) | row(24), 1},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(window_top_for_cursor(test.top, test.cursor_row, test.changed), test.expected);
  }
}

TEST(TerminalPainter, ATerminalOneRowShortShowsTheStatusRowAndTheCursorsRow) {
  for (int columns : {80, 100}) {
    SCOPED_TRACE(testing::Message() << columns << " columns");
    TerminalPainter painter(readable_caps(8));
    painter.set_size(24, columns);
    EXPECT_TRUE(painter.follows_cursor());
    EXPECT_TRUE(painter.too_small());
    ReplayTerminal terminal(24, columns);
    TextScreen screen = lettered_screen();
    struct Move {
      int cursor_row;
      int top;
    };
    for (const Move move_to : {Move{3, 1}, Move{24, 2}, Move{10, 2}, Move{25, 2}, Move{1, 1},
                               Move{25, 1}, Move{24, 2}}) {
      SCOPED_TRACE(testing::Message() << "cursor on row " << move_to.cursor_row);
      screen.goto_xy(7, move_to.cursor_row);
      const std::string bytes = painter.paint(screen, screen.take_dirty_rows(), 0);
      terminal.replay(bytes);
      expect_shows_window(terminal, screen, move_to.top, columns);
      const int shown_row = move_to.cursor_row == 25 ? 24 : move_to.cursor_row - move_to.top + 1;
      EXPECT_EQ(terminal.row(), shown_row);
      EXPECT_EQ(terminal.column(), 7);
      EXPECT_TRUE(terminal.cursor_shown());
      // Nothing is drawn below the terminal's last row, and no notice on it.
      EXPECT_EQ(bytes.find(open_move + "24,"), std::string::npos);
      EXPECT_EQ(bytes.find("Terminal"), std::string::npos);
    }
  }
}

TEST(TerminalPainter, ATerminalOneRowShortSendsOnlyWhatChangedWhileTheWindowStays) {
  TerminalPainter painter(readable_caps(8));
  painter.set_size(24, 80);
  TextScreen screen;
  screen.goto_xy(1, 24);
  painter.paint(screen, screen.take_dirty_rows(), 0);  // rows 2 to 24 on top
  EXPECT_EQ(painter.paint(screen, screen.take_dirty_rows(), 0), "");
  // The door's row 24 is the terminal's row 23, its status row the 24th.
  screen.goto_xy(5, 24);
  screen.write("ab");
  EXPECT_EQ(painter.paint(screen, screen.take_dirty_rows(), 0), move(22, 4) + "ab" + move(22, 6));
  screen.goto_xy(1, 25);
  screen.write("status");
  EXPECT_EQ(painter.paint(screen, screen.take_dirty_rows(), 0),
            move(23, 0) + "status" + move(23, 6));
  // The door's row 1 is out of the window: its change is drawn once it is in.
  screen.goto_xy(1, 1);
  screen.write("top");
  screen.goto_xy(1, 24);
  EXPECT_EQ(painter.paint(screen, screen.take_dirty_rows(), 0), move(22, 0));
  screen.goto_xy(4, 1);
  ReplayTerminal terminal(24, 80);
  terminal.replay(painter.paint(screen, screen.take_dirty_rows(), 0));
  EXPECT_EQ(terminal.at(1, 1).glyph, U't');
}

// A new screen whose first row differs brings that row back into sight;
// rows written again as they looked do not move the window.
TEST(TerminalPainter, ATerminalOneRowShortShowsANewScreensFirstRow) {
  TerminalPainter painter(readable_caps(8));
  painter.set_size(24, 80);
  ReplayTerminal terminal(24, 80);
  TextScreen screen;
  screen.goto_xy(1, 24);
  screen.write("the last row");
  terminal.replay(painter.paint(screen, screen.take_dirty_rows(), 0));
  EXPECT_EQ(terminal.at(23, 1).glyph, U't');
  screen.clear_window();
  screen.goto_xy(1, 1);
  screen.write("Heading");
  screen.goto_xy(2, 4);
  terminal.replay(painter.paint(screen, screen.take_dirty_rows(), 0));
  expect_shows_window(terminal, screen, 1);
  EXPECT_EQ(terminal.row(), 4);
  // Row 24 cleared again (in another foreground, as a clear in the current
  // colours does), blank as it already was: the window stays.
  screen.goto_xy(1, 24);
  screen.set_text_attr(0x0B);
  screen.write(std::string(80, ' '));
  screen.set_text_attr(0x07);
  screen.goto_xy(2, 5);
  terminal.replay(painter.paint(screen, screen.take_dirty_rows(), 0));
  expect_shows_window(terminal, screen, 1);
  // A line left there is brought in, the cursor still in sight.
  screen.goto_xy(1, 24);
  screen.write("Press a key");
  screen.goto_xy(2, 5);
  terminal.replay(painter.paint(screen, screen.take_dirty_rows(), 0));
  expect_shows_window(terminal, screen, 2);
  EXPECT_EQ(terminal.row(), 4);
}

TEST(TerminalPainter, RandomEditsAndCursorMovesOnATerminalOneRowShort) {
  TerminalPainter painter(readable_caps(16));
  ReplayTerminal terminal(24, 80);
  painter.set_size(24, 80);
  TextScreen screen;
  std::mt19937 random(24);
  int top = 1;  // as the cursor's place on the terminal shows it
  for (int step = 0; step < 300; ++step) {
    const int edits = static_cast<int>(random() % 12);
    for (int e = 0; e < edits; ++e) {
      const int column = 1 + static_cast<int>(random() % 80);
      const int row = 1 + static_cast<int>(random() % 25);
      screen.put_cell(column, row,
                      Cell{static_cast<uint8_t>(random() % 256), static_cast<uint8_t>(random())});
    }
    const int cursor_row = 1 + static_cast<int>(random() % 25);
    screen.goto_xy(1 + static_cast<int>(random() % 80), cursor_row);
    terminal.replay(painter.paint(screen, screen.take_dirty_rows(), 0));
    // The cursor's row in sight, at the row the window puts it on.
    if (cursor_row == 25) {
      ASSERT_EQ(terminal.row(), 24);
    } else {
      ASSERT_LE(terminal.row(), 23);
      top = cursor_row - terminal.row() + 1;
      ASSERT_GE(top, 1);
      ASSERT_LE(top, 2);
    }
    if (cursor_row != 25 && step % 10 == 0)
      expect_shows_window(terminal, screen, top);
  }
  screen.goto_xy(1, 12);
  terminal.replay(painter.paint(screen, screen.take_dirty_rows(), 0));
  expect_shows_window(terminal, screen, 12 - terminal.row() + 1);
}

TEST(TerminalPainter, ResizingBetween24And25RowsRedrawsTheRightPicture) {
  TerminalPainter painter(readable_caps(8));
  TextScreen screen = lettered_screen();
  screen.goto_xy(3, 24);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    painter.set_size(24, 80);
    ReplayTerminal short_one(24, 80);
    short_one.replay(painter.paint(screen, screen.take_dirty_rows(), 0));
    expect_shows_window(short_one, screen, 2);
    EXPECT_EQ(short_one.row(), 23);
    painter.set_size(25, 80);
    ReplayTerminal full(25, 80);
    full.replay(painter.paint(screen, screen.take_dirty_rows(), 0));
    expect_shows(full, screen, 25, 80, 8);
    EXPECT_EQ(full.row(), 24);
  }
}

TEST(TerminalPainter, ResizeRedrawsEverything) {
  TerminalPainter painter(readable_caps(8));
  TextScreen screen;
  painter.paint(screen, screen.take_dirty_rows(), 0);
  painter.set_size(30, 100);
  const std::string bytes = painter.paint(screen, 0, 0);
  // rfind from position 0 tests for a prefix. Attributes go off before the clear because many
  // terminals fill the cleared screen with the current background.
  EXPECT_EQ(bytes.rfind(caps_of("0 clr"), 0), 0u);
  ReplayTerminal terminal(30, 100);
  terminal.replay(bytes);
  expect_shows(terminal, screen, 25, 80, 8);
}

TEST(TerminalPainter, BottomRightCellOnATerminalThatScrollsAtOnce) {
  TerminalCaps caps = readable_caps(8);
  // Without this flag a glyph in the last column wraps at once, and in the bottom right corner
  // that would scroll the whole screen. The painter leaves that cell out but still draws its
  // neighbour.
  caps.eat_newline_glitch = false;
  TerminalPainter painter(caps);
  TextScreen screen;
  screen.put_cell(80, 25, Cell{'Z', 0x07});
  screen.put_cell(79, 25, Cell{'Y', 0x07});
  const std::string bytes = painter.paint(screen, screen.take_dirty_rows(), 0);
  EXPECT_NE(bytes.find('Y'), std::string::npos);
  EXPECT_EQ(bytes.find('Z'), std::string::npos);
  // With room below, the corner is drawn.
  painter.set_size(26, 80);
  EXPECT_NE(painter.paint(screen, 0, 0).find('Z'), std::string::npos);
}

TEST(TerminalPainter, Bells) {
  TerminalPainter painter(readable_caps(8));
  TextScreen screen;
  painter.paint(screen, screen.take_dirty_rows(), 0);
  // A bell leaves cells and cursor alone, so the output is the two bells and nothing else.
  screen.write("\a\a");
  EXPECT_EQ(painter.paint(screen, screen.take_dirty_rows(), screen.take_bells()),
            caps_of("bel bel"));
}

// The bells the sysop's terminal rings over time, on a clock the test steps:
// a burst of four, then one a quarter second, never more saved up than four.
TEST(BellRate, ABurstThenOneAQuarterSecond) {
  struct Step {
    int at_ms;  // since the first bell
    int asked;
    int rung;
  };
  const Step steps[] = {
      {0, 2, 2},      // the fatal-error pattern: two bells, the line, two bells
      {1, 2, 2},      //
      {2, 1, 0},      // the burst is spent
      {249, 1, 0},    //
      {250, 3, 1},    // one earned a quarter second after the burst began
      {400, 1, 0},    //
      {500, 1, 1},    //
      {1600, 9, 4},   // a long pause earns a full burst back, no more
      {1700, 1, 0},   //
      {1850, 1, 1},   // earned from the last bell of the burst
      {1850, 0, 0},   // asking for none rings none
      {60000, 4, 4},  // after a minute of quiet: a full burst again
  };
  SteppedDeviceClock clock;
  BellRate rate;
  int now_ms = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(testing::Message() << step.at_ms << " ms, " << step.asked << " asked");
    clock.step(std::chrono::milliseconds(step.at_ms - now_ms));
    now_ms = step.at_ms;
    EXPECT_EQ(rate.take(step.asked, clock.now()), step.rung);
  }
}

// A caller's bells in chat each come with a paint of their own; how many
// paints they come in changes nothing of what the sysop hears.
TEST(TerminalPainter, ABellFloodRingsAtTheBellRateHoweverItIsPainted) {
  struct Flood {
    const char* name;
    int paints;
    int bells_per_paint;
  };
  const Flood floods[] = {
      {"one bell a paint, as chat echoes them", 10000, 1},
      {"many bells a paint, as a screen file holds them", 20, 500},
  };
  constexpr int flood_ms = 2000;
  for (const Flood& flood : floods) {
    SCOPED_TRACE(flood.name);
    SteppedDeviceClock clock;
    TerminalPainter painter(readable_caps(8), &clock);
    ReplayTerminal terminal(25, 80);
    TextScreen screen;
    terminal.replay(painter.paint(screen, screen.take_dirty_rows(), 0));
    const auto step = std::chrono::microseconds(flood_ms * 1000 / flood.paints);
    for (int paint = 0; paint < flood.paints; ++paint) {
      for (int bell = 0; bell < flood.bells_per_paint; ++bell) screen.write("\a");
      terminal.replay(painter.paint(screen, screen.take_dirty_rows(), screen.take_bells()));
      clock.step(step);
    }
    // The burst at once, then one for each quarter second the flood went on.
    EXPECT_EQ(terminal.bells(), BellRate::burst + (flood_ms - 1) / 250);
  }
}

// The end leaves the prompt on a fresh line below everything the door drew,
// wherever the door's cursor stands.
TEST(TerminalPainter, TheEndIsBelowTheLowestRowInUse) {
  struct EndCase {
    const char* name;
    int terminal_rows;
    std::vector<std::pair<int, Cell>> cells;  // row, cell at column 5
    int cursor_row;
    std::string expected_move;  // after attributes off and the cursor shown
  };
  const Cell text{'x', 0x07};
  const Cell blue_blank{' ', 0x17};
  const Cell black_blank_bright{' ', 0x0F};
  // A row counts as used if it has a glyph or a background other than black; the colour of a
  // blank's foreground cannot be seen. Rows the terminal has no room for are ignored, so with 10
  // rows the text on row 8 decides, not that on row 20.
  const EndCase cases[] = {
      {"nothing drawn: the first row", 25, {}, 12, move(0, 0)},
      {"text on row 12, cursor above it", 25, {{12, text}}, 4, move(11, 0) + "\r\n"},
      {"text on row 3, cursor below it", 25, {{3, text}}, 20, move(2, 0) + "\r\n"},
      {"a blue blank is drawn", 25, {{3, text}, {7, blue_blank}}, 1, move(6, 0) + "\r\n"},
      {"a blank in another colour is not",
       25,
       {{3, text}, {7, black_blank_bright}},
       1,
       move(2, 0) + "\r\n"},
      {"the status row: the terminal scrolls", 25, {{25, text}}, 4, move(24, 0) + "\r\n"},
      {"below what a smaller terminal shows", 10, {{20, text}, {8, text}}, 4, move(7, 0) + "\r\n"},
  };
  for (const EndCase& test : cases) {
    SCOPED_TRACE(test.name);
    TerminalPainter painter(readable_caps(8));
    painter.set_size(test.terminal_rows, 80);
    TextScreen screen;
    for (const auto& [row, cell] : test.cells) screen.put_cell(5, row, cell);
    screen.goto_xy(1, test.cursor_row);
    // finish() is given no screen and works from what the painter has kept, so the paint has to
    // come first.
    painter.paint(screen, screen.take_dirty_rows(), 0);
    EXPECT_EQ(painter.finish(), caps_of("0 show") + test.expected_move);
  }
}

TEST(TerminalPainter, NoCursorAddressingNoDrawing) {
  TerminalCaps caps = readable_caps(8);
  caps.cursor_address.clear();
  TerminalPainter painter(caps);
  TextScreen screen;
  EXPECT_FALSE(painter.can_draw());
  // The bell is held back as well, although one is passed in.
  EXPECT_EQ(painter.paint(screen, screen.take_dirty_rows(), 1), "");
}

// The padding in a terminal's description (vt100's "$<5>" after a cursor
// move) is done as the description asks, never sent as text.
TEST(TerminalPainter, PaddingNeverReachesTheTerminalAsText) {
  testing_support::PtyPair pty;
  for (const char* type : {"vt100", "vt102"}) {
    SCOPED_TRACE(type);
    TerminalCaps caps;
    ASSERT_TRUE(load_terminal_caps(type, pty.slave(), caps));
    // Makes sure the descriptions do contain padding; without it the checks below would pass and
    // prove nothing.
    ASSERT_NE(caps.cursor_address.find("$<"), std::string::npos);
    ASSERT_NE(caps.bold.find("$<"), std::string::npos);
    TerminalPainter painter(caps);
    TextScreen screen;
    screen.goto_xy(3, 2);
    screen.set_text_attr(0x1E);
    screen.write("Padded\a");
    std::string bytes = painter.paint(screen, screen.take_dirty_rows(), screen.take_bells());
    // The closing sequences are added so that their padding is checked too.
    bytes += painter.finish() + painter.reset_text();
    // Kept loaded until the painter has produced its last bytes, and dropped before the next type
    // is loaded.
    unload_terminal_caps();
    EXPECT_EQ(bytes.find("$<"), std::string::npos);
    // With flow control (xon) the terminal wants no padding at all.
    EXPECT_EQ(bytes.find('\0'), std::string::npos);
    EXPECT_NE(bytes.find("\x1b[H\x1b[J"), std::string::npos);  // clear
    // The real sequence counts from 1, unlike move().
    EXPECT_NE(bytes.find("\x1b[2;1H"), std::string::npos);     // cursor moves
    // Yellow on blue: bold, and reversed on a terminal without colours.
    EXPECT_NE(bytes.find("\x1b[m\x0f\x1b[1m\x1b[7mPadded"), std::string::npos);
    EXPECT_NE(bytes.find('\a'), std::string::npos);
  }
}

}  // namespace
}  // namespace talok
