// TEMPORARY stub until this module lands.
#include "dropfile/readers.h"

namespace talok {

void local_logon() {}

}  // namespace talok
