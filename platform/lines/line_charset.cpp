/*
 * Translates between CP437, the door's character set, and UTF-8 on the caller's line, and works
 * out which of the two the caller's terminal uses. Output bytes go through a glyph table; typed
 * bytes go through a decoder that holds an unfinished character between calls and turns it into
 * one CP437 key. For detection, the probe request makes the terminal report its cursor before and
 * after a test character. A scanner separates those reports from typed keys, and the column
 * difference decides, also for reports that come late.
 */
#include "platform/lines/line_charset.h"

#include <algorithm>
#include <array>
#include <string>

#include "platform/dos/cp437.h"

namespace talok {

namespace {

constexpr uint8_t unknown_key = '.';
constexpr uint8_t escape = 27;
constexpr uint8_t first_high_code = 0x80;
constexpr int largest_report_number = 9999;

struct Utf8Glyphs {
  std::array<std::string, 128> high;
};

// Built on the first call and kept until the program ends, so the views utf8_of_cp437 returns into
// it stay valid. Index 2 holds code 82h, "é", as C3 A9.
const Utf8Glyphs& glyphs() {
  static const Utf8Glyphs table = [] {
    Utf8Glyphs made;
    for (std::size_t i = 0; i < made.high.size(); ++i) {
      append_utf8(made.high[i], cp437_to_unicode(static_cast<uint8_t>(first_high_code + i)));
    }
    return made;
  }();
  return table;
}

bool continuation(uint8_t byte) {
  return (byte & 0xC0) == 0x80;
}

}  // namespace

std::string_view utf8_of_cp437(uint8_t code) {
  return code < first_high_code ? std::string_view() : glyphs().high[code - first_high_code];
}

// Appends to out without clearing it; one byte from 80h up can grow to several.
void encode_utf8_output(const uint8_t* bytes, std::size_t size, std::vector<uint8_t>& out) {
  for (std::size_t i = 0; i < size; ++i) {
    const uint8_t byte = bytes[i];
    if (byte < first_high_code) {
      out.push_back(byte);
      continue;
    }
    const std::string_view glyph = utf8_of_cp437(byte);
    out.insert(out.end(), glyph.begin(), glyph.end());
  }
}

namespace {

// The length of the character a lead byte begins; 0 for a byte that begins
// none (ASCII, a continuation byte, C0, C1, F5 to FF).
uint8_t utf8_length(uint8_t lead) {
  if (lead >= 0xC2 && lead <= 0xDF)
    return 2;
  if (lead >= 0xE0 && lead <= 0xEF)
    return 3;
  if (lead >= 0xF0 && lead <= 0xF4)
    return 4;
  return 0;
}

// The second byte's range keeps out overlong forms, surrogates and code
// points above 10FFFFh.
bool fits_second(uint8_t lead, uint8_t byte) {
  uint8_t low = 0x80;
  uint8_t high = 0xBF;
  // E0 9F would encode a value below 800h, ED A0 begins the surrogate D800h, and F4 90 would be
  // 110000h.
  if (lead == 0xE0)
    low = 0xA0;
  else if (lead == 0xED)
    high = 0x9F;
  else if (lead == 0xF0)
    low = 0x90;
  else if (lead == 0xF4)
    high = 0x8F;
  return byte >= low && byte <= high;
}

}  // namespace

std::size_t Utf8KeyDecoder::give_back(uint8_t* keys) {
  // Continuation bytes begin no character either: all of them are keys.
  const std::size_t count = m_held;
  std::copy_n(m_bytes.begin(), count, keys);
  m_held = 0;
  return count;
}

void Utf8KeyDecoder::feed(uint8_t byte, std::vector<uint8_t>& keys) {
  uint8_t out[max_keys_per_byte];
  const std::size_t count = feed(byte, out);
  keys.insert(keys.end(), out, out + count);
}

// Returns how many keys it wrote. The worst case is four: three held bytes given back, then the
// new byte as a key of its own.
std::size_t Utf8KeyDecoder::feed(uint8_t byte, uint8_t* keys) {
  std::size_t count = 0;
  if (m_held > 0) {
    const bool fits = m_held == 1 ? fits_second(m_bytes[0], byte) : continuation(byte);
    if (!fits) {
      // The byte that broke the character is not lost: it goes on below as a fresh start. C3 then
      // "A" gives both as keys; C3 then C3 gives the first and holds the second.
      count = give_back(keys);
    } else {
      m_bytes[m_held++] = byte;
      if (m_held < m_length)
        return 0;
      // The shift leaves the lead byte's payload: 1Fh, 0Fh or 07h for lengths 2, 3 and 4. C3 A9
      // gives 3 << 6 | 29h = E9h, which is CP437 82h.
      char32_t code = m_bytes[0] & (0x7Fu >> m_length);
      for (uint8_t i = 1; i < m_length; ++i) code = code << 6 | (m_bytes[i] & 0x3Fu);
      m_held = 0;
      // Only the code page's upper half: a character whose glyph sits on a
      // control code (a smiley on Ctrl-A, a note on CR) must not act as one.
      keys[0] = cp437_from_unicode(code).value_or(unknown_key);
      return 1;
    }
  }
  m_length = utf8_length(byte);
  if (m_length == 0) {
    keys[count++] = byte;
    return count;
  }
  m_bytes[0] = byte;
  m_held = 1;
  return count;
}

void Utf8KeyDecoder::expire(std::vector<uint8_t>& keys) {
  uint8_t out[max_keys_per_byte];
  const std::size_t count = give_back(out);
  keys.insert(keys.end(), out, out + count);
}

// The leading return puts the first report in column 1. The two spaces wipe one glyph or two, and
// the last return leaves the cursor at the line's start.
std::string_view charset_probe_request() {
  // "é" in UTF-8 is C3 A9: one column on a UTF-8 terminal, two glyphs on a
  // CP437 one.
  return "\r\x1b[6n\xc3\xa9\x1b[6n\r  \r";
}

// Anything that stops matching ESC [ row ; column R is released in order as typed: the arrow key
// ESC [ A comes out whole once "A" arrives.
void CursorReportScanner::feed(uint8_t byte, std::vector<uint8_t>& typed) {
  const auto give_up = [&] {
    typed.insert(typed.end(), m_held.begin(), m_held.end());
    m_held.clear();
  };
  if (m_held.empty()) {
    if (byte == escape) {
      m_held.push_back(byte);
      m_row = m_column = 0;
      m_in_column = false;
    } else {
      typed.push_back(byte);
    }
    return;
  }
  if (m_held.size() == 1) {
    if (byte == '[') {
      m_held.push_back(byte);
      return;
    }
    give_up();
    // give_up has emptied m_held, so this call takes the first branch and goes no deeper.
    feed(byte, typed);
    return;
  }
  if (byte >= '0' && byte <= '9') {
    int& number = m_in_column ? m_column : m_row;
    number = number * 10 + (byte - '0');
    m_held.push_back(byte);
    // Checked after each digit, so the number cannot overflow; the digit is already held and is
    // released with the rest.
    if (number > largest_report_number)
      give_up();
    return;
  }
  if (byte == ';' && !m_in_column) {
    m_in_column = true;
    m_held.push_back(byte);
    return;
  }
  if (byte == 'R' && m_in_column) {
    m_reports.push_back({m_row, m_column});
    m_held.clear();
    return;
  }
  give_up();
  // This byte may begin the next report.
  feed(byte, typed);
}

void CursorReportScanner::finish(std::vector<uint8_t>& typed) {
  typed.insert(typed.end(), m_held.begin(), m_held.end());
  m_held.clear();
}

// From column 1, a second report in column 2 means UTF-8 and one in column 3 CP437. Fewer than two
// reports, or a changed row, also mean CP437.
LineCharset charset_from_reports(const std::vector<CursorReport>& reports) {
  if (reports.size() < 2)
    return LineCharset::cp437;
  const CursorReport& before = reports[0];
  const CursorReport& after = reports[1];
  if (after.row == before.row && after.column == before.column + 1)
    return LineCharset::utf8;
  return LineCharset::cp437;
}

LateProbeAnswer::LateProbeAnswer(const std::vector<CursorReport>& in_time) {
  if (!in_time.empty())
    m_first = in_time.front();
}

std::optional<LineCharset> LateProbeAnswer::feed(CursorReport report) {
  if (m_decided)
    return std::nullopt;
  if (!m_first) {
    // With no report in time, only one in column 1 can be the probe's first answer; others are
    // passed over.
    if (report.column == 1)
      m_first = report;
    return std::nullopt;
  }
  m_decided = true;
  return charset_from_reports({*m_first, report});
}

int charset_probe_wait_ms(int32_t serial_bits_per_second) {
  if (serial_bits_per_second <= 0)
    return probe_wait_base_ms;
  constexpr int64_t bits_per_byte = 10;
  constexpr int64_t ms_per_second = 1000;
  const auto bytes = static_cast<int64_t>(charset_probe_request().size() + 2 * cursor_report_bytes);
  // Rounded up to a whole millisecond. The 15 request bytes alone take 500 ms at 300 bits per
  // second.
  const int64_t line_ms =
      (bytes * bits_per_byte * ms_per_second + serial_bits_per_second - 1) / serial_bits_per_second;
  return probe_wait_base_ms + static_cast<int>(line_ms);
}

}  // namespace talok
