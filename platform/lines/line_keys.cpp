#include "platform/lines/line_keys.h"

#include "platform/dos/key_codes.h"

namespace talok {

namespace {

constexpr uint8_t nul = 0;
constexpr uint8_t line_feed = 10;
constexpr uint8_t del = 127;
constexpr uint8_t csi_introducer = '[';
constexpr uint8_t ss3_introducer = 'O';
constexpr uint8_t cursor_report_final = 'R';
// Past this a number is no screen's row or column.
constexpr int largest_report_number = 9999;

// ECMA-48's byte classes of a control sequence.
bool parameter_or_intermediate(uint8_t byte) {
  return byte >= 0x20 && byte <= 0x3F;
}
bool final_byte(uint8_t byte) {
  return byte >= 0x40 && byte <= 0x7E;
}

}  // namespace

std::size_t LineKeyFilter::ground(uint8_t byte, TimePoint now, uint8_t* out) {
  switch (byte) {
    case key::esc:
      m_state = State::escape;
      m_since = now;
      return 0;
    case key::enter:
      *out = key::enter;
      m_state = State::after_cr;
      return 1;
    case line_feed:
      *out = key::enter;
      m_state = State::ground;
      return 1;
    case del:
      *out = key::backspace;
      m_state = State::ground;
      return 1;
    default:
      *out = byte;
      m_state = State::ground;
      return 1;
  }
}

void LineKeyFilter::report_parameter(uint8_t byte) {
  if (m_report == Report::other)
    return;
  if (byte >= '0' && byte <= '9') {
    int& number = m_report == Report::row ? m_row : m_column;
    number = number * 10 + (byte - '0');
    if (number > largest_report_number)
      m_report = Report::other;
  } else if (byte == ';' && m_report == Report::row && m_row > 0) {
    m_report = Report::column;
  } else {
    m_report = Report::other;
  }
}

bool LineKeyFilter::take_cursor_report(int& row, int& column) {
  if (!m_report_ended)
    return false;
  m_report_ended = false;
  row = m_row;
  column = m_column;
  return true;
}

void LineKeyFilter::feed(uint8_t byte, TimePoint now, std::vector<uint8_t>& keys) {
  uint8_t out[max_keys_per_byte];
  const std::size_t count = feed(byte, now, out);
  keys.insert(keys.end(), out, out + count);
}

std::size_t LineKeyFilter::feed(uint8_t byte, TimePoint now, uint8_t* keys) {
  switch (m_state) {
    case State::ground:
      return ground(byte, now, keys);
    case State::after_cr:
      if (byte == line_feed || byte == nul) {
        m_state = State::ground;
        return 0;
      }
      return ground(byte, now, keys);
    case State::escape:
      if (byte == csi_introducer) {
        m_state = State::csi_open;
        m_report = Report::row;
        m_row = m_column = 0;
        return 0;
      }
      if (byte == ss3_introducer) {
        m_state = State::one_more;
        return 0;
      }
      // ESC and a key that starts no sequence (Alt and a letter, ESC typed
      // twice): the ESC was a key of its own.
      keys[0] = key::esc;
      return 1 + ground(byte, now, keys + 1);
    case State::csi_open:
      // The Linux console's F1 to F5: ESC [ [ and one letter.
      if (byte == csi_introducer) {
        m_state = State::one_more;
        return 0;
      }
      [[fallthrough]];
    case State::csi:
      // However long, a sequence ends at its final byte. Its time-out still
      // runs from the ESC: parameters sent without end are dropped until it
      // passes, and are typed after it.
      if (parameter_or_intermediate(byte)) {
        m_state = State::csi;
        report_parameter(byte);
        return 0;
      }
      m_state = State::ground;
      if (byte == cursor_report_final && m_report == Report::column && m_column > 0)
        m_report_ended = true;
      if (!final_byte(byte))
        return ground(byte, now, keys);  // no sequence after all: the rest is dropped
      return 0;
    case State::one_more:
      m_state = State::ground;
      if (!final_byte(byte))
        return ground(byte, now, keys);
      return 0;
  }
  return 0;
}

void LineKeyFilter::expire(TimePoint now, std::vector<uint8_t>& keys) {
  if (!holding() || now < deadline())
    return;
  if (m_state == State::escape)
    keys.push_back(key::esc);
  m_state = State::ground;
}

}  // namespace talok
