// The caller's line as the door has it, against a caller who does what it
// likes: a real descriptor line on a socket pair, adapted by the caller's
// line (telnet on or off, CP437 or UTF-8), the input sent again and again
// until far more than any buffer of the line has gone by, by a far end that
// may never read. The start of the call reads the descriptor itself, as the
// telnet wait and the probe do; then a device takes the keys and echoes
// them, and may send a screen of its own, waiting for room as the UART
// does. Whatever comes, no buffer of the line passes its bound and the heap
// does not grow with the input.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/lines/caller_line.h"
#include "platform/lines/fd_line.h"
#include "platform/lines/line_charset.h"
#include "platform/pc/machine.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TALOK_SANITIZED_HEAP 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TALOK_SANITIZED_HEAP 1
#endif
#ifdef TALOK_SANITIZED_HEAP
// The sanitizer's allocator counts what is in use (declared here: not every
// compiler ships its header).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace {

using talok::CallerLine;
using talok::DescriptorWait;
using talok::FdLine;
using talok::FdLineSetup;
using talok::LineCharset;

std::size_t heap_in_use() {
#ifdef TALOK_SANITIZED_HEAP
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

// What the caller sends in all: the input again and again, past the
// output's limit, so that a buffer that follows the input shows.
constexpr std::size_t volume = FdLine::output_limit + 8 * FdLine::buffer_size;
// The line's own memory may grow this much past what it holds at the start
// of the call (the output buffer's room, the keys decoded): less than the
// input, so that memory that follows the input is found.
constexpr std::size_t heap_allowance = FdLine::output_limit;
constexpr int rounds_without_progress = 64;

struct Choices {
  bool telnet;
  bool utf8;
  bool far_end_reads;
  bool device_reads;
  bool echoes;
  bool screen;            // the device sends output of its own
  bool probes;            // the character-set probe runs at the start
  bool rationed;          // the door set a speed (a fast one: the run stays short)
  bool hangs_up;          // the far end goes half-way through
  std::size_t far_chunk;  // what the far end writes or reads at once: 32 to 4096
};

Choices choices_of(uint8_t flags, uint8_t more) {
  return Choices{.telnet = (flags & 1) != 0,
                 .utf8 = (flags & 2) != 0,
                 .far_end_reads = (flags & 4) != 0,
                 .device_reads = (flags & 8) != 0,
                 .echoes = (flags & 16) != 0,
                 .screen = (flags & 32) != 0,
                 .probes = (flags & 64) != 0,
                 .rationed = (flags & 128) != 0,
                 .hangs_up = (more & 128) != 0,
                 .far_chunk = std::size_t{32} << (more & 7u)};
}

void check(bool holds) {
  if (!holds)
    abort();
}

class Call {
 public:
  Call(const Choices& choices, const uint8_t* payload, std::size_t size)
      : m_choices(choices), m_payload(payload), m_size(size) {
    int pair[2];
    check(socketpair(AF_UNIX, SOCK_STREAM, 0, pair) == 0);
    m_near = pair[0];
    m_far = pair[1];
    const int small = 4096;
    setsockopt(m_near, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(m_far, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    fcntl(m_far, F_SETFL, fcntl(m_far, F_GETFL) | O_NONBLOCK);
    m_fd_line = std::make_shared<FdLine>(FdLineSetup{.in_fd = m_near, .out_fd = m_near});
    m_fd_line->in_flags().take(m_near);
    m_line = std::make_unique<CallerLine>(talok::machine().registry(), m_fd_line, choices.telnet);
    m_line->set_charset(choices.utf8 ? LineCharset::utf8 : LineCharset::cp437);
    if (choices.rationed)
      m_fd_line->set_speed(100'000'000);
    m_heap_at_start = heap_in_use();
  }
  ~Call() {
    // The far end goes first: the line's end then finds it gone and does
    // not wait for it to read.
    if (m_far >= 0)
      close(m_far);
    m_line.reset();
    m_fd_line.reset();
    close(m_near);
  }

  void run() {
    start_of_call();
    int idle = 0;
    while (idle < rounds_without_progress && m_fd_line->carrier()) {
      bool moved = far_end_sends();
      moved = step() || moved;
      moved = device_works() || moved;
      moved = far_end_reads() || moved;
      check_bounds();
      if (m_choices.hangs_up && m_sent >= volume / 2 && m_far >= 0) {
        close(m_far);
        m_far = -1;
      }
      // A rationed line moves on with time, not with a round.
      const bool waits_for_time = m_fd_line->modem_poll_interval_ms() >= 0;
      idle = moved || waits_for_time ? 0 : idle + 1;
    }
  }

 private:
  // As the telnet wait and the probe read before the dispatcher serves the
  // line.
  void start_of_call() {
    if (m_choices.telnet)
      m_line->offer_telnet_options();
    if (m_choices.probes)
      m_line->begin_charset_probe();
    for (int reads = 0; reads < 64 && m_line->takes_early_input(); ++reads) {
      far_end_sends();
      uint8_t bytes[256];
      const ssize_t got = ::read(m_near, bytes, sizeof bytes);
      if (got <= 0)
        break;
      m_line->receive_early(bytes, static_cast<std::size_t>(got));
      check_bounds();
      if (m_choices.probes && m_line->cursor_reports() >= 2)
        break;
    }
    if (m_choices.probes)
      m_line->end_charset_probe();
    check_bounds();
  }

  bool far_end_sends() {
    if (m_far < 0 || m_sent >= volume || m_size == 0)
      return false;
    uint8_t chunk[1 << 15];
    const std::size_t count = std::min({m_choices.far_chunk, sizeof chunk, volume - m_sent});
    for (std::size_t i = 0; i < count; ++i) chunk[i] = m_payload[(m_sent + i) % m_size];
    const ssize_t sent = ::write(m_far, chunk, count);
    if (sent <= 0)
      return false;
    m_sent += static_cast<std::size_t>(sent);
    return true;
  }

  bool far_end_reads() {
    if (m_far < 0 || !m_choices.far_end_reads)
      return false;
    uint8_t chunk[1 << 15];
    const ssize_t got = ::read(m_far, chunk, std::min(m_choices.far_chunk, sizeof chunk));
    return got > 0;
  }

  // One round of the dispatcher for this line alone.
  bool step() {
    DescriptorWait waits[4];
    const int count = m_line->wait_request(waits, 4);
    pollfd entries[4];
    for (int i = 0; i < count; ++i) {
      const short events =
          static_cast<short>((waits[i].input ? POLLIN : 0) | (waits[i].output ? POLLOUT : 0));
      entries[i] = pollfd{waits[i].fd, events, 0};
    }
    const int timeout = m_line->modem_poll_interval_ms() >= 0 ? 1 : 0;
    const int ready = poll(entries, static_cast<nfds_t>(count), timeout);
    for (int i = 0; i < count; ++i) {
      waits[i].readable = (entries[i].revents & POLLIN) != 0;
      waits[i].writable = (entries[i].revents & POLLOUT) != 0;
      waits[i].hung_up = (entries[i].revents & POLLHUP) != 0;
      waits[i].failed = (entries[i].revents & (POLLERR | POLLNVAL)) != 0;
    }
    const std::size_t before = m_fd_line->buffered_input() + m_fd_line->pending_output();
    m_line->wait_result(waits, count);
    return ready > 0 && before != m_fd_line->buffered_input() + m_fd_line->pending_output();
  }

  // The device: the receiver takes every key whether or not the
  // transmitter has room, as the UART's does (a door whose ring is full
  // loses the key, not the line); the echo and a screen of the door's own
  // go out only when there is room, as the transmitter waits for it.
  bool device_works() {
    bool moved = false;
    if (m_choices.device_reads) {
      uint8_t key = 0;
      while (m_line->input_waiting() && m_line->read_some(&key, 1) == 1) {
        moved = true;
        if (m_choices.echoes && m_line->output_room())
          m_line->write_bytes(&key, 1);
      }
    }
    if (m_choices.screen && m_size > 0) {
      for (int i = 0; i < 512 && m_screen_sent < volume && m_line->output_room(); ++i) {
        const uint8_t byte = m_payload[m_screen_sent++ % m_size];
        m_line->write_bytes(&byte, 1);
        moved = true;
      }
    }
    m_line->flush();
    return moved;
  }

  void check_bounds() {
    check(m_fd_line->pending_output() <= FdLine::output_limit);
    check(m_fd_line->buffered_input() <= FdLine::buffer_size);
    check(m_line->keys_held() <= CallerLine::early_input_limit + FdLine::buffer_size);
    check(heap_in_use() <= m_heap_at_start + heap_allowance);
  }

  Choices m_choices;
  const uint8_t* m_payload;
  std::size_t m_size;
  int m_near = -1;
  int m_far = -1;
  std::shared_ptr<FdLine> m_fd_line;
  std::unique_ptr<CallerLine> m_line;
  std::size_t m_sent = 0;
  std::size_t m_screen_sent = 0;
  std::size_t m_heap_at_start = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3)
    return 0;
  Call call(choices_of(data[0], data[1]), data + 2, size - 2);
  call.run();
  return 0;
}
