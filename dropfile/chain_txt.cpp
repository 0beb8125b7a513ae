// TEMPORARY stub until this module lands.
#include "dropfile/readers.h"

namespace talok {

void read_chain_txt() {}

}  // namespace talok
