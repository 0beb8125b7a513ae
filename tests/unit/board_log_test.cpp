/*
 * Checks how log lines are made printable and where they end up: a file, an observer or the system
 * logger. The first tests call board_log_text alone, with no log open. The others share the log's
 * process-wide settings, so LogFileTest clears these around each test and gives it a folder of its
 * own for files and sockets. Within a test the destination is chosen first, then a line is logged,
 * then the destination is read back.
 */
#include "platform/lines/board_log.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace talok {
namespace {

// Bytes in, the log's text out, for a file (or pipe) and for a terminal.
TEST(BoardLogText, OnlyPrintableTextReachesTheLog) {
  // One input with its two renderings. A file keeps printable UTF-8 and gets \xNN for the rest,
  // while a terminal gets a character for each high byte: a raw 9Bh is the text \x9B in a file but
  // the cent sign, C2 A2, on a terminal.
  struct LogCase {
    const char* name;
    std::string line;
    std::string in_file;
    std::string on_terminal;
  };
  using namespace std::string_literals;
  // Some literals are split after a hex escape because \x takes in every hex digit that follows:
  // without the split, \x9b and the 2 after it would be read as one number.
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
      // The z shows that a lead byte or a cut sequence does not swallow what follows it. The
      // braces build the string from single characters, so a zero byte counts as one too.
      const std::string line{static_cast<char>(first), static_cast<char>(second), 'z'};
      const std::string text = board_log_text(line, LogTarget::file);
      for (const char ch : text) {
        const auto code = static_cast<unsigned char>(ch);
        ASSERT_TRUE(code >= 0x20 && code != 0x7F) << first << " " << second << ": " << text;
      }
      ASSERT_EQ(text.back(), 'z');
      for (std::size_t at = 0; at < text.size(); ++at) {
        const auto code = static_cast<unsigned char>(text[at]);
        // U+0080 to U+009F are written as C2 80 to C2 9F, so the byte after C2 must be A0h or
        // more. C2 can only be a lead byte in UTF-8, so the test hits no continuation byte by
        // chance.
        if (code == 0xC2) {  // no C1 control as UTF-8
          ASSERT_LT(at + 1, text.size());
          ASSERT_GE(static_cast<unsigned char>(text[at + 1]), 0xA0) << first << " " << second;
        }
      }
    }
  }
}

// A folder of the test's own, and the door's log file and syslog forgotten
// around each test.
class LogFileTest : public testing::Test {
 protected:
  void SetUp() override {
    // An array and not a pointer to a literal, since mkdtemp writes the name it made over the Xs.
    char name[] = "/tmp/talok-logfile-XXXXXX";
    m_folder = mkdtemp(name);
    board_log_reset();
    log_set_file("");
    const char* syslog = std::getenv("TALOK_SYSLOG");
    // Copied, because a later setenv may invalidate the pointer that getenv gave.
    m_saved_syslog = syslog != nullptr ? syslog : "";
  }
  // The log file is let go before its folder is removed. The observer has to go as well: while one
  // is set, lines reach neither a file nor standard error.
  void TearDown() override {
    log_set_file("");
    set_log_observer(nullptr);
    board_log_reset();
    setenv("TALOK_SYSLOG", m_saved_syslog.c_str(), 1);
    std::filesystem::remove_all(m_folder);
  }
  std::string path(const char* name) const { return m_folder + "/" + name; }
  static std::string text_of(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::string m_folder;
  std::string m_saved_syslog;
};

// What is found at the name decides: only a regular file (or none, made) is
// taken; nothing planted is written through, and a FIFO does not hold the
// open.
TEST_F(LogFileTest, OnlyARegularFileIsTaken) {
  // What stands at the log's name before it is opened, and the complaint expected for it. An empty
  // problem means that the name is accepted and the line must arrive.
  struct PlantCase {
    const char* name;
    void (*plant)(const std::string& at, const std::string& elsewhere);
    std::string problem;  // after "<path>: "
  };
  const PlantCase cases[] = {
      {"no file: made", [](const std::string&, const std::string&) {}, ""},
      {"a regular file: appended to",
       [](const std::string& at, const std::string&) { std::ofstream(at) << "before\n"; }, ""},
      {"a symbolic link",
       [](const std::string& at, const std::string& elsewhere) {
         ASSERT_EQ(symlink(elsewhere.c_str(), at.c_str()), 0);
       },
       "a symbolic link, not a file"},
      {"a FIFO",
       [](const std::string& at, const std::string&) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); },
       "not a regular file"},
      {"a folder",
       [](const std::string& at, const std::string&) { std::filesystem::create_directory(at); },
       "not a regular file"},
  };
  for (const PlantCase& test : cases) {
    SCOPED_TRACE(test.name);
    const std::string at = path("door.log");
    const std::string elsewhere = path("elsewhere");
    // Made beforehand so that the symbolic link leads to a real, writable file: following the link
    // would succeed, and the line would show up in the check on this file below.
    std::ofstream(elsewhere) << "";
    test.plant(at, elsewhere);
    const std::string problem = log_set_file(at);
    EXPECT_EQ(problem, test.problem.empty() ? "" : at + ": " + test.problem);
    EXPECT_EQ(log_file_problem(at), problem);
    // Logged even when the name was refused, to show that the refusal holds for later lines too.
    log_to_file("ERROR: a\x1b[2J line");
    if (test.problem.empty()) {
      const std::string text = text_of(at);
      EXPECT_NE(text.find("talok[" + std::to_string(getpid()) + "]: ERROR: a\\x1B[2J line\n"),
                std::string::npos)
          << text;
      // Old text must still stand at the start in the one case that had any. That case is
      // recognised by the word "appended" in its name, so renaming it changes what is expected
      // here.
      EXPECT_EQ(text.rfind("before\n", 0) == 0,
                std::string(test.name).find("appended") != std::string::npos);
    }
    EXPECT_EQ(text_of(elsewhere), "");
    // Lets go of the file before it is removed, as the next case plants something else under the
    // same name.
    log_set_file("");
    std::filesystem::remove_all(at);
  }
}

// A set-up check looks at the name and makes nothing; the lines reach the
// observer only.
TEST_F(LogFileTest, AnObserverKeepsEveryLogUntouched) {
  // Static, so that the lambda below can reach it without a capture.
  static std::string seen;
  seen.clear();
  set_log_observer([](std::string_view line) { seen += std::string(line) + ";"; });
  const std::string at = path("door.log");
  EXPECT_EQ(log_set_file(at), "");
  EXPECT_FALSE(std::filesystem::exists(at));
  // A find result of 0 means that the message begins with the path; what follows "made in" is not
  // compared.
  EXPECT_EQ(log_set_file(path("no/such/folder/door.log"))
                .find(path("no/such/folder/door.log") + ": cannot be made in "),
            0u);
  log_to_stderr("ERROR: one");
  EXPECT_EQ(seen, "ERROR: one;");
  EXPECT_FALSE(log_went_to_syslog());
}

// Standard error judged the caller's line: the line goes to the logger, as
// syslog(3) writes it; the sysop's by-hand notice is not given off a
// terminal.
TEST_F(LogFileTest, LinesStandardErrorCannotTakeGoToSyslog) {
  const std::string socket_path = path("log.sock");
  const int logger = socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // One byte less than the field holds, so the zero from the initialiser still ends the path.
  socket_path.copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(bind(logger, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  setenv("TALOK_SYSLOG", socket_path.c_str(), 1);
  set_stderr_is_caller_line(true);
  log_to_stderr("ERROR: Can't open DORINFO1.DEF\x07");
  char buffer[512];
  // Does not wait, so a line that never came fails the test instead of hanging it.
  const ssize_t got = recv(logger, buffer, sizeof buffer, MSG_DONTWAIT);
  ASSERT_GT(got, 0);
  const std::string line(buffer, static_cast<std::size_t>(got));
  // The syslog priority is the facility times 8 plus the severity: user, 1, and error, 3, give 11.
  EXPECT_EQ(line.rfind("<11>", 0), 0u) << line;
  // Only the end is compared, because a syslog line carries the time before the program's name.
  const std::string tail =
      " talok[" + std::to_string(getpid()) + "]: ERROR: Can't open DORINFO1.DEF\\x07";
  EXPECT_EQ(line.substr(line.size() - tail.size()), tail) << line;
  EXPECT_TRUE(log_went_to_syslog());
  // The last line is kept as it was given, with the raw bell, while the logger received it
  // escaped.
  EXPECT_EQ(log_last_line(), "ERROR: Can't open DORINFO1.DEF\x07");
  close(logger);
  // No logger at the socket: nothing is taken, nothing waits.
  board_log_reset();
  // Set again after the reset, so that the line is once more meant for the logger. The socket's
  // name is still in the folder, but nobody holds it open, so the send is refused at once.
  set_stderr_is_caller_line(true);
  log_to_stderr("lost");
  EXPECT_FALSE(log_went_to_syslog());
}

}  // namespace
}  // namespace talok
