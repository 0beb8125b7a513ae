// Key input: the caller's keys from the port and the sysop's from the local
// keyboard, merged into one stream by the key wait. Each pass of the wait
// tests the carrier, polls the port and then the local keyboard; passes that
// find nothing give up a time slice every hundredth time, and the first pass of
// every wait (and then one in 1001) refreshes the status line, which also
// enforces the time limit; with the status row off, the same passes enforce
// the time limit alone. Every hundredth idle pass also looks at the
// inactivity count, which the start of the wait and every key from either
// side start again (the key that ends a wait only takes a warning away: the
// next wait starts the count). A pass makes no system call: the port layer
// and the local keyboard answer from memory, and the waiting happens in the
// release. The wait passes the waiting point once as it begins, before it
// reads the clock, so that the echo of the last key and the prompt go out at
// once.
#include "door/key_input.h"

#include <algorithm>
#include <cstdint>

#include "comm/port.h"
#include "door/caller_redraw.h"
#include "door/door_call.h"
#include "door/door_output.h"
#include "door/inactivity.h"
#include "door/multitasker.h"
#include "door/status_line.h"
#include "door/sysop.h"
#include "platform/dos/key_codes.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/multitasker_services.h"
#include "platform/process/exit_chain.h"
#include "record/door_state.h"

namespace talok {

namespace {

constexpr uint8_t first_printable = 32;
constexpr uint8_t last_printable = 126;
// The code page's letters, box and block characters; 255, a blank that looks
// like none, stays out.
constexpr uint8_t first_high = 128;
constexpr uint8_t last_high = 254;

constexpr int16_t passes_per_slice = 100;
constexpr int16_t slice_pass = 99;
constexpr int16_t passes_per_status_update = 1000;

KeyInputState& state() {
  return CallPart<KeyInputState>::get();
}

// Codes that never reach an application: a 0 from the port (no key), and
// Ctrl-A and Ctrl-N from either side, which door_read_key swallows.
bool dropped_by_key_input(uint8_t key) {
  return key == 0 || key == key::ctrl_a || key == key::ctrl_n;
}

void hold(uint8_t key, bool remote) {
  KeyInputState& keys = state();
  keys.held = true;
  keys.held_key = key;
  keys.held_remote = remote;
}

bool printable(uint8_t key) {
  return key == key::backspace || key == key::tab || key == key::enter ||
         (key >= first_printable && key <= last_printable);
}

// The pass counter is 16 bits. With the status line off nothing sets it back,
// so past 32767 it starts again at 0 instead of turning negative, where its
// remainder would never be 99 and the time slices would stop for the next
// 32768 passes.
int16_t next_pass_count(int16_t count) {
  return count == INT16_MAX ? int16_t{0} : static_cast<int16_t>(count + 1);
}

// A sleep that ends a little after a deadline finds it passed: the checks of
// the passes after it act at once instead of sleeping again for nothing.
constexpr int64_t sleep_past_deadline_ms = 10;

// How long the time slice given by the key wait may sleep when nothing comes:
// until the time limit's next step (a warning or the end) or the inactivity
// count's next step, whichever is
// first. The passes after the sleep look at both.
int key_wait_sleep_limit() {
  int64_t limit = ms_to_time_step_now();
  const int64_t inactive = inactivity_ms_to_next_step();
  if (inactive >= 0 && inactive < limit)
    limit = inactive;
  limit += sleep_past_deadline_ms;
  return static_cast<int>(std::min<int64_t>(limit, release_longest_sleep_ms));
}

// The sysop's keyboard has reached its end or failed (its terminal is gone):
// the door ends through the exit chain rather than wait for keys that cannot
// come.
bool local_keyboard_ended() {
  KeySource* keyboard = local_keyboard();
  return keyboard != nullptr && keyboard->ended();
}

}  // namespace

bool remote_get_key(uint8_t& ch) {
  if (!port_char_ready())
    return false;
  port_receive_char(ch);
  return true;
}

uint8_t local_get_key() {
  uint8_t key = local_read_key();
  if (key == 0 && local_key_pressed()) {
    const uint8_t scan_code = local_read_key();
    if (scan_code >= scan::f1 && scan_code <= scan::f10) {
      key = sysop_function(static_cast<uint8_t>(scan_code - scan::f1 + 1));
    } else {
      key = 0;
    }
  }
  return key;
}

uint8_t door_wait_key() {
  KeyInputState& keys = state();
  door().wait_counter = 0;
  door().last_key_remote = false;
  key_wait_waiting_point();
  inactivity_restart();
  uint8_t key = 0;
  do {
    uint8_t k = 0;
    if (!door().local_mode) {
      if (!port_carrier())
        door_carrier_lost();
      caller_redraw_after_charset_switch();
    }
    if (keys.held) {
      k = keys.held_key;
      keys.held = false;
      door().last_key_remote = keys.held_remote;
    } else if (!door().local_mode && remote_get_key(k)) {
      door().last_key_remote = true;
    }
    // A local key held from an earlier look is this pass's key: the keyboard
    // waits for the next pass.
    const bool local_key_held = k != 0 && !door().last_key_remote;
    if (local_key_held) {
      // Nothing more to take in this pass.
    } else if (local_key_pressed()) {
      // Before the key acts: a function key that the sysop uses counts as
      // typing, and a chat it opens must not find the warning up.
      inactivity_restart();
      const uint8_t remote_key = k;
      k = local_get_key();
      if (k != 0 && remote_key != 0) {
        hold(remote_key, true);
      } else if (k == 0) {
        // A function key consumed by the sysop does not swallow the caller's
        // key of the same pass.
        k = remote_key;
      }
    } else if (local_keyboard_ended()) {
      halt(0);
    }
    if (k != 0) {
      key = k;
    } else if (door().wait_counter % passes_per_slice == slice_pass) {
      inactivity_check();
      release_set_sleep_limit(key_wait_sleep_limit());
      give_time_slice();
    }
    door().wait_counter = next_pass_count(door().wait_counter);
    if (door().status_enabled) {
      if (door().wait_counter == 1)
        status_line_update();
      if (door().wait_counter > passes_per_status_update)
        door().wait_counter = 0;
    } else if (door().wait_counter % (passes_per_status_update + 1) == 1) {
      // The time limit holds with the status row off as well, on the same
      // passes; only the row is not drawn.
      time_limit_check();
    }
  } while (key == 0);
  // The time warning goes first: an inactivity warning written over it later
  // is then cleared after it.
  time_warning_key_came();
  inactivity_key_came();
  release_note_activity();
  return key;
}

uint8_t door_read_key() {
  uint8_t key = 0;
  do {
    key = door_wait_key();
  } while (key == key::ctrl_a || key == key::ctrl_n);
  return key;
}

uint8_t read_printable_key() {
  const uint8_t key = door_read_key();
  const bool high_kept = door().high_ascii && key >= first_high && key <= last_high;
  return printable(key) || high_kept ? key : static_cast<uint8_t>('.');
}

// Only a key that door_read_key would return counts: a code it would drop is
// taken and dropped here, and a sysop's function key runs now (a key it
// gives, the 3 after a chat, is kept), so that the screen file asking goes on
// instead of waiting in door_read_key for a key nobody typed. A key taken to
// find this out is kept for the next read.
bool door_key_pressed() {
  if (state().held)
    return true;
  uint8_t key = 0;
  if (!door().local_mode) {
    while (remote_get_key(key)) {
      if (!dropped_by_key_input(key)) {
        hold(key, true);
        return true;
      }
    }
  }
  while (local_key_pressed()) {
    key = local_get_key();
    if (!dropped_by_key_input(key)) {
      hold(key, false);
      return true;
    }
  }
  return false;
}

}  // namespace talok
