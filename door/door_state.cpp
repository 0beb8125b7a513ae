#include "door/door_state.h"

namespace talok {

DoorState door;

}  // namespace talok
