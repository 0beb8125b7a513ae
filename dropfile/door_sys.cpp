// TEMPORARY stub until this module lands.
#include "dropfile/readers.h"

namespace talok {

void read_door_sys() {}

}  // namespace talok
