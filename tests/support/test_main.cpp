// The tests' main: one machine for the whole run, as the program has one,
// powered on from the environment the tests start in. Each fixture that
// drives it brings it back to power-on with machine_reset(). Each test runs
// in a call of its own, as a run of the program does.
//
// All the tests run in this one process, in any order (--gtest_shuffle), so
// what one test leaves behind is what the next one starts with. Two things
// keep that honest. The runner's own standard input and output are never a
// caller's line nor the sysop's view: a port or a console that no test named
// for itself is refused, where the program would have taken the terminal it
// was started on. And after every test the process is checked against what
// it was before it: the environment, the three standard descriptors and the
// terminal modes behind them; a test that left any of them changed fails by
// name, and the process is put back so that the tests after it are not
// blamed. So is a port that a drop file set to standard input and output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>

#include "platform/lines/host_line.h"
#include "platform/pc/machine.h"
#include "tests/support/fresh_call.h"

extern char** environ;

namespace {

// What TALOK_COM<n> says when no test named a line: a path nothing can open,
// so that a port the door looks up unasked says so on standard error and
// carries nothing, instead of opening standard input and output.
constexpr const char* no_line = "/dev/null/no-line-unless-the-test-names-one";

std::map<std::string, std::string> environment() {
  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string entry_text(*entry);
    const std::size_t equals = entry_text.find('=');
    if (equals != std::string::npos)
      variables.emplace(entry_text.substr(0, equals), entry_text.substr(equals + 1));
  }
  return variables;
}

struct Descriptor {
  bool open = false;
  dev_t device = 0;
  ino_t inode = 0;
  dev_t terminal_device = 0;
  int status_flags = 0;
  std::optional<termios> modes;
};

Descriptor descriptor(int fd) {
  Descriptor found;
  struct stat status {};
  if (fstat(fd, &status) != 0)
    return found;
  found.open = true;
  found.device = status.st_dev;
  found.inode = status.st_ino;
  found.terminal_device = status.st_rdev;
  found.status_flags = fcntl(fd, F_GETFL);
  termios modes{};
  if (isatty(fd) == 1 && tcgetattr(fd, &modes) == 0)
    found.modes = modes;
  return found;
}

bool same_modes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

class LeftBehind : public testing::EmptyTestEventListener {
 public:
  LeftBehind() : m_environment(environment()) {
    for (int fd = 0; fd < 3; ++fd) {
      m_saved[fd] = fcntl(fd, F_DUPFD_CLOEXEC, 10);
      m_descriptors[fd] = descriptor(fd);
    }
  }

  void OnTestEnd(const testing::TestInfo&) override {
    check_environment();
    check_descriptors();
    check_lines();
  }

 private:
  void check_environment() {
    const std::map<std::string, std::string> now = environment();
    if (now == m_environment)
      return;
    for (const auto& [name, value] : now) {
      const auto before = m_environment.find(name);
      if (before == m_environment.end()) {
        ADD_FAILURE() << "the test left " << name << "=" << value << " set";
        unsetenv(name.c_str());
      } else if (before->second != value) {
        ADD_FAILURE() << "the test left " << name << "=" << value << " in place of "
                      << before->second;
      }
    }
    for (const auto& [name, value] : m_environment) {
      if (now.count(name) == 0)
        ADD_FAILURE() << "the test left " << name << " unset, which was " << value;
      setenv(name.c_str(), value.c_str(), 1);
    }
  }

  // No port names standard input and output any more (the environment does
  // not: see main), unless a drop file's setting outlived its test.
  static void check_lines() {
    for (int port = 1; port <= 4; ++port) {
      if (talok::host_line_on_stdio(port)) {
        ADD_FAILURE() << "the test left COM" << port
                      << " on standard input and output: the machine was not reset";
        talok::machine_reset();
      }
    }
  }

  void check_descriptors() {
    static constexpr std::array<const char*, 3> names{"standard input", "standard output",
                                                      "standard error"};
    for (int fd = 0; fd < 3; ++fd) {
      const Descriptor before = m_descriptors[fd];
      const Descriptor now = descriptor(fd);
      if (now.open != before.open || now.device != before.device || now.inode != before.inode ||
          now.terminal_device != before.terminal_device) {
        ADD_FAILURE() << "the test left " << names[fd] << " on another file";
        if (m_saved[fd] >= 0)
          dup2(m_saved[fd], fd);
        continue;
      }
      if (now.status_flags != before.status_flags) {
        ADD_FAILURE() << "the test left the status flags of " << names[fd] << " at " << std::hex
                      << now.status_flags << " in place of " << before.status_flags;
        fcntl(fd, F_SETFL, before.status_flags);
      }
      if (before.modes && now.modes && !same_modes(*before.modes, *now.modes)) {
        ADD_FAILURE() << "the test left the terminal on " << names[fd] << " in other modes";
        tcsetattr(fd, TCSANOW, &*before.modes);
      }
    }
  }

  std::map<std::string, std::string> m_environment;
  std::array<int, 3> m_saved{};
  std::array<Descriptor, 3> m_descriptors{};
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // The lines tests log while standard error is taken for the caller's go
  // nowhere, not to the host's logger.
  setenv("TALOK_SYSLOG", "/dev/null/talok-tests", 0);
  for (int port = 1; port <= 4; ++port)
    setenv(("TALOK_COM" + std::to_string(port)).c_str(), no_line, 1);
  setenv("TALOK_CONSOLE", "none", 1);
  // Taken after the settings above, which are the run's own from here on.
  testing::UnitTest::GetInstance()->listeners().Append(new LeftBehind);
  talok::Machine machine(talok::machine_setup_from_environment());
  talok::install_machine(&machine);
  talok::testing::give_each_test_a_fresh_call(machine);
  return RUN_ALL_TESTS();
}
