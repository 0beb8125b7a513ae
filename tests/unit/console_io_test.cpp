/*
 * Checks when a message given to log_to_stderr is copied to standard error, and in what form its
 * bytes arrive there. The fixture keeps the process's own standard descriptors, so a test can
 * point standard error at a temporary file or a pseudo-terminal and read back what came through.
 * The caller and view settings that decide a copy outlast a single call, so console_io_reset runs
 * around each test and at the start of each table row.
 */
#include "platform/terminal/console_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/lines/board_log.h"
#include "tests/support/pty_pair.h"

namespace talok {
namespace {

// Standard error sent to a file of the test's, and standard input and output
// to a terminal, for the duration of a test.
class StderrCopyTest : public testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/talok-stderr-XXXXXX";
    m_file = mkstemp(name);
    // mkstemp fills in the template in place, so the real path can be copied only after it.
    m_path = name;
    m_saved_err = dup(STDERR_FILENO);
    m_saved_in = dup(STDIN_FILENO);
    m_saved_out = dup(STDOUT_FILENO);
    console_io_reset();
  }
  void TearDown() override {
    // The saved duplicates must still be open here, so they are closed only after all three are
    // back in place.
    dup2(m_saved_err, STDERR_FILENO);
    dup2(m_saved_in, STDIN_FILENO);
    dup2(m_saved_out, STDOUT_FILENO);
    for (int fd : {m_saved_err, m_saved_in, m_saved_out, m_file}) close(fd);
    unlink(m_path.c_str());
    console_io_reset();
  }

  // Opens the file anew to read from offset 0; m_file shares its offset with standard error after
  // dup2, so it stands where the last write ended.
  std::string file_text() const {
    std::string text;
    char buffer[512];
    ssize_t got = 0;
    const int fd = open(m_path.c_str(), O_RDONLY);
    while ((got = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, got);
    close(fd);
    return text;
  }

  int m_file = -1;
  std::string m_path;
  int m_saved_err = -1, m_saved_in = -1, m_saved_out = -1;
};

TEST_F(StderrCopyTest, CopiedOnlyWhereNeitherCallerNorConsoleIs) {
  // The call's line once it is open: none yet, the log file itself, or a
  // socket apart from standard error.
  enum class Opened { none, log_file, elsewhere };
  struct CopyCase {
    const char* name;
    bool stderr_on_terminal;  // else on the log file
    bool judged_caller_at_start;
    bool caller_on_stdio;
    bool avoid_terminal;  // the console view draws on the terminal
    Opened opened;
    bool copied;
  };
  // An opened line outranks the judgement made at start: with that flag true, no open line means
  // no copy, while a line opened on a socket allows one. The last row has the same socket, yet the
  // view on standard error's terminal still stops the copy.
  const CopyCase cases[] = {
      {"log file, caller elsewhere", false, false, false, false, Opened::none, true},
      {"log file, caller on stdio", false, false, true, false, Opened::none, true},
      {"terminal, caller on that terminal", true, false, true, false, Opened::none, false},
      {"terminal, view on that terminal", true, false, false, true, Opened::none, false},
      {"terminal of nobody", true, false, false, false, Opened::none, true},
      {"the caller's line opened is the log file", false, false, false, false, Opened::log_file,
       false},
      {"judged at start the caller's, no line open yet", true, true, false, false, Opened::none,
       false},
      {"judged at start the caller's, the call's line opened elsewhere", true, true, false, false,
       Opened::elsewhere, true},
      {"judged at start the caller's, a log file that is the line opened", false, true, false,
       false, Opened::log_file, false},
      {"the call's line elsewhere, the view on standard error's terminal", true, true, false, true,
       Opened::elsewhere, false},
  };
  for (const CopyCase& test : cases) {
    SCOPED_TRACE(test.name);
    console_io_reset();
    testing_support::PtyPair terminal;
    dup2(terminal.slave(), STDIN_FILENO);
    dup2(terminal.slave(), STDOUT_FILENO);
    // Truncating leaves the shared offset where it was; without the seek the next write would
    // leave a gap of zero bytes before it.
    ftruncate(m_file, 0);
    lseek(m_file, 0, SEEK_SET);
    // A second descriptor of the terminal, opened by its name: the same terminal.
    const int by_name = open(terminal.slave_path().c_str(), O_RDWR | O_NOCTTY);
    dup2(test.stderr_on_terminal ? by_name : m_file, STDERR_FILENO);
    set_stderr_is_caller_line(test.judged_caller_at_start);
    set_caller_line_on_stdio(test.caller_on_stdio);
    if (test.avoid_terminal)
      log_avoid_descriptor(terminal.slave());
    // A separate open of the same file, so only the file's identity, not the descriptor number,
    // shows that it is standard error's.
    const int log_again = open(m_path.c_str(), O_WRONLY);
    int sockets[2] = {-1, -1};
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
    if (test.opened == Opened::log_file)
      log_caller_line_opened(log_again, log_again);
    if (test.opened == Opened::elsewhere)
      log_caller_line_opened(sockets[0], sockets[0]);
    log_to_stderr("ERROR: something");
    for (int fd : {log_again, by_name, sockets[0], sockets[1]}) close(fd);
    // Put back before the expectation, whose failure text would otherwise go to the row's
    // terminal.
    dup2(m_saved_out, STDOUT_FILENO);
    const std::string seen = test.stderr_on_terminal ? terminal.read_output(50) : file_text();
    EXPECT_EQ(seen.find("ERROR: something") != std::string::npos, test.copied) << seen;
  }
}

TEST_F(StderrCopyTest, CallerLineFlagStopsEveryCopy) {
  dup2(m_file, STDERR_FILENO);
  set_stderr_is_caller_line(true);
  log_to_stderr("Carrier Dropped, returning to BBS.");
  set_stderr_is_caller_line(false);
  log_to_stderr("Runtime error 101.");
  // Matching the whole file shows that the first message was dropped, not held until the flag
  // cleared.
  EXPECT_EQ(file_text(), "Runtime error 101.\n");
}

TEST_F(StderrCopyTest, NoControlsReachTheLog) {
  dup2(m_file, STDERR_FILENO);
  // The length 17 is 7 bytes for "ERROR: ", ESC, 7 for "[2Jname", BEL and 0x9B.
  log_to_stderr(std::string("ERROR: \x1b[2Jname\x07\x9b", 17));
  EXPECT_EQ(file_text(), "ERROR: \\x1B[2Jname\\x07\\x9B\n");  // a file gets no raw C1 byte
  testing_support::PtyPair terminal;
  dup2(terminal.slave(), STDERR_FILENO);
  log_to_stderr(std::string("ERROR: \x9b\xb3", 9));
  dup2(m_saved_err, STDERR_FILENO);
  // On a terminal the high bytes become their code page 437 glyphs in UTF-8: 0x9B the cent sign,
  // 0xB3 the vertical line.
  EXPECT_NE(terminal.read_output(50).find("ERROR: \xc2\xa2\xe2\x94\x82"), std::string::npos);
}

}  // namespace
}  // namespace talok
