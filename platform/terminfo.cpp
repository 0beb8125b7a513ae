/*
 * Keeps one terminfo description loaded, with curses' global cur_term as the state all lookups
 * share. Until load succeeds, they return empty, 0 or false.
 */
#include "platform/terminfo.h"

#include <curses.h>
#include <term.h>

namespace talok::terminfo {

namespace {
TERMINAL* previous_terminal = nullptr;
bool loaded = false;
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
  // Freed while cur_term still points to it; restoring the previous terminal first would lose it.
  del_curterm(cur_term);
  set_curterm(previous_terminal);
  loaded = false;
}

std::string string_cap(const char* name) {
  if (!loaded)
    return {};
  const char* value = tigetstr(name);
  // tigetstr returns -1 for a name that is no string capability, null for an absent one.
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
  // Copied because tiparm's result lies in a buffer that curses reuses.
  return text != nullptr ? std::string(text) : std::string();
}

}  // namespace talok::terminfo
