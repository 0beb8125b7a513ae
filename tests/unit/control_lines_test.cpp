/*
 * Checks the control file's text rules without reading a file from disk. The first tests split
 * single lines into words and read port values; the larger ones feed whole texts through
 * apply_text, which runs apply_control_lines on fresh records and flattens the outcome into one
 * string. expected_settings builds the string to compare with by making a small change to the same
 * defaults. The last tests cover the hook for unknown keywords, which works through the shared
 * config_state(), and the suffix put into a file name.
 */
#include "config/control_lines.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "comm/port.h"
#include "tests/support/dos_temp_folder.h"

namespace talok {
namespace {

// A semicolon starts a comment only in the first column or after one blank. Keyword, value and
// third come out in capitals, while rest keeps the text from the second word on as typed, inner
// blanks included and trailing ones dropped. The count stops at 3 however many words follow: "ONE
// two three four  five" has five, and the last two are found only in rest.
TEST(ControlLine, WordsRestAndCommentsAsTheFileIsRead) {
  struct Case {
    const char* line;
    int count;
    const char* keyword;
    const char* value;
    const char* third;
    const char* rest;
  };
  const Case cases[] = {
      {"", 0, "", "", "", ""},
      {";BBSTYPE QUICK", 0, "", "", "", ""},
      {" ;a note", 0, "", "", "", ""},
      {"  ;a note", 2, ";A", "NOTE", "", "note"},  // two blanks: not a comment
      {"   ", 0, "", "", "", ""},
      {"bbstype quick", 2, "BBSTYPE", "QUICK", "", "quick"},
      {"SYSOPFIRST   Jane Doe  ", 3, "SYSOPFIRST", "JANE", "DOE", "Jane Doe"},
      {"  PORT3  2e8   5 ", 3, "PORT3", "2E8", "5", "2e8   5"},
      {"MAXTIME=60", 1, "MAXTIME=60", "", "", ""},
      {"STATUS\tON", 1, "STATUS\tON", "", "", ""},  // only the blank separates
      {"KEY a,b = c", 3, "KEY", "A,B", "=", "a,b = c"},
      {"ONE two three four  five", 3, "ONE", "TWO", "THREE", "two three four  five"},
      {"FOSSIL", 1, "FOSSIL", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const ControlLine line = parse_control_line(c.line);
    EXPECT_EQ(line.word_count, c.count);
    EXPECT_EQ(line.keyword.str(), c.keyword);
    EXPECT_EQ(line.value.str(), c.value);
    EXPECT_EQ(line.third.str(), c.third);
    EXPECT_EQ(line.rest.str(), c.rest);
  }
}

// Overlong words are cut, not refused: of 100 letters the first 80 stay. The limit holds
// separately for each field checked here, so a long keyword takes nothing from the value.
TEST(ControlLine, KeywordValuesAndRestKeepEightyCharacters) {
  const std::string long_word(100, 'k');
  const ControlLine line = parse_control_line(long_word + " " + long_word);
  EXPECT_EQ(line.keyword.str(), std::string(80, 'K'));
  EXPECT_EQ(line.value.str(), std::string(80, 'K'));
  EXPECT_EQ(line.rest.str(), std::string(80, 'k'));
}

TEST(ControlLine, PortValuesReadTheBaseAsHexadecimal) {
  struct Case {
    const char* base;
    const char* irq;
    uint16_t expected_base;
    uint8_t expected_irq;
  };
  // The base is hexadecimal without any prefix, so "10000" means 65536, one more than 16 bits
  // hold, and is held at 0xFFFF instead of wrapping to 0. An IRQ of 300 is held at 255 in the same
  // way. Empty text and text that is no number give 0.
  const Case cases[] = {
      {"3F8", "4", 0x3F8, 4}, {"2e8", "5", 0x2E8, 5},        {"", "", 0, 0},
      {"XYZ", "IRQ", 0, 0},   {"10000", "300", 0xFFFF, 255},  // held within the fields
      {"$2E8", "3", 0, 3},  // "$" comes from the reader, a second one is not a number
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " " + c.irq);
    const PortValue value = parse_port_value(c.base, c.irq);
    EXPECT_EQ(value.base, c.expected_base);
    EXPECT_EQ(value.irq, c.expected_irq);
  }
}

// The fields the control file owns, in one text, so that a case shows every
// difference at once.
std::string settings_of(const DoorState& d, const PortLayerState&, const ConfigState& c) {
  // A field left out of this text cannot make a case fail, so a new keyword's field has to be
  // added here for the tests below to notice it.
  std::ostringstream out;
  // The casts to int make small number types print as digits; a byte sent to the stream as it is
  // would come out as a character.
  out << "max_time=" << d.max_time_minutes << " local_color=" << d.local_color
      << " sysop=" << d.sysop_first_name.str() << "|" << d.sysop_last_name.str()
      << " bbs_name=" << d.bbs_name.str() << " pause=" << d.pause_code.str()
      << " bbs_type=" << int(d.bbs_type) << " status=" << d.status_enabled
      << " color1=" << d.dorinfo_color1 << " network=" << d.network_present
      << " screen_off=" << d.local_screen_off << " fossil=" << d.use_fossil
      << " already_active=" << c.fossil_already_active << " lock_baud=" << d.lock_baud
      << " com=" << int(d.com_port) << " status_colours=" << int(d.status_fg) << "/"
      << int(d.status_bg) << " ports=";
  for (int port = 1; port <= port_count; ++port) {
    // std::hex stays in force on a stream until it is changed, so std::dec has to follow at once
    // or the later numbers would turn hexadecimal too. A port set to 3E8 and 7 prints as "3e8:7".
    out << std::hex << d.port_base[port] << std::dec << ":" << int(d.port_irq[port]) << " ";
  }
  out << "inactivity=" << d.inactivity_seconds << " high_ascii=" << d.high_ascii << " ";
  out << "extra=" << c.extra_keyword.str() << "|" << c.extra_value.str() << "|"
      << c.extra_rest.str();
  return out.str();
}

struct Applied {
  ControlLineResult result;
  std::string settings;
  std::string bad_value;
};

// Applies a control file's text to the defaults, as written with CR LF and
// again with LF alone; both must give the same settings.
Applied apply_text(const std::string& crlf_text) {
  // Index 0 holds the outcome for the text as given, index 1 the one for LF alone. Both passes
  // start from new records, so nothing set by the first can hide a keyword that the second fails
  // to read.
  std::vector<Applied> outcomes;
  for (const std::string& text : {crlf_text, testing::lf_alone(crlf_text)}) {
    DoorState state;
    set_control_defaults(state);
    PortLayerState port;
    ConfigState config;
    DosTextLines lines(text);
    const ControlLineResult result = apply_control_lines(lines, {state, config});
    outcomes.push_back({result, settings_of(state, port, config), config.bad_value});
  }
  EXPECT_EQ(outcomes[0].settings, outcomes[1].settings) << "LF alone reads differently";
  EXPECT_EQ(outcomes[0].result, outcomes[1].result);
  EXPECT_EQ(outcomes[0].bad_value, outcomes[1].bad_value);
  // A difference between the passes is reported but does not stop the test, and the caller goes on
  // with the outcome of the text as given.
  return outcomes[0];
}

// Starts from set_control_defaults just as apply_text does, so changing a default moves both sides
// and breaks no case. Each case then states only what its text changes, and the full comparison
// catches side effects on the other fields.
std::string expected_settings(
    const std::function<void(DoorState&, PortLayerState&, ConfigState&)>& change) {
  DoorState state;
  set_control_defaults(state);
  PortLayerState port;
  ConfigState config;
  change(state, port, config);
  return settings_of(state, port, config);
}

TEST(ControlFileText, EveryKeywordSetsItsField) {
  struct Case {
    const char* text;
    std::function<void(DoorState&, PortLayerState&, ConfigState&)> change;
  };
  // Numbers out of range are held at the nearest end: MAXTIME 70000 gives 65535 and -5 gives 0. A
  // "$" marks hexadecimal, so $3C is 60. When a keyword comes twice, the later line wins. The byte
  // 0x1A ends the text, which is why MAXTIME 30 before it counts and MAXTIME 10 after it does not.
  const Case cases[] = {
      {"", [](DoorState&, PortLayerState&, ConfigState&) {}},
      {"; only comments\r\n ; and notes\r\n\r\n", [](DoorState&, PortLayerState&, ConfigState&) {}},
      {"SYSOPFIRST   Jane Q  \r\n",
       [](DoorState& d, PortLayerState&, ConfigState&) { d.sysop_first_name = "Jane Q"; }},
      {"sysoplast Doe-Smith\r\n",
       [](DoorState& d, PortLayerState&, ConfigState&) { d.sysop_last_name = "Doe-Smith"; }},
      {"SYSOPLAST ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789\r\n",
       [](DoorState& d, PortLayerState&, ConfigState&) {
         // The text has 36 characters and the field keeps the first 30, so the name ends at the
         // digit 3.
         d.sysop_last_name = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";
       }},
      {"BBSNAME The Far Side of Nowhere\r\n",
       [](DoorState& d, PortLayerState&, ConfigState&) { d.bbs_name = "The Far Side of Nowhere"; }},
      {"bbstype quick\r\n",
       [](DoorState& d, PortLayerState&, ConfigState&) { d.bbs_type = bbs::quick; }},
      {"BBSTYPE LOCAL\r\nMAXTIME 5\r\n",
       [](DoorState& d, PortLayerState&, ConfigState&) {
         d.bbs_type = bbs::local;
         d.max_time_minutes = 5;
       }},
      {"STATUS OFF\r\n",
       [](DoorState& d, PortLayerState&, ConfigState&) { d.status_enabled = false; }},
      {"STATUS OFF\r\nstatus on\r\n", [](DoorState&, PortLayerState&, ConfigState&) {}},
      {"FOSSIL ON\r\n", [](DoorState& d, PortLayerState&, ConfigState&) { d.use_fossil = true; }},
      {"XFOSSIL\r\nFOSSIL\r\n",
       [](DoorState& d, PortLayerState&, ConfigState& c) {
         // FOSSIL comes second and must not take back the flag that XFOSSIL has set.
         d.use_fossil = true;
         c.fossil_already_active = true;
       }},
      {"LOCKBAUD 19200\r\n",
       [](DoorState& d, PortLayerState&, ConfigState&) { d.lock_baud = 19200; }},
      {"LOCKBAUD $4B00\r\n",
       [](DoorState& d, PortLayerState&, ConfigState&) { d.lock_baud = 19200; }},
      {"PORT1 3E8 7\r\n",
       [](DoorState& d, PortLayerState&, ConfigState&) {
         d.port_base[1] = 0x3E8;
         d.port_irq[1] = 7;
       }},
      {"PORT2\r\n",
       [](DoorState& d, PortLayerState&, ConfigState&) {
         d.port_base[2] = 0;
         d.port_irq[2] = 0;
       }},
      {"PORT3 2E8 5\r\n",
       [](DoorState& d, PortLayerState&, ConfigState&) {
         d.port_base[3] = 0x2E8;
         d.port_irq[3] = 5;
       }},
      {"port4 2f0 10\r\n",
       [](DoorState& d, PortLayerState&, ConfigState&) {
         // On one line the base is read as hexadecimal and the IRQ as decimal: 2f0 is 0x2F0, but
         // 10 is ten, not sixteen.
         d.port_base[4] = 0x2F0;
         d.port_irq[4] = 10;
       }},
      {"STATFORE 14\r\nSTATBACK 300\r\n",
       [](DoorState& d, PortLayerState&, ConfigState&) {
         d.status_fg = 14;
         d.status_bg = 255;
       }},
      {"STATFORE yellow\r\n", [](DoorState& d, PortLayerState&, ConfigState&) { d.status_fg = 0; }},
      {"MAXTIME 60\r\n",
       [](DoorState& d, PortLayerState&, ConfigState&) { d.max_time_minutes = 60; }},
      {"MAXTIME\r\n", [](DoorState& d, PortLayerState&, ConfigState&) { d.max_time_minutes = 0; }},
      {"MAXTIME $3C\r\n",
       [](DoorState& d, PortLayerState&, ConfigState&) { d.max_time_minutes = 60; }},
      {"MAXTIME 70000\r\n",
       [](DoorState& d, PortLayerState&, ConfigState&) { d.max_time_minutes = 65535; }},
      {"MAXTIME 99999999999\r\n",
       [](DoorState& d, PortLayerState&, ConfigState&) { d.max_time_minutes = 65535; }},
      {"MAXTIME -5\r\n",
       [](DoorState& d, PortLayerState&, ConfigState&) { d.max_time_minutes = 0; }},
      {"MAXTIME=60\r\n",
       [](DoorState&, PortLayerState&, ConfigState& c) { c.extra_keyword = "MAXTIME=60"; }},
      {"INACTIVITY 10\r\n",
       [](DoorState& d, PortLayerState&, ConfigState&) { d.inactivity_seconds = 10; }},
      {"inactivity 0\r\n",
       [](DoorState& d, PortLayerState&, ConfigState&) { d.inactivity_seconds = 0; }},
      {"INACTIVITY $3C\r\n",
       [](DoorState& d, PortLayerState&, ConfigState&) { d.inactivity_seconds = 60; }},
      {"INACTIVITY +00\r\n",
       [](DoorState& d, PortLayerState&, ConfigState&) { d.inactivity_seconds = 0; }},
      {"INACTIVITY 86399\r\n",
       [](DoorState& d, PortLayerState&, ConfigState&) { d.inactivity_seconds = 86399; }},
      {"INACTIVITY 90 seconds\r\n",  // words after the value are left, as for every keyword
       [](DoorState& d, PortLayerState&, ConfigState&) { d.inactivity_seconds = 90; }},
      {"MONO\r\n", [](DoorState& d, PortLayerState&, ConfigState&) { d.local_color = false; }},
      {"MONO\r\nCOLOR\r\n", [](DoorState&, PortLayerState&, ConfigState&) {}},
      {"COLOR1\r\n", [](DoorState& d, PortLayerState&, ConfigState&) { d.dorinfo_color1 = true; }},
      {"HIGHASCII\r\n", [](DoorState& d, PortLayerState&, ConfigState&) { d.high_ascii = true; }},
      {"highascii on\r\n",
       [](DoorState& d, PortLayerState&, ConfigState&) { d.high_ascii = true; }},
      {"HIGHASCIIX\r\n",
       [](DoorState&, PortLayerState&, ConfigState& c) { c.extra_keyword = "HIGHASCIIX"; }},
      {"COMPORT 2\r\n", [](DoorState& d, PortLayerState&, ConfigState&) { d.com_port = 2; }},
      {"PAUSECODE  <Press Any Key> \r\n",
       [](DoorState& d, PortLayerState&, ConfigState&) { d.pause_code = "<Press Any Key>"; }},
      {"COMPORT 1\r\nCOMPORT 3\r\n",
       [](DoorState& d, PortLayerState&, ConfigState&) { d.com_port = 3; }},
      {"NODELIST c:\\fd\\Nodes  \r\n",
       [](DoorState&, PortLayerState&, ConfigState& c) {
         // A keyword that is not known is no error. Its first value is kept in capitals and the
         // rest of the line as typed, so whoever handles it can choose the form where letter case
         // matters.
         c.extra_keyword = "NODELIST";
         c.extra_value = "C:\\FD\\NODES";
         c.extra_rest = "c:\\fd\\Nodes";
       }},
      {"  ;a note\r\n",
       [](DoorState&, PortLayerState&, ConfigState& c) {
         c.extra_keyword = ";A";
         c.extra_value = "NOTE";
         c.extra_rest = "note";
       }},
      {"MAXTIME 60\r\nMAXTIME 30\x1AMAXTIME 10\r\n",
       [](DoorState& d, PortLayerState&, ConfigState&) { d.max_time_minutes = 30; }},
      {"MAXTIME 60\rCOMPORT 4",  // a CR alone ends a line, and so does the end of the file
       [](DoorState& d, PortLayerState&, ConfigState&) {
         d.max_time_minutes = 60;
         d.com_port = 4;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Applied applied = apply_text(c.text);
    EXPECT_EQ(applied.result, ControlLineResult::applied);
    EXPECT_EQ(applied.settings, expected_settings(c.change));
  }
}

TEST(ControlFileText, EveryBoardTypeWordSelectsItsValue) {
  struct Case {
    const char* word;
    BbsType value;
  };
  // The values are written as plain numbers so that renumbering a board type fails here. WC30 and
  // DOORSYS are two words for the same value, 11, and the words in small letters must match as
  // well.
  const Case cases[] = {
      {"LOCAL", 1},  {"QUICK", 3},   {"PCB12", 4},    {"WWIV", 5},
      {"PCB15", 6},  {"RBBS", 7},    {"PHOENIX", 8},  {"CALLINFO", 9},
      {"PCB14", 10}, {"WC30", 11},   {"DOORSYS", 11}, {"SPITFIRE", 12},
      {"2AM", 13},   {"tribbs", 14}, {"DOOR32", 15},  {"door32", 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    const Applied applied = apply_text(std::string("BBSTYPE ") + c.word + "\r\n");
    EXPECT_EQ(applied.result, ControlLineResult::applied);
    EXPECT_EQ(applied.settings, expected_settings([&](DoorState& d, PortLayerState&, ConfigState&) {
                d.bbs_type = c.value;
              }));
  }
}

TEST(ControlFileText, AnInvalidParameterStopsAtItsLine) {
  // BBSTYPE and STATUS accept only the words they know, and a missing word is refused too, unlike
  // a bare MAXTIME, which gives 0. The MAXTIME 5 that follows in every text would show up in the
  // settings if reading went on.
  const char* cases[] = {
      "BBSTYPE PCB16\r\nMAXTIME 5\r\n",
      "BBSTYPE\r\nMAXTIME 5\r\n",
      "STATUS\r\nMAXTIME 5\r\n",
      "STATUS YES\r\nMAXTIME 5\r\n",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    const Applied applied = apply_text(text);
    EXPECT_EQ(applied.result, ControlLineResult::invalid_parameter);
    EXPECT_EQ(applied.settings, expected_settings([](DoorState&, PortLayerState&, ConfigState&) {
              }));  // the line after it is never read
  }
}

TEST(ControlFileText, AnInactivityTheDoorCannotCountStopsAtItsLineAndSaysWhy) {
  const std::string range = " a number of seconds from 0 (off) to 86399";
  struct Case {
    const char* text;
    std::string message;
  };
  // Unlike MAXTIME, a number out of range is refused here and not held at the end: 86399 passes in
  // the keyword test above, 86400 does not. The message puts the keyword in capitals but repeats
  // everything after it as typed, so "five minutes" appears in full. With no value at all the
  // wording changes from "not" to "needs".
  const Case cases[] = {
      {"INACTIVITY -5\r\nMAXTIME 5\r\n", "INACTIVITY -5: not" + range},
      {"INACTIVITY 86400\r\nMAXTIME 5\r\n", "INACTIVITY 86400: not" + range},
      {"INACTIVITY 99999999999\r\nMAXTIME 5\r\n", "INACTIVITY 99999999999: not" + range},
      {"INACTIVITY $FFFFFFFF\r\nMAXTIME 5\r\n", "INACTIVITY $FFFFFFFF: not" + range},
      {"Inactivity five minutes\r\nMAXTIME 5\r\n", "INACTIVITY five minutes: not" + range},
      {"INACTIVITY 5m\r\nMAXTIME 5\r\n", "INACTIVITY 5m: not" + range},
      {"INACTIVITY -\r\nMAXTIME 5\r\n", "INACTIVITY -: not" + range},
      {"INACTIVITY\r\nMAXTIME 5\r\n", "INACTIVITY needs" + range},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Applied applied = apply_text(c.text);
    EXPECT_EQ(applied.result, ControlLineResult::bad_value);
    EXPECT_EQ(applied.bad_value, c.message);
    EXPECT_EQ(applied.settings, expected_settings([](DoorState&, PortLayerState&, ConfigState&) {
              }));  // neither the value nor the line after it is taken
  }
}

std::vector<std::string> hook_calls;
// The hook takes no arguments, so it has to fetch the keyword from config_state() and leave its
// notes in a variable outside the test. The fields hold one unknown keyword at a time and the next
// one overwrites them, so their text is copied during the call.
void note_extra_keyword() {
  const ConfigState& config = config_state();
  hook_calls.push_back(config.extra_keyword.str() + "|" + config.extra_value.str() + "|" +
                       config.extra_rest.str());
}

TEST(ControlFileText, TheHookSeesEachUnknownKeywordInTurn) {
  config_state().extra_keyword_hook = note_extra_keyword;
  hook_calls.clear();
  DoorState state;
  DosTextLines lines("DOORNAME Talk Shop\r\nMAXTIME 20\r\ncolours bright Blue\r\n");
  // The shared config_state() has to be passed, not a local ConfigState as in apply_text, because
  // that is where the hook looks for the words.
  EXPECT_EQ(apply_control_lines(lines, {state, config_state()}), ControlLineResult::applied);
  // MAXTIME is known and so does not appear among the calls, although it stands between the two
  // unknown keywords; its value is still applied.
  EXPECT_EQ(hook_calls,
            (std::vector<std::string>{"DOORNAME|TALK|Talk Shop", "COLOURS|BRIGHT|bright Blue"}));
  EXPECT_EQ(state.max_time_minutes, 20);
}

TEST(ControlFileName, TheSuffixGoesBetweenNameAndExtension) {
  const std::string deep_folder = "/srv/" + std::string(200, 'f') + "/";
  struct Case {
    std::string path;
    const char* suffix;
    std::string expected;
  };
  // The suffix follows the first eight characters of the name, and the extension is cut to three:
  // LONGERNAME.CONFIG with 1 becomes LONGERNA1.CON. Only a dot after the last separator starts an
  // extension, so the one in MY.DOOR is left alone and TALOK simply gets its 2 at the end. A drive
  // letter with no folder stays in front, and the folder part is not shortened.
  const Case cases[] = {
      {"C:\\DOOR\\CONF.CFG", "2", "C:\\DOOR\\CONF2.CFG"},
      {"C:\\DOOR\\CONF.CFG", "", "C:\\DOOR\\CONF.CFG"},
      {"/srv/bbs/doors/talok/TALOK.CFG", "AB", "/srv/bbs/doors/talok/TALOKAB.CFG"},
      {deep_folder + "TALOK.CFG", "2", deep_folder + "TALOK2.CFG"},  // far past 79 characters
      {"C:\\DOOR\\LONGERNAME.CONFIG", "1", "C:\\DOOR\\LONGERNA1.CON"},
      {"C:\\MY.DOOR\\TALOK", "2", "C:\\MY.DOOR\\TALOK2"},
      {"C:TALOK.CFG", "3", "C:TALOK3.CFG"},
      {"TALOK.CFG", "", "TALOK.CFG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " with " + c.suffix);
    EXPECT_EQ(apply_name_suffix(c.path, c.suffix), c.expected);
  }
}

}  // namespace
}  // namespace talok
