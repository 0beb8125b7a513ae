/*
 * Ends a scripted door through the exit chain and checks what door_exit leaves behind: the port,
 * the bytes still queued, the text mode and the procedure that was in the chain before it. The
 * tests steer it through fields of the global door record, which must be set before the halt. The
 * last test covers the record that door_open_port keeps for it.
 */
#include <gtest/gtest.h>

#include "comm/port.h"
#include "config/control_file.h"
#include "door/startup.h"
#include "platform/pc/text_screen.h"
#include "platform/process/exit_chain.h"
#include "record/door_state.h"
#include "tests/support/scripted_pc.h"

namespace talok {
namespace {

// A global counter, because an exit procedure is a plain function without arguments.
int previous_procedure_runs = 0;
void previous_procedure() {
  ++previous_procedure_runs;
}

// door_exit as the exit chain runs it: joined after a procedure that was
// there before.
int halt_through_door_exit(ScriptedPc& pc) {
  previous_procedure_runs = 0;
  set_exit_proc(previous_procedure);
  // Must be read before door_exit is installed, or door_exit would be saved as its own
  // predecessor.
  door.saved_exit_proc = exit_proc();
  set_exit_proc(door_exit);
  return pc.run_door([] { halt(0); });
}

TEST(DoorExit, ClosesThePortOnlyWhenTheCallUsedIt) {
  struct Case {
    const char* name;
    bool local_mode;
    bool port_opened;
    bool fossil_already_active;
    bool port_still_open;
  };
  // The port stays open in two cases only: a local call that never opened it, and a FOSSIL that
  // was already active. Local mode alone does not spare it, since a call made local later still
  // has port_opened set.
  const Case cases[] = {
      {"remote call", false, true, false, false},
      {"remote call whose open was never made", false, false, false, false},
      {"local call", true, false, false, true},
      {"made local by a later re-read", true, true, false, false},
      {"a FOSSIL the board left running", false, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPc pc;
    pc.open_caller_line();
    door.local_mode = c.local_mode;
    door.port_opened = c.port_opened;
    config_state().fossil_already_active = c.fossil_already_active;
    EXPECT_EQ(halt_through_door_exit(pc), 0);
    pc.line().caller_types("?");  // reaches the door only through an open port
    EXPECT_EQ(port_char_ready(), c.port_still_open);
    EXPECT_FALSE(door.port_opened);
    EXPECT_EQ(previous_procedure_runs, 1);
    EXPECT_EQ(exit_proc(), nullptr);
  }
}

TEST(DoorExit, BytesQueuedBeforeTheEndReachTheCaller) {
  ScriptedPc pc;
  pc.open_caller_line();
  EXPECT_EQ(pc.run_door([] {
    door.saved_exit_proc = exit_proc();
    set_exit_proc(door_exit);
    // The halt follows at once, so the bytes arrive only if the port is drained before it closes.
    for (char ch : std::string("bye\r\n")) port_send_char(static_cast<uint8_t>(ch));
    halt(0);
  }),
            0);
  EXPECT_EQ(pc.received(), "bye\r\n");
}

TEST(DoorExit, LeavesTheTextModeAloneWhenItIsTheOneFoundAtStart) {
  ScriptedPc pc;
  pc.go_local();
  door.saved_text_mode = text_mode_co80;
  text_screen().write("kept");
  halt_through_door_exit(pc);
  EXPECT_EQ(pc.local_row(1), "kept");  // setting a mode would have cleared it
}

TEST(DoorExit, SwitchesBackToTheTextModeFoundAtStart) {
  ScriptedPc pc;
  pc.go_local();
  door.saved_text_mode = text_mode_co80;
  // Any mode other than the saved one will do; switching back clears the screen, so "gone"
  // disappears.
  text_screen().set_text_mode(7);
  text_screen().write("gone");
  halt_through_door_exit(pc);
  EXPECT_EQ(text_screen().text_mode(), text_mode_co80);
  EXPECT_EQ(pc.local_row(1), "");
}

TEST(DoorOpenPort, MarksThePortOpenedEvenWhenTheOpenFailed) {
  ScriptedPc pc;
  door.com_port = 5;  // no such port
  door_open_port();
  // port_opened records the attempt; whether it succeeded is kept apart in port_open_ok.
  EXPECT_TRUE(door.port_opened);
  EXPECT_FALSE(port_layer().port_open_ok);
  EXPECT_EQ(port_layer().current_port, 5);
}

}  // namespace
}  // namespace talok
