/*
 * Hands out the current call's record, which must already be placed.
 */
#include "record/door_state.h"

#include "record/call_part.h"

namespace talok {

DoorState& door() {
  return CallPart<DoorState>::get();
}

}  // namespace talok
