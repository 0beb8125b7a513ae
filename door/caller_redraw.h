// The caller's screen drawn again when the caller's line changes its
// character set in the middle of the call: the terminal's answer to the
// character-set probe came after the first screen had gone out in CP437, so
// every character above 7Fh on it shows as the wrong glyphs.
#pragma once

namespace talok {

// Looked at wherever the door looks at the caller's line (every pass of the
// key wait): once the line has switched, the caller is sent each row of the
// door's window from the text screen's cells, in their colours, and the
// cursor and colours are put back where they were. Not while a screen file
// is being shown or the local screen is off: then at the first look after.
// A caller without ANSI gets nothing: the line goes on in its new character
// set all the same.
void caller_redraw_after_charset_switch();

}  // namespace talok
