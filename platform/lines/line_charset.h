// The character set of the caller's line. The door speaks code page 437;
// a caller whose terminal speaks UTF-8 gets every CP437 character of the
// output as that character in UTF-8 (control codes stay controls), and a
// UTF-8 character the caller types is one key: its CP437 code where the code
// page has the character, else ".".
//
// Which one a caller's terminal speaks can be asked once, at the start of a
// call: the cursor position is reported before and after a character that is
// two bytes in UTF-8. A terminal that moved one column for it decodes UTF-8;
// one that moved two shows each byte as a CP437 glyph.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace talok {

enum class LineCharset : uint8_t { cp437, utf8 };

// A CP437 character of 80h or above in UTF-8 (two or three bytes).
std::string_view utf8_of_cp437(uint8_t code);
// The door's CP437 output for a UTF-8 terminal.
void encode_utf8_output(const uint8_t* bytes, std::size_t size, std::vector<uint8_t>& out);

// What the caller types, one byte at a time, to CP437 keys. A well-formed
// UTF-8 character is one key: its CP437 code where the code page has the
// character, else ".". Every other byte is the CP437 key it is: ASCII, and
// a byte from 80h up that does not start a well-formed sequence (what a
// CP437 terminal sends for its upper half). Boards that convert only the
// door's output pass their callers' UTF-8 on as it was typed, whatever the
// door's output goes out as.
class Utf8KeyDecoder {
 public:
  void feed(uint8_t byte, std::vector<uint8_t>& keys);
  // The same, the keys written to keys (room for max_keys_per_byte); gives
  // how many.
  static constexpr std::size_t max_keys_per_byte = 4;
  std::size_t feed(uint8_t byte, uint8_t* keys);
  // Nothing more came: the bytes of an unfinished character are the CP437
  // keys they are.
  void expire(std::vector<uint8_t>& keys);
  bool holding() const { return m_held > 0; }
  // Bytes fed whose keys are still to come.
  std::size_t held_bytes() const { return m_held; }

 private:
  std::size_t give_back(uint8_t* keys);

  std::array<uint8_t, 4> m_bytes{};
  uint8_t m_held = 0;
  uint8_t m_length = 0;  // of the character begun
};

// The request: to the first column, where is the cursor, the test
// character, where is it now, and the two columns blanked again.
std::string_view charset_probe_request();

struct CursorReport {
  int row = 0;
  int column = 0;
};

// Takes the terminal's cursor reports (ESC [ row ; column R) out of what the
// caller's line brought during the probe; everything else is kept, in
// order, as what the caller typed.
class CursorReportScanner {
 public:
  void feed(uint8_t byte, std::vector<uint8_t>& typed);
  // The probe is over: a report begun but not finished was typed.
  void finish(std::vector<uint8_t>& typed);
  const std::vector<CursorReport>& reports() const { return m_reports; }

 private:
  std::vector<CursorReport> m_reports;
  std::vector<uint8_t> m_held;  // a report so far, from its ESC
  int m_row = 0;
  int m_column = 0;
  bool m_in_column = false;
};

// The answer of the probe: UTF-8 when the test character took one column on
// the same row; CP437 otherwise, and when the terminal did not answer.
LineCharset charset_from_reports(const std::vector<CursorReport>& reports);

// The probe's answer when it comes after the wait: a terminal on a slow link
// answers after the first screen went out in CP437. Only the probe's own two
// reports count: the first is the one at the first column (the request
// begins with CR; a function key that looks like a report never names the
// first column), and the report after it decides.
class LateProbeAnswer {
 public:
  // What the probe took in time: none, or the first of its two reports.
  explicit LateProbeAnswer(const std::vector<CursorReport>& in_time);
  // A report that came later; the character set once two reports are
  // there, and from then on nothing more.
  std::optional<LineCharset> feed(CursorReport report);
  bool decided() const { return m_decided; }

 private:
  std::optional<CursorReport> m_first;
  bool m_decided = false;
};

// How long the probe waits for its answer: probe_wait_base_ms, and on a
// serial line (a speed above 0) on top of it the time the request going out
// and the two reports coming back take at that speed, ten bits a byte.
inline constexpr int probe_wait_base_ms = 300;
inline constexpr std::size_t cursor_report_bytes = 8;
int charset_probe_wait_ms(int32_t serial_bits_per_second);

}  // namespace talok
