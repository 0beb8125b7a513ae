/*
 * Queues scripted key codes and gives the door its key test and blocking read on the current
 * machine's keyboard.
 */
#include "platform/pc/keyboard.h"

#include "platform/pc/machine.h"
#include "platform/pc/multitasker_services.h"
#include "platform/process/exit_chain.h"
#include "platform/process/wake.h"

namespace talok {

void ScriptedKeyboard::type(std::string_view keys) {
  for (char ch : keys) m_keys.push_back(static_cast<uint8_t>(ch));
}

void ScriptedKeyboard::type_key(uint8_t code) {
  m_keys.push_back(code);
}

void ScriptedKeyboard::press_function_key(int number) {
  // F1 gives the first scan code, 59, and F10 gives 59 + 10 - 1 = 68.
  press_extended(static_cast<uint8_t>(scan::f1 + number - 1));
}

void ScriptedKeyboard::press_extended(uint8_t scan_code) {
  // The 0 goes first: it tells the reader that the next code is a scan code.
  m_keys.push_back(0);
  m_keys.push_back(scan_code);
}

uint8_t ScriptedKeyboard::take_key() {
  if (m_keys.empty())
    return 0;
  const uint8_t code = m_keys.front();
  m_keys.pop_front();
  return code;
}

void set_local_keyboard(KeySource* source) {
  machine().set_keyboard(source);
}
KeySource* local_keyboard() {
  return machine().keyboard();
}

bool local_key_pressed() {
  KeySource* keyboard = local_keyboard();
  return keyboard != nullptr && keyboard->key_waiting();
}

uint8_t local_read_key() {
  // The keyboard is fetched anew on each round, so one attached or removed during the wait is
  // noticed. Waiting keys are taken before ended() is asked, so the last ones are still read.
  while (!local_key_pressed()) {
    KeySource* keyboard = local_keyboard();
    if (keyboard == nullptr || keyboard->ended())
      halt(0);
    release_processor(ReleaseKind::dos_idle);
  }
  return local_keyboard()->take_key();
}

}  // namespace talok
