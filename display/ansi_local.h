// The local ANSI interpreter: draws the caller's ANSI text on the local console.
// It knows a small fixed set of sequences and shows everything else as plain
// characters; its parser state lives between calls, so a sequence split across
// several writes is still recognised.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/pc/text_screen.h"

namespace talok {

// The characters of a sequence being collected, at most 255: the rest is
// dropped. Every byte of a sequence comes here, so it is a plain array.
class AnsiSequenceText {
 public:
  static constexpr std::size_t capacity = 255;
  void push_back(char ch) {
    if (m_size < capacity)
      m_text[m_size++] = ch;
  }
  void clear() { m_size = 0; }
  bool empty() const { return m_size == 0; }
  std::size_t size() const { return m_size; }
  uint8_t byte_at(std::size_t index) const { return static_cast<uint8_t>(m_text[index]); }
  std::string_view view() const { return {m_text.data(), m_size}; }

 private:
  std::array<char, capacity> m_text{};
  std::size_t m_size = 0;
};

struct AnsiLocalState {
  bool in_escape = false;     // collecting a sequence after ESC
  bool just_escaped = false;  // the previous character was ESC
  // From "[" to the final character.
  AnsiSequenceText sequence;
  bool bold = false;   // attribute 1, lasts across sequences
  bool blink = false;  // attribute 5, lasts across sequences
  // Seen in the sequence being executed.
  bool reset_seen = false;
  bool attr_changed = false;
  bool fg_given = false;
  bool bg_given = false;
  uint16_t current_fg_index = 0;  // ANSI colour index of the last foreground
  uint16_t saved_column = 0;
  uint16_t saved_row = 0;
};

// The interpreter: its parser state, fed one byte at a time, drawing on the
// screen each call names.
class AnsiInterpreter {
 public:
  void write_char(TextScreen& screen, uint8_t ch) {
    // Text outside a sequence goes straight to the screen: a screen file is
    // mostly that. Below ESC are the tab and the form feed, which act.
    if (ch > char_esc && !m_state.in_escape) {
      screen.write_char(ch);
      return;
    }
    write_control_or_sequence(screen, ch);
  }
  void write(TextScreen& screen, std::string_view text);
  // Back to text: no sequence, no bold, no blink. The colour index and the
  // saved cursor stay.
  void reset_text();
  // Back to the state it starts in (everything zero).
  void reset() { m_state = AnsiLocalState{}; }

  AnsiLocalState& state() { return m_state; }
  const AnsiLocalState& state() const { return m_state; }

 private:
  static constexpr uint8_t char_esc = 27;
  void write_control_or_sequence(TextScreen& screen, uint8_t ch);
  void collect(TextScreen& screen, uint8_t ch);
  void drop_sequence();

  AnsiLocalState m_state;
};

// The call's interpreter, drawing on the local console's text screen; the
// calls below are its thin wrappers.
AnsiLocalState& ansi_local_state();

// Back to text: no sequence, no bold, no blink. The colour index and the saved
// cursor stay.
void ansi_local_reset();
void ansi_local_write_char(uint8_t ch);
void ansi_local_write(std::string_view text);

}  // namespace talok
