// The description-entry program's own state, kept apart from the door's
// record: the caller's lines, whether the form was accepted, and the files
// chosen for this run.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/short_str.h"

namespace talok {

inline constexpr int description_line_count = 10;
// The line editor is asked for at most this many characters per line.
inline constexpr int description_line_length = 50;

// Shown on the entry form and ending the description file's trailer.
inline constexpr std::string_view version_text = "v.14 (beta)";

struct AppState {
  // Lines 1 to 10 are elements 0 to 9.
  std::array<Str255, description_line_count> description_lines;
  bool accepted = false;
  Str255 config_path;
  // The screen files found, talok.an1 first; one of them is shown.
  std::vector<std::string> screen_files;
  Str255 screen_file_path;
};

// The program's state in the call in progress (a call object holds it).
AppState& app();

}  // namespace talok
