// The caller's line as today's boards and terminals give it, made into the
// clean CP437 serial line the door expects. It stands between a host line
// and the devices that use it (the UART model, the software FOSSIL), so that
// both drivers and every reader above them see the same adapted line:
// telnet taken off a TCP socket (platform/lines/telnet.h), UTF-8 turned into CP437
// and back (platform/lines/line_charset.h), and the keys of today's terminals made
// into a PC terminal's (platform/lines/line_keys.h).
//
// Input is decoded when the device asks for it, in place in the host line's
// own buffer, never more than one read ahead, so the host line's own flow
// control still holds a caller who pastes faster than the door reads: the
// device takes the keys from where the caller's bytes were read to. What the
// line keeps of its own is bounded too: the keys of bytes held over from the
// read before (at most an ESC and the start of a UTF-8 character), and the
// keys that came before the device reads (the start of the call) up to
// early_input_limit.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "platform/lines/host_line.h"
#include "platform/lines/line_charset.h"
#include "platform/lines/line_keys.h"
#include "platform/lines/telnet.h"

namespace talok {

class LineDispatcher;
class LineRegistry;

class CallerLine : public HostLine {
 public:
  // lines: the registry the line is COM<n>'s of, told of a late switch of
  // character set; its loop calls the line back for a key's escape
  // time-out.
  CallerLine(LineRegistry& lines, std::shared_ptr<HostLine> inner, bool telnet);

  bool telnet() const { return m_telnet; }
  LineCharset charset() const;
  void set_charset(LineCharset charset);

  // The start of a call. On a telnet line: the door's offer of echo and
  // character mode, and whether the client has answered it.
  void offer_telnet_options();
  bool telnet_offer_answered() const;
  // The character-set probe: sends the request; until it ends, the
  // terminal's cursor reports are taken out of the input, and what the
  // caller typed meanwhile waits until the character set is known.
  void begin_charset_probe();
  std::size_t cursor_reports() const;
  // Ends the probe with the character set it found; what the caller typed
  // meanwhile becomes keys in that set. Without both reports the line still
  // listens for them until late_answer_window after the request: when they
  // say UTF-8 the line switches to it for the rest of the call and the door
  // is told (take_caller_charset_switch); when they say CP437 nothing
  // changes. Reports never become keys.
  LineCharset end_charset_probe();
  static constexpr std::chrono::seconds late_answer_window{10};
  // Tests: a shorter window, set before the probe ends.
  void set_late_answer_window(std::chrono::milliseconds window) { m_late_window = window; }
  // Bytes read from the line's descriptor before the dispatcher serves it.
  void receive_early(const uint8_t* bytes, std::size_t size);
  // Whether more may be read that way: the keys received so far are fewer
  // than early_input_limit, and the answers to them have room to go out.
  // Past that the caller's bytes stay with the host line.
  static constexpr std::size_t early_input_limit = 4096;
  bool takes_early_input() const;
  // The keys decoded and not yet taken (tests, the fuzz target).
  std::size_t keys_held() const;

  std::size_t read_some(uint8_t* buffer, std::size_t size) override;
  // The keys decoded and not yet taken, in one piece: those ahead of the
  // host line's buffer first, then those in it.
  ReceivedBytes received_in_place() override;
  void consume_input(std::size_t count) override;
  bool input_waiting() const override;
  bool paces_input() const override { return m_inner->paces_input(); }
  void discard_input() override;
  void write_bytes(const uint8_t* data, std::size_t size) override;
  bool output_room() const override { return m_inner->output_room(); }
  bool offer_byte(uint8_t byte) override;
  void discard_output() override { m_inner->discard_output(); }
  void flush() override { m_inner->flush(); }
  std::size_t pending_output() const override { return m_inner->pending_output(); }
  bool carrier() const override { return m_inner->carrier(); }
  bool clear_to_send() const override { return m_inner->clear_to_send(); }
  void set_speed(int32_t bits_per_second) override { m_inner->set_speed(bits_per_second); }
  void set_dtr(bool raised) override { m_inner->set_dtr(raised); }
  void set_rts(bool raised) override { m_inner->set_rts(raised); }
  int wait_request(DescriptorWait* entries, int capacity) override {
    return m_inner->wait_request(entries, capacity);
  }
  void wait_result(const DescriptorWait* entries, int count) override {
    m_inner->wait_result(entries, count);
  }
  int modem_poll_interval_ms() const override { return m_inner->modem_poll_interval_ms(); }
  void refresh_modem_lines() override { m_inner->refresh_modem_lines(); }
  void set_input_notifier(LineDispatcher* loop) override { m_inner->set_input_notifier(loop); }

 private:
  using TimePoint = LineKeyFilter::TimePoint;

  // The state is mutable because asking whether a key waits decodes what
  // the host holds.
  void pump_locked() const;
  // Decodes what the host line holds next, up to a read's worth, where it
  // lies.
  void decode_in_place_locked(TimePoint now) const;
  void receive_locked(const uint8_t* bytes, std::size_t size, TimePoint now) const;
  // One byte from the host: telnet taken off, then to the probe while it
  // runs, else to the key filter. Writes the keys it completes to keys (room
  // for max_keys_per_byte); gives how many.
  static constexpr std::size_t max_keys_per_byte =
      LineKeyFilter::max_keys_per_byte * Utf8KeyDecoder::max_keys_per_byte;
  std::size_t byte_locked(uint8_t byte, TimePoint now, uint8_t* keys) const;
  std::size_t key_locked(uint8_t byte, TimePoint now, uint8_t* keys) const;
  // The next count keys in the host line's buffer taken.
  void take_keys_in_line(std::size_t count) const;
  // Keys that come after every key decoded so far.
  void keys_after_locked(const uint8_t* keys, std::size_t count) const;
  void expire_locked(TimePoint now) const;
  void send_locked(const std::vector<uint8_t>& bytes) const;
  void charset_chosen_locked() const;
  void late_report_locked(int row, int column, TimePoint now) const;

  LineRegistry& m_lines;
  LineDispatcher& m_loop;
  std::shared_ptr<HostLine> m_inner;
  const bool m_telnet;
  mutable TelnetSession m_session;
  mutable LineKeyFilter m_keys;
  mutable Utf8KeyDecoder m_utf8;
  mutable std::optional<CursorReportScanner> m_probe;
  TimePoint m_probe_sent{};
  // The probe ended without its answer: its reports may still come.
  mutable std::optional<LateProbeAnswer> m_late;
  TimePoint m_late_until{};
  std::chrono::milliseconds m_late_window = late_answer_window;
  mutable std::vector<uint8_t> m_typed_in_probe;
  // Keys for the door that are not in the host line's buffer, ahead of
  // those that are: the start of the call's, and those of bytes held over
  // from the read before.
  mutable std::vector<uint8_t> m_ahead;
  mutable std::size_t m_ahead_pos = 0;
  // The keys decoded in place, at the front of what the host line holds:
  // m_taken_in_line taken already, m_keys_in_line still to take, then
  // m_spent_in_line bytes that made no key. All of them are given back to
  // the host line with the last key.
  mutable std::size_t m_taken_in_line = 0;
  mutable std::size_t m_keys_in_line = 0;
  mutable std::size_t m_spent_in_line = 0;
  // Telnet answers, kept for their room: no allocation per read.
  mutable std::vector<uint8_t> m_replies;
  mutable TimePoint m_last_input{};
  mutable bool m_call_back_asked = false;
  mutable LineCharset m_charset = LineCharset::cp437;
  // Output goes to the host line as it is (CP437, no telnet).
  mutable bool m_plain_output;
};

// What the host and the sysop ask of a caller's line: telnet on a TCP socket
// (TALOK_TELNET: on, off, or unset to detect), and the character set
// (TALOK_CHARSET: cp437, utf8, or auto to probe the caller's terminal).
enum class TelnetChoice : uint8_t { detect, on, off };
enum class CharsetChoice : uint8_t { cp437, utf8, probe };
TelnetChoice telnet_choice();
CharsetChoice charset_choice();
// The descriptor is a TCP socket (a telnet caller's, as inetd, socket
// activation or a board hand it over).
bool is_tcp_socket(int fd);

// Makes the caller's line on a host line whose input is read from in_fd:
// telnet when chosen, the offer made, and the character set chosen or found
// out (the probe waits at most probe_wait for the terminal's answer, longer
// on a slow serial line: charset_probe_wait_ms).
inline constexpr std::chrono::milliseconds probe_wait{probe_wait_base_ms};
inline constexpr std::chrono::milliseconds telnet_answer_wait{200};
// A line the door connected to itself (to its board) speaks no telnet and
// is CP437 unless TALOK_CHARSET says otherwise.
enum class LineOrigin : uint8_t { handed_down, connected_by_door };
// serial_bits_per_second: the call's speed on a serial line, whose bytes take
// board's pty). The line is lines', and the waits for the answers are its
// loop's; the probe is made only on a terminal that lines says understands
// ANSI.
std::shared_ptr<CallerLine> start_caller_line(LineRegistry& lines, std::shared_ptr<HostLine> line,
                                              int in_fd,
                                              LineOrigin origin = LineOrigin::handed_down,
                                              int32_t serial_bits_per_second = 0);

}  // namespace talok
