/*
 * Reads text back from the shared local screen, and has the recording clock store such a reading
 * at each delay.
 */
#include "tests/support/console_capture.h"

#include "platform/pc/text_screen.h"

namespace talok::testing {

std::string console_row(int row) {
  std::string text;
  for (int column = 1; column <= screen_columns; ++column) {
    text.push_back(static_cast<char>(text_screen().cell(column, row).ch));
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::vector<std::string> console_rows() {
  std::vector<std::string> rows;
  for (int row = 1; row <= screen_rows_total; ++row) {
    std::string text = console_row(row);
    // Blank rows are left out, so an index in the result is not a row number.
    if (!text.empty())
      rows.push_back(std::move(text));
  }
  return rows;
}

void PauseRecordingClock::delay(int milliseconds) {
  // Noted before the base clock's delay runs.
  m_pauses.push_back(Pause{milliseconds, text_screen().bells_rung(), console_rows()});
  FixedClock::delay(milliseconds);
}

}  // namespace talok::testing
