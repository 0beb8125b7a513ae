#include "platform/lines/line_dispatcher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/lines/fd_line.h"
#include "platform/pc/machine.h"
#include "platform/pc/multitasker_services.h"
#include "platform/process/exit_chain.h"
#include "platform/process/signals.h"
#include "platform/process/wake.h"

namespace talok {
namespace {

using namespace std::chrono_literals;

// Both ends of a socket pair: the line's end (non-blocking, as the registry
// makes every line's) and the caller's.
struct SocketLine {
  SocketLine() {
    int ends[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0) {
      near = ends[0];
      far = ends[1];
      fcntl(near, F_SETFL, fcntl(near, F_GETFL) | O_NONBLOCK);
    }
    line = std::make_shared<FdLine>(FdLineSetup{.in_fd = near, .out_fd = near});
  }
  ~SocketLine() {
    line.reset();
    close(near);
    close(far);
  }
  void caller_sends(const std::string& bytes) const {
    ASSERT_EQ(write(far, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  int near = -1;
  int far = -1;
  std::shared_ptr<FdLine> line;
};

// Takes what its line received, at every round.
class Reader : public LineClient {
 public:
  explicit Reader(HostLine& line) : m_line(line) {}
  void line_event() override {
    uint8_t buffer[512];
    while (const std::size_t got = m_line.read_some(buffer, sizeof buffer)) received += got;
  }
  std::atomic<std::size_t> received{0};

 private:
  HostLine& m_line;
};

bool wait_until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

class LineDispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override { machine_reset(); }
  void TearDown() override { machine_reset(); }
};

TEST_F(LineDispatcherTest, ADetachWaitsForTheRoundThatIsTellingTheClient) {
  // A client whose event takes a while, on the dispatcher's thread.
  class SlowClient : public LineClient {
   public:
    void line_event() override {
      if (!armed.load())
        return;
      inside = true;
      std::this_thread::sleep_for(100ms);
      ++events_finished;
      inside = false;
    }
    std::atomic<bool> armed{false};
    std::atomic<bool> inside{false};
    std::atomic<int> events_finished{0};
  };
  SocketLine socket;
  SlowClient client;
  line_dispatcher_attach(socket.line, &client);
  client.armed = true;
  socket.caller_sends("x");
  ASSERT_TRUE(wait_until([&] { return client.inside.load(); }));
  line_dispatcher_detach(&client);
  EXPECT_FALSE(client.inside.load()) << "the detach returned while the client was being told";
  const int finished = client.events_finished.load();
  EXPECT_GE(finished, 1);
  socket.caller_sends("y");
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(client.events_finished.load(), finished) << "told after its detach";
}

// Run under ThreadSanitizer as well: a line attached from the main flow while
// the dispatcher's thread is busy with another.
TEST_F(LineDispatcherTest, ALineAttachedWhileTheThreadServesAnotherIsServedToo) {
  SocketLine busy;
  Reader busy_reader(*busy.line);
  line_dispatcher_attach(busy.line, &busy_reader);
  constexpr std::size_t flood = 256 * 1024;
  std::thread caller([&] {
    const std::string chunk(4096, 'b');
    for (std::size_t sent = 0; sent < flood; sent += chunk.size()) busy.caller_sends(chunk);
  });
  ASSERT_TRUE(wait_until([&] { return busy_reader.received.load() > 0; }));

  SocketLine late;
  Reader late_reader(*late.line);
  line_dispatcher_attach(late.line, &late_reader);
  late.caller_sends("hello");
  EXPECT_TRUE(wait_until([&] { return late_reader.received.load() == 5; }))
      << late_reader.received.load();

  caller.join();
  EXPECT_TRUE(wait_until([&] { return busy_reader.received.load() == flood; }))
      << busy_reader.received.load();
  line_dispatcher_detach(&late_reader);
  line_dispatcher_detach(&busy_reader);
}

// Takes what its line received and notes on which thread each byte was
// taken.
class ThreadNotingReader : public LineClient {
 public:
  explicit ThreadNotingReader(HostLine& line) : m_line(line) {}
  void line_event() override {
    uint8_t buffer[64];
    while (const std::size_t got = m_line.read_some(buffer, sizeof buffer)) {
      std::lock_guard lock(m_mutex);
      m_takers.insert(m_takers.end(), got, std::this_thread::get_id());
    }
  }
  std::vector<std::thread::id> takers() const {
    std::lock_guard lock(m_mutex);
    return m_takers;
  }
  std::size_t received() const { return takers().size(); }

 private:
  HostLine& m_line;
  mutable std::mutex m_mutex;
  std::vector<std::thread::id> m_takers;
};

// The main flow's wait for a key, with the dispatcher's thread running
// beside it.
class MainFlowWaitTest : public LineDispatcherTest {
 protected:
  void SetUp() override {
    LineDispatcherTest::SetUp();
    wake_wait(0);  // no notification left over from an earlier test
    line_dispatcher_attach(socket.line, &reader);
  }
  void TearDown() override {
    line_dispatcher_detach(&reader);
    LineDispatcherTest::TearDown();
    wake_wait(0);  // what the thread's last rounds notified is no later test's
  }
  // The caller types one key a little after the main flow began to wait;
  // true once the main flow's waits served it. A wait may also end for a
  // wake-up that a round of the thread notified before it stepped aside, as
  // the release's does: the key wait then waits again.
  bool wait_for_a_key_typed_meanwhile() {
    const std::size_t before = reader.received();
    std::thread caller([this] {
      std::this_thread::sleep_for(30ms);
      socket.caller_sends("k");
    });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (reader.received() == before && std::chrono::steady_clock::now() < deadline)
      line_dispatcher_main_wait(10000);
    caller.join();
    return reader.received() == before + 1;
  }
  std::size_t taken_on_thread(std::thread::id id) const {
    std::size_t count = 0;
    for (const std::thread::id taker : reader.takers()) count += taker == id ? 1 : 0;
    return count;
  }

  SocketLine socket;
  ThreadNotingReader reader{*socket.line};
};

TEST_F(MainFlowWaitTest, AKeyOnTheLineIsServedOnTheWaitingThreadNotTheDispatchers) {
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(wait_for_a_key_typed_meanwhile());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "the key did not end the wait";
  ASSERT_EQ(reader.received(), 1u) << "the key was not served when the wait returned";
  EXPECT_EQ(taken_on_thread(std::this_thread::get_id()), 1u)
      << "the key was served by the dispatcher's thread";
}

// Back from a wait that served a key, the main flow keeps the lines while it
// goes round the key wait (a release's waiting points: the echo is still to
// be written); then each way of going on with other work hands them to the
// thread, which serves what comes while the main flow is busy.
TEST_F(MainFlowWaitTest, TheThreadServesTheLineAgainOnceTheMainFlowIsBusy) {
  struct Case {
    const char* name;
    std::function<void()> main_flow_goes_on;
  };
  const Case cases[] = {
      {"a waiting point outside a release", [] { line_dispatcher_waiting_point(); }},
      {"the drivers' wait", [] { line_wait(); }},
      {"a line asks to be looked at again", [] { line_dispatcher_repoll(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = reader.received();
    ASSERT_TRUE(wait_for_a_key_typed_meanwhile());
    line_dispatcher_set_in_release(true);
    line_dispatcher_waiting_point();
    line_dispatcher_set_in_release(false);
    socket.caller_sends("e");
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(reader.received(), before + 1) << "the thread took the lines in the release";
    c.main_flow_goes_on();
    ASSERT_TRUE(wait_until([&] { return reader.received() == before + 2; }));
    const std::thread::id last = reader.takers().back();
    EXPECT_NE(last, std::this_thread::get_id()) << "served on the main flow";
  }
}

// The key wait's releases pass the waiting point (the lines' flush among
// it) between their sleeps without handing the line to the thread: a key
// typed then waits for the next sleep, which serves it on the main flow.
TEST_F(MainFlowWaitTest, TheReleasesOfTheKeyWaitKeepTheLineBetweenTheirSleeps) {
  clear_waiting_point_hooks();
  add_waiting_point_hook(&host_lines_flush);
  ASSERT_TRUE(wait_for_a_key_typed_meanwhile());
  release_note_activity();
  for (int i = 0; i < 9; ++i) release_processor(ReleaseKind::dos_idle);
  socket.caller_sends("e");
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(reader.received(), 1u) << "the thread took the line in a release";
  release_set_sleep_limit(10000);
  release_processor(ReleaseKind::dos_idle);
  clear_waiting_point_hooks();
  ASSERT_EQ(reader.received(), 2u) << "the tenth release's sleep did not serve the key";
  EXPECT_EQ(taken_on_thread(std::this_thread::get_id()), 2u);
}

// The key wait's own waiting point pushes what the main flow wrote to the
// host before any other part of it runs (the sysop's view is drawn there),
// and still keeps the line on the main flow.
TEST_F(MainFlowWaitTest, TheEchoLeavesBeforeTheRestOfTheKeyWaitsWaitingPoint) {
  set_host_line(1, socket.line);
  static HostLine* echoing_line = nullptr;
  static std::size_t pending_seen = 0;
  echoing_line = socket.line.get();
  pending_seen = 99;
  clear_waiting_point_hooks();
  add_waiting_point_hook([] { pending_seen = echoing_line->pending_output(); });
  add_waiting_point_hook(&host_lines_flush);
  ASSERT_TRUE(wait_for_a_key_typed_meanwhile());
  const uint8_t echo = 'k';
  socket.line->write_bytes(&echo, 1);
  key_wait_waiting_point();
  clear_waiting_point_hooks();
  EXPECT_EQ(pending_seen, 0u) << "the echo waited behind the other parts of the waiting point";
  char got = 0;
  EXPECT_EQ(read(socket.far, &got, 1), 1);
  EXPECT_EQ(got, 'k');
  socket.caller_sends("e");
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(taken_on_thread(std::this_thread::get_id()), 1u);
  EXPECT_EQ(reader.received(), 1u) << "the thread took the line at the waiting point";
}

TEST_F(MainFlowWaitTest, AWaitWithNothingEndsAtItsLimitAndAWakeUpEndsItEarly) {
  // What the thread's rounds at the attach notified ends the first waits;
  // once the main flow has the line, the thread notifies nothing more.
  for (int i = 0; i < 10 && line_dispatcher_main_wait(20); ++i) {
  }
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(line_dispatcher_main_wait(60));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 60ms);
  EXPECT_LT(waited, 2s);

  std::thread sysop([] {
    std::this_thread::sleep_for(30ms);
    wake_notify();
  });
  const auto woken_at = std::chrono::steady_clock::now();
  EXPECT_TRUE(line_dispatcher_main_wait(10000));
  sysop.join();
  EXPECT_LT(std::chrono::steady_clock::now() - woken_at, 5s);

  // The lines, held since, go back to the thread when the main flow is busy.
  line_dispatcher_main_flow_busy();
  socket.caller_sends("x");
  ASSERT_TRUE(wait_until([&] { return reader.received() == 1; }));
  EXPECT_EQ(taken_on_thread(std::this_thread::get_id()), 0u);
}

// How the door's end came decides how long its drains may take: the stall
// limit for an orderly end, the time after the signal for an end by one.
class DrainLimitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_reset();
    signals_install();
    set_halt_throws(true);
  }
  void TearDown() override {
    signals_reset();
    set_halt_throws(false);
    exit_chain_reset();
    machine_reset();
  }
};

bool console_hung_up() {
  return true;
}

// The signal as the next waiting point takes it: a halt, caught, unless the
// signal does not end the door.
void signal_taken(int number) {
  raise(number);
  try {
    signal_service();
  } catch (const Halted&) {
  }
}

using Clock = std::chrono::steady_clock;

TEST_F(DrainLimitTest, AStuckDrainIsCutShortAfterAnEndingSignalAndOnlyThen) {
  struct Case {
    const char* name;
    int signal;  // 0: none, an orderly end
    bool sighup_is_caller_hangup;
    bool console_hangup;
    bool limited;
  };
  const Case cases[] = {
      {"an orderly end", 0, false, false, false},
      {"SIGTERM", SIGTERM, false, false, true},
      {"SIGINT", SIGINT, false, false, true},
      {"SIGHUP from the board", SIGHUP, false, false, true},
      {"SIGHUP: the caller hung up (carrier lost)", SIGHUP, true, false, false},
      {"SIGHUP: the console's loss", SIGHUP, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    signals_install();
    signals_set_sighup_is_caller_hangup(c.sighup_is_caller_hangup);
    if (c.console_hangup)
      signals_set_console_hangup_check(console_hung_up);
    const auto signalled = Clock::now();
    if (c.signal != 0)
      signal_taken(c.signal);
    EXPECT_EQ(ending_on_signal(), c.limited);
    EXPECT_EQ(StallWatch::look_ms(line_wait_look_ms) <= signal_end_drain_limit.count(), c.limited);
    // A host that takes nothing, looked at for three times the drains' time.
    StallWatch watch;
    bool stalled = false;
    while (!(stalled = watch.stalled(100)) && Clock::now() - signalled < 3 * signal_end_drain_limit)
      std::this_thread::sleep_for(1ms);
    EXPECT_EQ(stalled, c.limited);
    if (stalled) {
      EXPECT_GE(Clock::now() - signalled, signal_end_drain_limit);
    }
    signals_reset();
  }
}

TEST_F(DrainLimitTest, TheDrainsShareTheTimeFromTheSignalAndAHostThatTakesBytesDoesNotExtendIt) {
  // Read before the signal is noted, so that the time measured from it is
  // never longer than the drains had.
  const auto signalled = Clock::now();
  signal_taken(SIGTERM);
  StallWatch first;
  std::size_t remaining = 1'000'000;
  while (!first.stalled(--remaining) && Clock::now() - signalled < 10 * signal_end_drain_limit)
    std::this_thread::sleep_for(1ms);
  const auto first_ended = Clock::now() - signalled;
  EXPECT_GE(first_ended, signal_end_drain_limit);
  EXPECT_LT(first_ended, 10 * signal_end_drain_limit) << "a host that takes bytes kept the door";
  StallWatch second;
  EXPECT_TRUE(second.stalled(100)) << "a later drain had time of its own";
  EXPECT_EQ(StallWatch::look_ms(line_wait_look_ms), 1);
}

// A caller's socket that the door has filled, with a kilobyte more waiting in
// the line: the line's last flush ends within the drains' time after a signal,
// the sleep of its last look included, and waits for a caller who reads again
// 300 ms later when the end is orderly.
TEST_F(DrainLimitTest, TheLinesLastFlushWaitsForTheCallerUnlessASignalEndsTheDoor) {
  constexpr auto reads_again_after = 300ms;
  for (const int signal : {0, SIGTERM}) {
    SCOPED_TRACE(signal == 0 ? "an orderly end" : "SIGTERM");
    SocketLine socket;
    std::size_t sent = 0;
    const std::string chunk(1024, 'f');
    while (write(socket.near, chunk.data(), chunk.size()) > 0) sent += chunk.size();
    ASSERT_EQ(errno, EAGAIN);
    socket.line->write_bytes(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size());
    sent += chunk.size();
    std::atomic<std::size_t> received{0};
    std::thread caller([&] {
      std::this_thread::sleep_for(reads_again_after);
      char buffer[4096];
      while (received < sent) {
        const ssize_t got = read(socket.far, buffer, sizeof buffer);
        if (got <= 0)
          break;
        received += static_cast<std::size_t>(got);
      }
    });
    const auto ended_at = Clock::now();
    if (signal != 0) {
      signal_taken(signal);
      std::this_thread::sleep_for(10ms);  // some of the time went to an earlier drain
    }
    socket.line->finish();
    const auto took = Clock::now() - ended_at;
    if (signal == 0) {
      EXPECT_GE(took, reads_again_after);
    } else {
      EXPECT_LT(took, signal_end_limit);
    }
    shutdown(socket.near, SHUT_RDWR);  // the caller stops reading at the end
    caller.join();
    EXPECT_EQ(received == sent, signal == 0) << received << " of " << sent << " bytes";
    signals_reset();
    signals_install();
  }
}

}  // namespace
}  // namespace talok
