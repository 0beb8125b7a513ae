#include "platform/terminal/terminal_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "tests/support/pty_pair.h"

namespace talok {
namespace {

using namespace std::chrono_literals;
using testing_support::PtyPair;

// What the reader has not read yet, all of it, read now.
std::size_t read_all(PtyPair& pty) {
  return pty.read_output(20, 2000).size();
}

bool blocks(int fd) {
  return (fcntl(fd, F_GETFL) & O_NONBLOCK) == 0;
}

// The timeline of a terminal that stops reading, on a clock the test steps:
// nothing it is sent waits for it, and it counts as stalled only once
// stall_limit has passed with not one byte taken.
TEST(TerminalOutput, ATerminalThatTakesNothingForTheLimitIsStalled) {
  enum class Act { send_to_full, step, read, read_then_send_to_full };
  struct Step {
    const char* what;
    Act act;
    std::chrono::milliseconds by;  // for a step of the clock
    bool idle;
    bool stalled;
  };
  const Step steps[] = {
      {"sent to a full queue: kept", Act::send_to_full, 0ms, false, false},
      {"just short of the limit", Act::step, 1999ms, false, false},
      {"at the limit", Act::step, 1ms, false, true},
      {"read at last: all taken", Act::read, 0ms, true, false},
      {"nothing waits: never stalled", Act::step, 5000ms, true, false},
      {"sent again to a full queue", Act::send_to_full, 0ms, false, false},
      {"the limit counts from this send", Act::step, 1500ms, false, false},
      {"read, and sent more to a full queue", Act::read_then_send_to_full, 0ms, false, false},
      {"1.5 s after the last byte taken", Act::step, 1500ms, false, false},
      {"2 s after it", Act::step, 500ms, false, true},
  };
  PtyPair pty;
  SteppedDeviceClock clock;
  TerminalOutput output(pty.slave(), &clock);
  const std::string picture(3000, 'p');
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    switch (step.act) {
      case Act::send_to_full:
        pty.fill_until_full();
        output.send(picture);
        break;
      case Act::step:
        clock.step(step.by);
        break;
      case Act::read:
        read_all(pty);
        output.push();
        break;
      case Act::read_then_send_to_full:
        read_all(pty);
        output.push();
        ASSERT_TRUE(output.idle());
        pty.fill_until_full();
        output.send(picture);
        break;
    }
    EXPECT_EQ(output.idle(), step.idle);
    EXPECT_EQ(output.stalled(), step.stalled);
    EXPECT_FALSE(output.failed());
  }
  EXPECT_EQ(output.waiting(), picture.size());
}

TEST(TerminalOutput, BytesReachAReadingTerminalWholeAndInOrder) {
  PtyPair pty;
  TerminalOutput output(pty.slave());
  std::string sent;
  for (char ch = 'a'; ch <= 'z'; ++ch) {
    const std::string part(100, ch);
    output.send(part);
    sent += part;
  }
  EXPECT_TRUE(output.idle());
  EXPECT_EQ(pty.read_output(), sent);
}

// The terminal's other users keep their descriptors as they were: standard
// input, output and the shell behind them share one open file, and a shell
// that found it not waiting would be left with reads that fail.
TEST(TerminalOutput, TheTerminalsOwnDescriptorIsLeftWaitingOrPutBack) {
  {
    PtyPair pty;
    ASSERT_TRUE(blocks(pty.slave()));
    TerminalOutput output(pty.slave());
    EXPECT_TRUE(blocks(pty.slave()));
    pty.fill_until_full();
    output.send("x");
    EXPECT_FALSE(output.idle());
  }
  {
    // A pipe cannot be opened again: it is made not to wait, then put back.
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    {
      TerminalOutput output(pipe_fds[1]);
      EXPECT_FALSE(blocks(pipe_fds[1]));
      output.send(std::string(1 << 20, 'x'));  // more than a pipe holds
      EXPECT_FALSE(output.idle());
    }
    EXPECT_TRUE(blocks(pipe_fds[1]));
    close(pipe_fds[0]);
    close(pipe_fds[1]);
  }
}

TEST(TerminalOutput, ATerminalThatHungUpHasFailedAndKeepsNothing) {
  PtyPair pty;
  TerminalOutput output(pty.slave());
  pty.fill_until_full();
  output.send("kept");
  EXPECT_FALSE(output.failed());
  pty.close_master();
  output.push();
  EXPECT_TRUE(output.failed());
  EXPECT_TRUE(output.idle());
  EXPECT_FALSE(output.stalled());
  output.send("more");
  EXPECT_TRUE(output.idle());
}

TEST(TerminalOutput, TheEndsDrainWaitsForAReaderButNotPastItsLimit) {
  PtyPair pty;
  TerminalOutput output(pty.slave());
  pty.fill_until_full();
  output.send("the last picture");
  const auto start = std::chrono::steady_clock::now();
  output.drain(100);
  const auto spent = std::chrono::steady_clock::now() - start;
  EXPECT_GE(spent, 100ms);
  EXPECT_LT(spent, 1500ms);
  EXPECT_FALSE(output.idle());
  // Read meanwhile, the rest goes out.
  const std::size_t filled = read_all(pty);
  EXPECT_GT(filled, 0u);
  output.drain(1000);
  EXPECT_TRUE(output.idle());
  EXPECT_EQ(pty.read_output(), "the last picture");
}

TEST(TerminalOutput, ADiscardDropsWhatWaits) {
  PtyPair pty;
  SteppedDeviceClock clock;
  TerminalOutput output(pty.slave(), &clock);
  pty.fill_until_full();
  output.send("owed");
  clock.step(TerminalOutput::stall_limit);
  ASSERT_TRUE(output.stalled());
  output.discard();
  EXPECT_TRUE(output.idle());
  EXPECT_FALSE(output.stalled());
  output.push();
  EXPECT_EQ(pty.read_output().find("owed"), std::string::npos);
}

}  // namespace
}  // namespace talok
