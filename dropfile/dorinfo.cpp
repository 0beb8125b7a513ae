// TEMPORARY stub until this module lands.
#include "dropfile/readers.h"

namespace talok {

void read_dorinfo() {}

}  // namespace talok
