// The scripted PC for whole-door tests: the whole door runs on it as on a
// board's machine, with every part the test does not play replaced by
// something a test can script and inspect:
//   - the text screen (the sysop's console), reset to a blank 80x25 screen;
//   - a ScriptedKeyboard as the local keyboard;
//   - a MemoryLine as the host line behind the caller's COM port, with a
//     small ANSI terminal at its far end (caller_screen()), that also notes
//     the speeds the port was set to;
//   - a FixedClock for the time of day and delays;
//   - DOS and multitasker answers given by the test (ScriptedDos), DOS 6.22
//     with neither DESQview nor Windows unless told otherwise, and a VGA's
//     video BIOS for the cursor, and a FOSSIL resident on INT 14h unless the
//     test takes it away (set_fossil_loaded);
//   - an empty command line, unless the test gives one;
//   - halts caught with their exit code (run_door);
//   - the board's log: what the door copies to standard error (board_log());
//   - the processor release replaced by the script: every time the door
//     releases the processor while it waits, the next step of the script runs
//     (type as the caller, type a local key, drop the carrier, move the
//     clock). When the script has run out, the door may idle for a few
//     releases; after that the test fails and the door is stopped, so a
//     stuck door never hangs the suite.
// It uses only the port layer's interface and the host line, so it works the
// same whichever port layer is linked.
//
//   ScriptedPc pc;
//   pc.then_caller_types("hello\r").then_drop_carrier();
//   EXPECT_EQ(pc.run_door([] { run_the_door(); }), 0);
//   EXPECT_EQ(pc.caller_screen().row_text(1), "...");
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_call.h"
#include "platform/dos/clock.h"
#include "platform/lines/host_line.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/machine.h"
#include "platform/pc/text_screen.h"
#include "tests/support/caller_terminal.h"
#include "tests/support/stderr_capture.h"

namespace talok {

// The machine's answers to the multitasker and DOS version calls, and a count
// of the releases the door asked for.
struct ScriptedDos {
  uint16_t desqview_version = 0;  // 0: DESQview not loaded; else its version (BX)
  uint8_t windows_answer = 0;     // AL of the Windows installation check
  uint8_t dos_major = 6;
  uint8_t dos_minor = 22;
  uint16_t true_version = 0x1606;  // BX of the true-version call: major in BL

  int dos_idle_calls = 0;      // INT 28h
  int multiplex_releases = 0;  // INT 2Fh, AX = 1680h
  int desqview_pauses = 0;     // DESQview API pause
  struct Call {
    uint8_t vector;
    uint16_t ax;
  };
  std::vector<Call> calls;  // every software interrupt made, in order
};

class RecordingLine;

class ScriptedPc {
 public:
  // run_door's answer when the door body returned instead of halting, and
  // when the script ran out while the door still waited.
  static constexpr int door_returned = -1;
  static constexpr int door_still_waiting = -2;

  explicit ScriptedPc(int caller_port = 1);
  ~ScriptedPc();
  ScriptedPc(const ScriptedPc&) = delete;
  ScriptedPc& operator=(const ScriptedPc&) = delete;

  // The parts of the machine.
  MemoryLine& line();
  // The speeds the caller's line was set to, in order.
  const std::vector<int32_t>& line_speeds() const;
  // Each change of DTR that reached the caller's line (true: raised).
  const std::vector<bool>& line_dtr_changes() const;
  ScriptedKeyboard& keyboard() { return m_keyboard; }
  FixedClock& clock() { return m_clock; }
  TextScreen& screen();
  ScriptedDos& dos() { return m_dos; }
  int caller_port() const { return m_port; }

  // A folder of its own, the current directory while the PC exists, removed
  // afterwards. write_file gives back the host path of the file.
  const std::string& folder() const { return m_folder; }
  std::string write_file(std::string_view name, std::string_view bytes);
  std::string read_file(std::string_view name) const;
  // Environment variables, put back when the PC goes.
  void set_env(const std::string& name, const std::string& value);
  void unset_env(const std::string& name);
  // The program's command line, one element per parameter.
  void set_command_line(std::vector<std::string> parameters);
  // A drop-file folder for /P: the PC's folder, ending in "/".
  std::string drop_path() const { return m_folder + "/"; }

  // For tests that use the output and input operations without start-up: a
  // remote caller on the caller's port, opened as start-up opens it, or a
  // local call. Either way the call starts now with an hour to go, so that
  // the key wait's status-line update does not end it.
  void open_caller_line(int32_t speed = 38400);
  void go_local();
  void start_call_now(int16_t minutes = 60);
  // A FOSSIL driver is resident on INT 14h unless the test says none is.
  void set_fossil_loaded(bool loaded);

  // The script, one step per release of the processor.
  ScriptedPc& then(std::function<void()> step);
  ScriptedPc& then_caller_types(std::string bytes);
  ScriptedPc& then_local_types(std::string keys);
  ScriptedPc& then_function_key(int number);
  ScriptedPc& then_local_extended(uint8_t scan_code);
  ScriptedPc& then_drop_carrier();
  ScriptedPc& then_advance_ms(int64_t milliseconds);
  // Lets the door pass the given releases with nothing happening.
  ScriptedPc& then_idle(int releases = 1);
  // Ends the run (door_still_waiting) at the next release, without failing.
  ScriptedPc& then_stop();
  std::size_t steps_left() const { return m_steps.size(); }
  // Runs at every release, before the script's step (to watch the door).
  void watch_releases(std::function<void()> observer) { m_observer = std::move(observer); }
  // Releases with nothing left to do before the test fails (default 50).
  void set_idle_limit(int releases) { m_idle_limit = releases; }
  // Moves the clock on at every release (default 0: the clock stands still).
  void set_ms_per_release(int64_t milliseconds) { m_ms_per_release = milliseconds; }

  // Runs the door: the exit code of its halt, door_returned when the body
  // returned, door_still_waiting when the script ran out or said stop.
  int run_door(const std::function<void()>& body);
  // Releases of the processor since the PC was made.
  long releases() const { return m_releases; }

  // What reached the caller: all bytes so far, the bytes since the last call
  // of take_received, and the caller's screen built from all of them.
  const std::string& received();
  std::string take_received();
  const CallerTerminal& caller_screen();

  // What the door wrote to standard error while the PC existed.
  std::string board_log() const { return m_board_log.text(); }

  // The local console: a row's characters without trailing blanks, and a
  // cell's attribute.
  std::string local_row(int row) const;
  uint8_t local_attr(int column, int row) const;

  // The PC of the running test, for the interrupt handlers.
  static ScriptedPc* current() { return s_current; }
  void on_release();

 private:
  void collect_received();

  // A fresh call for the PC's life, built first and ended last: what the
  // test's steps leave in the door's state stays out of the next PC's.
  AppCall m_call{machine()};
  StderrCapture m_board_log;
  int m_port;
  std::shared_ptr<RecordingLine> m_line;
  ScriptedKeyboard m_keyboard;
  FixedClock m_clock;
  ScriptedDos m_dos;
  std::deque<std::function<void()>> m_steps;
  std::function<void()> m_observer;
  int m_idle_limit = 50;
  int m_idle_releases = 0;
  int m_settle_waits = 0;
  int64_t m_ms_per_release = 0;
  long m_releases = 0;
  std::string m_received;
  std::size_t m_taken = 0;
  CallerTerminal m_caller_screen;
  std::size_t m_fed = 0;
  std::string m_folder;
  std::string m_previous_directory;
  std::vector<std::pair<std::string, std::optional<std::string>>> m_saved_env;

  static ScriptedPc* s_current;
};

// A DORINFOn.DEF as a board writes it for a caller.
struct DorinfoCall {
  std::string board = "The Lantern Room";
  std::string sysop_first = "MIRA";
  std::string sysop_last = "OKONKWO";
  std::string port = "COM1";               // "COM0" for a local call
  std::string speed = "38400 BAUD,N,8,1";  // "0 BAUD" or "LOCAL" for a local call
  std::string first_name = "JOHN";
  std::string last_name = "DOE";
  std::string location = "SPRINGFIELD";
  int graphics = 2;  // 0 plain text, 1 ANSI without colour, 2 ANSI colour
  int security = 100;
  int minutes = 30;
};
std::string dorinfo_text(const DorinfoCall& call);

}  // namespace talok
