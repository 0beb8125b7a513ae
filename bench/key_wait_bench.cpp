// The key wait's cost while the door idles, and how fast it answers a key.
//
// Build and run (Release, no sanitizers):
//   cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DTALOK_BENCH=ON -DTALOK_TESTS=OFF
//   cmake --build build/bench -j2 --target key_wait_bench
//   build/bench/key_wait_bench [idle seconds, default 10] [key samples, default 200]
//
// A remote call on COM1 is started through door_startup on a MemoryLine, with
// the host's release of the processor (no test hook). Then:
//   1. the door waits for a key for the idle time: CPU time of the process
//      (getrusage) over wall time, the releases made, and the wake-ups of the
//      main thread (its voluntary context switches: each is a sleep ended);
//   2. another thread types a key on the caller's line at a random moment
//      while the door waits, many times: the time until door_read_key returns.
// Each figure is printed beside a reference measured in the same run: for the
// idle cost, a loop that only sleeps in poll() and wakes once a second; for
// the key, a thread woken from poll() on an eventfd by another thread.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/app_call.h"
#include "comm/port.h"
#include "door/key_input.h"
#include "door/multitasker.h"
#include "door/startup.h"
#include "platform/dos/dos_files.h"
#include "platform/lines/host_line.h"
#include "platform/pc/machine.h"
#include "platform/pc/multitasker_services.h"
#include "platform/process/exit_chain.h"
#include "platform/terminal/console_view.h"
#include "record/door_state.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Usage {
  double cpu_seconds = 0;
  long voluntary_switches = 0;
};

Usage usage_now(int who) {
  rusage usage{};
  getrusage(who, &usage);
  const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return {seconds(usage.ru_utime) + seconds(usage.ru_stime), usage.ru_nvcsw};
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::shared_ptr<talok::MemoryLine> start_remote_call(const std::string& folder) {
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/TALOK.CFG") << "BBSTYPE RBBS\r\nSTATUS ON\r\n";
  std::ofstream(folder + "/DORINFO1.DEF")
      << "BOARD\r\nSYS\r\nOP\r\nCOM1\r\n38400 BAUD,N,8,1\r\n0\r\nJOHN\r\nDOE\r\nTOWN\r\n"
         "2\r\n100\r\n999\r\n";
  auto line = std::make_shared<talok::MemoryLine>();
  talok::set_host_line(1, line);
  talok::set_command_line({"/P" + folder + "/", "/N1"});
  talok::door_startup(folder + "/TALOK.CFG");
  line->take_received();
  return line;
}

// Reference: sleeping in poll() with a one-second timeout.
Usage poll_loop_cost(double seconds, double& wall) {
  const int fd = eventfd(0, EFD_NONBLOCK);
  const Usage before = usage_now(RUSAGE_SELF);
  const auto start = Clock::now();
  while (seconds_since(start) < seconds) {
    pollfd entry{fd, POLLIN, 0};
    poll(&entry, 1, 1000);
  }
  wall = seconds_since(start);
  const Usage after = usage_now(RUSAGE_SELF);
  close(fd);
  return {after.cpu_seconds - before.cpu_seconds, 0};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// Reference: one thread woken from poll() by another writing an eventfd.
double poll_wake_latency_us(int samples) {
  const int fd = eventfd(0, 0);
  std::vector<double> latencies;
  std::mt19937 random(7);
  for (int i = 0; i < samples; ++i) {
    std::atomic<Clock::time_point> sent{};
    const int delay_ms = std::uniform_int_distribution<int>(1, 30)(random);
    std::thread writer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
      sent = Clock::now();
      const uint64_t one = 1;
      [[maybe_unused]] ssize_t n = write(fd, &one, sizeof one);
    });
    pollfd entry{fd, POLLIN, 0};
    poll(&entry, 1, -1);
    const auto woken = Clock::now();
    uint64_t count = 0;
    [[maybe_unused]] ssize_t n = read(fd, &count, sizeof count);
    writer.join();
    latencies.push_back(std::chrono::duration<double, std::micro>(woken - sent.load()).count());
  }
  close(fd);
  return median(latencies);
}

}  // namespace

int main(int argc, char** argv) {
  const double idle_seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  const int samples = argc > 2 ? std::atoi(argv[2]) : 200;
  const std::string folder =
      (std::filesystem::temp_directory_path() / ("talok-bench-" + std::to_string(getpid())))
          .string();

  setenv("TALOK_CONSOLE", "none", 1);
  talok::Machine machine(talok::machine_setup_from_environment());
  talok::install_machine(&machine);
  talok::AppCall call(machine);
  talok::platform_init();
  talok::detect_multitasker();
  talok::set_halt_throws(true);
  std::shared_ptr<talok::MemoryLine> line;
  try {
    line = start_remote_call(folder);
  } catch (const talok::Halted& halted) {
    std::fprintf(stderr, "start-up ended the door with code %d\n", halted.exit_code);
    return 1;
  }

  // 1. The idle wait.
  const long releases_before = talok::releases_made();
  const Usage process_before = usage_now(RUSAGE_SELF);
  const Usage thread_before = usage_now(RUSAGE_THREAD);
  const auto start = Clock::now();
  std::thread ender([&] {
    std::this_thread::sleep_for(std::chrono::duration<double>(idle_seconds));
    line->caller_types("x");
  });
  const uint8_t key = talok::door_read_key();
  const double wall = seconds_since(start);
  const Usage process_after = usage_now(RUSAGE_SELF);
  const Usage thread_after = usage_now(RUSAGE_THREAD);
  ender.join();
  const long releases = talok::releases_made() - releases_before;
  const long wakeups = thread_after.voluntary_switches - thread_before.voluntary_switches;
  const double door_cpu = process_after.cpu_seconds - process_before.cpu_seconds;

  double reference_wall = 0;
  const Usage reference = poll_loop_cost(idle_seconds, reference_wall);

  // 2. A key typed by the caller while the door waits.
  std::vector<double> latencies;
  std::mt19937 random(11);
  for (int i = 0; i < samples; ++i) {
    std::atomic<Clock::time_point> sent{};
    const int delay_ms = std::uniform_int_distribution<int>(1, 30)(random);
    std::thread caller([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
      sent = Clock::now();
      line->caller_types("k");
    });
    const uint8_t got = talok::door_read_key();
    const auto returned = Clock::now();
    caller.join();
    if (got != 'k')
      std::fprintf(stderr, "unexpected key %d\n", got);
    latencies.push_back(std::chrono::duration<double, std::micro>(returned - sent.load()).count());
  }
  const double key_us = median(latencies);
  const double reference_us = poll_wake_latency_us(samples);

  const double door_share = 100.0 * door_cpu / wall;
  const double reference_share = 100.0 * reference.cpu_seconds / reference_wall;
  std::printf("idle key wait, %.1f s (key %c):\n", wall, key);
  std::printf("  cpu %.4f%% of one core   reference poll() loop %.4f%%   ratio %.1f\n", door_share,
              reference_share, reference_share > 0 ? door_share / reference_share : 0.0);
  std::printf("  wake-ups %.2f/s (%ld)   reference 1.00/s   releases %.0f/s\n", wakeups / wall,
              wakeups, releases / wall);
  std::printf("caller's key to door_read_key, median of %d:\n", samples);
  std::printf("  %.1f us   reference poll() wake-up %.1f us   ratio %.1f\n", key_us, reference_us,
              reference_us > 0 ? key_us / reference_us : 0.0);

  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  talok::set_halt_throws(false);
  return 0;
}
