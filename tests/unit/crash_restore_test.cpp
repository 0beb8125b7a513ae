#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/lines/line_terminal.h"
#include "platform/pc/text_screen.h"
#include "platform/process/signals.h"
#include "platform/process/terminal_modes.h"
#include "platform/terminal/console_view.h"
#include "tests/support/pty_pair.h"

namespace talok {
namespace {

enum class Crash { abort_call, sent_segv, protected_write };

[[noreturn]] void crash(Crash how) {
  switch (how) {
    case Crash::abort_call:
      std::abort();
    case Crash::sent_segv:
      raise(SIGSEGV);
      break;
    case Crash::protected_write: {
      // A real fault: a page that may not be written.
      void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      *static_cast<volatile int*>(page) = 1;
      break;
    }
  }
  _exit(99);
}

// A door that crashes with its view attached leaves the sysop's terminal in
// the modes it found, with the cursor shown and the attributes off.
TEST(CrashRestore, FatalSignalsRestoreTheTerminalFirst) {
  struct CrashCase {
    const char* name;
    Crash how;
    int signal_seen;  // 0: a sanitizer may report and exit instead
  };
  const CrashCase cases[] = {
      {"abort", Crash::abort_call, SIGABRT},
      {"SIGSEGV sent", Crash::sent_segv, 0},
      {"write to a protected page", Crash::protected_write, 0},
  };
  for (const CrashCase& test : cases) {
    SCOPED_TRACE(test.name);
    testing_support::PtyPair pty;
    termios found{};
    tcgetattr(pty.slave(), &found);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      setenv("TALOK_CONSOLE", pty.slave_path().c_str(), 1);
      setenv("TERM", "xterm", 1);
      setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
      text_screen().set_text_color(14);
      text_screen().write("about to fail");
      text_screen().set_cursor_shape(0x20, 0);
      platform_init();
      crash(test.how);
    }
    const std::string drawn = pty.read_output();
    int status = 0;
    waitpid(child, &status, 0);
    if (test.signal_seen != 0) {
      ASSERT_TRUE(WIFSIGNALED(status));
      EXPECT_EQ(WTERMSIG(status), test.signal_seen);
    } else {
      EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    termios after{};
    tcgetattr(pty.slave(), &after);
    EXPECT_EQ(after.c_lflag, found.c_lflag);
    EXPECT_EQ(after.c_iflag, found.c_iflag);
    const std::size_t text = drawn.find("about to fail");
    ASSERT_NE(text, std::string::npos);
    EXPECT_NE(drawn.find("\x1b[m", text), std::string::npos);
    EXPECT_NE(drawn.find("\x1b[?25h", text), std::string::npos);
  }
}

// A caller's terminal line that the door made non-blocking gets its blocking
// mode back when the door crashes, as the board's next program expects.
TEST(CrashRestore, ACrashGivesACallersLineItsBlockingModeBack) {
  testing_support::PtyPair pty;
  const int found = fcntl(pty.slave(), F_GETFL);
  ASSERT_EQ(found & O_NONBLOCK, 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    signals_install();
    SavedTerminalModes modes;
    modes.save(pty.slave(), "");
    NonBlocking non_blocking;
    non_blocking.take(pty.slave());
    std::abort();
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(fcntl(pty.slave(), F_GETFL) & O_NONBLOCK, 0);
}

}  // namespace
}  // namespace talok
