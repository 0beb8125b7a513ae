/*
 * Translates between the door's CP437 bytes and a UTF-8 terminal, and works out from cursor
 * reports which of the two the caller's terminal speaks. Output goes through a table of the upper
 * 128 glyphs and needs no state between calls. Typed bytes go through decoders that keep a partial
 * sequence from one call to the next, so input may be split anywhere; when nothing more comes, the
 * owner ends the sequence with expire or finish.
 */
#include "platform/lines/line_charset.h"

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

// Built at the first call and kept until the program ends, so the views utf8_of_cp437 hands out
// stay valid.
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

// Empty below 80h; encode_utf8_output copies those bytes itself.
std::string_view utf8_of_cp437(uint8_t code) {
  return code < first_high_code ? std::string_view() : glyphs().high[code - first_high_code];
}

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

void Utf8KeyDecoder::finish(std::vector<uint8_t>& keys) {
  m_needed = 0;
  const bool surrogate = m_code >= 0xD800 && m_code <= 0xDFFF;
  // Overlong forms are refused here: E0 80 80 has the right shape but gives 0, below its lowest
  // 0x800.
  if (m_code < m_lowest || surrogate || m_code > 0x10FFFF) {
    keys.push_back(unknown_key);
    return;
  }
  // Only the code page's upper half: a character whose glyph sits on a
  // control code (a smiley on Ctrl-A, a note on CR) must not act as one.
  const std::optional<uint8_t> code = cp437_from_unicode(static_cast<char32_t>(m_code));
  keys.push_back(code.value_or(unknown_key));
}

void Utf8KeyDecoder::feed(uint8_t byte, std::vector<uint8_t>& keys) {
  if (m_needed > 0) {
    if (continuation(byte)) {
      // Each continuation byte adds six bits: C3 leaves 3, then A9 makes 3 << 6 | 29h = E9h, the
      // é, which is key 82h.
      m_code = m_code << 6 | (byte & 0x3Fu);
      if (--m_needed == 0)
        finish(keys);
      return;
    }
    // Cut short: what came is one unknown character, and this byte starts
    // afresh.
    m_needed = 0;
    // No return here, so C3 followed by "A" gives ".A" and the "A" is not lost.
    keys.push_back(unknown_key);
  }
  if (byte < 0x80) {
    keys.push_back(byte);
  } else if (byte >= 0xC2 && byte <= 0xDF) {
    m_code = byte & 0x1Fu;
    m_lowest = 0x80;
    m_needed = 1;
  } else if (byte >= 0xE0 && byte <= 0xEF) {
    m_code = byte & 0x0Fu;
    m_lowest = 0x800;
    m_needed = 2;
  } else if (byte >= 0xF0 && byte <= 0xF4) {
    m_code = byte & 0x07u;
    m_lowest = 0x10000;
    m_needed = 3;
  } else {
    // Stray continuation bytes, C0 and C1 (overlong only) and F5 and up (beyond 10FFFF).
    keys.push_back(unknown_key);
  }
}

void Utf8KeyDecoder::expire(std::vector<uint8_t>& keys) {
  if (m_needed == 0)
    return;
  m_needed = 0;
  keys.push_back(unknown_key);
}

std::string_view charset_probe_request() {
  // "é" in UTF-8 is C3 A9: one column on a UTF-8 terminal, two glyphs on a
  // CP437 one.
  return "\r\x1b[6n\xc3\xa9\x1b[6n\r  \r";
}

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
    // m_held is empty by now, so this call goes no deeper; after ESC ESC the second ESC starts a
    // new report.
    feed(byte, typed);
    return;
  }
  if (byte >= '0' && byte <= '9') {
    int& number = m_in_column ? m_column : m_row;
    number = number * 10 + (byte - '0');
    m_held.push_back(byte);
    // Checked at every digit, so the number stays at or below 99999 and cannot overflow.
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

// Reports 5;1 and 5;2 mean UTF-8, 5;1 and 5;3 CP437; reports after the second are ignored.
LineCharset charset_from_reports(const std::vector<CursorReport>& reports) {
  if (reports.size() < 2)
    return LineCharset::cp437;
  const CursorReport& before = reports[0];
  const CursorReport& after = reports[1];
  if (after.row == before.row && after.column == before.column + 1)
    return LineCharset::utf8;
  return LineCharset::cp437;
}

}  // namespace talok
