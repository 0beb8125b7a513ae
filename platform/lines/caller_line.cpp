#include "platform/lines/caller_line.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "platform/dos/clock.h"
#include "platform/lines/board_log.h"
#include "platform/lines/line_dispatcher.h"
#include "platform/lines/line_registry.h"
#include "platform/lines/socket_peer.h"

namespace talok {

namespace {

constexpr std::size_t read_chunk = 256;

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& ch : out) {
    if (ch >= 'A' && ch <= 'Z')
      ch = static_cast<char>(ch - 'A' + 'a');
  }
  return out;
}

const char* environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr || *value == '\0' ? nullptr : value;
}

}  // namespace

CallerLine::CallerLine(LineRegistry& lines, std::shared_ptr<HostLine> inner, bool telnet)
    : m_lines(lines),
      m_loop(lines.loop()),
      m_inner(std::move(inner)),
      m_telnet(telnet),
      m_plain_output(!telnet) {
  show_signals_of(*m_inner);
}

void CallerLine::charset_chosen_locked() const {
  m_plain_output = m_charset == LineCharset::cp437 && !m_telnet;
}

LineCharset CallerLine::charset() const {
  return m_charset;
}

void CallerLine::set_charset(LineCharset charset) {
  m_charset = charset;
  charset_chosen_locked();
}

void CallerLine::send_locked(const std::vector<uint8_t>& bytes) const {
  if (!bytes.empty())
    m_inner->write_bytes(bytes.data(), bytes.size());
}

void CallerLine::offer_telnet_options() {
  if (!m_telnet)
    return;
  std::vector<uint8_t> offer;
  m_session.offer(offer);
  send_locked(offer);
  m_inner->flush();
}

bool CallerLine::telnet_offer_answered() const {
  return !m_telnet || m_session.offer_answered();
}

void CallerLine::begin_charset_probe() {
  m_probe.emplace();
  m_probe_sent = running_now();
  const std::string_view request = charset_probe_request();
  m_inner->write_bytes(reinterpret_cast<const uint8_t*>(request.data()), request.size());
  m_inner->flush();
}

std::size_t CallerLine::cursor_reports() const {
  return m_probe ? m_probe->reports().size() : 0;
}

LineCharset CallerLine::end_charset_probe() {
  if (!m_probe)
    return m_charset;
  m_probe->finish(m_typed_in_probe);
  m_charset = charset_from_reports(m_probe->reports());
  charset_chosen_locked();
  if (m_probe->reports().size() < 2) {
    m_late.emplace(m_probe->reports());
    m_late_until = m_probe_sent + m_late_window;
  }
  m_probe.reset();
  const std::vector<uint8_t> typed = std::move(m_typed_in_probe);
  m_typed_in_probe.clear();
  const TimePoint now = running_now();
  uint8_t keys[max_keys_per_byte];
  for (const uint8_t byte : typed) keys_after_locked(keys, key_locked(byte, now, keys));
  return m_charset;
}

void CallerLine::receive_early(const uint8_t* bytes, std::size_t size) {
  receive_locked(bytes, size, running_now());
}

bool CallerLine::takes_early_input() const {
  return m_inner->signals().output_room() && keys_held() < early_input_limit;
}

std::size_t CallerLine::keys_held() const {
  return m_ahead.size() - m_ahead_pos + m_keys_in_line + m_typed_in_probe.size();
}

void CallerLine::keys_after_locked(const uint8_t* keys, std::size_t count) const {
  if (count == 0)
    return;
  // Keys still in the host line's buffer come first: they join those ahead
  // of it (the start of the call, or a test, decodes both ways at once).
  if (m_keys_in_line > 0) {
    const ReceivedBytes in_line = m_inner->received_in_place();
    for (std::size_t i = 0; i < m_keys_in_line; ++i)
      m_ahead.push_back(in_line[m_taken_in_line + i]);
    take_keys_in_line(m_keys_in_line);
  }
  m_ahead.insert(m_ahead.end(), keys, keys + count);
}

std::size_t CallerLine::key_locked(uint8_t byte, TimePoint now, uint8_t* keys) const {
  m_input_quiet = false;
  uint8_t filtered[LineKeyFilter::max_keys_per_byte];
  const std::size_t count = m_keys.feed(byte, now, filtered);
  int row = 0;
  int column = 0;
  if (m_keys.take_cursor_report(row, column) && m_late)
    late_report_locked(row, column, now);
  // Whatever the output goes out as: a board that converts the door's output
  // for its caller passes the caller's UTF-8 on as typed.
  std::size_t made = 0;
  for (std::size_t i = 0; i < count; ++i) made += m_utf8.feed(filtered[i], keys + made);
  return made;
}

std::size_t CallerLine::byte_locked(uint8_t byte, TimePoint now, uint8_t* keys) const {
  if (m_telnet) {
    const int data = m_session.receive(byte, m_replies);
    if (data == TelnetSession::no_data)
      return 0;
    byte = static_cast<uint8_t>(data);
  }
  if (m_probe) {
    m_probe->feed(byte, m_typed_in_probe);
    return 0;
  }
  return key_locked(byte, now, keys);
}

void CallerLine::late_report_locked(int row, int column, TimePoint now) const {
  if (now > m_late_until) {
    m_late.reset();
    return;
  }
  const std::optional<LineCharset> answer = m_late->feed({row, column});
  if (m_late->decided())
    m_late.reset();
  if (answer != LineCharset::utf8 || m_charset == LineCharset::utf8)
    return;
  // What the door sends from now on goes out in UTF-8; what it sent before
  // is on the caller's screen as CP437 glyphs until the door draws it again.
  m_charset = LineCharset::utf8;
  charset_chosen_locked();
  m_lines.note_charset_switch();
}

void CallerLine::receive_locked(const uint8_t* bytes, std::size_t size, TimePoint now) const {
  m_last_input = now;
  m_replies.clear();
  uint8_t keys[max_keys_per_byte];
  for (std::size_t i = 0; i < size; ++i) keys_after_locked(keys, byte_locked(bytes[i], now, keys));
  send_locked(m_replies);
}

void CallerLine::decode_in_place_locked(TimePoint now) const {
  const ReceivedBytes bytes = m_inner->received_in_place();
  const std::size_t size = std::min(bytes.count, read_chunk);
  m_last_input = now;
  m_replies.clear();
  // A key takes no more room than the byte it came from, but the keys of
  // bytes held over from the read before come on top: that many go ahead of
  // the buffer, so that a key written in place never overtakes the byte
  // being decoded.
  std::size_t ahead = m_keys.held_bytes() + m_utf8.held_bytes();
  std::size_t written = 0;
  uint8_t keys[max_keys_per_byte];
  for (std::size_t i = 0; i < size; ++i) {
    const std::size_t count = byte_locked(bytes[i], now, keys);
    std::size_t k = 0;
    for (; k < count && ahead > 0; ++k, --ahead) m_ahead.push_back(keys[k]);
    for (; k < count; ++k) bytes[written++] = keys[k];
  }
  send_locked(m_replies);
  if (written == 0) {
    m_inner->consume_input(size);
    return;
  }
  m_keys_in_line = written;
  m_spent_in_line = size - written;
}

void CallerLine::expire_locked(TimePoint now) const {
  if (m_keys.holding()) {
    std::vector<uint8_t> expired;
    m_keys.expire(now, expired);
    if (!expired.empty())
      m_input_quiet = false;
    uint8_t keys[Utf8KeyDecoder::max_keys_per_byte];
    for (const uint8_t key : expired) keys_after_locked(keys, m_utf8.feed(key, keys));
  }
  if (m_utf8.holding() && !m_keys.holding() &&
      now >= m_last_input + LineKeyFilter::escape_timeout) {
    std::vector<uint8_t> given_back;
    m_utf8.expire(given_back);
    keys_after_locked(given_back.data(), given_back.size());
  }
  if (!m_keys.holding() && !m_utf8.holding()) {
    m_call_back_asked = false;
  } else if (!m_call_back_asked) {
    // Nothing may come from the host to make the device ask again: the
    // dispatcher calls back once the time-out has passed.
    m_call_back_asked = true;
    m_loop.call_back_in(LineKeyFilter::escape_timeout + std::chrono::milliseconds(1));
  }
}

void CallerLine::pump_locked() const {
  if (m_ahead_pos < m_ahead.size() || m_keys_in_line > 0)
    return;
  m_ahead.clear();
  m_ahead_pos = 0;
  // Nothing on the host line and nothing half decoded: no clock to read and
  // no read to make (the device asks once more after each byte it takes).
  if (!m_inner->signals().input_waiting() && !m_keys.holding() && !m_utf8.holding() &&
      !m_call_back_asked) {
    return;
  }
  const TimePoint now = running_now();
  while (m_ahead.empty() && m_keys_in_line == 0 && m_inner->received_in_place().count > 0)
    decode_in_place_locked(now);
  expire_locked(now);
}

std::size_t CallerLine::read_some(uint8_t* buffer, std::size_t size) {
  pump_locked();
  std::size_t count = std::min(size, m_ahead.size() - m_ahead_pos);
  std::copy_n(m_ahead.begin() + static_cast<std::ptrdiff_t>(m_ahead_pos), count, buffer);
  m_ahead_pos += count;
  if (count < size && m_keys_in_line > 0) {
    const ReceivedBytes keys = m_inner->received_in_place();
    const std::size_t taken = std::min(size - count, m_keys_in_line);
    for (std::size_t i = 0; i < taken; ++i) buffer[count++] = keys[m_taken_in_line + i];
    take_keys_in_line(taken);
  }
  return count;
}

void CallerLine::take_keys_in_line(std::size_t count) const {
  m_keys_in_line -= count;
  m_taken_in_line += count;
  if (m_keys_in_line > 0)
    return;
  // The host line gives the read's room back at once, not key by key.
  m_inner->consume_input(m_taken_in_line + m_spent_in_line);
  m_taken_in_line = 0;
  m_spent_in_line = 0;
}

ReceivedBytes CallerLine::received_in_place() {
  pump_locked();
  if (m_ahead_pos < m_ahead.size()) {
    return ReceivedBytes{.base = m_ahead.data(),
                         .head = m_ahead_pos,
                         .count = m_ahead.size() - m_ahead_pos,
                         .mask = ~std::size_t{0}};
  }
  ReceivedBytes keys = m_inner->received_in_place();
  keys.head += m_taken_in_line;
  keys.count = m_keys_in_line;
  return keys;
}

void CallerLine::consume_input(std::size_t count) {
  const std::size_t ahead = std::min(count, m_ahead.size() - m_ahead_pos);
  m_ahead_pos += ahead;
  const std::size_t in_line = std::min(count - ahead, m_keys_in_line);
  if (in_line > 0)
    take_keys_in_line(in_line);
}

bool CallerLine::input_waiting() const {
  // Asked for every character a screen file sends: with no key decoded or
  // half decoded and nothing on the host line, the answer is two looks.
  if (m_input_quiet && !m_inner->signals().input_waiting())
    return false;
  pump_locked();
  const bool waiting = m_ahead_pos < m_ahead.size() || m_keys_in_line > 0;
  if (!waiting && !m_keys.holding() && !m_utf8.holding() && !m_probe)
    m_input_quiet = true;
  return waiting;
}

void CallerLine::discard_input() {
  m_ahead.clear();
  m_ahead_pos = 0;
  m_keys_in_line = 0;
  m_taken_in_line = 0;
  m_spent_in_line = 0;
  m_inner->discard_input();
}

void CallerLine::write_bytes(const uint8_t* data, std::size_t size) {
  // Bytes that go out as they are go straight on.
  if (m_plain_output) {
    m_inner->write_bytes(data, size);
    return;
  }
  if (m_charset == LineCharset::cp437 && !m_telnet) {
    m_inner->write_bytes(data, size);
    return;
  }
  // Encoded straight into the host line's output, with no buffer of our own
  // between: a run of bytes that go out as they are is handed on from where
  // it lies, a character's UTF-8 from the table, a doubled 255 from telnet's.
  const bool utf8 = m_charset == LineCharset::utf8;
  std::size_t run = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const uint8_t& byte = data[i];
    const bool as_glyph = utf8 && byte >= 0x80;
    // UTF-8 never holds a 255 to double.
    if (!as_glyph && !(m_telnet && byte == telnet::iac))
      continue;
    if (i > run)
      m_inner->write_bytes(data + run, i - run);
    if (as_glyph) {
      const std::string_view glyph = utf8_of_cp437(byte);
      m_inner->write_bytes(reinterpret_cast<const uint8_t*>(glyph.data()), glyph.size());
    } else {
      const std::span<const uint8_t> form = TelnetSession::escaped(byte);
      m_inner->write_bytes(form.data(), form.size());
    }
    run = i + 1;
  }
  if (size > run)
    m_inner->write_bytes(data + run, size - run);
}

bool CallerLine::offer_byte(uint8_t byte) {
  if (!m_inner->output_room())
    return false;
  write_bytes(&byte, 1);
  return true;
}

TelnetChoice telnet_choice() {
  const char* value = environment("TALOK_TELNET");
  if (value == nullptr)
    return TelnetChoice::detect;
  const std::string word = lower(value);
  if (word == "on")
    return TelnetChoice::on;
  if (word == "off")
    return TelnetChoice::off;
  if (word != "auto") {
    log_to_stderr(std::string("talok: TALOK_TELNET: \"") + value +
                  "\" is not on, off or auto; telnet is used on a TCP socket line");
  }
  return TelnetChoice::detect;
}

CharsetChoice charset_choice() {
  const char* value = environment("TALOK_CHARSET");
  if (value == nullptr)
    return CharsetChoice::probe;
  const std::string word = lower(value);
  if (word == "cp437")
    return CharsetChoice::cp437;
  if (word == "utf8" || word == "utf-8")
    return CharsetChoice::utf8;
  if (word != "auto") {
    log_to_stderr(std::string("talok: TALOK_CHARSET: \"") + value +
                  "\" is not cp437, utf8 or auto; the caller's terminal is asked");
  }
  return CharsetChoice::probe;
}

bool is_tcp_socket(int fd) {
  int domain = 0;
  int type = 0;
  socklen_t size = sizeof domain;
  if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &size) != 0)
    return false;
  size = sizeof type;
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0)
    return false;
  return (domain == AF_INET || domain == AF_INET6) && type == SOCK_STREAM;
}

namespace {

// The caller's end as the loop's source while the line is not yet the
// loop's: what comes goes into the line as early input.
class EarlyReader : public LoopSource {
 public:
  EarlyReader(CallerLine& line, int in_fd) : m_line(line), m_fd(in_fd) {}
  int loop_fd() const override { return m_fd; }
  void loop_event(bool ready) override {
    if (!ready)
      return;
    uint8_t bytes[read_chunk];
    const ssize_t got = read(m_fd, bytes, sizeof bytes);
    if (got > 0) {
      m_line.receive_early(bytes, static_cast<std::size_t>(got));
    } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
      m_gone = true;
    }
  }
  bool gone() const { return m_gone; }

 private:
  CallerLine& m_line;
  int m_fd;
  bool m_gone = false;
};

// Reads what the caller's end sends into the line until done() or the time
// is up; false when the line has gone (end of file, an error, a signal to
// act on).
template <typename Done>
bool read_until(LineDispatcher& loop, CallerLine& line, int in_fd, std::chrono::milliseconds limit,
                Done done) {
  EarlyReader reader(line, in_fd);
  // A caller who sends more than a terminal answers, or sends without
  // reading: the wait ends, and what is still to come waits for the door.
  // A signal stops the wait: the door acts on it at its next waiting point,
  // and the probe must not hold that back.
  const RunEnd end =
      loop.run_until([&] { return reader.gone() || done() || !line.takes_early_input(); },
                     running_now() + limit, &reader);
  return end != RunEnd::interrupted && !reader.gone();
}

}  // namespace

std::shared_ptr<CallerLine> start_caller_line(LineRegistry& lines, std::shared_ptr<HostLine> line,
                                              int in_fd, LineOrigin origin,
                                              int32_t serial_bits_per_second) {
  LineDispatcher& loop = lines.loop();
  const bool connected = origin == LineOrigin::connected_by_door;
  const TelnetChoice telnet = connected ? TelnetChoice::off : telnet_choice();
  // A TCP socket whose far end the board that started the door holds is the
  // board's raw relay of a caller it speaks telnet with itself.
  const bool speaks_telnet =
      telnet == TelnetChoice::on ||
      (telnet == TelnetChoice::detect && is_tcp_socket(in_fd) && !tcp_peer_held_by_ancestor(in_fd));
  auto caller = std::make_shared<CallerLine>(lines, std::move(line), speaks_telnet);
  bool line_alive = true;
  if (speaks_telnet) {
    caller->offer_telnet_options();
    // A client in its line mode must be in character mode before it is
    // asked anything, or it would show the terminal's answer as typed.
    line_alive = read_until(loop, *caller, in_fd, telnet_answer_wait,
                            [&] { return caller->telnet_offer_answered(); });
  }
  // A connection the door made goes to its board, which converts what the
  // door sends for the caller's terminal: the terminal is asked for its
  // character set only when TALOK_CHARSET says so.
  const CharsetChoice charset = connected && environment("TALOK_CHARSET") == nullptr
                                    ? CharsetChoice::cp437
                                    : charset_choice();
  switch (charset) {
    case CharsetChoice::cp437:
      caller->set_charset(LineCharset::cp437);
      break;
    case CharsetChoice::utf8:
      caller->set_charset(LineCharset::utf8);
      break;
    case CharsetChoice::probe:
      if (!line_alive || !lines.caller_terminal_ansi())
        break;
      caller->begin_charset_probe();
      read_until(loop, *caller, in_fd,
                 std::chrono::milliseconds(charset_probe_wait_ms(serial_bits_per_second)),
                 [&] { return caller->cursor_reports() >= 2; });
      caller->end_charset_probe();
      break;
  }
  return caller;
}

}  // namespace talok
