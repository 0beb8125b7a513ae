// A host line on Linux descriptors: a serial device, a pty, standard input
// and output, or a descriptor the board handed down. Input is read by the
// event loop into a ring, where the caller's line decodes it into keys in
// place and the UART and the FOSSIL take them from memory;
// output collects in a buffer that is written without blocking, when it is
// full, at every waiting point and whenever the host has room again. The far
// end hanging up (end of file, EIO, EPIPE, POLLHUP, the carrier of a modem,
// or a SIGHUP where that is how the caller's hang-up arrives) is a lost
// carrier; from then on output is discarded.
//
// Whatever the far end does, the line holds no more than buffer_size bytes
// of input and output_limit bytes of output. While the output waits for
// the host with no room for more, no input is read: a caller who sends
// without reading is held by the kernel's flow control, not by our memory.
// A pty or a socket is read no faster than a serial line of the call's
// speed would carry, past a first ring's worth at once: what makes no key
// (the telnet protocol, sequences that are dropped) costs the host no more
// than the keys do.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/lines/host_line.h"
#include "platform/lines/line_terminal.h"

namespace talok {

// The bytes a line holds for the host: a buffer that grows as a vector would,
// but whose one-byte append is a store and a count, for the devices hand
// output on a byte at a time.
class OutputBytes {
 public:
  void reserve(std::size_t capacity) {
    if (capacity > m_capacity)
      grow(capacity);
  }
  std::size_t size() const { return m_size; }
  const uint8_t* data() const { return m_data.get(); }
  void clear() { m_size = 0; }
  void push_back(uint8_t byte) {
    if (m_size == m_capacity)
      grow(m_size + 1);
    m_data[m_size++] = byte;
  }
  bool has_room() const { return m_size < m_capacity; }
  void push_back_in_room(uint8_t byte) { m_data[m_size++] = byte; }
  void append(const uint8_t* bytes, std::size_t count);
  // Drops the first count bytes, which the host has taken.
  void erase_front(std::size_t count);

 private:
  void grow(std::size_t needed);

  std::unique_ptr<uint8_t[]> m_data;
  std::size_t m_size = 0;
  std::size_t m_capacity = 0;
};

struct FdLineSetup {
  int in_fd = -1;
  int out_fd = -1;
  bool owns_fds = false;       // opened for the call: closed at its end
  bool modem_lines = false;    // DCD and CTS from the device's modem lines
  bool hangup_signal = false;  // a SIGHUP is the caller hanging up
};

class FdLine : public HostLine {
 public:
  static constexpr std::size_t buffer_size = 4096;
  // The devices wait for room at buffer_size; only what is written without
  // asking for room (the telnet protocol's answers, the character-set
  // probe) goes beyond it, and past this it is dropped: a far end that has
  // left this much unread is not reading.
  static constexpr std::size_t output_limit = 64 * 1024;

  explicit FdLine(const FdLineSetup& setup);
  ~FdLine() override;
  FdLine(const FdLine&) = delete;
  FdLine& operator=(const FdLine&) = delete;

  // The terminals and descriptor flags this line changed, given back at its
  // end.
  LineTerminal& terminal() { return m_terminal; }
  NonBlocking& in_flags() { return m_in_flags; }
  NonBlocking& out_flags() { return m_out_flags; }
  int in_fd() const { return m_setup.in_fd; }
  int out_fd() const { return m_setup.out_fd; }

  std::size_t read_some(uint8_t* buffer, std::size_t size) override;
  ReceivedBytes received_in_place() override;
  void consume_input(std::size_t count) override;
  bool input_waiting() const override;
  bool paces_input() const override { return m_setup.modem_lines; }
  void discard_input() override;
  void write_bytes(const uint8_t* data, std::size_t size) override;
  bool output_room() const override;
  bool offer_byte(uint8_t byte) override;
  void discard_output() override;
  void flush() override;
  std::size_t pending_output() const override;
  bool carrier() const override;
  bool clear_to_send() const override;
  void set_speed(int32_t bits_per_second) override;
  // A serial device's modem lines; a pty, a socket or standard input and
  // output have none, and nothing happens.
  void set_dtr(bool raised) override;
  void set_rts(bool raised) override;

  int wait_request(DescriptorWait* entries, int capacity) override;
  void wait_result(const DescriptorWait* entries, int count) override;
  int modem_poll_interval_ms() const override;
  void refresh_modem_lines() override;

  // Received bytes the devices have not taken yet (at most buffer_size).
  std::size_t buffered_input() const;

  // The end of the call: what is still buffered goes out for as long as the
  // host takes it, then the terminal and the flags are given back and owned
  // descriptors closed. Runs once.
  void finish();

 private:
  bool hung_up() const;
  void hang_up_locked();
  // write_bytes but for its one-byte store.
  void append_output(const uint8_t* data, std::size_t size);
  std::size_t pending_locked() const { return m_out.size() - m_out_pos; }
  // Brings the signals up to date.
  void publish_locked();
  void read_input_locked();
  void flush_locked();
  // How many bytes the line's speed lets in now.
  std::size_t input_allowance_locked(std::chrono::steady_clock::time_point now) const;
  // Output has room again after input was left unread for it.
  void room_again_locked();
  void set_modem_output(int bit, bool raised);

  FdLineSetup m_setup;
  // The ring of received bytes: m_in_count of them from m_in_head on.
  std::array<uint8_t, buffer_size> m_in{};
  std::size_t m_in_head = 0;
  std::size_t m_in_count = 0;
  OutputBytes m_out;
  std::size_t m_out_pos = 0;
  bool m_input_paused = false;
  // The last wait left input unread because output had no room.
  bool m_input_held = false;
  // The time one byte takes at the call's speed; zero: input is not
  // rationed (a serial device paces itself; no speed set yet).
  std::chrono::nanoseconds m_byte_time{0};
  // When the line will have carried what was read so far.
  std::chrono::steady_clock::time_point m_input_carried{};
  // The allowance ran out: input waits for the line's time to pass.
  bool m_input_rationed = false;
  bool m_output_blocked = false;
  bool m_finished = false;
  bool m_hung = false;
  bool m_dcd = true;
  bool m_cts = true;
  LineTerminal m_terminal;
  NonBlocking m_in_flags;
  NonBlocking m_out_flags;
};

}  // namespace talok
