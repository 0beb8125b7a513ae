// TEMPORARY stub until this module lands.
#include "dropfile/readers.h"

namespace talok {

void read_info_bbs() {}

}  // namespace talok
