/*
 * Fills a TerminalCaps from the terminfo description of a terminal, and hands the formatting and
 * output of its strings on to the terminfo layer. load_terminal_caps has to succeed first, since
 * output_cap relies on the loaded description for padding until unload_terminal_caps lets it go. A
 * string with parameters, such as the cursor move, goes through format_cap and then output_cap.
 */
#include "platform/terminal/terminal_caps.h"

#include <utility>

#include "platform/terminal/terminfo.h"

namespace talok {

namespace {

using terminfo::flag_cap;
using terminfo::number_cap;
using terminfo::string_cap;

// load_terminal_caps walks this table, so a key added to TerminalKey gets the terminal's own
// string only through a row here.
constexpr std::pair<const char*, TerminalKey> key_caps[] = {
    {"kf1", TerminalKey::f1},      {"kf2", TerminalKey::f2},        {"kf3", TerminalKey::f3},
    {"kf4", TerminalKey::f4},      {"kf5", TerminalKey::f5},        {"kf6", TerminalKey::f6},
    {"kf7", TerminalKey::f7},      {"kf8", TerminalKey::f8},        {"kf9", TerminalKey::f9},
    {"kf10", TerminalKey::f10},    {"kf11", TerminalKey::f11},      {"kf12", TerminalKey::f12},
    {"kcuu1", TerminalKey::up},    {"kcud1", TerminalKey::down},    {"kcub1", TerminalKey::left},
    {"kcuf1", TerminalKey::right}, {"khome", TerminalKey::home},    {"kend", TerminalKey::end},
    {"kpp", TerminalKey::page_up}, {"knp", TerminalKey::page_down}, {"kich1", TerminalKey::insert},
    {"kdch1", TerminalKey::del},   {"kcbt", TerminalKey::back_tab},
};

}  // namespace

bool load_terminal_caps(const char* name, int fd, TerminalCaps& caps) {
  // On failure caps keeps whatever it held before.
  if (!terminfo::load(name, fd))
    return false;
  caps.cursor_address = string_cap("cup");
  caps.clear_screen = string_cap("clear");
  caps.exit_attributes = string_cap("sgr0");
  caps.bold = string_cap("bold");
  caps.blink = string_cap("blink");
  caps.reverse = string_cap("rev");
  caps.set_foreground = string_cap("setaf");
  caps.set_background = string_cap("setab");
  caps.set_pc_foreground = string_cap("setf");
  caps.set_pc_background = string_cap("setb");
  caps.cursor_invisible = string_cap("civis");
  caps.cursor_normal = string_cap("cnorm");
  caps.bell = string_cap("bel");
  caps.colours = number_cap("colors");
  caps.auto_margins = flag_cap("am");
  caps.eat_newline_glitch = flag_cap("xenl");
  caps.lines = number_cap("lines");
  caps.columns = number_cap("cols");
  // Without this, loading into a caps used before would keep the former terminal's keys beside the
  // new ones.
  caps.keys.clear();
  for (const auto& [cap, key] : key_caps) {
    std::string sequence = string_cap(cap);
    // An empty sequence has no bytes to match, so such a key gets no binding and is left to the
    // decoder's common variants.
    if (!sequence.empty())
      caps.keys.push_back({std::move(sequence), key});
  }
  return true;
}

void unload_terminal_caps() {
  terminfo::unload();
}

std::string terminal_caps_failure() {
  return terminfo::library_failure();
}

std::string format_cap(const std::string& cap, int first, int second) {
  return terminfo::format(cap, first, second);
}

std::string output_cap(const std::string& cap, int affected_lines) {
  return terminfo::output(cap, affected_lines);
}

}  // namespace talok
