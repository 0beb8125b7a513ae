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
#include <utility>
#include <vector>

#include "platform/dos/clock.h"
#include "platform/lines/fd_line.h"
#include "platform/pc/device_clock.h"
#include "platform/pc/io_bus.h"
#include "platform/pc/machine.h"
#include "platform/pc/multitasker_services.h"
#include "platform/process/exit_chain.h"
#include "platform/process/signals.h"
#include "platform/process/wake.h"
#include "tests/support/socket_line.h"

namespace talok {
namespace {

using namespace std::chrono_literals;

// Counts the rounds it is told of.
struct RoundCounter : LineClient {
  void line_event() override { ++events; }
  int events = 0;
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

// Runs the main flow's loop until done holds (false after ten seconds).
bool wait_until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    line_dispatcher_main_wait(10);
  }
  return true;
}

class LineDispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override { machine_reset(); }
  void TearDown() override { machine_reset(); }
};

// Clients that change the list from inside a round, as a device whose
// event ends its own use of the line does.
TEST_F(LineDispatcherTest, AClientDetachedInsideARoundIsToldNothingMoreAndOneAttachedIsServed) {
  struct Client : LineClient {
    void line_event() override {
      ++events;
      if (on_event)
        on_event();
    }
    int events = 0;
    std::function<void()> on_event;
  };
  SocketLine socket;
  Client first, second, late;
  line_dispatcher_attach(socket.line, &first);
  line_dispatcher_attach(socket.line, &second);
  bool changed = false;
  first.on_event = [&] {
    if (std::exchange(changed, true))
      return;
    line_dispatcher_detach(&second);
    line_dispatcher_attach(socket.line, &late);
  };
  socket.caller_sends("x");
  ASSERT_TRUE(wait_until([&] { return first.events > 0; }));
  EXPECT_EQ(second.events, 0) << "told in the round that detached it";
  EXPECT_EQ(late.events, 1) << "attached in a round, not told in it";
  uint8_t byte = 0;
  EXPECT_EQ(socket.line->read_some(&byte, 1), 1u);
  socket.caller_sends("y");
  ASSERT_TRUE(wait_until([&] { return first.events > 1; }));
  EXPECT_EQ(second.events, 0) << "told after its detach";
  EXPECT_EQ(late.events, 2);
  line_dispatcher_detach(&first);
  line_dispatcher_detach(&late);
}

// Call-backs asked for at different times each get a round at their time on
// the running time: a later one (a key's escape time-out) is not lost to an
// earlier one (a receiver's next character time).
TEST_F(LineDispatcherTest, EveryCallBackAskedForGetsARoundAtItsTime) {
  SteppedDeviceClock clock;
  const ScopedRunningClock installed(clock);
  SocketLine socket;
  RoundCounter client;
  line_dispatcher_attach(socket.line, &client);
  line_dispatcher_call_back_in(41ms);
  line_dispatcher_call_back_in(1ms);
  line_dispatcher_call_back_in(1ms);  // asked twice for the one time: one round
  struct Step {
    std::chrono::milliseconds by;
    int events;  // the client's rounds so far
  };
  const Step steps[] = {{0ms, 0}, {1ms, 1}, {0ms, 1}, {39ms, 1}, {1ms, 2}, {1h, 2}};
  for (const Step& step : steps) {
    SCOPED_TRACE(testing::Message() << "after " << step.by.count() << " ms more");
    clock.step(step.by);
    line_dispatcher_step(0);
    EXPECT_EQ(client.events, step.events);
  }
  line_dispatcher_detach(&client);
}

// A sleep's end shares the queue with the call-backs and is not one: at its
// time the clients are told nothing, and a call-back asked for the same time
// still gets its round.
TEST_F(LineDispatcherTest, ASleepsEndInTheTimerQueueTellsTheClientsNothing) {
  SteppedDeviceClock clock;
  const ScopedRunningClock installed(clock);
  SocketLine socket;
  RoundCounter client;
  line_dispatcher_attach(socket.line, &client);
  const WaitTimer same_time(&machine().dispatcher(), running_now() + 5ms);
  line_dispatcher_call_back_in(5ms);
  const WaitTimer alone(&machine().dispatcher(), running_now() + 30ms);
  struct Step {
    std::chrono::milliseconds by;
    int events;
  };
  const Step steps[] = {{5ms, 1}, {0ms, 1}, {25ms, 1}, {1h, 1}};
  for (const Step& step : steps) {
    SCOPED_TRACE(testing::Message() << "after " << step.by.count() << " ms more");
    clock.step(step.by);
    line_dispatcher_step(0);
    EXPECT_EQ(client.events, step.events);
  }
  line_dispatcher_detach(&client);
}

// A line attached while another floods the loop is served as well.
TEST_F(LineDispatcherTest, ALineAttachedWhileTheLoopServesAnotherIsServedToo) {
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

  // The caller's writes wait for the loop's reads: run it before the join.
  EXPECT_TRUE(wait_until([&] { return busy_reader.received.load() == flood; }))
      << busy_reader.received.load();
  caller.join();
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

// The main flow's wait for a key, the loop on the main flow.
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
    wake_wait(0);  // what was notified meanwhile is no later test's
  }
  // The caller types one key a little after the main flow began to wait;
  // true once the main flow's waits served it. A wait may also end for a
  // wake-up left over, as the release's does: the key wait then waits again.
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

TEST_F(MainFlowWaitTest, AKeyOnTheLineIsServedOnTheWaitingThread) {
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(wait_for_a_key_typed_meanwhile());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "the key did not end the wait";
  ASSERT_EQ(reader.received(), 1u) << "the key was not served when the wait returned";
  EXPECT_EQ(taken_on_thread(std::this_thread::get_id()), 1u)
      << "the key was served by another thread";
}

// A door that computes without waiting still has its line served: a bus
// access or a drivers' wait runs the loop, on the main flow; a look comes at
// most once per look interval, so a driver's status polls cost no poll each.
TEST_F(MainFlowWaitTest, TheMainFlowsBusAccessesAndWaitsServeTheLine) {
  struct Case {
    const char* name;
    std::function<void()> main_flow_goes_on;
  };
  const Case cases[] = {
      {"a port read", [] { port_in(0x80); }},
      {"a port write", [] { port_out(0x80, 0); }},
      {"a look", [] { line_dispatcher_look(); }},
      {"the drivers' wait", [] { line_wait(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = reader.received();
    socket.caller_sends("e");
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (reader.received() == before && std::chrono::steady_clock::now() < deadline)
      c.main_flow_goes_on();
    ASSERT_EQ(reader.received(), before + 1);
    EXPECT_EQ(reader.takers().back(), std::this_thread::get_id());
  }
}

// Output the host had no room for goes on while the door computes: its bus
// accesses let the loop write it as the caller reads; output that only waits
// for the next waiting point is left for it, in one piece.
TEST_F(MainFlowWaitTest, BlockedOutputDrainsAtTheBusAccessesOfADoorThatComputes) {
  std::size_t filled = 0;
  const std::string chunk(1024, 'f');
  while (write(socket.near, chunk.data(), chunk.size()) > 0) filled += chunk.size();
  ASSERT_EQ(errno, EAGAIN);
  socket.line->write_bytes(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size());
  socket.line->flush();
  ASSERT_EQ(socket.line->pending_output(), chunk.size()) << "the host had room after all";
  std::string taken(filled + chunk.size(), '\0');
  std::size_t read_so_far = 0;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while ((socket.line->pending_output() > 0 || read_so_far < taken.size()) &&
         std::chrono::steady_clock::now() < deadline) {
    const ssize_t got =
        recv(socket.far, taken.data() + read_so_far, taken.size() - read_so_far, MSG_DONTWAIT);
    if (got > 0)
      read_so_far += static_cast<std::size_t>(got);
    port_in(0x80);
  }
  EXPECT_EQ(socket.line->pending_output(), 0u);
  EXPECT_EQ(read_so_far, taken.size());

  const uint8_t later = 'l';
  socket.line->write_bytes(&later, 1);
  std::this_thread::sleep_for(look_interval * 2);
  for (int i = 0; i < looks_per_clock_read; ++i) port_in(0x80);
  EXPECT_EQ(socket.line->pending_output(), 1u) << "sent by a look, before the waiting point";
}

// A round of the main wait has just polled the lines: the accesses that
// follow it (a key's interrupt, its echo) take no look of their own until
// look_interval has passed since.
TEST_F(LineDispatcherTest, ARoundCountsAsALook) {
  SteppedDeviceClock clock;
  const ScopedRunningClock installed(clock);
  clock.step(10 * look_interval);
  SocketLine socket;
  Reader reader(*socket.line);
  line_dispatcher_attach(socket.line, &reader);
  socket.caller_sends("a");
  ASSERT_TRUE(wait_until([&] { return reader.received == 1; }));
  socket.caller_sends("b");
  for (int i = 0; i < looks_per_clock_read; ++i) port_in(0x80);
  EXPECT_EQ(reader.received, 1u) << "a look right after the round";
  clock.step(look_interval);
  for (int i = 0; i < looks_per_clock_read; ++i) port_in(0x80);
  EXPECT_EQ(reader.received, 2u) << "no look once the interval passed";
  line_dispatcher_detach(&reader);
}

// A look from inside a round (a device's event that reads a port, a handler
// the round's interrupts ran) starts no round of its own: the lines are the
// outer round's.
TEST_F(LineDispatcherTest, ALookInsideARoundStartsNoRoundOfItsOwn) {
  struct Nesting : LineClient {
    explicit Nesting(SocketLine& line_ends) : socket(line_ends) {}
    void line_event() override {
      ++depth;
      deepest = std::max(deepest, depth);
      uint8_t byte = 0;
      while (socket.line->read_some(&byte, 1) == 1) ++received;
      if (!more_sent) {
        // More for the line while the round runs, and time for a look.
        more_sent = true;
        socket.caller_sends("c");
        std::this_thread::sleep_for(look_interval + 1ms);
      }
      // Enough accesses for the look to read the clock.
      for (int i = 0; i < looks_per_clock_read; ++i) port_in(0x80);
      --depth;
    }
    SocketLine& socket;
    bool more_sent = false;
    int depth = 0;
    int deepest = 0;
    std::size_t received = 0;
  };
  SocketLine socket;
  Nesting client(socket);
  line_dispatcher_attach(socket.line, &client);
  socket.caller_sends("ab");
  ASSERT_TRUE(wait_until([&] { return client.received == 3; }));
  EXPECT_EQ(client.deepest, 1);
  line_dispatcher_detach(&client);
}

// The key wait's releases pass the waiting point (the lines' flush among
// it) between their sleeps without looking at the line: a key typed then
// waits for the next sleep, which serves it on the main flow.
TEST_F(MainFlowWaitTest, TheReleasesOfTheKeyWaitKeepTheLineBetweenTheirSleeps) {
  clear_waiting_point_hooks();
  add_waiting_point_hook(&host_lines_flush);
  ASSERT_TRUE(wait_for_a_key_typed_meanwhile());
  release_note_activity();
  for (int i = 0; i < 9; ++i) release_processor(ReleaseKind::dos_idle);
  socket.caller_sends("e");
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(reader.received(), 1u) << "the line was served in a release";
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
  EXPECT_EQ(reader.received(), 1u) << "the line was served at the waiting point";
}

TEST_F(MainFlowWaitTest, AWaitWithNothingEndsAtItsLimitAndAWakeUpEndsItEarly) {
  // A wake-up left over ends the first waits.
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

  // What comes next is the next wait's, on the main flow: no other thread
  // took it meanwhile.
  socket.caller_sends("x");
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(reader.received(), 0u) << "served while the main flow did not wait";
  ASSERT_TRUE(wait_until([&] { return reader.received() == 1; }));
  EXPECT_EQ(taken_on_thread(std::this_thread::get_id()), 1u);
}

// A wait's own descriptor, as the loop's source for the time of the wait:
// counts its events and takes what came.
class OwnDescriptor : public LoopSource {
 public:
  explicit OwnDescriptor(int fd) : m_fd(fd) {}
  int loop_fd() const override { return m_fd; }
  void loop_event(bool ready) override {
    if (!ready)
      return;
    ++events;
    char buffer[64];
    while (read(m_fd, buffer, sizeof buffer) > 0) {
    }
  }
  int events = 0;

 private:
  int m_fd;
};

class RunUntilTest : public LineDispatcherTest {
 protected:
  SocketLine own_socket;
  OwnDescriptor own{own_socket.near};
  SocketLine line_socket;
  Reader reader{*line_socket.line};
};

// The wait's rounds are the loop's: a line that has something is served
// while the wait waits for its own descriptor, which is the loop's no
// longer once the wait is over.
TEST_F(RunUntilTest, TheLinesAreServedMeanwhileAndTheOwnDescriptorIsTheWaitsAlone) {
  line_dispatcher_attach(line_socket.line, &reader);
  line_socket.caller_sends("abc");
  std::thread caller([&] {
    std::this_thread::sleep_for(30ms);
    own_socket.caller_sends("x");
  });
  const auto start = std::chrono::steady_clock::now();
  const RunEnd end =
      line_dispatcher_run_until([&] { return own.events > 0; }, running_now() + 10s, &own);
  caller.join();
  EXPECT_EQ(end, RunEnd::done);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(reader.received.load(), 3u) << "the line was not served during the wait";

  own_socket.caller_sends("y");
  line_socket.caller_sends("d");
  ASSERT_TRUE(wait_until([&] { return reader.received.load() == 4; }));
  EXPECT_EQ(own.events, 1) << "told after its wait";
  line_dispatcher_detach(&reader);
}

// A condition that holds from the start costs no round; one that never
// holds ends at the deadline on the running time, not before.
TEST_F(RunUntilTest, TheConditionIsAskedFirstAndTheDeadlineEndsTheWait) {
  own_socket.caller_sends("x");
  EXPECT_EQ(line_dispatcher_run_until([] { return true; }, running_now() + 10s, &own),
            RunEnd::done);
  EXPECT_EQ(own.events, 0);

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(line_dispatcher_run_until([] { return false; }, running_now() + 60ms, &own),
            RunEnd::deadline);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 60ms);
  EXPECT_LT(waited, 2s);
  EXPECT_EQ(own.events, 1);
  EXPECT_EQ(line_dispatcher_run_until([] { return false; }, running_now() - 1ms, &own),
            RunEnd::deadline);
}

// Where the lines are not the wait's to serve, the wait looks at its own
// descriptor alone: inside a round (a client that waits), and while a test
// drives the loop.
TEST_F(RunUntilTest, InsideARoundAndInStepModeTheWaitLooksAtItsOwnDescriptorAlone) {
  struct Waiter : LineClient {
    void line_event() override {
      if (wait)
        wait();
    }
    std::function<void()> wait;
  };
  struct Case {
    const char* name;
    bool step_mode;
  };
  const Case cases[] = {{"inside a round", false}, {"in step mode", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SocketLine trigger;
    Waiter waiter;
    line_dispatcher_attach(line_socket.line, &reader);
    own.events = 0;
    RunEnd end = RunEnd::deadline;
    const auto wait_for_own = [&] {
      own_socket.caller_sends("x");
      end = line_dispatcher_run_until([&] { return own.events > 0; }, running_now() + 10s, &own);
    };
    line_socket.caller_sends("abc");
    if (c.step_mode) {
      line_dispatcher_set_step_mode(true);
      wait_for_own();
      line_dispatcher_set_step_mode(false);
    } else {
      bool waited = false;
      waiter.wait = [&] {
        if (!std::exchange(waited, true))
          wait_for_own();
      };
      line_dispatcher_attach(trigger.line, &waiter);
      trigger.caller_sends("t");
      ASSERT_TRUE(wait_until([&] { return own.events > 0; }));
      line_dispatcher_detach(&waiter);
    }
    EXPECT_EQ(end, RunEnd::done);
    EXPECT_EQ(own.events, 1);
    if (c.step_mode) {
      EXPECT_EQ(reader.received.load(), 0u) << "the wait served a line a test drives";
    }
    ASSERT_TRUE(wait_until([&] { return reader.received.load() == 3; }));
    line_dispatcher_detach(&reader);
    reader.received = 0;
  }
}

// A signal ends the wait, with the poll's reason left for the waiter (the
// connect's wait services the signal and waits on).
TEST_F(RunUntilTest, ASignalEndsTheWaitAndLeavesItsReason) {
  struct sigaction noted {};
  noted.sa_handler = [](int) {};
  struct sigaction before {};
  ASSERT_EQ(sigaction(SIGUSR2, &noted, &before), 0);
  const pthread_t waiting = pthread_self();
  std::thread sender([waiting] {
    std::this_thread::sleep_for(30ms);
    pthread_kill(waiting, SIGUSR2);
  });
  errno = 0;
  const RunEnd end = line_dispatcher_run_until([] { return false; }, running_now() + 10s, &own);
  const int reason = errno;
  sender.join();
  sigaction(SIGUSR2, &before, nullptr);
  EXPECT_EQ(end, RunEnd::interrupted);
  EXPECT_EQ(reason, EINTR);
}

// The main flow's sleep ends at the first of its ends, whether the loop
// polls the lines (its ends are entries of the queue then) or only the
// wake-up event; an end that left the queue with its scope ends nothing.
TEST_F(LineDispatcherTest, ASleepEndsAtTheFirstOfItsEnds) {
  struct Case {
    const char* name;
    bool line_on_descriptors;
  };
  const Case cases[] = {{"with a line", true}, {"without one", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wake_wait(0);
    SocketLine socket;
    Reader reader(*socket.line);
    if (c.line_on_descriptors)
      line_dispatcher_attach(socket.line, &reader);
    { const WaitTimer gone(&machine().dispatcher(), running_now() + 10ms); }
    const WaitTimer far(&machine().dispatcher(), running_now() + 10s);
    const WaitTimer near(&machine().dispatcher(), running_now() + 60ms);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(line_dispatcher_sleep({&far, nullptr, &near}));
    const auto slept = std::chrono::steady_clock::now() - start;
    EXPECT_GE(slept, 60ms);
    EXPECT_LT(slept, 2s);
    if (c.line_on_descriptors)
      line_dispatcher_detach(&reader);
  }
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
