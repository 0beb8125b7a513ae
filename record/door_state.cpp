#include "record/door_state.h"

namespace talok {

DoorState door;

}  // namespace talok
