#include "platform/terminal/console_view.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/pc/keyboard.h"
#include "platform/pc/text_screen.h"
#include "platform/process/exit_chain.h"
#include "platform/process/signals.h"
#include "platform/process/wake.h"
#include "platform/terminal/console_io.h"
#include "platform/terminal/terminal_keyboard.h"
#include "platform/terminal/terminal_output.h"
#include "platform/terminal/terminal_painter.h"
#include "platform/terminal/terminfo.h"
#include "tests/support/dos_temp_folder.h"
#include "tests/support/pty_pair.h"
#include "tests/support/stderr_capture.h"

namespace talok {
namespace {

using testing_support::PtyPair;
using testing_support::wait_until;

// Compares the four flag words and the control characters; line speeds are not part of it.
bool same_modes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::equal(a.c_cc, a.c_cc + NCCS, b.c_cc);
}

termios modes_of(int fd) {
  termios modes{};
  tcgetattr(fd, &modes);
  return modes;
}

// A global, because the exit procedures are plain functions or lambdas without captures and have
// nowhere else to count.
int exit_procs_run = 0;
void counting_exit_proc() {
  ++exit_procs_run;
}

class ConsoleViewTest : public ::testing::Test {
 protected:
  testing::EnvironmentVariable m_term = testing::EnvironmentVariable::kept("TERM");
  testing::EnvironmentVariable m_console = testing::EnvironmentVariable::kept("TALOK_CONSOLE");
  testing::EnvironmentVariable m_console_term =
      testing::EnvironmentVariable::kept("TALOK_CONSOLE_TERM");
  testing::EnvironmentVariable m_com1 = testing::EnvironmentVariable::kept("TALOK_COM1");
  void SetUp() override {
    exit_chain_reset();
    set_halt_throws(true);
    text_screen().reset();
    exit_procs_run = 0;
    setenv("TERM", "xterm", 1);
  }
  void TearDown() override {
    platform_reset();
    exit_chain_reset();
    set_halt_throws(false);
    set_local_keyboard(nullptr);
    console_io_reset();
    text_screen().reset();
  }

  // Runs the waiting point; the exit code when it halted.
  static std::optional<int> pass_waiting_point() {
    // An empty result means the door goes on; 0 means it halted with exit code 0. The two must not
    // be mixed up, since most halts here have code 0.
    try {
      service_waiting_point();
    } catch (const Halted& halted) {
      return halted.exit_code;
    }
    return std::nullopt;
  }

  void attach_to(const PtyPair& pty) {
    // The variable must be set first: platform_init reads it and attaches a named device straight
    // away.
    setenv("TALOK_CONSOLE", pty.slave_path().c_str(), 1);
    platform_init();
  }
};

// The words match in any case, and an unset variable counts the same as an empty one. A path is
// returned unchanged in device, which stays empty for the other forms.
TEST(ConsoleSetting, ParsesEveryForm) {
  struct SettingCase {
    const char* value;
    ConsoleSetting setting;
    const char* device;
  };
  const SettingCase cases[] = {
      {nullptr, ConsoleSetting::automatic, ""},
      {"", ConsoleSetting::automatic, ""},
      {"tty", ConsoleSetting::tty, ""},
      {"TTY", ConsoleSetting::tty, ""},
      {"none", ConsoleSetting::none, ""},
      {"None", ConsoleSetting::none, ""},
      {"/dev/pts/7", ConsoleSetting::device, "/dev/pts/7"},
  };
  for (const SettingCase& test : cases) {
    SCOPED_TRACE(test.value == nullptr ? "(unset)" : test.value);
    const ConsoleChoice choice = parse_console_setting(test.value);
    EXPECT_EQ(choice.setting, test.setting);
    EXPECT_EQ(choice.device, test.device);
  }
}

TEST_F(ConsoleViewTest, NamedTerminalIsAttachedAtLoadAndShownWhole) {
  PtyPair pty;
  // The modes are taken before attaching, to compare with those the terminal has after
  // console_detach.
  const termios found = modes_of(pty.slave());
  text_screen().write("Hello, sysop");
  text_screen().write("\a");  // rung before there was a view
  attach_to(pty);
  ASSERT_TRUE(console_view_attached());
  const std::string drawn = pty.read_output();
  EXPECT_NE(drawn.find("Hello, sysop"), std::string::npos);
  EXPECT_EQ(drawn.find("\x1b[?1049h"), std::string::npos) << "no alternate screen";
  EXPECT_EQ(drawn.find('\a'), std::string::npos);
  const termios raw = modes_of(pty.slave());
  // With these off, keys arrive one by one and unechoed, and Ctrl-C is a byte instead of a signal.
  // Without ICRNL Enter stays a carriage return, and without IXON Ctrl-S and Ctrl-Q reach the
  // door.
  EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | ISIG), 0u);
  EXPECT_EQ(raw.c_iflag & (ICRNL | IXON), 0u);
  console_detach();
  EXPECT_TRUE(same_modes(modes_of(pty.slave()), found));
  EXPECT_FALSE(console_view_attached());
  EXPECT_EQ(local_keyboard(), nullptr);
}

TEST_F(ConsoleViewTest, CallerBytesOnTheScreenReachTheTerminalOnlyAsGlyphs) {
  PtyPair pty;
  attach_to(pty);
  // Takes away the first full drawing, so that what is read later comes from the write below
  // alone.
  pty.read_output();
  // A title change, a screen clear and a charset switch as a caller might send them.
  text_screen().goto_xy(1, 5);
  // Control bytes must come out as the code page's pictures: ESC as a left arrow, 0x9b as a cent
  // sign, 0x0e as notes and 0x7f as a house. The literal is split after \x9b because the following
  // 2 is a hex digit and would join the escape.
  text_screen().write(
      "\x1b]0;owned\x1b\\\x9b"
      "2J\x0e\x7f");
  console_view_flush();
  const std::string drawn = pty.read_output();
  EXPECT_NE(drawn.find("\xe2\x86\x90]0;owned\xe2\x86\x90\\\xc2\xa2"
                       "2J\xe2\x99\xab\xe2\x8c\x82"),
            std::string::npos);
  EXPECT_EQ(drawn.find("\x1b]"), std::string::npos);
  EXPECT_EQ(drawn.find('\x0e'), std::string::npos);
  EXPECT_EQ(drawn.find('\x7f'), std::string::npos);
}

TEST_F(ConsoleViewTest, OnlyChangesAreSentAndAnIdleFlushSendsNothing) {
  PtyPair pty;
  attach_to(pty);
  pty.read_output();
  console_view_flush();
  EXPECT_EQ(pty.read_output(50), "");
  text_screen().goto_xy(1, 3);
  text_screen().write("x");
  text_screen().write("\a");
  console_view_flush();
  const std::string drawn = pty.read_output();
  EXPECT_NE(drawn.find("\x1b[3;1Hx"), std::string::npos);
  EXPECT_NE(drawn.find('\a'), std::string::npos);
  // One cell, its cursor move and a bell fit easily in 40 bytes; a redraw of the 80x25 screen,
  // 2000 cells, would not.
  EXPECT_LT(drawn.size(), 40u);
}

TEST_F(ConsoleViewTest, ResizedTerminalIsRedrawnClipped) {
  PtyPair pty;
  attach_to(pty);
  pty.read_output();
  pty.resize(10, 40);
  // The test raises the signal itself, after the new size is in place; the flush below then
  // notices it, clears and draws again. Row 11 and column 41 would be the first ones outside 10 by
  // 40.
  raise(SIGWINCH);
  console_view_flush();
  const std::string drawn = pty.read_output();
  EXPECT_NE(drawn.find("\x1b[H\x1b[2J"), std::string::npos);
  EXPECT_EQ(drawn.find("\x1b[11;"), std::string::npos);
  EXPECT_EQ(drawn.find(";41H"), std::string::npos);
}

TEST_F(ConsoleViewTest, KeysTypedOnTheTerminalReachTheLocalKeyboard) {
  PtyPair pty;
  attach_to(pty);
  ASSERT_NE(local_keyboard(), nullptr);
  pty.type("\x1bOPa\x1b[15~\r\x7f");
  ASSERT_TRUE(wait_until([] { return local_keyboard()->key_waiting(); }));
  std::string keys;
  ASSERT_TRUE(wait_until([&keys] {
    while (local_key_pressed()) keys.push_back(static_cast<char>(local_read_key()));
    return keys.size() >= 7;
  }));
  // F1 and F5 come as a zero followed by a scan code, 0x3b and 0x3f, and the terminal's DEL
  // becomes a backspace: 2 + 1 + 2 + 1 + 1 makes 7. The length is given because the string
  // contains zeros.
  EXPECT_EQ(keys, std::string("\0\x3b"
                              "a\0\x3f\r\b",
                              7));
  pty.type("\x1b");  // a lone ESC, after the time-out
  ASSERT_TRUE(wait_until([] { return local_key_pressed(); }));
  EXPECT_EQ(local_read_key(), 27);
}

// No remote call has been declared here, so the loss of the terminal counts as the end of the
// keyboard: ended() turns true and the next waiting point halts with code 0.
TEST_F(ConsoleViewTest, TerminalThatGoesAwayEndsTheDoorThroughTheExitChain) {
  PtyPair pty;
  attach_to(pty);
  set_exit_proc(counting_exit_proc);
  pty.close_master();
  ASSERT_TRUE(wait_until([] { return local_keyboard()->ended(); }));
  EXPECT_EQ(pass_waiting_point(), 0);
  EXPECT_EQ(exit_procs_run, 1);
  EXPECT_FALSE(console_view_attached());
}

// On a remote call the console's terminal going away is never the end of the
// keyboard as the door's key wait sees it: the console is detached at the
// next waiting point, standard error says so once, and the call goes on.
TEST_F(ConsoleViewTest, TerminalThatGoesAwayOnARemoteCallIsDetachedAndTheCallGoesOn) {
  // The keyboard must learn that the call is remote whether console_begin_call comes before or
  // after it is created, so both orders are run.
  for (const bool told_before_attach : {true, false}) {
    SCOPED_TRACE(told_before_attach ? "remote before the console attached" : "remote after");
    PtyPair pty;
    StderrCapture log;
    if (told_before_attach)
      console_begin_call(CallKind::remote, 1);
    attach_to(pty);
    console_begin_call(CallKind::remote, 1);
    set_exit_proc(counting_exit_proc);
    exit_procs_run = 0;
    auto* keyboard = dynamic_cast<TerminalKeyboard*>(local_keyboard());
    ASSERT_NE(keyboard, nullptr);
    pty.type("k");
    // The key must have been read before the terminal closes, or the hang-up could take it along.
    ASSERT_TRUE(wait_until([keyboard] { return keyboard->key_waiting(); }));
    pty.close_master();
    ASSERT_TRUE(wait_until([keyboard] { return keyboard->gone(); }));
    // gone() reports the lost terminal, while ended() is what would end the door; on a remote call
    // the first must not lead to the second.
    EXPECT_FALSE(keyboard->ended());
    // A key typed before the end is still the door's.
    EXPECT_EQ(pass_waiting_point(), std::nullopt);
    // The unread key holds the keyboard in place through one waiting point. Once 'k' is taken, the
    // next waiting point lets the keyboard go, and the pointer must not be used after that.
    EXPECT_EQ(local_keyboard(), keyboard);
    EXPECT_EQ(local_read_key(), 'k');
    EXPECT_EQ(pass_waiting_point(), std::nullopt);
    EXPECT_EQ(local_keyboard(), nullptr);
    EXPECT_FALSE(console_view_attached());
    EXPECT_EQ(exit_procs_run, 0);
    // Not attached again, and said once.
    console_begin_call(CallKind::local, 1);
    EXPECT_FALSE(console_view_attached());
    EXPECT_EQ(pass_waiting_point(), std::nullopt);
    EXPECT_EQ(log.text(),
              "talok: the sysop's console is gone (its terminal hung up); the call goes on "
              "without it\n");
    platform_reset();
  }
}

// A terminal that stops reading never holds up the door: every waiting point
// returns at once, and once it has taken nothing for two seconds it is given
// up as one that hung up (on a remote call) or as one whose writes fail (on a
// local call, which keeps the sysop's keys), and the board's log says so once.
TEST_F(ConsoleViewTest, ATerminalThatTakesNothingFor2SIsDetachedWithoutEverWaitingOnIt) {
  using std::chrono::steady_clock;
  for (const CallKind kind : {CallKind::remote, CallKind::local}) {
    SCOPED_TRACE(kind == CallKind::remote ? "remote call" : "local call");
    PtyPair pty;
    const termios found = modes_of(pty.slave());
    StderrCapture log;
    pty.fill_until_full();
    attach_to(pty);
    console_begin_call(kind, 1);
    ASSERT_TRUE(console_view_attached());
    auto* keyboard = local_keyboard();
    const auto start = steady_clock::now();
    std::chrono::milliseconds longest_pass{0};
    int line = 0;
    while (console_view_attached() && steady_clock::now() - start < std::chrono::seconds(5)) {
      // The door goes on drawing (a caller's typing echoed on the screen).
      text_screen().goto_xy(1, 1 + line % 24);
      text_screen().write("typed by the caller " + std::to_string(line++));
      const auto before = steady_clock::now();
      EXPECT_EQ(pass_waiting_point(), std::nullopt);
      longest_pass = std::max(longest_pass, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                steady_clock::now() - before));
      wake_wait(20);
    }
    const auto detached_after = steady_clock::now() - start;
    EXPECT_FALSE(console_view_attached());
    EXPECT_GE(detached_after, TerminalOutput::stall_limit);
    EXPECT_LT(detached_after, TerminalOutput::stall_limit + std::chrono::milliseconds(1000));
    EXPECT_LT(longest_pass, std::chrono::milliseconds(200));
    EXPECT_EQ(local_keyboard(), kind == CallKind::remote ? nullptr : keyboard);
    EXPECT_EQ(pass_waiting_point(), std::nullopt);
    EXPECT_EQ(log.text(),
              "talok: the sysop's terminal took nothing for 2 s; the local screen is detached\n");
    platform_reset();
    EXPECT_TRUE(same_modes(modes_of(pty.slave()), found));
  }
}

// A SIGHUP that is not the caller's ends the door, unless it is the sysop's
// terminal hanging up: that one (once) is the console's loss.
TEST_F(ConsoleViewTest, TheConsolesOwnHangUpSignalIsItsLossNotTheEnd) {
  PtyPair pty;
  attach_to(pty);
  console_begin_call(CallKind::remote, 1);
  set_exit_proc(counting_exit_proc);
  raise(SIGHUP);  // the terminal is still there: the board's
  EXPECT_EQ(pass_waiting_point(), 0);
  EXPECT_EQ(exit_procs_run, 1);
  // The first half has halted the door; the second needs a fresh platform with a new terminal and
  // its own single allowance for a hang-up signal.
  platform_reset();

  PtyPair second;
  attach_to(second);
  console_begin_call(CallKind::remote, 1);
  set_exit_proc(counting_exit_proc);
  exit_procs_run = 0;
  ASSERT_NE(dynamic_cast<TerminalKeyboard*>(local_keyboard()), nullptr);
  second.close_master();
  raise(SIGHUP);  // what the terminal's hang-up sends
  // The loop finds the hang-up as the test waits; the waiting
  // point then lets the view and the keys go (and frees them), the call
  // going on each time.
  ASSERT_TRUE(wait_until([] {
    // Each poll is itself a waiting point, so this also proves that the signal does not halt the
    // door while the reader has yet to notice the hang-up.
    EXPECT_EQ(pass_waiting_point(), std::nullopt);
    return local_keyboard() == nullptr;
  }));
  EXPECT_EQ(exit_procs_run, 0);
  raise(SIGHUP);  // a second one is the board's again
  EXPECT_EQ(pass_waiting_point(), 0);
  EXPECT_EQ(exit_procs_run, 1);
}

// The fatal-error pattern: bells before the line ring before it is drawn,
// bells after it after.
TEST_F(ConsoleViewTest, BellsRingInTheirPlaceInTheConsolesText) {
  PtyPair pty;
  attach_to(pty);
  pty.read_output();
  console_write("\a\a");
  console_writeln("ERROR: Invalid parameter");
  console_write("\a\a");
  const std::string drawn = pty.read_output();
  const std::size_t line = drawn.find("ERROR: Invalid parameter");
  ASSERT_NE(line, std::string::npos);
  // Splitting the output at the message checks the order: bells held back until the text was drawn
  // would give 0 before and 4 after.
  EXPECT_EQ(std::count(drawn.begin(), drawn.begin() + static_cast<std::ptrdiff_t>(line), '\a'), 2);
  EXPECT_EQ(std::count(drawn.begin() + static_cast<std::ptrdiff_t>(line), drawn.end(), '\a'), 2);
}

// Every bell in the console's text is painted at once, each one alone; the
// terminal still rings only the burst and what the time taken has earned.
TEST_F(ConsoleViewTest, ABellFloodInTheConsolesTextRingsAtTheBellRate) {
  PtyPair pty;
  attach_to(pty);
  pty.read_output();
  const auto started = std::chrono::steady_clock::now();
  for (int bell = 0; bell < 10000; ++bell) console_write("\a");
  const auto elapsed = std::chrono::steady_clock::now() - started;
  const std::string drawn = pty.read_output();
  const auto rung = std::count(drawn.begin(), drawn.end(), '\a');
  EXPECT_GE(rung, BellRate::burst);
  EXPECT_LE(rung, BellRate::burst + elapsed / BellRate::refill + 1);
  EXPECT_EQ(text_screen().bells_rung(), 10000);
}

TEST_F(ConsoleViewTest, ATerminalSmallerThanTheScreenIsNamedOnceAndShownClipped) {
  PtyPair pty(20, 60);
  StderrCapture log;
  attach_to(pty);
  EXPECT_TRUE(console_view_attached());
  EXPECT_NE(pty.read_output().find("Terminal 60x20 is smaller than the door's 80x25"),
            std::string::npos);
  for (const auto& [rows, columns] : {std::pair{25, 80}, std::pair{23, 80}}) {
    pty.resize(rows, columns);
    raise(SIGWINCH);
    console_view_flush();
  }
  EXPECT_NE(pty.read_output().find("Terminal 80x23 is smaller"), std::string::npos);
  EXPECT_EQ(log.text(),
            "talok: the sysop's terminal is 60x20, smaller than the door's 80x25 screen: the "
            "screen is cut off at its right edge or its bottom\n");
}

// A terminal one row short (as terminals open) shows the status row on its
// last row and no notice: standard error alone says what it shows.
TEST_F(ConsoleViewTest, ATerminalOneRowShortShowsTheStatusRowAndTellsOnlyTheLog) {
  PtyPair pty(24, 80);
  StderrCapture log;
  text_screen().goto_xy(1, 25);
  text_screen().write("the status row");
  text_screen().goto_xy(1, 24);
  text_screen().write("the last row above it");
  attach_to(pty);
  ASSERT_TRUE(console_view_attached());
  const std::string drawn = pty.read_output();
  EXPECT_NE(drawn.find("\x1b[24;1Hthe status row"), std::string::npos);
  EXPECT_NE(drawn.find("\x1b[23;1Hthe last row above it"), std::string::npos);
  EXPECT_EQ(drawn.find("\x1b[25;"), std::string::npos);
  EXPECT_EQ(drawn.find("smaller"), std::string::npos);
  EXPECT_EQ(log.text(),
            "talok: the sysop's terminal is 80x24, smaller than the door's 80x25 screen: its "
            "last row shows the status row, the rows above follow the cursor\n");
}

// TALOK_CONSOLE_TERM, else TERM, names the sysop's terminal type; a missing
// or unknown type is drawn as a plain ANSI terminal, and standard error says
// what was wrong.
TEST_F(ConsoleViewTest, TermNamesTheTerminalWithAFallbackForAMissingOrUnknownName) {
  struct TermCase {
    const char* name;
    const char* term;          // nullptr: unset
    const char* console_term;  // TALOK_CONSOLE_TERM; nullptr: unset
    bool drawn;
    const char* expected;  // a string the terminal's description sends
    const char* logged;    // the line on standard error, without "talok: "
  };
  // The fallback shows in the bytes: the ansi description clears with ESC [H ESC [J, while xterm
  // and linux send their own cursor-normal strings. An empty TALOK_CONSOLE_TERM counts as unset
  // and leaves the choice to TERM. An unknown one does not: it goes to ansi even though TERM holds
  // a good name.
  const TermCase cases[] = {
      {"xterm", "xterm", nullptr, true, "\x1b[?25h", ""},  // xterm's cursor-normal
      {"the Linux console", "linux", nullptr, true, "\x1b[?25h\x1b[?0c", ""},
      {"unset", nullptr, nullptr, true, "\x1b[H\x1b[J",
       "neither TALOK_CONSOLE_TERM nor TERM is set: the sysop's terminal is drawn as ansi"},
      {"unknown", "no-such-terminal-type", nullptr, true, "\x1b[H\x1b[J",
       "TERM=no-such-terminal-type: no such terminal type is known here: the sysop's terminal "
       "is drawn as ansi"},
      {"dumb: keys only", "dumb", nullptr, false, "",
       "TERM=dumb: this terminal cannot place its cursor: the sysop's screen is not shown "
       "(local keys are still read)"},
      {"the sysop's type over the caller's", "dumb", "linux", true, "\x1b[?25h\x1b[?0c", ""},
      {"an empty sysop's type is TERM's", "linux", "", true, "\x1b[?25h\x1b[?0c", ""},
      {"an unknown sysop's type", "xterm", "vt-nothing", true, "\x1b[H\x1b[J",
       "TALOK_CONSOLE_TERM=vt-nothing: no such terminal type is known here: the sysop's "
       "terminal is drawn as ansi"},
  };
  for (const TermCase& test : cases) {
    SCOPED_TRACE(test.name);
    // Both variables are set or removed in each round, so no case inherits a value from the one
    // before.
    for (const auto& [variable, value] :
         {std::pair{"TERM", test.term}, std::pair{"TALOK_CONSOLE_TERM", test.console_term}}) {
      if (value == nullptr) {
        unsetenv(variable);
      } else {
        setenv(variable, value, 1);
      }
    }
    PtyPair pty;
    text_screen().write("shown");
    std::string logged;
    {
      // The capture ends before the expectations, so that their failure reports still reach the
      // real standard error.
      StderrCapture log;
      attach_to(pty);
      logged = log.text();
    }
    EXPECT_EQ(console_view_attached(), test.drawn);
    // Holds for "dumb" too: a terminal that cannot be drawn on still supplies keys.
    EXPECT_NE(local_keyboard(), nullptr);
    const std::string drawn = pty.read_output();
    EXPECT_EQ(drawn.find("shown") != std::string::npos, test.drawn);
    // For "dumb" the expected string is empty and is found in any output; the check on "shown"
    // carries that case.
    EXPECT_NE(drawn.find(test.expected), std::string::npos);
    EXPECT_EQ(logged, *test.logged == '\0' ? "" : "talok: " + std::string(test.logged) + "\n");
    platform_reset();
    text_screen().reset();
  }
  unsetenv("TALOK_CONSOLE_TERM");
}

// The terminfo library is loaded only for a sysop's terminal; one that is
// missing costs the screen, not the keys or the call.
TEST_F(ConsoleViewTest, WithoutTheTerminfoLibraryTheScreenIsNotShownAndTheLibraryIsNamed) {
  terminfo::use_library("libtalok-no-such-terminfo.so.9");
  PtyPair pty;
  text_screen().write("shown");
  std::string logged;
  {
    StderrCapture log;
    attach_to(pty);
    logged = log.text();
  }
  terminfo::use_library(nullptr);
  EXPECT_FALSE(console_view_attached());
  EXPECT_NE(local_keyboard(), nullptr);
  EXPECT_EQ(pty.read_output().find("shown"), std::string::npos);
  const std::string start =
      "talok: the terminfo library libtalok-no-such-terminfo.so.9 cannot be "
      "loaded: ";
  const std::string end = ": the sysop's screen is not shown (local keys are still read)\n";
  ASSERT_GT(logged.size(), start.size() + end.size()) << logged;
  EXPECT_EQ(logged.substr(0, start.size()), start);
  EXPECT_EQ(logged.substr(logged.size() - end.size()), end);
  EXPECT_EQ(logged.find('\n'), logged.size() - 1) << "one line: " << logged;
  platform_reset();
  // The build's library again: the same terminal is drawn.
  PtyPair again;
  attach_to(again);
  EXPECT_TRUE(console_view_attached());
  EXPECT_NE(again.read_output().find("shown"), std::string::npos);
}

// Neither value falls back to standard input and output when the local call begins: "none" is a
// refusal, and a device that cannot be opened is not replaced by another terminal.
TEST_F(ConsoleViewTest, NoneNeverAttachesAndAMissingDeviceIsNoView) {
  for (const char* value : {"none", "/nonexistent/tty9"}) {
    SCOPED_TRACE(value);
    setenv("TALOK_CONSOLE", value, 1);
    platform_init();
    console_begin_call(CallKind::local, 1);
    EXPECT_FALSE(console_view_attached());
    EXPECT_EQ(local_keyboard(), nullptr);
    platform_reset();
  }
}

// Standard input and output on one terminal, TALOK_CONSOLE possibly naming
// another: which of them the view and the keyboard use, before and after the
// door says what its call is.
TEST_F(ConsoleViewTest, AttachRulesForStandardInputAndOutput) {
  struct RuleCase {
    const char* name;
    const char* setting;  // nullptr: unset; "device": the second terminal
    CallKind call;
    const char* com1;  // TALOK_COM1; nullptr: unset (standard input and output)
    bool attached_at_load;
    bool stdio_drawn;
    bool device_drawn;
  };
  // A named device is attached at load and kept for both kinds of call. Without one, the view
  // waits for console_begin_call and takes standard input and output for a local call, or for a
  // remote caller whose line is elsewhere. With TALOK_COM1 unset or "stdio" a remote caller is on
  // that same terminal, so the console must stay off it, even when the setting is "tty".
  const RuleCase cases[] = {
      {"unset waits for the door", nullptr, CallKind::local, nullptr, false, true, false},
      {"tty waits for the door", "tty", CallKind::local, nullptr, false, true, false},
      {"none never", "none", CallKind::local, nullptr, false, false, false},
      {"a device at once, and stays there", "device", CallKind::local, nullptr, true, false, true},
      {"a remote caller on standard input and output keeps it", nullptr, CallKind::remote, nullptr,
       false, false, false},
      {"tty with the caller on standard input and output is none", "tty", CallKind::remote, "stdio",
       false, false, false},
      {"a remote caller on another line leaves it to the sysop", nullptr, CallKind::remote,
       "/dev/ttyS3", false, true, false},
      {"a device stays there on a remote call", "device", CallKind::remote, nullptr, true, false,
       true},
  };
  for (const RuleCase& test : cases) {
    SCOPED_TRACE(test.name);
    PtyPair stdio_terminal;
    PtyPair device_terminal;
    text_screen().reset();
    text_screen().write("rules");
    if (test.setting == nullptr) {
      unsetenv("TALOK_CONSOLE");
    } else if (std::string(test.setting) == "device") {
      setenv("TALOK_CONSOLE", device_terminal.slave_path().c_str(), 1);
    } else {
      setenv("TALOK_CONSOLE", test.setting, 1);
    }
    if (test.com1 == nullptr) {
      unsetenv("TALOK_COM1");
    } else {
      setenv("TALOK_COM1", test.com1, 1);
    }
    // Nothing may be printed while standard output is the test's terminal.
    const int saved_in = dup(STDIN_FILENO);
    const int saved_out = dup(STDOUT_FILENO);
    dup2(stdio_terminal.slave(), STDIN_FILENO);
    dup2(stdio_terminal.slave(), STDOUT_FILENO);
    platform_init();
    // Results are kept in variables while the descriptors are redirected, and are checked once
    // standard output is back. The keyboard in particular must be looked up before platform_reset.
    const bool attached_at_load = console_view_attached();
    const std::string stdio_before = stdio_terminal.read_output(50);
    console_begin_call(test.call, 1);
    const bool keyboard_attached = local_keyboard() != nullptr;
    platform_reset();
    dup2(saved_in, STDIN_FILENO);
    dup2(saved_out, STDOUT_FILENO);
    close(saved_in);
    close(saved_out);

    EXPECT_EQ(attached_at_load, test.attached_at_load);
    // Applies to all the cases: until the door says whose call it is, nothing may be drawn on a
    // terminal that could be the caller's.
    EXPECT_EQ(stdio_before, "");
    const std::string stdio_drawn = stdio_terminal.read_output(50);
    const std::string device_drawn = device_terminal.read_output(50);
    EXPECT_EQ(stdio_drawn.find("rules") != std::string::npos, test.stdio_drawn);
    EXPECT_EQ(device_drawn.find("rules") != std::string::npos, test.device_drawn);
    // View and keyboard go together: there are local keys exactly when one of the two terminals
    // was drawn on.
    EXPECT_EQ(keyboard_attached, test.stdio_drawn || test.device_drawn);
  }
}

// The first SIGTERM halts at the waiting point and starts the exit procedure. The second arrives
// inside it, and the nested waiting point must take it without starting the chain again, or the
// procedure would call itself without end. The count of 1 and the final pass without a halt show
// both.
TEST_F(ConsoleViewTest, SigtermAtAWaitingPointRunsTheExitChainOnceAndRestoresTheTerminal) {
  PtyPair pty;
  const termios found = modes_of(pty.slave());
  attach_to(pty);
  pty.read_output();
  set_exit_proc([] {
    ++exit_procs_run;
    text_screen().write("Returning to the board");
    raise(SIGTERM);           // the board insists while the door ends
    service_waiting_point();  // a wait inside the exit procedure
  });
  raise(SIGTERM);
  EXPECT_TRUE(console_view_attached());  // the handler only noted it
  EXPECT_EQ(pass_waiting_point(), 0);
  EXPECT_EQ(exit_procs_run, 1);
  EXPECT_TRUE(same_modes(modes_of(pty.slave()), found));
  const std::string last = pty.read_output();
  // Drawn by the last flush, before the modes went back (blanks are unchanged).
  EXPECT_NE(last.find("Returning"), std::string::npos);
  // The words are looked for one by one because the blank cells between them may be skipped with a
  // cursor move.
  EXPECT_NE(last.find("board"), std::string::npos);
  EXPECT_EQ(pass_waiting_point(), std::nullopt);  // the second SIGTERM was taken
}

// There are two separate records of a caller's hang-up: take_hangup_signal answers true once and
// then false, while hangup_signal_seen stays true. When the signal is not the caller's, neither is
// set and the waiting point halts instead.
TEST_F(ConsoleViewTest, SighupIsTheCallersHangUpOnlyWhenSaidSo) {
  struct HangupCase {
    const char* name;
    bool caller_hangup;
    std::optional<int> halted;
  };
  const HangupCase cases[] = {
      {"board's hang-up ends the door", false, 0},
      {"caller on standard input and output: carrier lost", true, std::nullopt},
  };
  for (const HangupCase& test : cases) {
    SCOPED_TRACE(test.name);
    platform_init();
    set_exit_proc(counting_exit_proc);
    exit_procs_run = 0;
    // Set after platform_init and before the signal, since the choice is made when SIGHUP arrives:
    // hangup_signal_seen already answers before any waiting point.
    signals_set_sighup_is_caller_hangup(test.caller_hangup);
    raise(SIGHUP);
    EXPECT_EQ(hangup_signal_seen(), test.caller_hangup);
    EXPECT_EQ(pass_waiting_point(), test.halted);
    EXPECT_EQ(exit_procs_run, test.halted ? 1 : 0);
    EXPECT_EQ(take_hangup_signal(), test.caller_hangup);
    EXPECT_FALSE(take_hangup_signal());
    EXPECT_EQ(hangup_signal_seen(), test.caller_hangup);  // stays seen
    platform_reset();
  }
}

// By default SIGPIPE ends the process, so returning from raise at all is half the test; the other
// half is that no halt was noted for the waiting point.
TEST_F(ConsoleViewTest, SigpipeIsIgnored) {
  platform_init();
  raise(SIGPIPE);
  EXPECT_EQ(pass_waiting_point(), std::nullopt);
}

}  // namespace
}  // namespace talok
