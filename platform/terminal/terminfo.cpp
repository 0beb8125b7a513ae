#include "platform/terminal/terminfo.h"

#include <curses.h>
#include <dlfcn.h>
#include <term.h>

namespace talok::terminfo {

namespace {

// The terminfo library is loaded at its first use, not linked: most doors run
// behind a board with no sysop's terminal, and an idle door would keep the
// library's relocated tables and data for nothing.
struct Library {
  void* handle = nullptr;
  bool tried = false;
  std::string soname = TALOK_TERMINFO_LIBRARY;
  std::string failure;
  TERMINAL** current = nullptr;  // the library's cur_term
  decltype(&::setupterm) setupterm = nullptr;
  decltype(&::set_curterm) set_curterm = nullptr;
  decltype(&::del_curterm) del_curterm = nullptr;
  decltype(&::tigetstr) tigetstr = nullptr;
  decltype(&::tigetnum) tigetnum = nullptr;
  decltype(&::tigetflag) tigetflag = nullptr;
  decltype(&::tiparm) tiparm = nullptr;
  decltype(&::baudrate) baudrate = nullptr;
  decltype(&::tputs) tputs = nullptr;
  decltype(&::tputs_sp) tputs_sp = nullptr;
};

Library& library() {
  static Library loaded_library;
  return loaded_library;
}

template <typename Pointer>
bool find(void* handle, const char* name, Pointer& pointer, std::string& failure) {
  pointer = reinterpret_cast<Pointer>(dlsym(handle, name));
  if (pointer == nullptr && failure.empty())
    failure = std::string("it has no ") + name;
  return pointer != nullptr;
}

// The library with every function found, or nullptr (its failure says why).
Library* functions() {
  Library& lib = library();
  if (lib.tried)
    return lib.handle != nullptr ? &lib : nullptr;
  lib.tried = true;
  void* handle = dlopen(lib.soname.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    lib.failure = why != nullptr ? why : "it cannot be opened";
    return nullptr;
  }
  std::string& failure = lib.failure;
  bool found = find(handle, "cur_term", lib.current, failure);
  found = find(handle, "setupterm", lib.setupterm, failure) && found;
  found = find(handle, "set_curterm", lib.set_curterm, failure) && found;
  found = find(handle, "del_curterm", lib.del_curterm, failure) && found;
  found = find(handle, "tigetstr", lib.tigetstr, failure) && found;
  found = find(handle, "tigetnum", lib.tigetnum, failure) && found;
  found = find(handle, "tigetflag", lib.tigetflag, failure) && found;
  found = find(handle, "tiparm", lib.tiparm, failure) && found;
  found = find(handle, "baudrate", lib.baudrate, failure) && found;
  found = find(handle, "tputs", lib.tputs, failure) && found;
  found = find(handle, "tputs_sp", lib.tputs_sp, failure) && found;
  if (!found) {
    dlclose(handle);
    return nullptr;
  }
  lib.handle = handle;
  return &lib;
}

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
bool normal_padding_wanted(Library& lib) {
  const int padding_speed = number_cap("pb");
  return !flag_cap("xon") && padding_speed > 0 && lib.baudrate() >= padding_speed;
}
}  // namespace

std::string library_failure() {
  if (functions() != nullptr)
    return {};
  return "the terminfo library " + library().soname + " cannot be loaded: " + library().failure;
}

void use_library(const char* soname) {
  unload();
  // The library in use stays open: what it keeps for itself hangs on its own
  // globals, which closing it would lose.
  Library& lib = library();
  lib = Library{};
  if (soname != nullptr)
    lib.soname = soname;
}

bool load(const char* name, int fd) {
  unload();
  Library* lib = functions();
  if (lib == nullptr)
    return false;
  previous_terminal = *lib->current;
  int error = 0;
  if (lib->setupterm(name, fd, &error) != OK) {
    lib->set_curterm(previous_terminal);
    return false;
  }
  loaded = true;
  return true;
}

void unload() {
  if (!loaded)
    return;
  Library& lib = library();
  lib.del_curterm(*lib.current);
  lib.set_curterm(previous_terminal);
  loaded = false;
}

std::string string_cap(const char* name) {
  if (!loaded)
    return {};
  const char* value = library().tigetstr(name);
  if (value == nullptr || value == reinterpret_cast<char*>(-1))
    return {};
  return value;
}

int number_cap(const char* name) {
  if (!loaded)
    return 0;
  const int value = library().tigetnum(name);
  return value > 0 ? value : 0;
}

bool flag_cap(const char* name) {
  return loaded && library().tigetflag(name) > 0;
}

std::string format(const std::string& cap, int first, int second) {
  if (cap.empty())
    return {};
  Library* lib = functions();
  if (lib == nullptr)
    return {};
  const char* text = lib->tiparm(cap.c_str(), first, second);
  return text != nullptr ? std::string(text) : std::string();
}

std::string output(const std::string& cap, int affected_lines) {
  std::string bytes;
  if (cap.empty())
    return bytes;
  Library* lib = functions();
  if (lib == nullptr)
    return bytes;
  output_target = &bytes;
  if (loaded && normal_padding_wanted(*lib)) {
    lib->tputs(cap.c_str(), affected_lines, append_output);
  } else {
    // Without a screen, tputs does the mandatory padding only.
    lib->tputs_sp(nullptr, cap.c_str(), affected_lines, append_output_without_screen);
  }
  output_target = nullptr;
  return bytes;
}

}  // namespace talok::terminfo
