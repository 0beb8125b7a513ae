/*
 * Runs byte strings through DosTextLines and compares the lines that come out. CR, LF and CR LF
 * each end a line, byte 0x1A ends the whole text, and a line keeps at most 255 characters.
 */
#include <gtest/gtest.h>

#include "platform/dos/dos_files.h"

namespace talok {
namespace {

std::vector<std::string> lines_of(std::string bytes, int count) {
  DosTextLines lines(std::move(bytes));
  std::vector<std::string> result;
  // Asking for more lines than the text holds is allowed; the surplus calls give empty strings.
  for (int i = 0; i < count; ++i) result.push_back(lines.next_line().str());
  return result;
}

TEST(DosTextLines, CrLfAndLfAloneGiveTheSameLines) {
  const std::vector<std::string> expected{"ONE", "", "THREE", "", ""};
  EXPECT_EQ(lines_of("ONE\r\n\r\nTHREE\r\n", 5), expected);
  EXPECT_EQ(lines_of("ONE\n\nTHREE\n", 5), expected);
  EXPECT_EQ(lines_of("ONE\r\rTHREE", 5), expected);
}

TEST(DosTextLines, CtrlZEndsTheTextAndLongLinesAreCut) {
  EXPECT_EQ(lines_of("A\r\nB\x1A"
                     "C\r\nD\r\n",
                     3),
            (std::vector<std::string>{"A", "B", ""}));
  // The 45 characters past the cut are dropped, not handed out as a second line, so NEXT comes
  // straight after.
  const auto long_lines = lines_of(std::string(300, 'x') + "\r\nNEXT\r\n", 2);
  EXPECT_EQ(long_lines[0], std::string(255, 'x'));
  EXPECT_EQ(long_lines[1], "NEXT");
}

}  // namespace
}  // namespace talok
