/*
 * Checks how the door reads keys when a caller's line and a local keyboard feed it at once: order,
 * filtering, carrier loss, and how an idle wait gives up the processor. A test queues input,
 * either at once on the line or keyboard or as scripted steps, then reads it directly or inside
 * run_door. Tests that may end the door use run_door, whose result tells a body that returned
 * (door_returned) from one that was cut short (0). Code under test and tests share the state
 * behind door(), so flags such as last_key_remote must be looked at before the next read changes
 * them.
 */
#include "door/key_input.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "comm/port.h"
#include "platform/pc/keyboard.h"
#include "platform/process/exit_chain.h"
#include "record/door_state.h"
#include "tests/support/scripted_pc.h"

namespace talok {
namespace {

// A local keyboard on which one key appears at a chosen pass of the key wait:
// the wait asks once per pass whether a local key is waiting.
class KeyAtPass : public KeySource {
 public:
  // Passes count from 0, so a pass of 0 offers the key at the first question and 99 offers it at
  // the hundredth.
  KeyAtPass(long pass, uint8_t key) : m_pass(pass), m_key(key) {}
  bool key_waiting() override {
    // The count stops once the key is taken, so later questions cannot change what passes()
    // reports.
    if (!m_taken)
      ++m_asked;
    return !m_taken && m_asked > m_pass;
  }
  uint8_t take_key() override {
    m_taken = true;
    return m_key;
  }
  long passes() const { return m_asked; }

 private:
  long m_pass;
  uint8_t m_key;
  long m_asked = 0;
  bool m_taken = false;
};

// googletest builds a new fixture for each test, so no script or queued key carries over in pc.
class KeyInput : public ::testing::Test {
 protected:
  void SetUp() override { pc.open_caller_line(); }

  // The passes (counted from 0) in which the wait released the processor.
  std::vector<long> release_passes(KeyAtPass& keyboard) {
    std::vector<long> passes;
    set_local_keyboard(&keyboard);
    // The keyboard has already been asked in the pass that releases, so its count is one ahead of
    // the pass's number: 100 questions mean pass 99.
    pc.watch_releases([&] { passes.push_back(keyboard.passes() - 1); });
    pc.set_idle_limit(1000);
    // The wait ends only with the key, so the keyboard handed in must be one that gives 'k'.
    EXPECT_EQ(door_wait_key(), 'k');
    return passes;
  }

  ScriptedPc pc;
};

TEST_F(KeyInput, KeysFromBothSidesMergeInTheOrderTheyArrive) {
  pc.then_caller_types("a").then_local_types("b").then_caller_types("c");
  uint8_t keys[3];
  bool remote[3];
  pc.run_door([&] {
    for (int i = 0; i < 3; ++i) {
      keys[i] = door_read_key();
      // Copied after each read, because the next read overwrites the flag.
      remote[i] = door().last_key_remote;
    }
  });
  EXPECT_EQ(keys[0], 'a');
  EXPECT_TRUE(remote[0]);
  EXPECT_EQ(keys[1], 'b');
  EXPECT_FALSE(remote[1]);
  EXPECT_EQ(keys[2], 'c');
  EXPECT_TRUE(remote[2]);
}

TEST_F(KeyInput, CtrlAAndCtrlNNeverReachTheDoorFromEitherSide) {
  pc.then_caller_types("\x01").then_local_types("\x0e").then_caller_types("\x0e\x01x");
  uint8_t key = 0;
  EXPECT_EQ(pc.run_door([&] { key = door_read_key(); }), ScriptedPc::door_returned);
  EXPECT_EQ(key, 'x');
  // No step is left over, so the codes from both sides were really delivered and dropped before
  // 'x' came back.
  EXPECT_EQ(pc.steps_left(), 0u);
}

TEST_F(KeyInput, LocalExtendedKeysOtherThanFunctionKeysAreDropped) {
  pc.then_local_extended(scan::up).then_local_extended(scan::left);
  pc.then([&] {
    pc.keyboard().press_extended(133);  // F11
    pc.keyboard().press_extended(84);   // shifted F1
    // An ordinary key has to follow the dropped ones, or the read would have nothing to return.
    pc.keyboard().type("q");
  });
  uint8_t key = 0;
  pc.run_door([&] { key = door_read_key(); });
  EXPECT_EQ(key, 'q');
  EXPECT_EQ(pc.keyboard().pending(), 0u);
}

TEST_F(KeyInput, ACallersNulIsNeverReturned) {
  // The length is given because a string built from the bare literal would end at the NUL and be
  // empty.
  pc.then([&] { pc.line().caller_types(std::string("\0z", 2)); });
  uint8_t key = 0;
  pc.run_door([&] { key = door_read_key(); });
  EXPECT_EQ(key, 'z');
}

TEST_F(KeyInput, TheCarrierIsTestedBeforeTheWaitingKeyIsTaken) {
  pc.line().caller_types("y");
  pc.line().drop_carrier();
  uint8_t key = 0;
  EXPECT_EQ(pc.run_door([&] { key = door_read_key(); }), 0);
  // The read never returned, so the assignment in the body did not happen.
  EXPECT_EQ(key, 0);
  EXPECT_EQ(pc.local_row(2), "Carrier Dropped, returning to BBS.");
}

TEST_F(KeyInput, CarrierLostWhileWaitingEndsTheDoor) {
  pc.then_idle(3).then_drop_carrier();
  EXPECT_EQ(pc.run_door([] { door_read_key(); }), 0);
  EXPECT_NE(pc.board_log().find("Carrier Dropped, returning to BBS."), std::string::npos);
}

TEST_F(KeyInput, LocalModeReadsOnlyTheLocalKeyboardAndNeverTheCarrier) {
  pc.go_local();
  pc.line().caller_types("c");
  pc.line().drop_carrier();
  pc.then_local_types("L");
  uint8_t key = 0;
  EXPECT_EQ(pc.run_door([&] { key = door_read_key(); }), ScriptedPc::door_returned);
  EXPECT_EQ(key, 'L');
  EXPECT_FALSE(door().last_key_remote);
  EXPECT_TRUE(port_char_ready()) << "the caller's byte still waits";
}

// Both sides give a key in the same pass: the local key comes first, the
// caller's is kept for the next read.
TEST_F(KeyInput, ACallersKeyInTheSamePassAsALocalKeyIsKept) {
  pc.line().caller_types("r");
  pc.keyboard().type("l");
  EXPECT_TRUE(door_key_pressed());
  EXPECT_EQ(door_read_key(), 'l');
  // True although 'l' is local: the caller's key came in the same pass. A local key that comes
  // alone leaves the flag false, as KeyPressedLosesNoKeyAndKeepsTheirOrder expects.
  EXPECT_TRUE(door().last_key_remote);
  EXPECT_TRUE(door_key_pressed());
  EXPECT_EQ(door_read_key(), 'r');
  EXPECT_TRUE(door().last_key_remote);
  EXPECT_FALSE(door_key_pressed());
}

TEST_F(KeyInput, AFunctionKeyInTheSamePassDoesNotSwallowTheCallersKey) {
  pc.line().caller_types("r");
  pc.keyboard().press_function_key(3);
  EXPECT_EQ(door_read_key(), 'r');
  EXPECT_TRUE(door().last_key_remote);
  EXPECT_EQ(pc.keyboard().pending(), 0u);
}

// The sysop's terminal went away: its keyboard has ended.
class EndedKeyboard : public KeySource {
 public:
  bool key_waiting() override { return false; }
  uint8_t take_key() override { return 0; }
  // KeyAtPass leaves this at the base class's answer; here it is what ends the door, since no key
  // ever comes.
  bool ended() override { return true; }
};

TEST_F(KeyInput, AnEndedLocalKeyboardEndsTheDoorThroughTheExitChain) {
  // Static so that the lambda below can count without a capture; set to 0 by hand because a static
  // keeps its value when the test is repeated in one process.
  static int exit_procedure_runs;
  exit_procedure_runs = 0;
  set_exit_proc([] { ++exit_procedure_runs; });
  EndedKeyboard keyboard;
  set_local_keyboard(&keyboard);
  EXPECT_EQ(pc.run_door([] { door_read_key(); }), 0);
  EXPECT_EQ(exit_procedure_runs, 1);
  // The end is noticed before the wait goes idle even once.
  EXPECT_EQ(pc.releases(), 0);
}

// With HIGHASCII the code page's characters 128 to 254 pass as well; the
// control codes, DEL and 255 are dots either way.
TEST_F(KeyInput, PrintableKeysPassAndTheRestBecomeDots) {
  struct Case {
    uint8_t key;
    uint8_t read;
    uint8_t read_high;
  };
  // Backspace, tab and return (8, 9, 13) pass as themselves, unlike the other control codes
  // listed. The rows sit on the edges of each range: 31 and ' ', '~' and 127, 128, 254 and 255.
  const Case cases[] = {
      {8, 8, 8},       {9, 9, 9},         {13, 13, 13},    {' ', ' ', ' '}, {'a', 'a', 'a'},
      {'~', '~', '~'}, {2, '.', '.'},     {7, '.', '.'},   {10, '.', '.'},  {11, '.', '.'},
      {12, '.', '.'},  {15, '.', '.'},    {27, '.', '.'},  {31, '.', '.'},  {127, '.', '.'},
      {128, '.', 128}, {0x82, '.', 0x82}, {176, '.', 176}, {254, '.', 254}, {255, '.', '.'},
  };
  for (const bool high_ascii : {false, true}) {
    door().high_ascii = high_ascii;
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "key " << int{c.key} << " high " << high_ascii);
      const uint8_t expected = high_ascii ? c.read_high : c.read;
      // Each key goes through both sides in turn, so the filter must treat a caller's byte and a
      // local key alike.
      pc.line().caller_types(std::string(1, static_cast<char>(c.key)));
      EXPECT_EQ(read_printable_key(), expected);
      pc.keyboard().type_key(c.key);
      EXPECT_EQ(read_printable_key(), expected);
    }
  }
}

TEST_F(KeyInput, KeyPressedLosesNoKeyAndKeepsTheirOrder) {
  EXPECT_FALSE(door_key_pressed());
  pc.line().caller_types("ab");
  EXPECT_TRUE(door_key_pressed());
  EXPECT_TRUE(door_key_pressed()) << "asking twice takes nothing more";
  EXPECT_EQ(door_read_key(), 'a');
  EXPECT_TRUE(door().last_key_remote);
  EXPECT_EQ(door_read_key(), 'b');
  pc.keyboard().type("c");
  EXPECT_TRUE(door_key_pressed());
  EXPECT_EQ(door_read_key(), 'c');
  EXPECT_FALSE(door().last_key_remote) << "a local key held by the look is still local";

  door().local_mode = true;
  pc.line().caller_types("d");
  EXPECT_FALSE(door_key_pressed());
}

// What door_read_key would never return does not count as a key waiting, so
// a screen file that asks goes on instead of waiting for a key nobody typed.
TEST_F(KeyInput, KeyPressedCountsOnlyKeysThatReadKeyReturns) {
  pc.line().caller_types(std::string("\x00\x01\x0e", 3));
  EXPECT_FALSE(door_key_pressed());
  EXPECT_FALSE(port_char_ready()) << "the dropped codes are gone";
  pc.keyboard().type_key(1);
  EXPECT_FALSE(door_key_pressed());

  // Function key 7 adds five minutes, so the check compares with the value before it rather than a
  // fixed number.
  const int16_t adjust = door().time_adjust_minutes;
  pc.keyboard().press_function_key(7);
  EXPECT_FALSE(door_key_pressed()) << "the sysop's function runs and gives no key";
  EXPECT_EQ(door().time_adjust_minutes, adjust + 5);

  // A dropped code in front must not hide the real key behind it.
  pc.line().caller_types(std::string("\x01x", 2));
  EXPECT_TRUE(door_key_pressed());
  EXPECT_EQ(door_read_key(), 'x');
}

TEST_F(KeyInput, RemoteGetKeyTakesOneByteOnlyWhenOneWaits) {
  // A value no byte here carries, to show that a failed call leaves ch untouched.
  uint8_t ch = 'u';
  EXPECT_FALSE(remote_get_key(ch));
  EXPECT_EQ(ch, 'u');
  pc.line().caller_types("\xE9q");
  EXPECT_TRUE(remote_get_key(ch));
  EXPECT_EQ(ch, 0xE9);
  EXPECT_TRUE(port_char_ready()) << "the second byte still waits";
}

TEST_F(KeyInput, AnIdleWaitReleasesOnEveryHundredthPass) {
  struct Case {
    const char* name;
    bool status_enabled;
    long key_pass;
    std::vector<long> releases;
  };
  // With status on, passes 0 to 1000 make up the first count; pass 1001 begins the next, whose
  // hundredth pass is 1100. The release due in pass 1300 does not happen, as the key is taken
  // first.
  const Case cases[] = {
      {"a key at once", true, 0, {}},
      {"a key in the 99th pass is taken without a release", true, 99, {}},
      {"a key in the pass after", true, 100, {99}},
      {"status on: the count starts again after 1001 passes",
       true,
       1300,
       {99, 199, 299, 399, 499, 599, 699, 799, 899, 999, 1100, 1200}},
      {"status off: the count runs on",
       false,
       1300,
       {99, 199, 299, 399, 499, 599, 699, 799, 899, 999, 1099, 1199, 1299}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    door().status_enabled = c.status_enabled;
    // A new keyboard for each case, since one gives its key only once.
    KeyAtPass keyboard(c.key_pass, 'k');
    EXPECT_EQ(release_passes(keyboard), c.releases);
  }
}

// With the status line off the 16-bit pass count is never set back; past
// 32767 it starts again at 0, so the releases go on.
TEST_F(KeyInput, ALongWaitWithoutStatusLineKeepsReleasing) {
  door().status_enabled = false;
  // 70000 passes take the count past 32767 twice.
  KeyAtPass keyboard(70000, 'k');
  const std::vector<long> passes = release_passes(keyboard);
  ASSERT_FALSE(passes.empty());
  // The stretch before the first release counts as a gap too: a first release in pass 99 makes
  // 100.
  long longest_gap = passes.front() + 1;
  for (std::size_t i = 1; i < passes.size(); ++i) {
    longest_gap = std::max(longest_gap, passes[i] - passes[i - 1]);
  }
  // Not 100, because 32767 is no multiple of 100: the 67 or so passes left before the restart and
  // a full hundred after it make one gap of about 168.
  EXPECT_LE(longest_gap, 200);
  EXPECT_GE(passes.back(), 69900);
  EXPECT_GE(door().wait_counter, 0);
}

}  // namespace
}  // namespace talok
