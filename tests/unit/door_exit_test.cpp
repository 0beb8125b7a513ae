#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <thread>

#include "comm/port.h"
#include "config/control_file.h"
#include "door/colour.h"
#include "door/door_output.h"
#include "door/startup.h"
#include "platform/lines/host_line.h"
#include "platform/pc/machine_lines.h"
#include "platform/pc/text_screen.h"
#include "platform/process/exit_chain.h"
#include "platform/process/signals.h"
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
  door().saved_exit_proc = exit_proc();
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
    door().local_mode = c.local_mode;
    door().port_opened = c.port_opened;
    config_state().fossil_already_active = c.fossil_already_active;
    EXPECT_EQ(halt_through_door_exit(pc), 0);
    pc.line().caller_types("?");  // reaches the door only through an open port
    EXPECT_EQ(port_char_ready(), c.port_still_open);
    EXPECT_FALSE(door().port_opened);
    EXPECT_EQ(previous_procedure_runs, 1);
    EXPECT_EQ(exit_proc(), nullptr);
  }
}

TEST(DoorExit, BytesQueuedBeforeTheEndReachTheCaller) {
  ScriptedPc pc;
  pc.open_caller_line();
  EXPECT_EQ(pc.run_door([] {
    door().saved_exit_proc = exit_proc();
    set_exit_proc(door_exit);
    for (char ch : std::string("bye\r\n")) port_send_char(static_cast<uint8_t>(ch));
    halt(0);
  }),
            0);
  EXPECT_EQ(pc.received(), "bye\r\n");
}

// Whatever the call sent last, the board finds the caller's terminal with
// the attributes reset (ANSI only) and the cursor at the start of a line.
TEST(DoorExit, LeavesTheCallersTerminalCleanAfterWhatWasSentLast) {
  struct Case {
    const char* name;
    bool ansi;
    std::function<void()> last;
    const char* received;  // all the caller got, escapes shown
  };
  const auto cleared = [] {
    door_set_color(colour::light_red, colour::black);
    door_write_at(1, 14, "Ok?");
    door_clear_screen();
  };
  const auto farewell = [] {
    door_set_color(colour::white, colour::black);
    door_write("bye");
  };
  const auto line_ended = [] { door_writeln("bye"); };
  const auto home = [] {
    door_write("bye");
    door_goto_xy(1, 3);
  };
  const auto nothing = [] {};
  const Case cases[] = {
      {"ANSI, the screen cleared last", true, cleared, "\\e[1;31m\\e[14;1fOk?\\e[2J\\e[0m\\e[H"},
      {"ANSI, in the middle of a line", true, farewell, "\\e[1;37mbye\\e[0m\r\n"},
      {"ANSI, after a line end", true, line_ended, "bye\r\n\\e[0m"},
      {"ANSI, the cursor moved to column 1", true, home, "bye\\e[3;1f\\e[0m"},
      {"ANSI, nothing sent", true, nothing, "\\e[0m"},
      {"no ANSI, the screen cleared last", false, cleared, "\\e[1;31m\\e[14;1fOk?\\e[2J\r\n"},
      {"no ANSI, in the middle of a line", false, farewell, "\\e[1;37mbye\r\n"},
      {"no ANSI, after a line end", false, line_ended, "bye\r\n"},
      {"no ANSI, the cursor moved to column 1", false, home, "bye\\e[3;1f\r\n"},
      {"no ANSI, nothing sent", false, nothing, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPc pc;
    pc.open_caller_line();
    door().ansi_capable = c.ansi;
    EXPECT_EQ(pc.run_door([&] {
      door().saved_exit_proc = exit_proc();
      set_exit_proc(door_exit);
      c.last();
      halt(0);
    }),
              0);
    EXPECT_EQ(show_escapes(pc.received()), c.received);
    if (c.ansi) {
      EXPECT_EQ(door().remote_fg, colour::light_grey) << "the door knows the colours reset";
    }
  }
}

// Without a carrier there is no one to tidy up for; on a local call no line;
// an ending signal wants the door gone, whether the caller reads or not.
TEST(DoorExit, SendsNothingMoreAfterALostCarrierASignalOrOnALocalCall) {
  enum class End { carrier_lost, sigterm, local_call };
  struct Case {
    const char* name;
    End end;
    const char* received;
  };
  const Case cases[] = {
      {"carrier lost", End::carrier_lost, "half a line"},
      {"SIGTERM", End::sigterm, "half a line"},
      {"local call", End::local_call, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPc pc;
    if (c.end == End::local_call) {
      pc.go_local();
    } else {
      pc.open_caller_line();
    }
    door().ansi_capable = true;
    signals_install();
    EXPECT_EQ(pc.run_door([&] {
      door().saved_exit_proc = exit_proc();
      set_exit_proc(door_exit);
      door_write("half a line");
      switch (c.end) {
        case End::carrier_lost:
          pc.line().drop_carrier();
          door_write("lost");
          break;
        case End::sigterm:
          raise(SIGTERM);
          signal_service();
          break;
        case End::local_call:
          break;
      }
      halt(0);
    }),
              0);
    signals_reset();
    EXPECT_EQ(pc.received(), c.received);
  }
}

bool console_hung_up() {
  return true;
}

// The door ends with bytes still queued for a caller who has stopped reading
// and reads again 300 ms later: an orderly end waits for them, an end by a
// signal leaves them. Through the FOSSIL, whose flush waits for the line
// itself (the internal driver paces its output by the line, so its ring holds
// nothing by then: the line's own last flush waits, line_dispatcher_test).
TEST(DoorExit, TheDrainWaitsForASlowCallerUnlessASignalEndsTheDoor) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    int signal;  // 0: none
    bool console_hangup;
    bool delivered;
  };
  const Case cases[] = {
      {"the description written", 0, false, true},
      {"SIGTERM", SIGTERM, false, false},
      {"SIGINT", SIGINT, false, false},
      {"SIGHUP from the board", SIGHUP, false, false},
      {"SIGHUP that is the console's loss, then the description written", SIGHUP, true, true},
  };
  constexpr auto reads_again_after = 300ms;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPc pc;
    door().local_mode = false;
    door().com_port = 1;
    port_select_fossil();
    door_open_port();
    ASSERT_TRUE(port_layer().port_open_ok);
    signals_install();
    if (c.console_hangup)
      signals_set_console_hangup_check(console_hung_up);
    const std::string text(MemoryLine::held_capacity, 'q');
    pc.line().set_caller_reading(false);
    for (char ch : text) port_send_char(static_cast<uint8_t>(ch));
    const auto ended_at = std::chrono::steady_clock::now();
    // The drain's sleep between looks, in small steps of the test's.
    set_line_wait_hook([&] {
      std::this_thread::sleep_for(2ms);
      if (std::chrono::steady_clock::now() - ended_at >= reads_again_after)
        pc.line().set_caller_reading(true);
    });
    const int code = pc.run_door([&] {
      door().saved_exit_proc = exit_proc();
      set_exit_proc(door_exit);
      if (c.signal != 0) {
        raise(c.signal);
        signal_service();
      }
      halt(0);
    });
    const auto took = std::chrono::steady_clock::now() - ended_at;
    signals_reset();
    EXPECT_EQ(code, 0);
    // What the caller had when the door was gone.
    EXPECT_EQ(pc.received() == text, c.delivered) << pc.received().size() << " bytes came";
    if (c.delivered) {
      EXPECT_GE(took, reads_again_after);
    } else {
      EXPECT_LT(took, signal_end_limit) << "the drain outlived the signal";
    }
  }
}

TEST(DoorExit, LeavesTheTextModeAloneWhenItIsTheOneFoundAtStart) {
  ScriptedPc pc;
  pc.go_local();
  door().saved_text_mode = text_mode_co80;
  text_screen().write("kept");
  halt_through_door_exit(pc);
  EXPECT_EQ(pc.local_row(1), "kept");  // setting a mode would have cleared it
}

TEST(DoorExit, SwitchesBackToTheTextModeFoundAtStart) {
  ScriptedPc pc;
  pc.go_local();
  door().saved_text_mode = text_mode_co80;
  text_screen().set_text_mode(7);
  text_screen().write("gone");
  halt_through_door_exit(pc);
  EXPECT_EQ(text_screen().text_mode(), text_mode_co80);
  EXPECT_EQ(pc.local_row(1), "");
}

TEST(DoorOpenPort, MarksThePortOpenedEvenWhenTheOpenFailed) {
  ScriptedPc pc;
  door().com_port = 5;  // no such port
  door_open_port();
  EXPECT_TRUE(door().port_opened);
  EXPECT_FALSE(port_layer().port_open_ok);
  EXPECT_EQ(port_layer().current_port, 5);
}

}  // namespace
}  // namespace talok
