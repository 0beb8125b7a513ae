// What the sysop's terminal can do, from its terminfo description: the
// strings the view draws with and the strings its keys send.
#pragma once

#include <string>
#include <vector>

#include "platform/terminal/key_decoder.h"

namespace talok {

struct TerminalCaps {
  std::string cursor_address;       // cup
  std::string clear_screen;         // clear
  std::string exit_attributes;      // sgr0
  std::string bold;                 // bold
  std::string blink;                // blink
  std::string reverse;              // rev
  std::string set_foreground;       // setaf, ANSI colour order
  std::string set_background;       // setab
  std::string set_pc_foreground;    // setf, the PC's colour order
  std::string set_pc_background;    // setb
  std::string cursor_invisible;     // civis
  std::string cursor_normal;        // cnorm
  std::string bell;                 // bel
  int colours = 0;                  // colors
  bool auto_margins = false;        // am
  bool eat_newline_glitch = false;  // xenl
  int lines = 0;
  int columns = 0;
  std::vector<KeyDecoder::Binding> keys;  // kf1 to kf12, cursor and editing keys
};

// Reads the description of the terminal named for the terminal on fd; false
// when the name is unknown. The description stays loaded for the output of
// the strings (their padding) until unload_terminal_caps.
bool load_terminal_caps(const char* name, int fd, TerminalCaps& caps);
void unload_terminal_caps();
// Empty when the terminal descriptions can be read; else why they cannot,
// naming the library that reads them.
std::string terminal_caps_failure();

// A capability string with its parameters filled in; not yet padded.
std::string format_cap(const std::string& cap, int first, int second = 0);
// The bytes to send for a capability string, its padding done by the
// terminal's description (see terminfo::output).
std::string output_cap(const std::string& cap, int affected_lines = 1);

}  // namespace talok
