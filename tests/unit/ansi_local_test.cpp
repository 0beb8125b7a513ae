/*
 * Feeds text with ESC sequences to the local ANSI interpreter and compares what it leaves on the
 * text screen: the attribute, the cursor and chosen cells. Tables of cases go through run_table,
 * which for each case resets screen and interpreter, sends the strings in order and then checks
 * the outcome. Both keep their state from one write to the next, so a test has to begin with start
 * or it would inherit colours, a cursor or a half-read sequence. Later tests compare whole screens
 * and set separate interpreters beside the door's.
 */
#include "display/ansi_local.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/pc/text_screen.h"
#include "tests/support/fresh_call.h"

namespace talok {
namespace {

// Octal escapes throughout: a hex escape would swallow a following digit or
// letter A to F.
struct CellExpect {
  int column;
  int row;
  uint8_t ch;
  // Left out where a case is about the character alone; check then skips the colour.
  std::optional<uint8_t> attr = std::nullopt;
};

// One row of a table: what to write and what the screen must show afterwards. An empty optional,
// written {} in the tables, means that the value is not checked, not that it must be zero.
struct Case {
  const char* name;
  std::vector<std::string> writes;
  std::optional<uint8_t> attr = std::nullopt;
  // Column first and then row, the reverse of the sequence's own order: ESC [10;20H is expected as
  // {20, 10}.
  std::optional<std::pair<int, int>> cursor = std::nullopt;
  std::vector<CellExpect> cells = {};
  // Kept last so that a case starting at 1,1 can leave them out; one starting elsewhere writes {}
  // for the fields it skips.
  int start_column = 1;
  int start_row = 1;
};

class AnsiLocal : public ::testing::Test {
 protected:
  void SetUp() override { start(1, 1); }

  // The door's local window (rows 1 to 24) in light grey on black, and the
  // interpreter as at program load.
  static void start(int column, int row) {
    text_screen().reset();
    // Row 25 stays outside the window, which is why the cursor cases cannot reach it and clearing
    // leaves it alone.
    text_screen().set_window(1, 1, screen_columns, screen_rows_total - 1);
    text_screen().goto_xy(column, row);
    // ansi_local_reset would not be enough here: it keeps the colour index and the saved cursor,
    // so the case that restores before any save would jump to a position saved by an earlier one.
    testing::fresh_call();
  }

  static void run(const Case& c) {
    start(c.start_column, c.start_row);
    for (const std::string& text : c.writes) ansi_local_write(text);
  }

  static void check(const Case& c) {
    const TextScreen& screen = text_screen();
    if (c.attr) {
      // The int{} is for the failure message: a uint8_t would be printed as a character.
      EXPECT_EQ(int{screen.text_attr()}, int{*c.attr});
    }
    if (c.cursor) {
      EXPECT_EQ(screen.where_x(), c.cursor->first);
      EXPECT_EQ(screen.where_y(), c.cursor->second);
    }
    for (const CellExpect& e : c.cells) {
      SCOPED_TRACE("cell " + std::to_string(e.column) + "," + std::to_string(e.row));
      EXPECT_EQ(int{screen.cell(e.column, e.row).ch}, int{e.ch});
      if (e.attr) {
        EXPECT_EQ(int{screen.cell(e.column, e.row).attr}, int{*e.attr});
      }
    }
  }

  static void run_table(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      run(c);
      check(c);
    }
  }
};

// The expected byte has the foreground in its low four bits (8 is brightness), the background in
// the next three and blink in the top bit. The sequences number colours differently from the
// screen, so 5;1;36 is blink 80h, bright 8 and cyan 3: 8Bh.
TEST_F(AnsiLocal, AttributeSequencesSetTheLocalColours) {
  // A number has at most two digits, so 3144 reads as 31 and 44, red on blue, 14h. Blink waits for
  // the next foreground, while bold repaints at once from the remembered colour index. That index
  // is 0 at program load although the screen is light grey, hence 08h and not 0Fh.
  run_table({
      {"reset then red", {"\033[0;31m"}, 0x04},
      {"bold red is light red", {"\033[1;31m"}, 0x0C},
      {"reset then blue background keeps light grey", {"\033[0;44m"}, 0x17},
      {"blink then green", {"\033[5;32m"}, 0x82},
      {"bold at program load brightens index 0", {"\033[1m"}, 0x08},
      {"empty m brightens the current colour", {"\033[0;34m\033[m"}, 0x09},
      {"empty J brightens the current colour", {"\033[0;34m\033[J"}, 0x09},
      {"0J resets to light grey on black", {"\033[1;33;45m\033[0J"}, 0x07},
      {"bold lasts into the next sequence", {"\033[1;31m", "\033[32m"}, 0x0A},
      {"0 ends bold", {"\033[1;31m\033[0;32m"}, 0x02},
      {"reset then bold is white", {"\033[0;1m"}, 0x0F},
      {"reset then blink is light grey blinking", {"\033[0;5m"}, 0x87},
      {"blink alone changes no colour", {"\033[5m"}, 0x07},
      {"blink waits for the next foreground", {"\033[5m\033[31m"}, 0x84},
      {"blink and bold with a foreground", {"\033[5;1;36m"}, 0x8B},
      {"background alone keeps the foreground", {"\033[44m"}, 0x17},
      {"reset with both colours", {"\033[0;31;44m"}, 0x14},
      {"reset with both colours, background first", {"\033[0;44;31m"}, 0x14},
      {"reset, bold and background", {"\033[0;1;44m"}, 0x1F},
      {"reset with foreground clears the background", {"\033[44m\033[0;33m"}, 0x06},
      {"a foreground keeps the background without reset", {"\033[44m\033[33m"}, 0x16},
      {"unknown attribute after reset", {"\033[1;35m\033[0;7m"}, 0x07},
      {"three digits are two numbers: 31 and 3", {"\033[313m"}, 0x04},
      {"four digits are two numbers: 31 and 44", {"\033[3144m"}, 0x14},
      {"unknown numbers alone brighten", {"\033[32m\033[123m"}, 0x0A},
      {"separators are skipped, any of them", {"\033[0 31,44m"}, 0x14},
  });
}

// Numbers take effect from left to right: in ESC [31;2m the red is set before the 2 clears, so the
// blanks carry 04h. Row 25 keeps its 07h because clearing stops at the window.
TEST_F(AnsiLocal, TwoInAnAttributeSequenceClearsAndHomes) {
  run_table({
      {"ESC[2J clears and homes",
       {"abc\033[10;20HX\033[2J"},
       0x07,
       std::pair{1, 1},
       {{1, 1, ' '}, {20, 10, ' '}}},
      {"a 2 in an m sequence clears in the colour set before it",
       {"abc\033[31;2m"},
       0x04,
       std::pair{1, 1},
       {{1, 1, ' ', 0x04}, {80, 24, ' ', 0x04}, {1, 25, ' ', 0x07}}},
  });
}

// A move that would leave the window is dropped whole, not cut short at the edge: from row 10, up
// 9 reaches row 1, but up 10 would be row 0 and leaves the cursor at row 10. Such cases start away
// from the corner, so that staying put cannot be mistaken for going home.
TEST_F(AnsiLocal, CursorSequences) {
  run_table({
      {"row and column", {"\033[10;20H"}, {}, std::pair{20, 10}},
      {"f moves like H", {"\033[3;4f"}, {}, std::pair{4, 3}},
      {"no parameters is home", {"\033[H"}, {}, std::pair{1, 1}, {}, 30, 12},
      {"empty row and column is home", {"\033[;H"}, {}, std::pair{1, 1}, {}, 30, 12},
      {"row alone gives column 1", {"\033[5H"}, {}, std::pair{1, 5}, {}, 30, 12},
      {"row and empty column gives column 1", {"\033[5;H"}, {}, std::pair{1, 5}, {}, 30, 12},
      {"column alone gives row 1", {"\033[;7H"}, {}, std::pair{7, 1}, {}, 30, 12},
      {"a three-digit row: its last digit is skipped and the column read at the ;",
       {"\033[123;45H"},
       {},
       std::pair{1, 12}},
      {"a three-digit column keeps two digits", {"\033[12;345H"}, {}, std::pair{34, 12}},
      {"zero is outside the window", {"\033[0;0H"}, {}, std::pair{30, 12}, {}, 30, 12},
      {"row 25 is outside the window", {"\033[25;1H"}, {}, std::pair{30, 12}, {}, 30, 12},
      {"column 81 is outside the window", {"\033[1;81H"}, {}, std::pair{30, 12}, {}, 30, 12},
      {"up", {"\033[3A"}, {}, std::pair{10, 7}, {}, 10, 10},
      {"up by default one", {"\033[A"}, {}, std::pair{10, 9}, {}, 10, 10},
      {"up to row 1", {"\033[9A"}, {}, std::pair{10, 1}, {}, 10, 10},
      {"up past row 1 does not move", {"\033[10A"}, {}, std::pair{10, 10}, {}, 10, 10},
      {"down to row 24", {"\033[14B"}, {}, std::pair{10, 24}, {}, 10, 10},
      {"down to the status row is ignored", {"\033[15B"}, {}, std::pair{10, 10}, {}, 10, 10},
      {"down past row 25 does not move", {"\033[16B"}, {}, std::pair{10, 10}, {}, 10, 10},
      {"right to column 80", {"\033[10C"}, {}, std::pair{80, 5}, {}, 70, 5},
      {"right past column 80 does not move", {"\033[11C"}, {}, std::pair{70, 5}, {}, 70, 5},
      {"right 99 near the edge does not move", {"\033[99C"}, {}, std::pair{70, 5}, {}, 70, 5},
      {"left", {"\033[D"}, {}, std::pair{9, 5}, {}, 10, 5},
      {"left to column 1", {"\033[9D"}, {}, std::pair{1, 5}, {}, 10, 5},
      {"left past column 1 does not move", {"\033[10D"}, {}, std::pair{10, 5}, {}, 10, 5},
      {"save and restore", {"\033[7;12H\033[s\033[H\033[u"}, {}, std::pair{12, 7}},
      {"restore before any save is ignored", {"\033[u"}, {}, std::pair{5, 5}, {}, 5, 5},
  });
}

// With a to h in columns 1 to 8 and the cursor at column 5, d must stay and e to h go. The 2 of 2K
// does not widen this to the whole row.
TEST_F(AnsiLocal, ClearToEndOfRowIgnoresItsParameters) {
  run_table({
      {"K",
       {"\033[3;1Habcdefgh\033[3;5H\033[K"},
       {},
       std::pair{5, 3},
       {{4, 3, 'd'}, {5, 3, ' '}, {8, 3, ' '}}},
      {"lower-case k", {"\033[3;1Habcdefgh\033[3;5H\033[k"}, {}, {}, {{4, 3, 'd'}, {5, 3, ' '}}},
      {"2K clears only to the end",
       {"\033[3;1Habcdefgh\033[3;5H\033[2K"},
       {},
       {},
       {{1, 3, 'a'}, {4, 3, 'd'}, {5, 3, ' '}}},
  });
}

// An ESC without [ costs the character after it: in the first case x vanishes and B lands in
// column 3. Tab goes to the next multiple of 8 and blanks the cells it passes, so from column 80
// it would reach 88, which is column 8 of the next row.
TEST_F(AnsiLocal, BytesOutsideAndAroundSequences) {
  const uint8_t esc_glyph = 27;
  run_table({
      {"ESC not followed by [ shows its glyph and drops the character",
       {"A\033xB"},
       {},
       std::pair{4, 1},
       {{1, 1, 'A'}, {2, 1, esc_glyph}, {3, 1, 'B'}}},
      {"ESC then ESC [ still starts a sequence", {"\033\033[31mX"}, 0x04, {}, {{1, 1, 'X', 0x04}}},
      {"ESC right after an unfinished sequence's ESC",
       {"\033[31\033mX"},
       0x07,
       {},
       {{1, 1, esc_glyph}, {2, 1, 'X', 0x07}}},
      {"ESC followed by something else ends bold and blink", {"\033[1;5m\033xA\033[32m"}, 0x02},
      {"ESC [ inside a sequence appends to it", {"\033[1\033[31mX"}, 0x0C},
      {"character 14 right after ESC is dropped",
       {"\033\016X"},
       {},
       std::pair{3, 1},
       {{1, 1, esc_glyph}, {2, 1, 'X'}}},
      {"CR abandons a sequence without moving",
       {"ab\033[31\rX\033[32mY"},
       0x02,
       std::pair{5, 1},
       {{3, 1, 'X', 0x07}, {4, 1, 'Y', 0x02}}},
      {"form feed inside a sequence clears and the sequence goes on",
       {"abc\033[3\0141mX"},
       0x04,
       std::pair{2, 1},
       {{1, 1, 'X', 0x04}, {2, 1, ' '}}},
      {"tab at column 1 goes to column 8",
       {"\tX"},
       {},
       std::pair{9, 1},
       {{1, 1, ' '}, {7, 1, ' '}, {8, 1, 'X'}}},
      {"tab at column 8 goes to column 16", {"\tX"}, {}, {}, {{16, 1, 'X'}}, 8, 1},
      {"tab at column 80 wraps to column 8 of the next row",
       {"\tX"},
       {},
       {},
       {{80, 1, ' '}, {8, 2, 'X'}},
       80,
       1},
      {"tab inside a sequence", {"\033[3\t1mX"}, 0x04, {}, {{8, 1, 'X', 0x04}}},
      {"tab blanks in the current colour", {"\033[44m\t"}, {}, {}, {{7, 1, ' ', 0x17}}, 4, 1},
      {"music ends with 14 and is shown as text with a line end",
       {"\033[MFT225O2EGE\016X"},
       {},
       std::pair{2, 2},
       {{1, 1, '['}, {2, 1, 'M'}, {12, 1, 'E'}, {13, 1, 14}, {14, 1, ' '}, {1, 2, 'X'}}},
      {"bytes of 80h and more are glyphs in the current colour",
       {"\033[1;33;44m\333\260\377"},
       {},
       std::pair{4, 1},
       {{1, 1, 0xDB, 0x1E}, {2, 1, 0xB0, 0x1E}, {3, 1, 0xFF, 0x1E}}},
      {"CR, LF, backspace and bell act outside a sequence",
       {"ab\r\ncd\bX\007"},
       {},
       std::pair{3, 2},
       {{1, 2, 'c'}, {2, 2, 'X'}}},
  });
}

// The unfinished sequence has to outlive the call: the pieces 1, 0;2 and 0H must join to 10;20H,
// which is column 20, row 10.
TEST_F(AnsiLocal, SequencesSplitAcrossWrites) {
  run_table({
      {"ESC[3 then 1m", {"\033[3", "1mX"}, 0x04, {}, {{1, 1, 'X', 0x04}}},
      {"ESC alone then [31m", {"\033", "[31mX"}, 0x04},
      {"position in three pieces", {"\033[1", "0;2", "0H"}, {}, std::pair{20, 10}},
      {"ESC then x in the next write",
       {"\033", "xY"},
       {},
       std::pair{3, 1},
       {{1, 1, 27}, {2, 1, 'Y'}}},
  });
}

// Every byte fed alone leaves the same screen as the text in one write.
TEST_F(AnsiLocal, OneByteAtATimeEqualsOneWrite) {
  const std::vector<std::string> texts{
      "\033[0;1;33;44mHello\033[10;20H\033[5;31mX\033[s\033[H\033[uY",
      "A\033xB\033[31\rC\033[MFL8O3EG\016D\tE\033[2JF",
      "\033[3;1Habcdef\033[3;3H\033[K\033[2A\033[4C\033[1B\033[2D*",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    start(1, 1);
    ansi_local_write(text);
    // A copy, because the second pass resets and redraws this same screen; a reference would
    // compare the screen with itself.
    const TextScreen whole = text_screen();
    start(1, 1);
    for (char ch : text) ansi_local_write_char(static_cast<uint8_t>(ch));
    const TextScreen& split = text_screen();
    EXPECT_EQ(split.where_x(), whole.where_x());
    EXPECT_EQ(split.where_y(), whole.where_y());
    EXPECT_EQ(split.text_attr(), whole.text_attr());
    // Runs through row 25 as well, so that a stray write below the window shows up.
    for (int row = 1; row <= screen_rows_total; ++row) {
      for (int column = 1; column <= screen_columns; ++column) {
        ASSERT_EQ(split.cell(column, row), whole.cell(column, row))
            << "cell " << column << "," << row;
      }
    }
  }
}

TEST_F(AnsiLocal, AnOverlongSequenceKeeps255CharactersAndShowsThem) {
  // "[" and 254 digits fill the sequence; the rest and the final "m" are
  // dropped, so the sequence ends on a digit and is shown as text.
  ansi_local_write("\033[" + std::string(300, '1') + "mX");
  const TextScreen& screen = text_screen();
  EXPECT_EQ(screen.cell(1, 1).ch, '[');
  // Three full rows take 240 of the 255 characters, which leaves 15 for row 4.
  EXPECT_EQ(screen.cell(80, 3).ch, '1');
  EXPECT_EQ(screen.cell(15, 4).ch, '1');  // 255 characters end at column 15 of row 4
  EXPECT_EQ(screen.cell(16, 4).ch, ' ');
  EXPECT_EQ(screen.cell(1, 5).ch, 'X');  // after the line end, back in text
  // The 1s were shown and not obeyed, so the colour has not brightened.
  EXPECT_EQ(screen.text_attr(), 0x07);
  EXPECT_FALSE(ansi_local_state().in_escape);
  EXPECT_TRUE(ansi_local_state().sequence.empty());
}

// Every byte after "ESC [": only a final character ends the sequence, and
// the byte after it is text again. A sequence that goes on is dropped by
// the CR. Tab, form feed and ESC act whatever comes before them.
TEST_F(AnsiLocal, OnlyTheFinalCharactersEndASequence) {
  const std::string finals = "\016ABCDHJKfkmsu";
  for (int byte = 0; byte < 256; ++byte) {
    // CR is left out because it abandons the sequence itself: the mark after it would be drawn
    // although CR is no final character.
    if (byte == '\t' || byte == '\f' || byte == '\033' || byte == '\r')
      continue;
    SCOPED_TRACE(byte);
    // From the middle of the window, one step in any direction stays inside it.
    start(40, 12);
    // Character 1 is the mark. If the byte ended the sequence, the mark is plain text and is
    // drawn; if not, the mark joins the sequence and goes with it at the CR.
    ansi_local_write(std::string("\033[") + static_cast<char>(byte) + "\001\r");
    bool drawn = false;
    for (int row = 1; row < screen_rows_total; ++row) {
      for (int column = 1; column <= screen_columns; ++column)
        drawn = drawn || text_screen().cell(column, row).ch == '\001';
    }
    EXPECT_EQ(drawn, finals.find(static_cast<char>(byte)) != std::string::npos);
    EXPECT_FALSE(ansi_local_state().in_escape);
  }
}

TEST_F(AnsiLocal, ResetReturnsToTextButKeepsColourIndexAndSavedCursor) {
  // Leaves three things behind: a cursor saved at column 12, row 7, green as the colour index, and
  // a sequence cut after 5;3. Had the cut one survived the reset, the 1m below would complete it
  // as blinking red.
  ansi_local_write("\033[7;12H\033[s\033[0;32m\033[5;3");
  ansi_local_reset();
  const AnsiLocalState& state = ansi_local_state();
  EXPECT_FALSE(state.in_escape);
  EXPECT_TRUE(state.sequence.empty());
  EXPECT_FALSE(state.bold);
  EXPECT_FALSE(state.blink);
  ansi_local_write("1mZ");  // the rest of the cut sequence is plain text now
  EXPECT_EQ(text_screen().cell(12, 7).ch, '1');
  EXPECT_EQ(text_screen().cell(14, 7).ch, 'Z');
  ansi_local_write("\033[1m");  // brightens index 2, kept across the reset
  EXPECT_EQ(text_screen().text_attr(), 0x0A);
  // Goes home first, so that only a kept save can bring the cursor back to column 12.
  ansi_local_write("\033[H\033[u");
  EXPECT_EQ(text_screen().where_x(), 12);
  EXPECT_EQ(text_screen().where_y(), 7);
}

// An interpreter draws only on the screen it is given, and two interpreters
// keep their parser states apart: a sequence cut in one does not bleed into
// the other or into the door's own interpreter.
TEST_F(AnsiLocal, AnInterpreterDrawsOnTheScreenItIsGivenWithItsOwnState) {
  TextScreen first;
  TextScreen second;
  AnsiInterpreter one;
  AnsiInterpreter two;
  // All three interpreters are stopped after the digit 3, and each gets a different second digit
  // later: 31, 32 and 34. Any mixing of their states would show as a wrong colour.
  ansi_local_write("\033[0;3");
  one.write(first, "\033[5;7HA\033[0;3");
  two.write(second, "B\033[1;3");
  one.write(first, "2mC");
  two.write(second, "4mD");
  ansi_local_write("1mE");

  EXPECT_EQ(first.cell(7, 5).ch, 'A');
  EXPECT_EQ(first.cell(8, 5).ch, 'C');
  EXPECT_EQ(int{first.cell(8, 5).attr}, 0x02);
  EXPECT_EQ(second.cell(1, 1).ch, 'B');
  EXPECT_EQ(second.cell(2, 1).ch, 'D');
  EXPECT_EQ(int{second.cell(2, 1).attr}, 0x09);  // bold blue
  const TextScreen& door_screen = text_screen();
  EXPECT_EQ(door_screen.cell(1, 1).ch, 'E');
  EXPECT_EQ(int{door_screen.cell(1, 1).attr}, 0x04);
  // Blank here and at column 2 of row 1, where the other two interpreters drew on their own
  // screens.
  EXPECT_EQ(door_screen.cell(7, 5).ch, ' ');
  EXPECT_EQ(door_screen.cell(2, 1).ch, ' ');

  // This reset goes further than ansi_local_reset: the colour index, 2 after the green, returns to
  // 0 instead of being kept.
  one.reset();
  EXPECT_FALSE(one.state().in_escape);
  EXPECT_TRUE(one.state().sequence.empty());
  EXPECT_EQ(one.state().current_fg_index, 0);
}

}  // namespace
}  // namespace talok
