// The door core as a caller and a sysop meet it, on the scripted PC after a
// real start-up: a DORINFO1.DEF caller on COM1 in colour ANSI.
#include <gtest/gtest.h>

#include <string>

#include "comm/port.h"
#include "door/colour.h"
#include "door/door_output.h"
#include "door/key_input.h"
#include "door/line_editor.h"
#include "door/multitasker.h"
#include "door/startup.h"
#include "platform/pc/text_screen.h"
#include "platform/process/exit_chain.h"
#include "record/door_state.h"
#include "tests/support/scripted_pc.h"

namespace talok {
namespace {

class DoorCore : public ::testing::Test {
 protected:
  void SetUp() override {
    // The control file is put together here, after the constructors have run, so a derived fixture
    // can add its keywords in its own constructor.
    pc.write_file("TALOK.CFG", "BBSTYPE RBBS\r\n" + extra_control);
    pc.write_file("DORINFO1.DEF", dorinfo_text(DorinfoCall{}));
    pc.set_command_line({"/P" + pc.drop_path(), "/N1"});
    detect_multitasker();
  }

  // Start-up, then the test's door; what the caller received during start-up
  // is put aside.
  int run(const std::function<void()>& body) {
    // The result is ScriptedPc::door_returned when the body runs to its end, and the exit code
    // when the call ends inside it. A test that expects 0 therefore also shows that the wait never
    // came back.
    return pc.run_door([&] {
      door_startup("TALOK.CFG");
      pc.take_received();
      // Each body starts on a clear screen, so the rows checked later hold only what it wrote.
      door_clear_screen();
      body();
    });
  }

  // Further control file lines, each with its own line end; they must be set before SetUp runs.
  std::string extra_control;
  ScriptedPc pc;
};

TEST_F(DoorCore, APromptEchoesBothSidesAndTheFormGoesOnWithTheStack) {
  ShortStr<255> first, second, third;
  // Together the two sides type "big;small;last" and one Enter, all at the first prompt. The
  // semicolons split it: "big" stays, and the other two parts answer the next prompts without a
  // wait. The control characters leave no trace in the answers.
  pc.then_caller_types("big").then_local_types(";\x01small").then_caller_types("\x0e;last\r");
  EXPECT_EQ(run([&] {
              door_set_color(14, 1);
              door_write_at(1, 3, "Line 1: ");
              door_prompt(first, 50);
              door_write_at(1, 4, "Line 2: ");
              door_prompt(second, 50);
              door_write_at(1, 5, "Line 3: ");
              door_prompt(third, 50);
            }),
            ScriptedPc::door_returned);
  EXPECT_EQ(first.str(), "big");
  EXPECT_EQ(second.str(), "small");
  EXPECT_EQ(third.str(), "last");

  const CallerTerminal& caller = pc.caller_screen();
  EXPECT_EQ(caller.row_text(3), "Line 1: big");  // the parts handed on leave it
  EXPECT_EQ(caller.row_text(4), "Line 2: small");
  EXPECT_EQ(caller.row_text(5), "Line 3: last");
  EXPECT_EQ(caller.cell(9, 3), (CallerCell{'b', 14, 1}));
  EXPECT_EQ(caller.cell(9, 4), (CallerCell{'s', 15, 1}));  // stacked answers in white
  // White was used only for the stacked answers; the colour set before the prompts is back
  // afterwards.
  EXPECT_EQ(caller.current_fg(), 14);

  EXPECT_EQ(pc.local_row(3), "Line 1: big");
  EXPECT_EQ(pc.local_row(4), "Line 2: small");
  EXPECT_EQ(pc.local_row(5), "Line 3: last");
  // The attribute holds the background in the high half and the foreground in the low: 1 and 15
  // make 0x1F.
  EXPECT_EQ(pc.local_attr(9, 4), 0x1F);
}

TEST_F(DoorCore, ACarrierLostDuringAPromptEndsTheCallAndClosesThePort) {
  pc.then_caller_types("half a line").then_idle(2).then_drop_carrier();
  ShortStr<255> line;
  EXPECT_EQ(run([&] { door_prompt(line, 50); }), 0);
  // What was typed before the carrier fell is still in the caller's string, although the prompt
  // never returned.
  EXPECT_EQ(line.str(), "half a line");
  EXPECT_NE(pc.local_row(2).find("Carrier Dropped, returning to BBS."), std::string::npos);
  EXPECT_EQ(pc.board_log(), "Carrier Dropped, returning to BBS.\n");
  EXPECT_FALSE(door().port_opened);
}

TEST_F(DoorCore, TheFirstPassOfEveryWaitDrawsTheStatusRow) {
  pc.then_caller_types("x");  // once the port is open: what came before is purged
  uint8_t key = 0;
  EXPECT_EQ(run([&] { key = door_read_key(); }), ScriptedPc::door_returned);
  EXPECT_EQ(key, 'x');
  EXPECT_EQ(pc.local_row(25).substr(0, 8), "JOHN DOE");
  // The time stands in the last columns, from 74 on. A row shorter than 73 characters would make
  // substr throw.
  EXPECT_EQ(pc.local_row(25).substr(73), "30:00");
  EXPECT_EQ(pc.caller_screen().screen_text(), "");  // nothing of it reaches the caller
}

TEST_F(DoorCore, AnIdleWaitCountsTheCallersTimeDown) {
  // Ten seconds off 30:00 leave 29:50. The idle passes let the wait redraw the row before it is
  // checked, and the "k" typed afterwards is what lets the wait end.
  pc.then_advance_ms(10'000).then_idle(10).then([&] {
    EXPECT_EQ(pc.local_row(25).substr(73), "29:50");
    pc.line().caller_types("k");
  });
  EXPECT_EQ(run([] { door_read_key(); }), ScriptedPc::door_returned);
}

TEST_F(DoorCore, TimeUsedUpWhileWaitingEndsTheCall) {
  // This is the whole 30 minutes of the call, so no key is needed to end the wait.
  pc.then_advance_ms(30 * 60'000);
  EXPECT_EQ(run([] { door_read_key(); }), 0);
  // The caller is told on the notice row, and the line end follows the text;
  // the attributes are reset last, the cursor already at a line's start.
  const std::string received = pc.take_received();
  EXPECT_TRUE(received.starts_with("\x1b[2J")) << received;
  EXPECT_NE(received.find("\x1b[16;1f\x1b[K\x1b[1;33mYour time is up."), std::string::npos)
      << received;
  EXPECT_TRUE(received.ends_with("\x1b[16;17f\r\n\x1b[0m")) << received;
  EXPECT_FALSE(door().port_opened);
}

class DoorCoreWithoutStatus : public DoorCore {
 protected:
  // The constructor runs before SetUp, which writes the control file; set any later, the line
  // would be left out.
  DoorCoreWithoutStatus() { extra_control = "STATUS OFF\r\n"; }
};

TEST_F(DoorCoreWithoutStatus, TheStatusRowIsNeverDrawnButTheTimeLimitHolds) {
  // After 29 minutes one is left and "k" is still read. Two more pass the limit of 30, so the call
  // ends in the second wait and "z" is never returned.
  pc.then_advance_ms(29 * 60'000).then_idle(20).then_caller_types("k");
  pc.then_advance_ms(2 * 60'000).then_idle(2000).then_caller_types("z");
  std::string keys;
  EXPECT_EQ(run([&] {
              keys.push_back(static_cast<char>(door_read_key()));
              keys.push_back(static_cast<char>(door_read_key()));
            }),
            0)
      << "time up ends the call";
  EXPECT_EQ(keys, "k") << "with time left a key is read as ever";
  EXPECT_EQ(pc.local_row(25), "") << "the row itself is never drawn";
}

TEST_F(DoorCore, SysopKeysActDuringAWaitWithoutEndingIt) {
  // The function keys are dealt with inside the wait, and only the caller's "k" is returned.
  pc.then_function_key(7).then_function_key(7).then_function_key(3).then_caller_types("k");
  uint8_t key = 0;
  EXPECT_EQ(run([&] { key = door_read_key(); }), ScriptedPc::door_returned);
  EXPECT_EQ(key, 'k');
  EXPECT_EQ(door().time_adjust_minutes, 10);
}

TEST_F(DoorCore, AChatDuringAWaitEndsTheWaitWithCtrlC) {
  // The Escape after "hi" ends the chat. The wait then returns 3, the code of Ctrl-C, though
  // nobody typed it.
  pc.then_function_key(2).then_local_types("hi\x1b");
  uint8_t key = 0;
  EXPECT_EQ(run([&] { key = door_read_key(); }), ScriptedPc::door_returned);
  EXPECT_EQ(key, 3);
  const std::string seen = strip_ansi(pc.take_received());
  EXPECT_NE(seen.find("The SYSOP wants to chat with you."), std::string::npos);
  EXPECT_NE(seen.find("hi"), std::string::npos);
}

TEST_F(DoorCore, TheSysopsEjectEndsTheCallWithCodeZero) {
  pc.then_function_key(10);
  // The eject ends the door from inside the wait, so the exit code comes back here and not
  // door_returned.
  EXPECT_EQ(run([] { door_read_key(); }), 0);
  EXPECT_NE(strip_ansi(pc.received()).find("The SYSOP has terminated"), std::string::npos);
  EXPECT_FALSE(door().port_opened);
}

}  // namespace
}  // namespace talok
