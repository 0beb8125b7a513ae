// The caller's keys as today's terminals send them, made into the keys of a
// PC terminal program before the door sees them: DEL (127) is Backspace; the
// escape sequences of cursor, editing and function keys (CSI with its
// parameters and final byte, SS3 and one byte, the Linux console's ESC [ [
// and one byte) are taken whole and dropped, so that nothing of them is
// stored or echoed, however many parameters a sequence has (the filter holds
// where it is in one, never its bytes). A byte that has no place in a
// sequence (a control, DEL, a byte above 127) ends it unfinished and is the
// key it is anywhere else: CR still ends the line. A lone ESC is still the
// key ESC once the time-out has passed with nothing after it; CR LF and CR
// NUL are one Enter, and an LF that follows no CR is an Enter too.
//
// A cursor-position report (ESC [ row ; column R) is dropped as every other
// sequence is, and kept aside as the last report seen, for a line that still
// waits for its terminal's answer to the character-set probe.
//
// A filter is an explicit state fed one byte at a time, so a sequence split
// across reads is still one sequence. Time is given by the caller of the
// filter, so tests drive it without a clock.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace talok {

class LineKeyFilter {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  // Short, like the local keyboard's: a terminal sends a key's sequence in
  // one write, and a caller's lone ESC must not wait long.
  static constexpr std::chrono::milliseconds escape_timeout{50};

  // One byte received at now; the keys it completes are appended to keys.
  void feed(uint8_t byte, TimePoint now, std::vector<uint8_t>& keys);
  // The same, the keys written to keys (room for max_keys_per_byte); gives
  // how many.
  static constexpr std::size_t max_keys_per_byte = 2;
  std::size_t feed(uint8_t byte, TimePoint now, uint8_t* keys);
  // Bytes received whose keys are still to come (a held ESC).
  std::size_t held_bytes() const { return m_state == State::escape ? 1 : 0; }
  // Nothing more was received: once the time-out has passed, a held lone ESC
  // is appended as the key ESC, and an unfinished sequence is dropped.
  void expire(TimePoint now, std::vector<uint8_t>& keys);
  // An ESC or a sequence is held, waiting for its next byte or the time-out.
  bool holding() const { return m_state == State::escape || in_sequence(); }
  // When what is held expires.
  TimePoint deadline() const { return m_since + escape_timeout; }
  // The row and column of the cursor-position report the last byte fed
  // ended; false when it ended none. Taken once.
  bool take_cursor_report(int& row, int& column);

 private:
  enum class State : uint8_t {
    ground,
    after_cr,  // CR given; an LF or NUL after it belongs to it
    escape,    // ESC held
    csi_open,  // ESC [ and nothing yet
    csi,       // ESC [ and at least one parameter or intermediate byte
    one_more,  // SS3 (ESC O) or ESC [ [: one final byte to come
  };

  bool in_sequence() const {
    return m_state == State::csi_open || m_state == State::csi || m_state == State::one_more;
  }
  // Writes the key the byte is at out (none for an ESC); gives how many.
  std::size_t ground(uint8_t byte, TimePoint now, uint8_t* out);
  // The parameters of the sequence so far, as a report would have them.
  void report_parameter(uint8_t byte);

  // Where a report's numbers stand: in its row, in its column, or no
  // report's form (a byte that is neither a digit nor the one ';').
  enum class Report : uint8_t { row, column, other };

  State m_state = State::ground;
  TimePoint m_since{};
  Report m_report = Report::other;
  int m_row = 0;
  int m_column = 0;
  bool m_report_ended = false;
};

}  // namespace talok
