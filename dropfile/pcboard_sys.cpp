// TEMPORARY stub until this module lands.
#include "dropfile/readers.h"

namespace talok {

void read_pcboard_v12() {}
void read_pcboard_v14() {}

}  // namespace talok
