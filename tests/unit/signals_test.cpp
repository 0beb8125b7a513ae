/*
 * Checks that SIGTERM cuts a blocking read short, that the waiting point then halts the program,
 * and that reads go on undisturbed once a halt has begun. Each test blocks on an empty pipe while
 * a second thread sends the signal. Signal handling, hooks and exit chain are global, so TearDown
 * resets them.
 */
#include "platform/process/signals.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

#include "platform/dos/host_file_calls.h"
#include "platform/process/exit_chain.h"
#include "platform/process/wake.h"

namespace talok {
namespace {

using namespace std::chrono_literals;

// A pipe nobody writes to: a read of it blocks until a signal cuts it short.
class BlockingRead : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::pipe(m_pipe), 0);
    exit_chain_reset();
    clear_waiting_point_hooks();
    signals_install();
  }
  void TearDown() override {
    signals_reset();
    clear_waiting_point_hooks();
    set_halt_throws(false);
    exit_chain_reset();
    ::close(m_pipe[0]);
    ::close(m_pipe[1]);
  }
  // SIGTERM a little later, taken by another thread as a board's kill may be.
  std::thread terminate_from_another_thread() {
    return std::thread([] {
      std::this_thread::sleep_for(50ms);
      // pthread_self() is the sending thread here, so the blocked reader does not take the signal
      // itself. The delay gives it time to enter the read.
      pthread_kill(pthread_self(), SIGTERM);
    });
  }
  int m_pipe[2] = {-1, -1};
};

TEST_F(BlockingRead, AnEndingSignalCutsItShortWhicheverThreadTookTheSignal) {
  std::thread sender = terminate_from_another_thread();
  char byte = 0;
  const ssize_t got = ::read(m_pipe[0], &byte, 1);
  // Saved at once, since the join could change errno.
  const int failure = errno;
  sender.join();
  EXPECT_EQ(got, -1);
  EXPECT_EQ(failure, EINTR);
}

TEST_F(BlockingRead, AFileReadCutShortPassesTheWaitingPointWhichHalts) {
  // A halt now throws, so the test can catch its exit code; -1 would mean that none came.
  set_halt_throws(true);
  add_waiting_point_hook(signal_service);
  std::thread sender = terminate_from_another_thread();
  char byte = 0;
  int code = -1;
  try {
    read_interruptible(m_pipe[0], &byte, 1);
  } catch (const Halted& halted) {
    code = halted.exit_code;
  }
  sender.join();
  EXPECT_EQ(code, 0);
}

TEST_F(BlockingRead, OnceAHaltBeginsTheCallGoesOnAfterTheSignal) {
  signals_halting();
  // Taken outside the lambda, so this is the reader: the signal hits the blocked thread itself.
  // The byte follows 50 ms later, and only a read that went on can return it.
  const pthread_t reader = pthread_self();
  std::thread sender([&] {
    std::this_thread::sleep_for(50ms);
    pthread_kill(reader, SIGTERM);
    std::this_thread::sleep_for(50ms);
    const char byte = 'x';
    ASSERT_EQ(::write(m_pipe[1], &byte, 1), 1);
  });
  char byte = 0;
  const ssize_t got = ::read(m_pipe[0], &byte, 1);
  sender.join();
  EXPECT_EQ(got, 1);
  EXPECT_EQ(byte, 'x');
}

}  // namespace
}  // namespace talok
