/*
 * Splits a byte buffer into lines with one forward-only cursor, which next_line() advances and
 * at_end() only inspects.
 */
#include "platform/dos/dos_files.h"

namespace talok {

namespace {
constexpr char char_cr = '\r';
constexpr char char_lf = '\n';
constexpr char char_ctrl_z = 26;
constexpr std::size_t line_capacity = 255;
}  // namespace

ShortStr<255> DosTextLines::next_line() {
  std::string line;
  while (!m_ended && m_position < m_bytes.size()) {
    const char ch = m_bytes[m_position];
    // Left unconsumed; text before it still returns as a line, and later calls stop at once.
    if (ch == char_ctrl_z) {
      m_ended = true;
      break;
    }
    ++m_position;
    if (ch == char_cr) {
      if (m_position < m_bytes.size() && m_bytes[m_position] == char_lf)
        ++m_position;
      return ShortStr<255>(line);
    }
    if (ch == char_lf)
      return ShortStr<255>(line);
    // Excess bytes are consumed but dropped: 300 characters give one line of 255, not two.
    if (line.size() < line_capacity)
      line.push_back(ch);
  }
  return ShortStr<255>(line);
}

bool DosTextLines::at_end() const {
  return m_ended || m_position >= m_bytes.size() || m_bytes[m_position] == char_ctrl_z;
}

}  // namespace talok
