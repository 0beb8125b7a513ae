// The drop-file readers; each fills the door's record from one board's file.
#pragma once

namespace talok {

void read_dorinfo();
void read_door_sys();
void read_chain_txt();
void read_callinfo_bbs();
void read_pcboard_v12();
void read_pcboard_v14();
void read_info_bbs();
void read_sfdoors_dat();
void read_jumper_dat();
void read_tribbs_sys();
// node_given: the command line gave /N, which the file's node does not
// override.
void read_door32_sys(bool node_given);
void local_logon();

}  // namespace talok
