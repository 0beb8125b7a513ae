// Turns the bytes a host terminal sends for keys into the PC keyboard's codes:
// a character code, or 0 followed by the PC scan code of an extended key. It is
// a state fed one byte at a time, so a key whose bytes arrive in several reads
// still decodes; a lone ESC is told from the start of a sequence by a time-out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace talok {

// The keys a terminal's bytes can name, apart from characters.
enum class TerminalKey {
  f1,
  f2,
  f3,
  f4,
  f5,
  f6,
  f7,
  f8,
  f9,
  f10,
  f11,
  f12,
  up,
  down,
  left,
  right,
  home,
  end,
  page_up,
  page_down,
  insert,
  del,
  back_tab,
};

class KeyDecoder {
 public:
  // A key string of the terminal's own description (terminfo kf1 and so on);
  // these are matched before the common variants.
  struct Binding {
    std::string sequence;
    TerminalKey key;
  };

  static constexpr int escape_timeout_ms = 40;

  explicit KeyDecoder(std::vector<Binding> terminal_keys = {});

  // Feeds one byte from the terminal; appends the codes of every key it
  // completes.
  void feed(uint8_t byte, std::vector<uint8_t>& codes);
  // No byte came within the ESC time-out: what is held was typed as it stands
  // (a lone ESC is the key 27).
  void time_out(std::vector<uint8_t>& codes);
  // Bytes are held that a further byte may complete; the reader then waits at
  // most the time-out for it.
  bool holding() const { return !m_held.empty() || m_utf8_left > 0; }

 private:
  void feed_plain(uint8_t byte, std::vector<uint8_t>& codes);
  void resolve_held(std::vector<uint8_t>& codes);
  void give_up_held(std::vector<uint8_t>& codes);

  std::vector<Binding> m_bindings;
  std::string m_held;  // an escape sequence so far, starting with ESC
  char32_t m_utf8_char = 0;
  int m_utf8_left = 0;
};

}  // namespace talok
