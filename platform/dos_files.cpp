// TEMPORARY stub until this module lands.
#include "platform/dos_files.h"

namespace talok {

DosTextOutput::~DosTextOutput() = default;

}  // namespace talok
