/*
 * Checks that bytes written to a pipe come out of TerminalKeyboard as key codes, and that
 * stopping, restarting and end of input behave. The fixture starts a keyboard on the read end with
 * no extra bindings. Tests write to the other end, then run line_dispatcher_main_wait, since keys
 * become available only during those waits, and collect them with key_waiting and take_key.
 */
#include "platform/terminal/terminal_keyboard.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/lines/line_dispatcher.h"
#include "platform/pc/machine.h"
#include "platform/process/wake.h"

namespace talok {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The sysop's terminal as a pipe: the test types at its far end.
class TerminalKeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_reset();
    ASSERT_EQ(pipe(ends), 0);
    keyboard = std::make_unique<TerminalKeyboard>(ends[0], std::vector<KeyDecoder::Binding>{});
    ASSERT_TRUE(keyboard->start());
    wake_wait(0);
  }
  void TearDown() override {
    // The keyboard goes before the descriptor it was given is closed.
    keyboard.reset();
    if (ends[1] >= 0)
      close(ends[1]);
    close(ends[0]);
    machine_reset();
  }
  void sysop_types(const std::string& bytes) {
    ASSERT_EQ(write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Returns once wanted bytes have come, or with fewer after five seconds, so a lost key fails the
  // comparison instead of hanging. The inner loop empties the queue, so surplus keys show up too.
  std::vector<uint8_t> keys_after_waits(std::size_t wanted) {
    std::vector<uint8_t> keys;
    const auto deadline = Clock::now() + 5s;
    while (keys.size() < wanted && Clock::now() < deadline) {
      line_dispatcher_main_wait(1000);
      while (keyboard->key_waiting()) keys.push_back(keyboard->take_key());
    }
    return keys;
  }

  int ends[2] = {-1, -1};
  std::unique_ptr<TerminalKeyboard> keyboard;
};

// The main flow's own waits read the terminal: no other thread does.
TEST_F(TerminalKeyboardTest, TheLoopsWaitsTakeKeysAndTimeOutALoneEscape) {
  struct Case {
    const char* name;
    std::string typed;
    std::vector<uint8_t> keys;
    bool at_once;  // before the escape time-out could pass
  };
  const Case cases[] = {
      {"a plain key", "a", {'a'}, true},
      {"a cursor key, one extended key", "\x1b[A", {0, 72}, true},
      {"a lone ESC, after its time-out", "\x1b", {27}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken before the write, so the measured time cannot come out shorter than the escape
    // time-out.
    const auto typed_at = Clock::now();
    sysop_types(c.typed);
    EXPECT_EQ(keys_after_waits(c.keys.size()), c.keys);
    const auto took = Clock::now() - typed_at;
    if (c.at_once) {
      EXPECT_LT(took, std::chrono::milliseconds(KeyDecoder::escape_timeout_ms));
    } else {
      EXPECT_GE(took, std::chrono::milliseconds(KeyDecoder::escape_timeout_ms));
    }
  }
  EXPECT_FALSE(keyboard->gone());
}

TEST_F(TerminalKeyboardTest, TheTerminalsEndIsSeenAndAStoppedKeyboardIsNoLongerRead) {
  sysop_types("x");
  EXPECT_EQ(keys_after_waits(1), std::vector<uint8_t>{'x'});
  keyboard->stop();
  sysop_types("y");
  // Gives a keyboard still being read the chance to take the y, which must stay in the pipe for
  // the restart below.
  line_dispatcher_main_wait(50);
  EXPECT_FALSE(keyboard->key_waiting()) << "read after its stop";
  ASSERT_TRUE(keyboard->start());
  EXPECT_EQ(keys_after_waits(1), std::vector<uint8_t>{'y'});
  close(ends[1]);
  // Keeps TearDown from closing the same descriptor number twice.
  ends[1] = -1;
  const auto deadline = Clock::now() + 5s;
  while (!keyboard->gone() && Clock::now() < deadline) line_dispatcher_main_wait(1000);
  EXPECT_TRUE(keyboard->gone());
}

}  // namespace
}  // namespace talok
