// The interpreter's byte level: text or collecting a sequence. Form feed and
// tab act at once even inside a sequence; ESC starts collecting; a final
// character hands the collected sequence to ansi_execute_sequence.
#include "display/ansi_local.h"

#include "display/ansi_sequence.h"
#include "platform/pc/text_screen.h"
#include "record/call_part.h"

namespace talok {

namespace {

constexpr uint8_t char_tab = 9;
constexpr uint8_t char_form_feed = 12;
constexpr uint8_t char_cr = 13;
constexpr int tab_width = 8;

AnsiInterpreter& local_interpreter() {
  return CallPart<AnsiInterpreter>::get();
}

// Blanks up to the next column that is a multiple of eight. The bound keeps a
// window narrower than a tab stop from looping.
void write_tab(TextScreen& screen) {
  for (int written = 0; written < screen_columns; ++written) {
    screen.write_char(' ');
    if (screen.where_x() % tab_width == 0)
      return;
  }
}

}  // namespace

void AnsiInterpreter::drop_sequence() {
  m_state.in_escape = false;
  m_state.just_escaped = false;
  m_state.sequence.clear();
}

void AnsiInterpreter::collect(TextScreen& screen, uint8_t ch) {
  if (m_state.just_escaped && ch != '[') {
    // Not a sequence after all: the ESC shows as its glyph, the character goes.
    m_state.bold = false;
    m_state.blink = false;
    drop_sequence();
    screen.write_char(char_esc);
    return;
  }
  m_state.just_escaped = false;
  m_state.sequence.push_back(static_cast<char>(ch));
  if (ch == char_cr) {
    drop_sequence();
    return;
  }
  if (ansi_final_char(ch)) {
    m_state.in_escape = false;
    ansi_execute_sequence(m_state, screen);
    m_state.sequence.clear();
  }
}

void AnsiInterpreter::reset_text() {
  m_state.in_escape = false;
  m_state.sequence.clear();
  m_state.blink = false;
  m_state.bold = false;
}

void AnsiInterpreter::write_control_or_sequence(TextScreen& screen, uint8_t ch) {
  switch (ch) {
    case char_form_feed:
      screen.clear_window();
      return;
    case char_tab:
      write_tab(screen);
      return;
    case char_esc:
      m_state.in_escape = true;
      m_state.just_escaped = true;
      return;
    default:
      break;
  }
  if (m_state.in_escape) {
    collect(screen, ch);
  } else {
    screen.write_char(ch);
  }
}

void AnsiInterpreter::write(TextScreen& screen, std::string_view text) {
  for (char ch : text) write_char(screen, static_cast<uint8_t>(ch));
}

AnsiLocalState& ansi_local_state() {
  return local_interpreter().state();
}

void ansi_local_reset() {
  local_interpreter().reset_text();
}

void ansi_local_write_char(uint8_t ch) {
  local_interpreter().write_char(text_screen(), ch);
}

void ansi_local_write(std::string_view text) {
  local_interpreter().write(text_screen(), text);
}

}  // namespace talok
