/*
 * Turns the text lines of a control file into settings. apply_control_lines takes the lines one at
 * a time, parse_control_line cuts each into a keyword, two further words and the rest as written,
 * and apply_control_line looks the keyword up in a table of actions that write to the door and
 * config state. The first action that refuses its line ends the reading, and the line's place and
 * words are kept for the error message. set_control_defaults has to run before the switches and
 * the lines, since it overwrites fields that both can set. The last functions put a suffix into a
 * control file's name and turn a board type back into its word.
 */
#include "config/control_lines.h"

#include <array>
#include <concepts>

#include "platform/dos/text_numbers.h"
#include "platform/lines/board_log.h"

namespace talok {

namespace {

constexpr char blank = ' ';
constexpr char comment_mark = ';';

// Only the space separates words, so a tab counts as part of a word. At the end of the line the
// result is line.size(), which substr still accepts as a start.
std::size_t skip_blanks(std::string_view line, std::size_t at) {
  while (at < line.size() && line[at] == blank) ++at;
  return at;
}

std::size_t skip_word(std::string_view line, std::size_t at) {
  while (at < line.size() && line[at] != blank) ++at;
  return at;
}

struct BbsTypeWord {
  std::string_view word;
  BbsType value;
};

// The words stand in capitals because control_word raises the value before BBSTYPE compares it.
// Two words may share a value, as WC30 and DOORSYS do; bbs_type_word gives back the first of them,
// so their order matters.
constexpr std::array<BbsTypeWord, 15> bbs_type_words{{
    {"LOCAL", bbs::local},
    {"QUICK", bbs::quick},
    {"PCB12", bbs::pcb12},
    {"WWIV", bbs::wwiv},
    {"PCB15", bbs::pcb15},
    {"RBBS", bbs::rbbs},
    {"PHOENIX", bbs::phoenix},
    {"CALLINFO", bbs::callinfo},
    {"PCB14", bbs::pcb14},
    {"WC30", bbs::door_sys},
    {"DOORSYS", bbs::door_sys},
    {"SPITFIRE", bbs::spitfire},
    {"2AM", bbs::two_am},
    {"TRIBBS", bbs::tribbs},
    {"DOOR32", bbs::door32},
}};

using KeywordAction = ControlLineResult (*)(const ControlLine&, ControlTarget&);

ControlLineResult applied() {
  return ControlLineResult::applied;
}

// Both fields are written each time, so a PORT line without an IRQ word does not keep the port's
// earlier IRQ. The port number indexes the arrays unchecked; the table passes 1 to 4.
ControlLineResult set_port(const ControlLine& line, ControlTarget& target, int port) {
  const PortValue value = parse_port_value(line.value, line.third);
  target.door.port_base[static_cast<std::size_t>(port)] = value.base;
  target.door.port_irq[static_cast<std::size_t>(port)] = value.irq;
  return applied();
}

// The value word as a number held within the field's range.
template <std::integral Field>
Field number_of(const ControlLine& line) {
  return text_to_field<Field>(line.value);
}

// The conversion reads anything that is not a number as 0; a word that
// really is a zero is told apart here, so that a slip of the pen does not
// turn a setting off unseen.
bool spells_zero(std::string_view word) {
  // Accepts one sign, then one "$", then at least one digit, all zeros: "0", "-00" and "$0" pass,
  // while "", "$" and "0x0" do not.
  std::size_t at = 0;
  if (at < word.size() && (word[at] == '+' || word[at] == '-'))
    ++at;
  if (at < word.size() && word[at] == '$')
    ++at;
  if (at == word.size())
    return false;
  for (; at < word.size(); ++at) {
    if (word[at] != '0')
      return false;
  }
  return true;
}

// A refused value leaves inactivity_seconds as it was. For "INACTIVITY abc" the conversion gives
// 0, spells_zero says no, and the line is refused; "INACTIVITY 0" passes and turns the limit off.
ControlLineResult set_inactivity(const ControlLine& line, ControlTarget& t) {
  const auto seconds = number_of<int32_t>(line);
  if (seconds < 0 || seconds > most_inactivity_seconds ||
      (seconds == 0 && !spells_zero(line.value))) {
    // The message quotes the rest of the line, which keeps the sysop's own capitals: "INACTIVITY
    // abc: not a number of seconds ...". With nothing after the keyword it reads "INACTIVITY needs
    // a number of seconds ...".
    t.config.bad_value =
        "INACTIVITY " + (line.rest.empty() ? std::string("needs") : line.rest.str() + ": not") +
        " a number of seconds from 0 (off) to " + std::to_string(most_inactivity_seconds);
    return ControlLineResult::bad_value;
  }
  t.door.inactivity_seconds = seconds;
  return applied();
}

struct Keyword {
  std::string_view word;
  KeywordAction action;
};

// Tested in this order; a line matches at most one.
const std::array<Keyword, 23> keywords{{
    {"SYSOPFIRST",
     [](const ControlLine& line, ControlTarget& t) {
       // Names are taken from the rest of the line, not from the value word, so they keep their
       // small letters and the blanks between words.
       t.door.sysop_first_name = line.rest.view();
       return applied();
     }},
    {"SYSOPLAST",
     [](const ControlLine& line, ControlTarget& t) {
       t.door.sysop_last_name = line.rest.view();
       return applied();
     }},
    {"BBSNAME",
     [](const ControlLine& line, ControlTarget& t) {
       t.door.bbs_name = line.rest.view();
       return applied();
     }},
    {"BBSTYPE",
     [](const ControlLine& line, ControlTarget& t) {
       // The whole word must match. A missing value is an empty word, which matches no entry and
       // is refused like an unknown one.
       for (const BbsTypeWord& type : bbs_type_words) {
         if (line.value.view() == type.word) {
           t.door.bbs_type = type.value;
           return applied();
         }
       }
       return ControlLineResult::invalid_parameter;
     }},
    {"STATUS",
     [](const ControlLine& line, ControlTarget& t) {
       if (line.value.view() == "ON") {
         t.door.status_enabled = true;
       } else if (line.value.view() == "OFF") {
         t.door.status_enabled = false;
       } else {
         return ControlLineResult::invalid_parameter;
       }
       return applied();
     }},
    {"FOSSIL",
     [](const ControlLine&, ControlTarget& t) {
       t.door.use_fossil = true;
       return applied();
     }},
    {"XFOSSIL",
     [](const ControlLine&, ControlTarget& t) {
       // The FOSSIL is used as the board left it: neither set up, re-timed
       // nor closed.
       t.door.use_fossil = true;
       t.config.fossil_already_active = true;
       return applied();
     }},
    {"LOCKBAUD",
     [](const ControlLine& line, ControlTarget& t) {
       t.door.lock_baud = number_of<int32_t>(line);
       return applied();
     }},
    {"PORT1", [](const ControlLine& line, ControlTarget& t) { return set_port(line, t, 1); }},
    {"PORT2", [](const ControlLine& line, ControlTarget& t) { return set_port(line, t, 2); }},
    {"PORT3", [](const ControlLine& line, ControlTarget& t) { return set_port(line, t, 3); }},
    {"PORT4", [](const ControlLine& line, ControlTarget& t) { return set_port(line, t, 4); }},
    {"STATFORE",
     [](const ControlLine& line, ControlTarget& t) {
       t.door.status_fg = number_of<uint8_t>(line);
       return applied();
     }},
    {"STATBACK",
     [](const ControlLine& line, ControlTarget& t) {
       t.door.status_bg = number_of<uint8_t>(line);
       return applied();
     }},
    {"MAXTIME",
     [](const ControlLine& line, ControlTarget& t) {
       t.door.max_time_minutes = number_of<uint16_t>(line);
       return applied();
     }},
    {"INACTIVITY", set_inactivity},
    {"COLOR",
     [](const ControlLine&, ControlTarget& t) {
       t.door.local_color = true;
       return applied();
     }},
    {"MONO",
     [](const ControlLine&, ControlTarget& t) {
       t.door.local_color = false;
       return applied();
     }},
    {"COLOR1",
     [](const ControlLine&, ControlTarget& t) {
       t.door.dorinfo_color1 = true;
       return applied();
     }},
    {"HIGHASCII",
     [](const ControlLine&, ControlTarget& t) {
       t.door.high_ascii = true;
       return applied();
     }},
    {"COMPORT",
     [](const ControlLine& line, ControlTarget& t) {
       t.door.com_port = number_of<uint8_t>(line);
       return applied();
     }},
    {"PAUSECODE",
     [](const ControlLine& line, ControlTarget& t) {
       t.door.pause_code = line.rest.view();
       return applied();
     }},
    // A log the door cannot write must not cost the caller the call: the
    // problem goes to the board's log and the call goes on.
    {"LOGFILE",
     [](const ControlLine& line, ControlTarget&) {
       const std::string problem = log_set_file(line.rest.view());
       if (!problem.empty())
         log_to_stderr("talok: LOGFILE " + problem);
       return applied();
     }},
}};

}  // namespace

// Words count from 1 and come back in capitals, which lets keywords and values be written in
// either case. For "port1 3f8 4" and n = 2, the loop moves from 0 past "port1" to 6, and the word
// ends at 9, giving "3F8". A word past the end of the line comes back empty.
std::string control_word(std::string_view line, int n) {
  std::size_t at = skip_blanks(line, 0);
  for (int skipped = 1; skipped < n; ++skipped) at = skip_blanks(line, skip_word(line, at));
  return upcase_str(line.substr(at, skip_word(line, at) - at));
}

// Skips the keyword and the blanks on both sides of it, then trims the end: "BBSNAME  My Board  "
// gives "My Board". Bounding the trim by the start keeps a line with only a keyword at an empty
// result.
std::string control_rest(std::string_view line) {
  const std::size_t at = skip_blanks(line, skip_word(line, skip_blanks(line, 0)));
  std::size_t end = line.size();
  while (end > at && line[end - 1] == blank) --end;
  return std::string(line.substr(at, end - at));
}

// A result of 0 means the line is to be skipped: it is empty, blank or a comment. The comment mark
// counts only in the first two columns, so a ";" further along stays part of the text. Counting
// stops at three words, however many the line has.
int control_word_count(std::string_view line) {
  if (line.empty() || line[0] == comment_mark || (line.size() > 1 && line[1] == comment_mark)) {
    return 0;
  }
  int count = 0;
  for (int n = 1; n <= 3; ++n) {
    if (!control_word(line, n).empty())
      ++count;
  }
  return count;
}

ControlLine parse_control_line(std::string_view line) {
  ControlLine parsed;
  parsed.word_count = control_word_count(line);
  if (parsed.word_count == 0)
    return parsed;
  parsed.keyword = control_word(line, 1);
  parsed.value = control_word(line, 2);
  parsed.third = control_word(line, 3);
  parsed.rest = control_rest(line);
  return parsed;
}

// The base is written in hexadecimal without a prefix, so a "$" is put before it for the
// conversion: "3F8" becomes "$3F8", which is 1016. The IRQ word is converted as it stands.
PortValue parse_port_value(std::string_view second_word, std::string_view third_word) {
  PortValue value;
  std::string hexadecimal("$");
  hexadecimal.append(second_word);
  value.base = text_to_field<uint16_t>(hexadecimal);
  value.irq = text_to_field<uint8_t>(third_word);
  return value;
}

// Keywords are compared whole, so COLOR does not catch a COLOR1 line. One that is not in the table
// still counts as applied and never stops the reading; its words replace those of the previous
// unknown keyword.
ControlLineResult apply_control_line(const ControlLine& line, ControlTarget target) {
  for (const Keyword& keyword : keywords) {
    if (line.keyword.view() == keyword.word)
      return keyword.action(line, target);
  }
  target.config.extra_keyword = line.keyword;
  target.config.extra_value = line.value;
  target.config.extra_rest = line.rest.view();
  // The hook takes no arguments, so the three extra fields must be filled before it is called.
  if (target.config.extra_keyword_hook != nullptr)
    target.config.extra_keyword_hook();
  return ControlLineResult::applied;
}

// Stops at the first refused line; the settings of the lines before it stay in place.
ControlLineResult apply_control_lines(DosTextLines& lines, ControlTarget target) {
  int number = 0;
  while (!lines.at_end()) {
    const ShortStr<255> text = lines.next_line();
    // Counted before comments and blank lines are skipped, so that refused_line agrees with the
    // line number an editor shows.
    ++number;
    const ControlLine line = parse_control_line(text.view());
    if (line.word_count == 0)
      continue;
    const ControlLineResult result = apply_control_line(line, target);
    if (result != ControlLineResult::applied) {
      target.config.refused_line = number;
      target.config.refused_keyword = line.keyword.str();
      // The value as the sysop wrote it, not in the capitals the table reads.
      const std::string_view rest = line.rest.view();
      // Without a blank, find gives npos and substr takes the whole rest. With no value the result
      // is empty, which invalid_parameter words as "with no value".
      target.config.refused_value = std::string(rest.substr(0, rest.find(blank)));
      return result;
    }
  }
  return ControlLineResult::applied;
}

// Calling this after parse_command_line would undo switches such as /B, /V and /W, whose fields
// are reset here. The port addresses, the status colours, com_port and node_number are left alone.
void set_control_defaults(DoorState& state) {
  state.max_time_minutes = 999;
  state.inactivity_seconds = default_inactivity_seconds;
  state.local_color = true;
  state.sysop_first_name = default_sysop_first_name;
  state.sysop_last_name = default_sysop_last_name;
  state.bbs_name = default_bbs_name;
  state.pause_code = "@PAUSE@";
  state.bbs_type = bbs::local;
  state.status_enabled = true;
  state.dorinfo_color1 = false;
  state.network_present = false;
  state.local_screen_off = false;
  state.use_fossil = false;
  state.lock_baud = 0;
  state.high_ascii = false;
}

namespace {
constexpr std::size_t name_part_limit = 8;
constexpr std::size_t extension_limit = 4;  // with its "."
}  // namespace

// Cuts the name to eight characters and the extension to its dot and three more, then puts the
// suffix between them: "C:\DOOR\LONGNAMES.CONFIG" with "5" gives "C:\DOOR\LONGNAME5.CON". The cuts
// apply even when the suffix is empty, and the suffix itself is not counted in the eight.
std::string apply_name_suffix(std::string_view path, std::string_view suffix) {
  const ShortStr<255> whole(path);
  const std::string_view text = whole.view();
  // The folder runs to the last separator (or the drive's colon).
  const std::size_t folder_end = text.find_last_of("\\/:");
  const std::size_t name_start = folder_end == std::string_view::npos ? 0 : folder_end + 1;
  const std::string_view folder = text.substr(0, name_start);
  const std::string_view file = text.substr(name_start);
  // Searched in the file part only, so a dot in a folder's name is not taken for the start of an
  // extension. Without a dot the whole file part is the name.
  const std::size_t dot = file.rfind('.');
  std::string_view name = file.substr(0, dot);
  std::string_view extension =
      dot == std::string_view::npos ? std::string_view() : file.substr(dot);
  name = name.substr(0, std::min(name.size(), name_part_limit));
  extension = extension.substr(0, std::min(extension.size(), extension_limit));
  return ShortStr<255>(std::string(folder) + std::string(name) + std::string(suffix) +
                       std::string(extension))
      .str();
}

// A type with no word in the table comes back as its number, so the result is never empty. The
// value behind both WC30 and DOORSYS comes back as "WC30".
std::string bbs_type_word(BbsType type) {
  for (const BbsTypeWord& word : bbs_type_words) {
    if (word.value == type)
      return std::string(word.word);
  }
  return std::to_string(static_cast<int>(type));
}

}  // namespace talok
