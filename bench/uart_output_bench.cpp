// Output through the internal UART driver to a pty named as a serial device,
// the way the door sends every byte (port_send_char), against a plain
// program's write() of the same bytes to the same kind of pty.
//
// Build and run (Release, no sanitizers):
//   cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DTALOK_BENCH=ON -DTALOK_TESTS=OFF
//   cmake --build build/bench -j2 --target uart_output_bench
//   build/bench/uart_output_bench [megabytes, default 8]
//
// A thread reads the pty's master side as fast as it can, as a caller's
// terminal would. Printed: bytes per second through the driver, the same for
// write() in 4 KB blocks, their ratio, and the driver's rate as a multiple of
// the byte rate of a 115200 bps line (11520 bytes per second).
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/app_call.h"
#include "comm/port.h"
#include "platform/lines/host_line.h"
#include "platform/pc/machine.h"
#include "platform/process/exit_chain.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double line_byte_rate = 115200.0 / 10.0;

struct Pty {
  int master = -1;
  std::string slave_path;
  Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(master);
    unlockpt(master);
    slave_path = ptsname(master);
  }
  ~Pty() { close(master); }
};

// Reads the master until total bytes have come; answers when the last one did.
std::thread reader(const Pty& pty, std::size_t total, std::atomic<bool>& done) {
  return std::thread([&pty, total, &done] {
    std::vector<char> buffer(1 << 16);
    std::size_t got = 0;
    while (got < total) {
      const ssize_t n = read(pty.master, buffer.data(), buffer.size());
      if (n <= 0)
        break;
      got += static_cast<std::size_t>(n);
    }
    done.store(true);
  });
}

double plain_write_rate(std::size_t total) {
  Pty pty;
  const int slave = open(pty.slave_path.c_str(), O_RDWR | O_NOCTTY);
  termios raw{};
  tcgetattr(slave, &raw);
  cfmakeraw(&raw);
  tcsetattr(slave, TCSANOW, &raw);
  std::atomic<bool> done{false};
  std::vector<char> block(4096, 'r');
  const auto start = Clock::now();
  std::thread far_end = reader(pty, total, done);
  for (std::size_t sent = 0; sent < total; sent += block.size()) {
    if (write(slave, block.data(), block.size()) < 0)
      break;
  }
  far_end.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  close(slave);
  return static_cast<double>(total) / seconds;
}

double driver_rate(std::size_t total) {
  Pty pty;
  setenv("TALOK_COM2", pty.slave_path.c_str(), 1);
  talok::port_select_internal();
  talok::port_open(2);
  talok::port_set_speed(115200);
  std::atomic<bool> done{false};
  std::string text;
  for (int i = 0; i < 4096; ++i) text.push_back(static_cast<char>('a' + i % 26));
  const auto start = Clock::now();
  std::thread far_end = reader(pty, total, done);
  for (std::size_t sent = 0; sent < total; sent += text.size()) {
    for (char c : text) talok::port_send_char(static_cast<uint8_t>(c));
  }
  talok::port_flush_output();
  talok::host_lines_flush();
  far_end.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  talok::port_close(2);
  return static_cast<double>(total) / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 8;
  const std::size_t total = megabytes << 20;
  talok::Machine machine(talok::machine_setup_from_environment());
  talok::install_machine(&machine);
  talok::AppCall call(machine);
  const double reference = plain_write_rate(total);
  const double rate = driver_rate(total);
  std::printf("== output through the internal UART driver to a pty, %zu MB\n", megabytes);
  std::printf("reference write() in 4 KB blocks: %.0f bytes/s\n", reference);
  std::printf(
      "port_send_char:                   %.0f bytes/s (%.3fx the reference), "
      "%.0fx the byte rate of 115200 bps\n",
      rate, rate / reference, rate / line_byte_rate);
  talok::run_shutdown_steps();
  return 0;
}
