// The PC keyboard as the CRT unit offers it: a test for a waiting key that
// never blocks, and a read of one key code. An extended key (a function key,
// an arrow) arrives as the code 0 followed by its PC scan code; F1 to F10 are
// scan codes 59 to 68.
#pragma once

#include <cstdint>
#include <deque>
#include <string_view>

#include "platform/dos/key_codes.h"

namespace talok {

class KeySource {
 public:
  virtual ~KeySource() = default;
  // A key code is waiting; answered from memory, never blocks.
  virtual bool key_waiting() = 0;
  // Takes the next key code; only called when key_waiting() said true.
  virtual uint8_t take_key() = 0;
  // The source has ended (end of file, a failed terminal) and will give no
  // more keys.
  virtual bool ended() { return false; }
};

// Keys given by a test, in order. When the script has run out and the door
// waits for a key, the exhausted hook runs (tests use it to type the next
// step, drop the carrier, or stop the door).
class ScriptedKeyboard : public KeySource {
 public:
  void type(std::string_view keys);
  void type_key(uint8_t code);
  void press_function_key(int number);  // 1 to 10
  void press_extended(uint8_t scan_code);
  bool key_waiting() override { return !m_keys.empty(); }
  uint8_t take_key() override;
  std::size_t pending() const { return m_keys.size(); }

 private:
  std::deque<uint8_t> m_keys;
};

// The local keyboard the door reads; none while no view is attached.
void set_local_keyboard(KeySource* source);
KeySource* local_keyboard();

// KeyPressed and ReadKey. local_read_key waits (through the release) for a key
// when none is waiting; a keyboard that has ended halts the program with code 0.
bool local_key_pressed();
uint8_t local_read_key();

}  // namespace talok
