// TEMPORARY stub until this module lands.
#include "door/multitasker.h"

namespace talok {

MultitaskerState& multitasker_state() {
  static MultitaskerState state;
  return state;
}
void detect_multitasker() {}
void give_time_slice() {}
uint16_t desqview_init() { return 0; }
void show_multitasker() {}

}  // namespace talok
