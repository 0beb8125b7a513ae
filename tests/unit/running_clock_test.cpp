#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/dos/clock.h"
#include "platform/lines/line_dispatcher.h"
#include "platform/pc/device_clock.h"
#include "platform/process/wake.h"
#include "platform/terminal/key_decoder.h"
#include "platform/terminal/terminal_keyboard.h"

namespace talok {
namespace {

using namespace std::chrono_literals;

// A stepped clock, installed, is what every reader of the running time sees:
// the machine's devices too. Taken out, the host's time comes back.
TEST(RunningClock, AnInstalledClockIsEveryReadersAndTheHostsComesBack) {
  const HostDeviceClock devices;
  SteppedDeviceClock stepped;
  stepped.step(5s);
  {
    const ScopedRunningClock installed(stepped);
    EXPECT_EQ(running_now(), stepped.now());
    EXPECT_EQ(devices.now(), stepped.now()) << "the machine's devices kept the host's time";
    stepped.step(250ms);
    EXPECT_EQ(running_now(), stepped.now());
    {
      SteppedDeviceClock inner;
      const ScopedRunningClock nested(inner);
      EXPECT_EQ(running_now(), inner.now());
    }
    EXPECT_EQ(running_now(), stepped.now()) << "a nested clock did not put back the one before";
  }
  const auto before = std::chrono::steady_clock::now();
  const auto read = running_now();
  EXPECT_GE(read, before);
  EXPECT_LE(read, std::chrono::steady_clock::now());
}

// A drain's stall is measured on the running time: steps of it, not the
// wall, decide when a host that takes nothing has gone.
TEST(RunningClock, ADrainStallsAfterTheLimitWithoutProgressOnTheSteppedTime) {
  struct Look {
    std::chrono::milliseconds after;  // stepped before the look
    std::size_t remaining;
    bool stalled;
  };
  struct Case {
    const char* name;
    std::vector<Look> looks;
  };
  const auto limit = StallWatch::stall_limit;
  const Case cases[] = {
      {"nothing taken, just short of the limit", {{0ms, 100, false}, {limit - 1ms, 100, false}}},
      {"nothing taken for the limit", {{0ms, 100, false}, {limit, 100, true}}},
      {"progress starts the limit again",
       {{0ms, 100, false}, {limit - 1ms, 99, false}, {limit - 1ms, 99, false}, {1ms, 99, true}}},
      {"more to send is no progress",
       {{0ms, 100, false}, {limit / 2, 150, false}, {limit / 2, 150, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SteppedDeviceClock clock;
    const ScopedRunningClock installed(clock);
    StallWatch watch;
    for (std::size_t i = 0; i < c.looks.size(); ++i) {
      SCOPED_TRACE(i);
      clock.step(c.looks[i].after);
      EXPECT_EQ(watch.stalled(c.looks[i].remaining), c.looks[i].stalled);
    }
  }
}

// The escape time-out runs on the running time: a lone ESC is a key once
// the time-out has passed on the stepped clock, and the loop is asked to
// come back for it at just that time.
TEST(RunningClock, ALoneEscapesTimeOutCountsDownOnTheSteppedTime) {
  int ends[2] = {-1, -1};
  ASSERT_EQ(pipe(ends), 0);
  {
    SteppedDeviceClock clock;
    const ScopedRunningClock installed(clock);
    TerminalKeyboard keyboard(ends[0], std::vector<KeyDecoder::Binding>{});
    LoopSource& source = keyboard;
    EXPECT_EQ(source.loop_timeout_ms(), -1) << "an idle keyboard asked for a time-out";
    const std::string escape = "\x1b";
    ASSERT_EQ(write(ends[1], escape.data(), escape.size()), 1);
    source.loop_event(true);
    EXPECT_FALSE(keyboard.key_waiting()) << "the ESC was a key before its time-out";
    EXPECT_EQ(source.loop_timeout_ms(), KeyDecoder::escape_timeout_ms);
    clock.step(std::chrono::milliseconds(KeyDecoder::escape_timeout_ms / 2));
    EXPECT_EQ(source.loop_timeout_ms(),
              KeyDecoder::escape_timeout_ms - KeyDecoder::escape_timeout_ms / 2);
    clock.step(1h);
    EXPECT_EQ(source.loop_timeout_ms(), 0);
    source.loop_event(false);
    ASSERT_TRUE(keyboard.key_waiting());
    EXPECT_EQ(keyboard.take_key(), 0x1b);
  }
  wake_wait(0);  // the key's wake-up, for no one here
  close(ends[1]);
  close(ends[0]);
}

}  // namespace
}  // namespace talok
