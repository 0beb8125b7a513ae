/*
 * Checks that halting again while a halt is under way finishes the remaining work instead of
 * repeating it. Exit procs and shutdown steps append their names to one shared string, so its text
 * shows both what ran and in which order. The fixture makes halt throw Halted, which lets a test
 * regain control and read the exit code.
 */
#include "platform/process/exit_chain.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace talok
