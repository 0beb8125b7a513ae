#include "platform/lines/line_dispatcher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/lines/fd_line.h"
#include "platform/pc/machine.h"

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

}  // namespace
}  // namespace talok
