// The interpreter's byte level: text or collecting a sequence. Form feed and
// tab act at once even inside a sequence; ESC starts collecting; a final
// character hands the collected sequence to ansi_execute_sequence.
#include "display/ansi_local.h"

#include "display/ansi_sequence.h"
#include "platform/text_screen.h"

namespace talok {

namespace {

constexpr uint8_t char_tab = 9;
constexpr uint8_t char_form_feed = 12;
constexpr uint8_t char_cr = 13;
constexpr uint8_t char_esc = 27;
constexpr int tab_width = 8;

AnsiLocalState state;

// Blanks up to the next column that is a multiple of eight. The bound keeps a
// window narrower than a tab stop from looping.
void write_tab(TextScreen& screen) {
  for (int written = 0; written < screen_columns; ++written) {
    screen.write_char(' ');
    if (screen.where_x() % tab_width == 0)
      return;
  }
}

void drop_sequence() {
  state.in_escape = false;
  state.just_escaped = false;
  state.sequence.clear();
}

void collect(uint8_t ch) {
  TextScreen& screen = text_screen();
  if (state.just_escaped && ch != '[') {
    // Not a sequence after all: the ESC shows as its glyph, the character goes.
    state.bold = false;
    state.blink = false;
    drop_sequence();
    screen.write_char(char_esc);
    return;
  }
  state.just_escaped = false;
  state.sequence.push_back(static_cast<char>(ch));
  if (ch == char_cr) {
    drop_sequence();
    return;
  }
  if (ansi_final_char(ch)) {
    state.in_escape = false;
    ansi_execute_sequence(state, screen);
    state.sequence.clear();
  }
}

}  // namespace

AnsiLocalState& ansi_local_state() {
  return state;
}

void ansi_local_state_reset() {
  state = AnsiLocalState{};
}

void ansi_local_reset() {
  state.in_escape = false;
  state.sequence.clear();
  state.blink = false;
  state.bold = false;
}

void ansi_local_write_char(uint8_t ch) {
  TextScreen& screen = text_screen();
  switch (ch) {
    case char_form_feed:
      screen.clear_window();
      return;
    case char_tab:
      write_tab(screen);
      return;
    case char_esc:
      state.in_escape = true;
      state.just_escaped = true;
      return;
    default:
      break;
  }
  if (state.in_escape) {
    collect(ch);
  } else {
    screen.write_char(ch);
  }
}

void ansi_local_write(std::string_view text) {
  for (char ch : text) ansi_local_write_char(static_cast<uint8_t>(ch));
}

}  // namespace talok
