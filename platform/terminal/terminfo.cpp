#include "platform/terminal/terminfo.h"

#include <curses.h>
#include <term.h>

namespace talok::terminfo {

namespace {
TERMINAL* previous_terminal = nullptr;
bool loaded = false;
// Where tputs puts its bytes; it takes a plain function, with no room for a
// target of its own. The view draws on the main thread only.
std::string* output_target = nullptr;

int append_output(int byte) {
  output_target->push_back(static_cast<char>(byte));
  return byte;
}

int append_output_without_screen(SCREEN* /*screen*/, int byte) {
  return append_output(byte);
}

// The terminal asks for the padding its strings give ("$<5>") only without
// flow control (xon) and at or above its padding speed (pb); mandatory
// padding ("$<5/>") it asks for always. tputs keeps to that rule inside a
// curses screen; the view has none, and there plain tputs pads everything,
// so the rule is taken here.
bool normal_padding_wanted() {
  const int padding_speed = number_cap("pb");
  return !flag_cap("xon") && padding_speed > 0 && baudrate() >= padding_speed;
}
}  // namespace

bool load(const char* name, int fd) {
  unload();
  previous_terminal = cur_term;
  int error = 0;
  if (setupterm(name, fd, &error) != OK) {
    set_curterm(previous_terminal);
    return false;
  }
  loaded = true;
  return true;
}

void unload() {
  if (!loaded)
    return;
  del_curterm(cur_term);
  set_curterm(previous_terminal);
  loaded = false;
}

std::string string_cap(const char* name) {
  if (!loaded)
    return {};
  const char* value = tigetstr(name);
  if (value == nullptr || value == reinterpret_cast<char*>(-1))
    return {};
  return value;
}

int number_cap(const char* name) {
  if (!loaded)
    return 0;
  const int value = tigetnum(name);
  return value > 0 ? value : 0;
}

bool flag_cap(const char* name) {
  return loaded && tigetflag(name) > 0;
}

std::string format(const std::string& cap, int first, int second) {
  if (cap.empty())
    return {};
  const char* text = tiparm(cap.c_str(), first, second);
  return text != nullptr ? std::string(text) : std::string();
}

std::string output(const std::string& cap, int affected_lines) {
  std::string bytes;
  if (cap.empty())
    return bytes;
  output_target = &bytes;
  if (loaded && normal_padding_wanted()) {
    tputs(cap.c_str(), affected_lines, append_output);
  } else {
    // Without a screen, tputs does the mandatory padding only.
    tputs_sp(nullptr, cap.c_str(), affected_lines, append_output_without_screen);
  }
  output_target = nullptr;
  return bytes;
}

}  // namespace talok::terminfo
