// Code page 437 as the PC's character generator draws it: every one of the 256
// codes is a glyph, the control range included, since a text-screen cell holds
// a glyph and never a command.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace talok {

// The Unicode character that looks like the PC's glyph for the code.
char32_t cp437_to_unicode(uint8_t code);
// The code 80h to FFh whose glyph is the character, for keys typed on a
// Unicode terminal; none for characters outside that range of the code page.
std::optional<uint8_t> cp437_from_unicode(char32_t character);
// Appends the character in UTF-8.
void append_utf8(std::string& out, char32_t character);

}  // namespace talok
