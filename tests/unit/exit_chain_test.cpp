#include "platform/process/exit_chain.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace talok {
namespace {

std::string ran;
ExitProc saved_proc = nullptr;

void inner_proc() {
  ran += "inner ";
}
void halting_proc() {
  ran += "halting ";
  // Relinks inner_proc before halting again, since saved_proc holds the only remaining reference
  // to it; without this the nested halt could not reach it.
  set_exit_proc(saved_proc);
  halt(7);  // halts again from inside the chain, as a lost carrier would while draining
}

class ExitChainTest : public testing::Test {
 protected:
  void SetUp() override {
    exit_chain_reset();
    set_halt_throws(true);
    ran.clear();
  }
  void TearDown() override {
    exit_chain_reset();
    set_halt_throws(false);
  }
};

TEST_F(ExitChainTest, HaltInsideTheChainFinishesTheChainAndEveryShutdownStep) {
  set_exit_proc(inner_proc);
  saved_proc = exit_proc();
  set_exit_proc(halting_proc);
  add_shutdown_step([] { ran += "restore-terminal "; });
  add_shutdown_step([] { ran += "stop-thread "; });
  int code = -1;
  try {
    halt(0);
  } catch (const Halted& halted) {
    code = halted.exit_code;
  }
  // The nested halt's 7 replaces the outer 0, and the steps run last added first.
  EXPECT_EQ(code, 7);
  EXPECT_EQ(ran, "halting inner stop-thread restore-terminal ");
}

TEST_F(ExitChainTest, HaltInsideAShutdownStepRunsTheRemainingStepsOnce) {
  add_shutdown_step([] { ran += "last "; });
  add_shutdown_step([] {
    ran += "halting-step ";
    halt(0);
  });
  EXPECT_THROW(halt(0), Halted);
  EXPECT_EQ(ran, "halting-step last ");
  ran.clear();
  EXPECT_THROW(halt(0), Halted);
  EXPECT_EQ(ran, "");  // each step runs once
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized_build = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool sanitized_build = true;
#else
constexpr bool sanitized_build = false;
#endif
#else
constexpr bool sanitized_build = false;
#endif

// LeakSanitizer looks unless the last detect_leaks the process was given
// says 0.
bool leaks_looked_for() {
  if (!sanitized_build)
    return false;
  bool on = true;
  for (const char* variable : {"ASAN_OPTIONS", "LSAN_OPTIONS"}) {
    const char* value = std::getenv(variable);
    std::string_view options = value != nullptr ? value : "";
    for (std::size_t at = options.find("detect_leaks="); at != std::string_view::npos;
         at = options.find("detect_leaks=", at + 1)) {
      on = options.substr(at + 13, 1) != "0";
    }
  }
  return on;
}

// Where a block is put before its last pointer goes.
void* volatile lost_block = nullptr;

[[gnu::noinline]] void lose_a_block() {
  lost_block = std::malloc(1000);
  lost_block = nullptr;
}

// The exit status of a child that halts with code 5, having lost a block
// first or not.
int halt_in_child(bool leak) {
  const pid_t child = fork();
  if (child == 0) {
    // The report the child makes is the one expected; the test's log need
    // not show it.
    const int nowhere = open("/dev/null", O_WRONLY);
    dup2(nowhere, STDERR_FILENO);
    set_halt_throws(false);
    if (leak)
      lose_a_block();
    halt(5);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(ExitChainTest, ASanitizedHaltChecksForLeaksBeforeTheProcessEnds) {
  if (!leaks_looked_for())
    GTEST_SKIP() << "not built with LeakSanitizer, or detect_leaks=0";
  EXPECT_EQ(halt_in_child(false), 5);
  // The report ends the process with LeakSanitizer's own code instead.
  const int leaked = halt_in_child(true);
  EXPECT_NE(leaked, 5);
  EXPECT_NE(leaked, 0);
}

}  // namespace
}  // namespace talok
