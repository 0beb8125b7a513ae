// The DOS, BIOS and multitasker services the door reaches by software
// interrupt, answered as a VGA PC under DOS 6.22 with no multitasker answers.
#pragma once

namespace talok {

struct SoftwareServices;

// Installs the handlers on 10h (video), 11h (equipment list), 15h (system
// services), 21h (DOS), 28h (DOS idle) and 2Fh (multiplex): in a table (the
// machine's power-on), or the current machine's.
void install_pc_services(SoftwareServices& services);
void install_pc_services();

}  // namespace talok
