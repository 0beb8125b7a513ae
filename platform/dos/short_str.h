// A length-limited string as the door library keeps its texts: storing a longer
// value keeps only its first N characters. Characters are code page 437 bytes
// held in a std::string; read them through byte_at() so that values of 80h and
// above never sign-extend.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace talok {

template <std::size_t N>
class ShortStr {
  static_assert(N >= 1 && N <= 255, "a ShortStr holds 1 to 255 characters");

 public:
  static constexpr std::size_t capacity = N;

  ShortStr() = default;
  ShortStr(std::string_view text) : m_text(text.substr(0, text.size() < N ? text.size() : N)) {}
  ShortStr(const char* text) : ShortStr(std::string_view(text)) {}
  ShortStr(const std::string& text) : ShortStr(std::string_view(text)) {}
  template <std::size_t M>
  ShortStr(const ShortStr<M>& other) : ShortStr(other.view()) {}

  ShortStr& operator=(std::string_view text) {
    m_text.assign(text.substr(0, text.size() < N ? text.size() : N));
    return *this;
  }
  ShortStr& operator=(const char* text) { return *this = std::string_view(text); }
  ShortStr& operator=(const std::string& text) { return *this = std::string_view(text); }

  const std::string& str() const { return m_text; }
  std::string_view view() const { return m_text; }
  operator std::string_view() const { return m_text; }

  std::size_t size() const { return m_text.size(); }
  bool empty() const { return m_text.empty(); }
  uint8_t byte_at(std::size_t index) const { return static_cast<uint8_t>(m_text[index]); }

  // Appends one character when there is room; a full string stays as it is.
  void push_back(char ch) {
    if (m_text.size() < N)
      m_text.push_back(ch);
  }
  void pop_back() {
    if (!m_text.empty())
      m_text.pop_back();
  }
  void clear() { m_text.clear(); }
  void truncate(std::size_t length) {
    if (length < m_text.size())
      m_text.resize(length);
  }

  friend bool operator==(const ShortStr& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const ShortStr& a, const ShortStr& b) { return a.m_text == b.m_text; }

 private:
  std::string m_text;
};

using Str255 = ShortStr<255>;

// Decimal text of an integer, without leading blanks or zeros.
std::string int_to_str(long long value);
// The letter a to z in capitals; any other character unchanged.
constexpr char ascii_upper(char ch) {
  return (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch;
}
// A copy with the letters a to z in capitals; nothing else changes.
std::string upcase_str(std::string_view text);

}  // namespace talok
