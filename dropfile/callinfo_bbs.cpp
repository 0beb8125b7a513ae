// CALLINFO.BBS: one field per line; nine of the first 31 lines are used.
#include "dropfile/decoders.h"
#include "dropfile/drop_file.h"
#include "dropfile/drop_lines.h"
#include "dropfile/readers.h"

namespace talok {

// Lays the caller's details from the file's text over a copy of the door's record; the reader
// loads that text and stores the result.
DoorState decode_callinfo_bbs(std::string text, DoorState state) {
  DropLines lines(std::move(text));
  set_caller_name(state, lines.line(1));
  state.security_level = text_to_field<uint16_t>(lines.line(4));
  state.time_left_minutes = text_to_field<int16_t>(lines.line(5));
  state.graphics_mode = upcase_str(lines.line(6)) == "COLOR" ? 3 : 1;
  // Any text but "REMOTE", in either case, makes the call local.
  state.local_mode = upcase_str(lines.line(28)) != "REMOTE";
  state.com_port = com_name_port(lines.line(29));
  state.baud_rate = text_to_int(lines.line(31));
  return state;
}

void read_callinfo_bbs() {
  // The current record goes in so that fields not set here, such as node_number, keep their
  // values.
  door() = decode_callinfo_bbs(load_drop_text("callinfo.bbs", "Opening file \"Callinfo.bbs\".",
                                              "Error in opening \"Callinfo.bbs\""),
                               door());
}

}  // namespace talok
