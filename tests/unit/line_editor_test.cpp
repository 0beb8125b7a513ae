/*
 * Drives door_prompt on a scripted PC and checks the stored line, the bytes echoed to the caller,
 * what both screens show and what is left on the command stack. A test queues its keys first, runs
 * the prompt inside run_door, then reads the results. The stack is part of the global door()
 * record, so the part of an answer behind a ';' in one prompt becomes the answer of the next
 * prompt in the same test. Tables that run whole prompts build a new ScriptedPc for each case, so
 * that received bytes and screens start empty.
 */
#include "door/line_editor.h"

#include <gtest/gtest.h>

#include <string>

#include "door/door_output.h"
#include "record/door_state.h"
#include "tests/support/scripted_pc.h"

namespace talok {
namespace {

// Backspace, blank, backspace for each character taken off the line's end.
std::string erased(int count) {
  // erased(2) is six bytes, "\b \b\b \b", and erased(0) is empty.
  std::string bytes;
  for (int k = 0; k < count; ++k) bytes += "\b \b";
  return bytes;
}

class LineEditor : public ::testing::Test {
 protected:
  void SetUp() override { pc.open_caller_line(); }

  // One prompt, typed by the caller.
  std::string prompt(int maximum_length, PromptsAfter after = PromptsAfter::some) {
    // Starts with old text in the line, so that a prompt that kept any of it would fail the tests
    // that expect an empty answer.
    ShortStr<255> line = "previous content";
    EXPECT_EQ(pc.run_door([&] { door_prompt(line, maximum_length, after); }),
              ScriptedPc::door_returned);
    return line.str();
  }

  ScriptedPc pc;
};

TEST_F(LineEditor, BackspaceEditsAndIsEchoedAsBackspaceBlankBackspace) {
  pc.then_caller_types("ab\bc\r");
  EXPECT_EQ(prompt(50), "ac");
  EXPECT_EQ(pc.received(), "ab\b \bc\r\n");
  // The row readers leave out the blanks to the right of the text, so the blank that erases a
  // character does not show in the comparison.
  EXPECT_EQ(pc.local_row(1), "ac");
  EXPECT_EQ(pc.caller_screen().row_text(1), "ac");
}

TEST_F(LineEditor, KeysOfBothSidesMakeOneLine) {
  // The script plays in the order written, across both keyboards; the Enter of either side would
  // end the one shared line.
  pc.then_caller_types("ab").then_local_types("cd").then_caller_types("\r");
  EXPECT_EQ(prompt(50), "abcd");
}

TEST_F(LineEditor, AFullLineDropsFurtherKeysWithoutEcho) {
  // The 51st x finds the line full and is dropped, yet Enter must still be taken or the prompt
  // would not end.
  pc.then_caller_types(std::string(51, 'x') + "\r");
  EXPECT_EQ(prompt(50), std::string(50, 'x'));
  EXPECT_EQ(pc.received(), std::string(50, 'x') + "\r\n");
}

TEST_F(LineEditor, BackspaceOnAnEmptyLineSendsNothing) {
  pc.then_caller_types("\b\b\r");
  EXPECT_EQ(prompt(50), "");
  EXPECT_EQ(pc.received(), "\r\n");
}

TEST_F(LineEditor, UnprintableKeysAreStoredAsDotsAndTabsKept) {
  // ESC, DEL, B0h and 02h each turn into one dot, and the echo shows the stored dot rather than
  // the raw key.
  pc.then_caller_types("a\x1b\tb\x7f\xb0\x02\r");
  EXPECT_EQ(prompt(50), "a.\tb...");
  EXPECT_EQ(pc.received(), "a.\tb...\r\n");
}

// The code page's characters 128 to 254 are kept, echoed and counted like
// any other character with HIGHASCII, and are dots without it.
TEST_F(LineEditor, HighCharactersAreKeptOnlyWithHighAscii) {
  struct Case {
    std::string typed;
    bool high_ascii;
    int maximum;
    std::string stored;
    std::string received;
  };
  const std::string fifty_e(50, '\x82');
  // The edges of the range are 80h and FEh, which are kept; 7Fh and FFh stay dots even with
  // HIGHASCII. The case built on fifty_e types 52 characters, and the last two are dropped.
  const Case cases[] = {
      {"Caf\x82", false, 50, "Caf.", "Caf.\r\n"},
      {"Caf\x82", true, 50, "Caf\x82", "Caf\x82\r\n"},
      {"\x80\xb0\xdb\xfe\xff\x7f", true, 50, "\x80\xb0\xdb\xfe..", "\x80\xb0\xdb\xfe..\r\n"},
      {"\x82\x82\b", true, 50, "\x82", "\x82\x82\b \b\r\n"},
      {fifty_e + "\x82x", true, 50, fifty_e, fifty_e + "\r\n"},
      {"\x82\x82\x82\x82", true, 3, "\x82\x82\x82", "\x82\x82\x82\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(show_escapes(c.typed) + (c.high_ascii ? " with HIGHASCII" : ""));
    ScriptedPc fresh;
    fresh.open_caller_line();
    // Set for each case, on or off, so that no case runs with the value of the one before.
    door().high_ascii = c.high_ascii;
    fresh.then_caller_types(c.typed + "\r");
    ShortStr<255> line;
    fresh.run_door([&] { door_prompt(line, c.maximum); });
    EXPECT_EQ(line.str(), c.stored);
    EXPECT_EQ(fresh.received(), c.received);
    EXPECT_EQ(fresh.local_row(1), c.stored);
  }
}

TEST_F(LineEditor, StackedAnswersAnswerTheNextPromptsInWhiteWithoutWaiting) {
  pc.then_caller_types("one;two;three\r");
  EXPECT_EQ(prompt(50), "one");
  // Enter takes ";two;three" off the screen, 1 + 3 + 1 + 5 = 10 characters. The stacked answers
  // below are sent without a line end.
  EXPECT_EQ(show_escapes(pc.take_received()), "one;two;three" + erased(10) + "\r\n");
  EXPECT_EQ(prompt(50), "two");
  EXPECT_EQ(show_escapes(pc.take_received()), "\\e[1;37mtwo\\e[0m");
  EXPECT_EQ(prompt(50), "three");
  EXPECT_EQ(show_escapes(pc.take_received()), "\\e[1;37mthree\\e[0m");
  EXPECT_EQ(door().command_stack.str(), "");
  EXPECT_EQ(pc.releases(), 1);  // only the first prompt waited
}

TEST_F(LineEditor, AStackedAnswerComesBackInThePromptsColour) {
  door().command_stack = "ok";
  door().remote_fg = 14;
  door().remote_bg = 1;
  // Colour 14 is bright already, so white needs only 37 and yellow comes back with 33. The blue
  // background does not change and is not sent.
  EXPECT_EQ(prompt(50), "ok");
  EXPECT_EQ(show_escapes(pc.received()), "\\e[37mok\\e[33m");
  EXPECT_EQ(door().remote_fg, 14);
}

TEST_F(LineEditor, TypedLinesWithSeparators) {
  struct Case {
    const char* typed;
    int maximum;
    const char* first;
    const char* stack_after;
  };
  // Only the first ';' is used up, so "a;;b" leaves ";b". The separator counts towards the
  // maximum: "ab;cdefg" with 6 is held as "ab;cde", and the f and g are lost.
  const Case cases[] = {
      {";x", 50, "", "x"},
      {"word;", 50, "word", ""},
      {"a;;b", 50, "a", ";b"},
      {"longword;next", 4, "long", ""},  // the line is full before the ';'
      {"ab;cdefg", 6, "ab", "cde"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // The first case leaves "x" on the stack; the next one needs an empty stack, or its prompt
    // would be answered without reading the keys.
    ScriptedPc fresh;
    fresh.open_caller_line();
    fresh.then_caller_types(std::string(c.typed) + "\r");
    ShortStr<255> line;
    fresh.run_door([&] { door_prompt(line, c.maximum); });
    EXPECT_EQ(line.str(), c.first);
    EXPECT_EQ(door().command_stack.str(), c.stack_after);
  }
}

// What a line shows once Enter ended it is what it keeps: the part from the
// ";" on went to the stack and is gone from both screens.
TEST_F(LineEditor, TheScreensKeepOnlyWhatTheLineStores) {
  struct Case {
    const char* typed;
    int maximum;
    const char* shown;
    std::string received;
  };
  // The count erased is the ';' and what stands behind it at Enter: 1 + 6 for ";second". In
  // "ab;c\bd" the c is already gone, which leaves ";d", 2 characters.
  const Case cases[] = {
      {"first;second", 50, "first", "first;second" + erased(7) + "\r\n"},
      {"word;", 50, "word", "word;" + erased(1) + "\r\n"},
      {";x", 50, "", ";x" + erased(2) + "\r\n"},
      {"a;;b", 50, "a", "a;;b" + erased(3) + "\r\n"},
      {"ab;cdefg", 6, "ab", "ab;cde" + erased(4) + "\r\n"},
      {"ab;c\bd", 50, "ab", "ab;c\b \bd" + erased(2) + "\r\n"},
      {"longword;next", 4, "long", "long\r\n"},  // full before the ';': nothing handed on
      {"no separator", 50, "no separator", "no separator\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    ScriptedPc fresh;
    fresh.open_caller_line();
    fresh.then_caller_types(std::string(c.typed) + "\r");
    ShortStr<255> line;
    fresh.run_door([&] { door_prompt(line, c.maximum); });
    EXPECT_EQ(fresh.received(), c.received);
    EXPECT_EQ(fresh.caller_screen().row_text(1), c.shown);
    EXPECT_EQ(fresh.local_row(1), c.shown);
    EXPECT_EQ(line.str(), c.shown);
  }
}

TEST_F(LineEditor, ErasingTheHandedOnPartLeavesWhatStoodBeyondTheLine) {
  pc.then_caller_types("first;second\r");
  ShortStr<255> line;
  pc.run_door([&] {
    // Typing 12 characters covers 12 of the 20 '#'. Erasing the 7 of ";second" leaves blanks
    // there, so 8 '#' must remain; clearing to the end of the row would take them and BEYOND too.
    door_write_at(1, 1, std::string(20, '#') + "BEYOND");
    door_goto_xy(1, 1);
    door_prompt(line, 50);
  });
  const std::string shown = "first" + std::string(7, ' ') + std::string(8, '#') + "BEYOND";
  EXPECT_EQ(pc.caller_screen().row_text(1), shown);
  EXPECT_EQ(pc.local_row(1), shown);
}

// The last prompt of a form: no prompt follows to take a part, so the line
// is stored and shown as typed, and a stack left over is its answer whole.
TEST_F(LineEditor, TheLastPromptKeepsSeparatorsAsTyped) {
  pc.then_caller_types("ten;eleven\r");
  EXPECT_EQ(prompt(50, PromptsAfter::none), "ten;eleven");
  EXPECT_EQ(pc.take_received(), "ten;eleven\r\n");
  EXPECT_EQ(pc.local_row(1), "ten;eleven");
  EXPECT_EQ(door().command_stack.str(), "");

  door().command_stack = "b;c";
  EXPECT_EQ(prompt(50, PromptsAfter::none), "b;c");
  EXPECT_EQ(show_escapes(pc.take_received()), "\\e[1;37mb;c\\e[0m");
  EXPECT_EQ(door().command_stack.str(), "");

  // What does not fit is thrown away with the rest of the stack: "ef;gh" must not answer a later
  // prompt.
  door().command_stack = "abcdef;gh";
  EXPECT_EQ(prompt(4, PromptsAfter::none), "abcd");
  EXPECT_EQ(door().command_stack.str(), "");
}

TEST_F(LineEditor, AStackedAnswerLongerThanThePromptIsCut) {
  // The cut loses "defgh" only; the stack still moves on past the ';', so the next answer is
  // "rest" and not the remainder of this one.
  door().command_stack = "abcdefgh;rest";
  EXPECT_EQ(prompt(3), "abc");
  EXPECT_EQ(door().command_stack.str(), "rest");
  EXPECT_EQ(prompt(10), "rest");
}

TEST_F(LineEditor, WhatIsLeftOnTheStackAnswersALaterPrompt) {
  pc.then_caller_types(";x\r");
  // An empty part is still an answer: the ';' in front ends the first prompt with "". Once "x" is
  // used the stack is empty, and the third prompt reads keys again.
  EXPECT_EQ(prompt(50), "");
  EXPECT_EQ(prompt(50), "x");
  pc.then_caller_types("typed\r");
  EXPECT_EQ(prompt(50), "typed");
}

// Needs no PC, since the pop works on the door() record alone. It takes the text before the first
// ';' and removes that ';' with it, so ";;" gives "" and leaves ";".
TEST(PopStackedCommand, TakesTheFrontAnswer) {
  struct Case {
    const char* stack;
    const char* answer;
    const char* left;
  };
  const Case cases[] = {
      {"", "", ""},        {"one", "one", ""},    {"one;two", "one", "two"}, {";two", "", "two"},
      {"one;", "one", ""}, {"a;b;c", "a", "b;c"}, {";;", "", ";"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stack);
    door().command_stack = c.stack;
    EXPECT_EQ(pop_stacked_command().str(), c.answer);
    EXPECT_EQ(door().command_stack.str(), c.left);
  }
}

}  // namespace
}  // namespace talok
