#include "platform/lines/board_log.h"

#include <gtest/gtest.h>

#include <string>

namespace talok {
namespace {

// Bytes in, the log's text out, for a file (or pipe) and for a terminal.
TEST(BoardLogText, OnlyPrintableTextReachesTheLog) {
  struct LogCase {
    const char* name;
    std::string line;
    std::string in_file;
    std::string on_terminal;
  };
  using namespace std::string_literals;
  const LogCase cases[] = {
      {"plain text", "ERROR: Invalid parameter", "ERROR: Invalid parameter",
       "ERROR: Invalid parameter"},
      {"a DOS path keeps its backslashes", "C:\\BBS\\NODE1\\DORINFO1.DEF",
       "C:\\BBS\\NODE1\\DORINFO1.DEF", "C:\\BBS\\NODE1\\DORINFO1.DEF"},
      {"a backslash before x is escaped, so every \\x is one", "C:\\xfer\\X", "C:\\x5Cxfer\\X",
       "C:\\x5Cxfer\\X"},
      {"C0 controls and DEL", "a\x1b[2J\x07\tb\r\n\x7f\x01"s + '\0' + "z",
       "a\\x1B[2J\\x07\\x09b\\x0D\\x0A\\x7F\\x01\\x00z",
       "a\\x1B[2J\\x07\\x09b\\x0D\\x0A\\x7F\\x01\\x00z"},
      // A terminal shows each byte from 80h up as code page 437 does.
      {"a raw 9Bh (CSI as a C1 byte)",
       "x\x9b"
       "2Jy",
       "x\\x9B2Jy",
       "x\xc2\xa2"
       "2Jy"},
      {"raw bytes 80h to 9Fh", "\x80\x85\x9f", "\\x80\\x85\\x9F", "\xc3\x87\xc3\xa0\xc6\x92"},
      {"U+009B and U+0085 as UTF-8",
       "\xc2\x9b"
       "2J\xc2\x85",
       "\\xC2\\x9B2J\\xC2\\x85",
       "\xe2\x94\xac\xc2\xa2"
       "2J\xe2\x94\xac\xc3\xa0"},
      {"printable UTF-8 stays in a file", "caf\xc3\xa9 \xc3\xbc \xe2\x94\x82 \xf0\x9f\x98\x80",
       "caf\xc3\xa9 \xc3\xbc \xe2\x94\x82 \xf0\x9f\x98\x80",
       "caf\xe2\x94\x9c\xe2\x8c\x90 \xe2\x94\x9c\xe2\x95\x9d \xce\x93\xc3\xb6\xc3\xa9 "
       "\xe2\x89\xa1\xc6\x92\xc3\xbf\xc3\x87"},
      {"the highest code points of each length", "\xdf\xbf\xef\xbf\xbd\xf4\x8f\xbf\xbf",
       "\xdf\xbf\xef\xbf\xbd\xf4\x8f\xbf\xbf",
       "\xe2\x96\x80\xe2\x94\x90\xe2\x88\xa9\xe2\x94\x90\xe2\x95\x9c\xe2\x8c\xa0\xc3\x85"
       "\xe2\x94\x90\xe2\x94\x90"},
      {"code page 437 box drawing is no UTF-8", "\xb3\xc4\xda", "\\xB3\\xC4\\xDA",
       "\xe2\x94\x82\xe2\x94\x80\xe2\x94\x8c"},
      {"overlong forms", "\xc0\xaf\xc1\xbf\xe0\x80\xaf\xf0\x80\x80\xaf",
       "\\xC0\\xAF\\xC1\\xBF\\xE0\\x80\\xAF\\xF0\\x80\\x80\\xAF",
       "\xe2\x94\x94\xc2\xbb\xe2\x94\xb4\xe2\x94\x90\xce\xb1\xc3\x87\xc2\xbb\xe2\x89\xa1\xc3\x87"
       "\xc3\x87\xc2\xbb"},
      {"surrogates", "\xed\xa0\x80\xed\xbf\xbf", "\\xED\\xA0\\x80\\xED\\xBF\\xBF",
       "\xcf\x86\xc3\xa1\xc3\x87\xcf\x86\xe2\x94\x90\xe2\x94\x90"},
      {"above 10FFFFh, and lead bytes no sequence has", "\xf4\x90\x80\x80\xf5\x80\xff",
       "\\xF4\\x90\\x80\\x80\\xF5\\x80\\xFF",
       "\xe2\x8c\xa0\xc3\x89\xc3\x87\xc3\x87\xe2\x8c\xa1\xc3\x87\xc2\xa0"},
      {"a sequence cut short, then text", "\xe2\x94x\xf0\x9f\x98", "\\xE2\\x94x\\xF0\\x9F\\x98",
       "\xce\x93\xc3\xb6x\xe2\x89\xa1\xc6\x92\xc3\xbf"},
      {"a stray continuation byte", "a\xa9z", "a\\xA9z", "a\xe2\x8c\x90z"},
      {"line separators and bidi overrides", "a\xe2\x80\xa8\xe2\x80\xae\xe2\x81\xa6z",
       "a\\xE2\\x80\\xA8\\xE2\\x80\\xAE\\xE2\\x81\\xA6z",
       "a\xce\x93\xc3\x87\xc2\xbf\xce\x93\xc3\x87\xc2\xab\xce\x93\xc3\xbc\xc2\xaaz"},
  };
  for (const LogCase& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(board_log_text(test.line, LogTarget::file), test.in_file);
    EXPECT_EQ(board_log_text(test.line, LogTarget::terminal), test.on_terminal);
  }
}

// Whatever the bytes, the text for a file is UTF-8 with no control in it.
TEST(BoardLogText, EveryByteAfterEveryByteGivesPrintableUtf8) {
  for (int first = 0; first < 256; ++first) {
    for (int second = 0; second < 256; ++second) {
      const std::string line{static_cast<char>(first), static_cast<char>(second), 'z'};
      const std::string text = board_log_text(line, LogTarget::file);
      for (const char ch : text) {
        const auto code = static_cast<unsigned char>(ch);
        ASSERT_TRUE(code >= 0x20 && code != 0x7F) << first << " " << second << ": " << text;
      }
      ASSERT_EQ(text.back(), 'z');
      for (std::size_t at = 0; at < text.size(); ++at) {
        const auto code = static_cast<unsigned char>(text[at]);
        if (code == 0xC2) {  // no C1 control as UTF-8
          ASSERT_LT(at + 1, text.size());
          ASSERT_GE(static_cast<unsigned char>(text[at + 1]), 0xA0) << first << " " << second;
        }
      }
    }
  }
}

}  // namespace
}  // namespace talok
