// A screen file goes to the caller byte by byte and, through the local ANSI
// interpreter, to the local console, so both show the same picture. The caller
// or the sysop may pause it with Ctrl-S and stop it with Ctrl-K or Ctrl-C.
#include "door/screen_file.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

#include "comm/port.h"
#include "door/colour.h"
#include "door/door_output.h"
#include "door/key_input.h"
#include "platform/dos/clock.h"
#include "platform/dos/dos_files.h"
#include "platform/dos/key_codes.h"
#include "platform/dos/short_str.h"
#include "platform/process/wake.h"
#include "record/door_state.h"

namespace talok {

namespace {

// The extension tried for each graphics mode; a mode falls back through the
// lower ones down to the bare name.
constexpr std::array<std::string_view, 6> screen_file_extensions{"",     "",     ".ASC",
                                                                 ".ANS", ".MUS", ".ANS"};
// Modes above the table are taken as the richest one.
constexpr uint8_t highest_graphics_mode = screen_file_extensions.size() - 1;

constexpr uint8_t end_of_text = 26;  // Ctrl-Z

// The interpreter draws the local side for as long as the file is shown; the
// old setting comes back on every way out, a halt underneath included.
class LocalAnsiScope {
 public:
  LocalAnsiScope() : m_saved(door().local_ansi) { door().local_ansi = true; }
  ~LocalAnsiScope() { restore(); }
  LocalAnsiScope(const LocalAnsiScope&) = delete;
  LocalAnsiScope& operator=(const LocalAnsiScope&) = delete;
  void restore() { door().local_ansi = m_saved; }

 private:
  bool m_saved;
};

// A name with a dot is taken as it is. Otherwise the first extension that
// names an existing file, from the caller's mode down; with none, "ERROR",
// which is shown only if such a file happens to exist.
Str255 choose_file(std::string_view name) {
  if (name.find('.') != std::string_view::npos)
    return Str255(name);
  const int mode =
      door().graphics_mode < highest_graphics_mode ? door().graphics_mode : highest_graphics_mode;
  for (int m = mode; m >= 0; --m) {
    const Str255 candidate(std::string(name) + std::string(screen_file_extensions[m]));
    if (file_exists(candidate))
      return candidate;
  }
  return Str255("ERROR");
}

enum class Shown { more, ended, stopped };

// A long file on a fast line goes out without the port ever making the door
// wait, and only a wait would see a caller who hung up or a signal that ends
// the door. So the display itself looks at both every few milliseconds: the
// carrier, as every text sent tests it, and the program's waiting point, where
// an ending signal ends the door. The clock is read every so many bytes.
constexpr int bytes_per_clock_look = 64;
constexpr auto look_interval = std::chrono::milliseconds(5);

class CarrierAndSignalLook {
 public:
  void after_byte() {
    if (++m_bytes < bytes_per_clock_look)
      return;
    m_bytes = 0;
    const auto now = running_now();
    if (now - m_last < look_interval)
      return;
    m_last = now;
    if (!door().local_mode && !port_carrier())
      door_carrier_lost();
    service_waiting_point();
  }

 private:
  int m_bytes = 0;
  RunningTime m_last = running_now();
};

// Sends one chunk of the file. The key lasts from one character to the next:
// after a pause ended by Ctrl-S again, every character waits for a key until
// another one comes.
Shown show_chunk(std::string_view chunk, uint8_t& key, CarrierAndSignalLook& look) {
  for (const char byte : chunk) {
    const auto ch = static_cast<uint8_t>(byte);
    if (ch == end_of_text)
      return Shown::ended;
    if (door_key_pressed())
      key = door_read_key();
    // Mostly the key is none of these, and all of them are below Ctrl-S.
    static_assert(key::ctrl_c < key::ctrl_s && key::ctrl_k < key::ctrl_s);
    if (key <= key::ctrl_s) {
      if (key == key::ctrl_s)
        key = door_read_key();
      if (key == key::ctrl_k || key == key::ctrl_c)
        return Shown::stopped;
    }
    door_write_char(ch);
    look.after_byte();
  }
  return Shown::more;
}

}  // namespace

bool file_exists(std::string_view name) {
  return !name.empty() && dos_file_readable(name);
}

void display_screen_file(std::string_view name_given) {
  const Str255 name(name_given);
  LocalAnsiScope local_ansi;
  const Str255 chosen = choose_file(name);
  DosTextFile file;
  if (!file.open_read(chosen)) {
    door_writeln("File " + name.str() + " missing - please inform sysop");
    return;
  }
  // The file goes out as it is read, a chunk at a time, whatever its size.
  uint8_t key = ' ';
  Shown shown = Shown::more;
  CarrierAndSignalLook look;
  while (shown == Shown::more) {
    const std::string_view chunk = file.read_chunk();
    if (chunk.empty())
      break;
    shown = show_chunk(chunk, key, look);
  }
  file.close();
  if (shown == Shown::stopped) {
    port_purge_output();
    door_writeln("");
    return;
  }
  local_ansi.restore();
  door_set_fg(door().default_fg);
}

}  // namespace talok
