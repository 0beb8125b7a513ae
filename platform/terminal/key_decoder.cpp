#include "platform/terminal/key_decoder.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

#include "platform/dos/cp437.h"
#include "platform/dos/key_codes.h"

namespace talok {

namespace {

constexpr uint8_t byte_nul = 0x00;
constexpr uint8_t byte_del = 0x7F;

// Longest escape sequence the decoder waits for; anything longer is not a key.
constexpr std::size_t longest_sequence = 24;

// Modifier bits as xterm numbers them (parameter minus one).
namespace modifier {
constexpr int shift = 1;
constexpr int alt = 2;
constexpr int ctrl = 4;
}  // namespace modifier

struct ScanCodes {
  uint8_t plain, shift, ctrl, alt;  // 0: the PC has no code for the combination
};

// Indexed by TerminalKey. The PC gives shifted cursor keys the plain codes.
constexpr std::array<ScanCodes, 23> key_scan_codes = {{
    {59, 84, 94, 104},  {60, 85, 95, 105},  {61, 86, 96, 106},    {62, 87, 97, 107},
    {63, 88, 98, 108},  {64, 89, 99, 109},  {65, 90, 100, 110},   {66, 91, 101, 111},
    {67, 92, 102, 112}, {68, 93, 103, 113}, {133, 135, 137, 139}, {134, 136, 138, 140},
    {72, 72, 141, 152}, {80, 80, 145, 160}, {75, 75, 115, 155},   {77, 77, 116, 157},
    {71, 71, 119, 151}, {79, 79, 117, 159}, {73, 73, 132, 153},   {81, 81, 118, 161},
    {82, 82, 146, 162}, {83, 83, 147, 163}, {15, 15, 0, 0},
}};

void emit_key(TerminalKey key, int modifiers, std::vector<uint8_t>& codes) {
  const ScanCodes& scans = key_scan_codes[static_cast<std::size_t>(key)];
  // The BIOS looks at Alt first, then Ctrl, then Shift.
  uint8_t scan = scans.plain;
  if ((modifiers & modifier::alt) != 0) {
    scan = scans.alt;
  } else if ((modifiers & modifier::ctrl) != 0) {
    scan = scans.ctrl;
  } else if ((modifiers & modifier::shift) != 0) {
    scan = scans.shift;
  }
  if (scan == 0)
    return;
  codes.push_back(0);
  codes.push_back(scan);
}

// Alt with a letter or digit, as a terminal that sends ESC for Meta gives it.
std::optional<uint8_t> alt_scan_code(uint8_t byte) {
  static constexpr std::array<uint8_t, 26> letters = {30, 48, 46, 32, 18, 33, 34, 35, 23,
                                                      36, 37, 38, 50, 49, 24, 25, 16, 19,
                                                      31, 20, 22, 47, 17, 45, 21, 44};
  if (byte >= 'a' && byte <= 'z')
    return letters[byte - 'a'];
  if (byte >= 'A' && byte <= 'Z')
    return letters[byte - 'A'];
  if (byte >= '1' && byte <= '9')
    return static_cast<uint8_t>(120 + (byte - '1'));
  if (byte == '0')
    return 129;
  if (byte == '-')
    return 130;
  if (byte == '=')
    return 131;
  return std::nullopt;
}

enum class Match { incomplete, complete, not_a_key };

struct Classified {
  Match match = Match::incomplete;
  std::vector<uint8_t> codes;  // for a complete sequence; empty: a key the PC lacks
};

bool is_parameter_byte(uint8_t b) {
  return b >= 0x30 && b <= 0x3F;
}
bool is_intermediate_byte(uint8_t b) {
  return b >= 0x20 && b <= 0x2F;
}
bool is_final_byte(uint8_t b) {
  return b >= 0x40 && b <= 0x7E;
}

// Numbers of a parameter string "15;2"; empty fields count as absent (0).
// False for private parameters ('<', '=', '>', '?', ':').
bool parse_numbers(const std::string& params, std::vector<int>& numbers) {
  numbers.assign(1, 0);
  for (char ch : params) {
    if (ch == ';') {
      numbers.push_back(0);
    } else if (ch >= '0' && ch <= '9') {
      numbers.back() = std::min(numbers.back() * 10 + (ch - '0'), 1000);
    } else {
      return false;
    }
  }
  return true;
}

int modifiers_from(const std::vector<int>& numbers, std::size_t index) {
  if (index >= numbers.size() || numbers[index] < 1)
    return 0;
  return numbers[index] - 1;
}

std::optional<TerminalKey> letter_key(uint8_t final_byte) {
  switch (final_byte) {
    case 'A':
      return TerminalKey::up;
    case 'B':
      return TerminalKey::down;
    case 'C':
      return TerminalKey::right;
    case 'D':
      return TerminalKey::left;
    case 'H':
      return TerminalKey::home;
    case 'F':
      return TerminalKey::end;
    case 'P':
      return TerminalKey::f1;
    case 'Q':
      return TerminalKey::f2;
    case 'R':
      return TerminalKey::f3;
    case 'S':
      return TerminalKey::f4;
    case 'Z':
      return TerminalKey::back_tab;
    default:
      return std::nullopt;
  }
}

// The number before '~' in the VT220, xterm, rxvt and Linux console forms.
std::optional<TerminalKey> tilde_key(int number) {
  switch (number) {
    case 1:
    case 7:
      return TerminalKey::home;
    case 2:
      return TerminalKey::insert;
    case 3:
      return TerminalKey::del;
    case 4:
    case 8:
      return TerminalKey::end;
    case 5:
      return TerminalKey::page_up;
    case 6:
      return TerminalKey::page_down;
    case 11:
      return TerminalKey::f1;
    case 12:
      return TerminalKey::f2;
    case 13:
      return TerminalKey::f3;
    case 14:
      return TerminalKey::f4;
    case 15:
      return TerminalKey::f5;
    case 17:
      return TerminalKey::f6;
    case 18:
      return TerminalKey::f7;
    case 19:
      return TerminalKey::f8;
    case 20:
      return TerminalKey::f9;
    case 21:
      return TerminalKey::f10;
    case 23:
      return TerminalKey::f11;
    case 24:
      return TerminalKey::f12;
    default:
      return std::nullopt;
  }
}

// ESC [ parameters intermediates final.
Classified classify_csi(const std::string& held) {
  Classified result;
  std::size_t i = 2;
  if (i < held.size() && static_cast<uint8_t>(held[i]) == '[') {
    // Linux console: ESC [ [ A to E are F1 to F5.
    if (held.size() == 3)
      return result;
    const uint8_t final_byte = static_cast<uint8_t>(held[3]);
    if (!is_final_byte(final_byte))
      return {Match::not_a_key, {}};
    result.match = Match::complete;
    if (final_byte >= 'A' && final_byte <= 'E') {
      emit_key(static_cast<TerminalKey>(static_cast<int>(TerminalKey::f1) + (final_byte - 'A')), 0,
               result.codes);
    }
    return result;
  }
  std::string params;
  while (i < held.size() && is_parameter_byte(static_cast<uint8_t>(held[i]))) params += held[i++];
  bool has_intermediates = false;
  // rxvt ends a shifted key with '$', which is otherwise an intermediate byte.
  while (i < held.size() && is_intermediate_byte(static_cast<uint8_t>(held[i])) && held[i] != '$') {
    has_intermediates = true;
    ++i;
  }
  if (i == held.size())
    return result;  // the final byte is still to come
  const uint8_t final_byte = static_cast<uint8_t>(held[i]);
  if ((!is_final_byte(final_byte) && final_byte != '$') || i + 1 != held.size()) {
    return {Match::not_a_key, {}};
  }
  result.match = Match::complete;
  std::vector<int> numbers;
  if (has_intermediates || !parse_numbers(params, numbers))
    return result;
  if (final_byte == '~' || final_byte == '$' || final_byte == '^' || final_byte == '@') {
    // rxvt marks Shift with '$', Ctrl with '^' and both with '@'.
    int modifiers = modifiers_from(numbers, 1);
    if (final_byte == '$')
      modifiers |= modifier::shift;
    if (final_byte == '^')
      modifiers |= modifier::ctrl;
    if (final_byte == '@')
      modifiers |= modifier::ctrl | modifier::shift;
    if (auto key = tilde_key(numbers[0]))
      emit_key(*key, modifiers, result.codes);
    return result;
  }
  if (auto key = letter_key(final_byte))
    emit_key(*key, modifiers_from(numbers, 1), result.codes);
  return result;
}

// ESC O (SS3) with an optional modifier, then the key letter; the keypad in
// application mode gives its characters this way too.
Classified classify_ss3(const std::string& held) {
  Classified result;
  std::size_t i = 2;
  std::string params;
  while (i < held.size() && (std::isdigit(static_cast<uint8_t>(held[i])) || held[i] == ';')) {
    params += held[i++];
  }
  if (i == held.size())
    return result;
  const uint8_t final_byte = static_cast<uint8_t>(held[i]);
  if (!is_final_byte(final_byte) || i + 1 != held.size())
    return {Match::not_a_key, {}};
  result.match = Match::complete;
  std::vector<int> numbers;
  parse_numbers(params, numbers);
  const int modifiers = modifiers_from(numbers, numbers.size() - 1);
  if (auto key = letter_key(final_byte)) {
    emit_key(*key, modifiers, result.codes);
  } else if (final_byte == 'M') {
    result.codes.push_back(key::enter);
  } else if (final_byte >= 'j' && final_byte <= 'y') {
    static constexpr char keypad[] = "*+,-./0123456789";
    result.codes.push_back(static_cast<uint8_t>(keypad[final_byte - 'j']));
  } else if (final_byte == 'X') {
    result.codes.push_back('=');
  }
  return result;
}

Classified classify(const std::string& held) {
  if (held.size() < 2)
    return {};
  if (held.size() > longest_sequence)
    return {Match::not_a_key, {}};
  const uint8_t second = static_cast<uint8_t>(held[1]);
  if (second == '[')
    return held.size() == 2 ? Classified{} : classify_csi(held);
  if (second == 'O')
    return held.size() == 2 ? Classified{} : classify_ss3(held);
  if (auto scan = alt_scan_code(second))
    return {Match::complete, {0, *scan}};
  return {Match::not_a_key, {}};
}

}  // namespace

KeyDecoder::KeyDecoder(std::vector<Binding> terminal_keys) {
  for (Binding& binding : terminal_keys) {
    // Only sequences that start with ESC can be told from typed characters.
    if (binding.sequence.size() >= 2 && static_cast<uint8_t>(binding.sequence[0]) == key::esc) {
      m_bindings.push_back(std::move(binding));
    }
  }
}

void KeyDecoder::feed(uint8_t byte, std::vector<uint8_t>& codes) {
  if (!m_held.empty()) {
    if (byte == key::esc) {
      // A new sequence begins: what was held was typed on its own.
      give_up_held(codes);
      feed(byte, codes);
      return;
    }
    m_held.push_back(static_cast<char>(byte));
    resolve_held(codes);
    return;
  }
  feed_plain(byte, codes);
}

void KeyDecoder::feed_plain(uint8_t byte, std::vector<uint8_t>& codes) {
  if (m_utf8_left > 0) {
    if ((byte & 0xC0) == 0x80) {
      m_utf8_char = (m_utf8_char << 6) | (byte & 0x3F);
      if (--m_utf8_left == 0) {
        if (auto code = cp437_from_unicode(m_utf8_char))
          codes.push_back(*code);
      }
      return;
    }
    m_utf8_left = 0;  // a broken character is dropped; this byte starts afresh
  }
  if (byte == key::esc) {
    m_held.push_back(static_cast<char>(byte));
    return;
  }
  if (byte >= 0x80) {
    if (byte >= 0xC2 && byte <= 0xDF) {
      m_utf8_char = byte & 0x1F;
      m_utf8_left = 1;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
      m_utf8_char = byte & 0x0F;
      m_utf8_left = 2;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
      m_utf8_char = byte & 0x07;
      m_utf8_left = 3;
    }
    return;  // a stray continuation or invalid byte is no key
  }
  switch (byte) {
    case byte_nul:
      codes.push_back(0);
      codes.push_back(scan::ctrl_at);
      return;
    case byte_del:
      codes.push_back(key::backspace);
      return;
    default:
      codes.push_back(byte);
      return;
  }
}

void KeyDecoder::resolve_held(std::vector<uint8_t>& codes) {
  const Binding* exact = nullptr;
  bool longer_possible = false;
  for (const Binding& binding : m_bindings) {
    if (binding.sequence == m_held) {
      exact = &binding;
    } else if (binding.sequence.size() > m_held.size() &&
               binding.sequence.compare(0, m_held.size(), m_held) == 0) {
      longer_possible = true;
    }
  }
  if (exact != nullptr && !longer_possible) {
    emit_key(exact->key, 0, codes);
    m_held.clear();
    return;
  }
  if (longer_possible)
    return;
  Classified found = classify(m_held);
  switch (found.match) {
    case Match::incomplete:
      return;
    case Match::complete:
      codes.insert(codes.end(), found.codes.begin(), found.codes.end());
      m_held.clear();
      return;
    case Match::not_a_key:
      give_up_held(codes);
      return;
  }
}

void KeyDecoder::give_up_held(std::vector<uint8_t>& codes) {
  // The ESC was a key of its own, and the bytes after it are typed keys.
  const std::string rest = m_held.substr(1);
  m_held.clear();
  codes.push_back(key::esc);
  for (char ch : rest) feed(static_cast<uint8_t>(ch), codes);
}

void KeyDecoder::time_out(std::vector<uint8_t>& codes) {
  m_utf8_left = 0;
  if (m_held.empty())
    return;
  for (const Binding& binding : m_bindings) {
    if (binding.sequence == m_held) {
      emit_key(binding.key, 0, codes);
      m_held.clear();
      return;
    }
  }
  Classified found = classify(m_held);
  if (found.match == Match::complete) {
    codes.insert(codes.end(), found.codes.begin(), found.codes.end());
    m_held.clear();
    return;
  }
  give_up_held(codes);
  // A character begun among the bytes given up was cut short by the time-out
  // as well: it is dropped, and nothing is held once the time-out has passed.
  m_utf8_left = 0;
}

}  // namespace talok
