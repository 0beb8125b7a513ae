#include "tests/support/scripted_pc.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "comm/port.h"
#include "config/control_file.h"
#include "display/ansi_local.h"
#include "door/inactivity.h"
#include "door/key_input.h"
#include "door/multitasker.h"
#include "door/startup.h"
#include "door/sysop.h"
#include "platform/dos/dos_files.h"
#include "platform/pc/machine.h"
#include "platform/pc/multitasker_services.h"
#include "platform/pc/registers.h"
#include "platform/pc/serial_pc.h"
#include "platform/pc/software_fossil.h"
#include "platform/process/exit_chain.h"
#include "record/door_state.h"
#include "tests/support/fake_video_bios.h"

namespace talok {

ScriptedPc* ScriptedPc::s_current = nullptr;

// The caller's line, noting the speeds the driver gives it and every change
// of DTR that reaches it.
class RecordingLine : public MemoryLine {
 public:
  void set_speed(int32_t bits_per_second) override { speeds.push_back(bits_per_second); }
  void set_dtr(bool raised) override { dtr_changes.push_back(raised); }
  std::vector<int32_t> speeds;
  std::vector<bool> dtr_changes;
};

namespace {

// Thrown out of a release to stop a door that has nothing left to do.
struct ScriptStop {};

// How long the script waits, release by release, for the caller's bytes to be
// taken from the line by the driver before it goes on with the next step, so
// that steps reach the door in the order the script gives them.
constexpr int settle_waits_per_step = 200;
// With 200 waits a step, unread bytes hold the script back for at least 100 ms of real time before
// it goes on without them.
constexpr auto settle_wait = std::chrono::microseconds(500);

namespace dos_call {
constexpr uint16_t desqview_version = 0x2B01;
constexpr uint16_t dos_version = 0x3000;
constexpr uint16_t true_dos_version = 0x3306;
constexpr uint16_t windows_check = 0x1600;
constexpr uint16_t multiplex_release = 0x1680;
constexpr uint16_t desqview_pause = 0x1000;
}  // namespace dos_call

// The handlers are plain functions and find their PC through s_current, which is null outside a
// PC's life, so each of them checks for that.
ScriptedDos* scripted_dos() {
  ScriptedPc* pc = ScriptedPc::current();
  return pc == nullptr ? nullptr : &pc->dos();
}

// Handlers call this before they touch the registers, so the log holds the AX of the request and
// not of the answer.
void record(uint8_t vector_number, const Registers& regs) {
  if (ScriptedDos* dos = scripted_dos())
    dos->calls.push_back({vector_number, regs.ax});
}

void dos_services(Registers& regs) {
  record(vector::dos, regs);
  ScriptedDos* dos = scripted_dos();
  if (dos == nullptr)
    return;
  switch (regs.ax) {
    case dos_call::desqview_version:
      if (dos->desqview_version != 0) {
        regs.set_al(0);
        regs.bx = dos->desqview_version;
      } else {
        // FFh is how DOS refuses the date given to function 2Bh, which the caller takes to mean
        // that DESQview is absent.
        regs.set_al(0xFF);
      }
      break;
    case dos_call::dos_version:
      // The major version goes in the low byte: 6.22 is answered as AX = 1606h, since 22 is 16h.
      regs.set_al(dos->dos_major);
      regs.set_ah(dos->dos_minor);
      break;
    case dos_call::true_dos_version:
      regs.bx = dos->true_version;
      break;
    default:
      break;
  }
}

void multiplex(Registers& regs) {
  record(vector::multiplex, regs);
  ScriptedDos* dos = scripted_dos();
  if (dos == nullptr)
    return;
  if (regs.ax == dos_call::windows_check) {
    regs.set_al(dos->windows_answer);
  } else if (regs.ax == dos_call::multiplex_release) {
    // Counted before the release, because the script step that runs in it may throw and never come
    // back here.
    ++dos->multiplex_releases;
    regs.set_al(0);
    release_processor(ReleaseKind::multiplex);
  }
}

void system_services(Registers& regs) {
  record(vector::system_services, regs);
  ScriptedDos* dos = scripted_dos();
  if (dos != nullptr && dos->desqview_version != 0 && regs.ax == dos_call::desqview_pause) {
    ++dos->desqview_pauses;
    release_processor(ReleaseKind::desqview);
  }
}

void dos_idle(Registers& regs) {
  record(vector::dos_idle, regs);
  if (ScriptedDos* dos = scripted_dos())
    ++dos->dos_idle_calls;
  release_processor(ReleaseKind::dos_idle);
}

// The destructor clears the vectors listed here. One that the constructor sets but this list lacks
// would keep its handler after the PC is gone.
constexpr uint8_t scripted_vectors[] = {vector::system_services, vector::dos, vector::dos_idle,
                                        vector::multiplex};

}  // namespace

ScriptedPc::ScriptedPc(int caller_port)
    : m_port(caller_port), m_line(std::make_shared<RecordingLine>()) {
  s_current = this;

  machine_reset();
  exit_chain_reset();

  set_host_line(m_port, m_line);
  set_local_keyboard(&m_keyboard);
  m_clock.set(10, 0, 0);
  set_clock(&m_clock);
  set_halt_throws(true);
  set_release_hook([this] { on_release(); });
  talok::set_command_line({});
  testing::install_fake_video_bios(testing::vga_adapter);
  set_software_interrupt(vector::system_services, system_services);
  set_software_interrupt(vector::dos, dos_services);
  set_software_interrupt(vector::dos_idle, dos_idle);
  set_software_interrupt(vector::multiplex, multiplex);
  // The sysop's screen is the text screen only; never a real terminal.
  set_env("TALOK_CONSOLE", "none");

  std::string pattern = (std::filesystem::temp_directory_path() / "talok-pc-XXXXXX").string();
  if (mkdtemp(pattern.data()) != nullptr)
    m_folder = pattern;
  m_previous_directory = std::filesystem::current_path().string();
  std::filesystem::current_path(m_folder);
}

ScriptedPc::~ScriptedPc() {
  // The hook captures this, and the clock and keyboard are members, so all three are unhooked
  // before the members are destroyed.
  set_release_hook({});
  set_halt_throws(false);
  set_clock(nullptr);
  set_local_keyboard(nullptr);
  machine_reset();
  exit_chain_reset();
  for (uint8_t vector_number : scripted_vectors) set_software_interrupt(vector_number, nullptr);
  testing::remove_fake_video_bios();
  talok::set_command_line({});
  for (auto it = m_saved_env.rbegin(); it != m_saved_env.rend(); ++it) {
    // No saved value means the variable did not exist before, so it is removed rather than left
    // set to an empty text.
    if (it->second) {
      setenv(it->first.c_str(), it->second->c_str(), 1);
    } else {
      unsetenv(it->first.c_str());
    }
  }
  std::error_code ignored;
  // The process leaves the folder before it is deleted. The error_code forms report a failure
  // instead of throwing out of the destructor.
  std::filesystem::current_path(m_previous_directory, ignored);
  if (!m_folder.empty())
    std::filesystem::remove_all(m_folder, ignored);
  s_current = nullptr;
}

TextScreen& ScriptedPc::screen() {
  return text_screen();
}

MemoryLine& ScriptedPc::line() {
  return *m_line;
}

const std::vector<int32_t>& ScriptedPc::line_speeds() const {
  return m_line->speeds;
}

const std::vector<bool>& ScriptedPc::line_dtr_changes() const {
  return m_line->dtr_changes;
}

void ScriptedPc::set_command_line(std::vector<std::string> parameters) {
  talok::set_command_line(std::move(parameters));
}

std::string ScriptedPc::write_file(std::string_view name, std::string_view bytes) {
  const std::filesystem::path path = std::filesystem::path(m_folder) / std::string(name);
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path.string();
}

std::string ScriptedPc::read_file(std::string_view name) const {
  std::ifstream in(std::filesystem::path(m_folder) / std::string(name), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void ScriptedPc::set_env(const std::string& name, const std::string& value) {
  bool saved = false;
  // Only the first change of a name saves its value: after setting it to "a" and then "b", the
  // destructor still puts back what was there before "a".
  for (const auto& entry : m_saved_env) saved = saved || entry.first == name;
  if (!saved) {
    const char* previous = std::getenv(name.c_str());
    m_saved_env.emplace_back(
        name, previous == nullptr ? std::nullopt : std::optional<std::string>(previous));
  }
  setenv(name.c_str(), value.c_str(), 1);
}

void ScriptedPc::unset_env(const std::string& name) {
  // Goes through set_env for the sake of saving the old value; the empty text lasts only until the
  // next line.
  set_env(name, "");
  unsetenv(name.c_str());
}

void ScriptedPc::open_caller_line(int32_t speed) {
  door().local_mode = false;
  // The same port number that the constructor gave the recording line, so the port opened here is
  // the one the test listens to.
  door().com_port = static_cast<uint8_t>(m_port);
  door().baud_rate = speed;
  port_set_addresses(door().port_base, door().port_irq);
  port_select_internal();
  door_open_port();
  start_call_now();
}

void ScriptedPc::go_local() {
  door().local_mode = true;
  start_call_now();
}

void ScriptedPc::set_fossil_loaded(bool loaded) {
  software_fossil_install(loaded ? FossilPresence::loaded : FossilPresence::none);
}

void ScriptedPc::start_call_now(int16_t minutes) {
  // The start comes from the scripted clock, not the host's. On a new PC that is 10:00:00, so the
  // default 60 minutes run until 11:00:00 of scripted time.
  const TimeOfDay now = m_clock.now();
  door().start_hour = static_cast<uint16_t>(now.hour);
  door().start_minute = static_cast<uint16_t>(now.minute);
  door().start_second = static_cast<uint16_t>(now.second);
  door().time_left_minutes = minutes;
}

// Steps run first in, first out. A running step may add more, which wait behind those already
// queued.
ScriptedPc& ScriptedPc::then(std::function<void()> step) {
  m_steps.push_back(std::move(step));
  return *this;
}

ScriptedPc& ScriptedPc::then_caller_types(std::string bytes) {
  return then([this, bytes = std::move(bytes)] { m_line->caller_types(bytes); });
}

ScriptedPc& ScriptedPc::then_local_types(std::string keys) {
  return then([this, keys = std::move(keys)] { m_keyboard.type(keys); });
}

ScriptedPc& ScriptedPc::then_function_key(int number) {
  return then([this, number] { m_keyboard.press_function_key(number); });
}

ScriptedPc& ScriptedPc::then_local_extended(uint8_t scan_code) {
  return then([this, scan_code] { m_keyboard.press_extended(scan_code); });
}

ScriptedPc& ScriptedPc::then_drop_carrier() {
  return then([this] { m_line->drop_carrier(); });
}

ScriptedPc& ScriptedPc::then_advance_ms(int64_t milliseconds) {
  return then([this, milliseconds] { m_clock.advance_ms(milliseconds); });
}

ScriptedPc& ScriptedPc::then_idle(int releases) {
  // Empty steps use up releases as real ones do, and so do not count towards the idle limit.
  for (int i = 0; i < releases; ++i) then([] {});
  return *this;
}

ScriptedPc& ScriptedPc::then_stop() {
  return then([] { throw ScriptStop{}; });
}

// The observer and the clock's advance come before the settling check, so they also happen on
// releases that run no step: at 100 ms a release, three settling releases move the clock 300 ms.
void ScriptedPc::on_release() {
  ++m_releases;
  if (m_observer)
    m_observer();
  if (m_ms_per_release != 0)
    m_clock.advance_ms(m_ms_per_release);
  if (m_line->unread_input() > 0 && m_settle_waits < settle_waits_per_step) {
    ++m_settle_waits;
    std::this_thread::sleep_for(settle_wait);
    return;
  }
  // Each step gets its full number of waits again. So does each idle release once the script is
  // empty, so a door that leaves bytes unread takes longer to reach the idle limit.
  m_settle_waits = 0;
  if (!m_steps.empty()) {
    m_idle_releases = 0;
    // Taken off the queue before it runs, since it may throw or call then; steps_left no longer
    // counts it either way.
    auto step = std::move(m_steps.front());
    m_steps.pop_front();
    step();
    return;
  }
  // Counts releases since the last step. With the default limit of 50, fifty pass and the
  // fifty-first fails the test.
  if (++m_idle_releases > m_idle_limit) {
    ADD_FAILURE() << "the door still waits after " << m_idle_limit
                  << " releases with nothing left in the script";
    throw ScriptStop{};
  }
}

// A ScriptStop gives the same answer whether then_stop or the idle limit threw it, but the idle
// limit has also recorded a test failure. Other exceptions pass through to the test.
int ScriptedPc::run_door(const std::function<void()>& body) {
  try {
    body();
  } catch (const Halted& halted) {
    return halted.exit_code;
  } catch (const ScriptStop&) {
    return door_still_waiting;
  }
  return door_returned;
}

// m_received only grows; m_taken and m_fed are separate offsets into it. After 30 bytes have been
// taken as text, caller_screen still feeds the same 30 to the terminal.
void ScriptedPc::collect_received() {
  m_received += m_line->take_received();
}

const std::string& ScriptedPc::received() {
  collect_received();
  return m_received;
}

std::string ScriptedPc::take_received() {
  collect_received();
  std::string fresh = m_received.substr(m_taken);
  m_taken = m_received.size();
  return fresh;
}

const CallerTerminal& ScriptedPc::caller_screen() {
  collect_received();
  // Only bytes not yet fed are passed on, because the terminal keeps its state and would act on
  // repeated text a second time.
  m_caller_screen.feed(std::string_view(m_received).substr(m_fed));
  m_fed = m_received.size();
  return m_caller_screen;
}

std::string ScriptedPc::local_row(int row) const {
  std::string text;
  for (int column = 1; column <= screen_columns; ++column) {
    text.push_back(static_cast<char>(text_screen().cell(column, row).ch));
  }
  // For a blank row nothing is found, and npos + 1 wraps to 0, which erases the whole text. For
  // "AB" and blanks the last match is 1, so erasing starts at 2.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

uint8_t ScriptedPc::local_attr(int column, int row) const {
  return text_screen().cell(column, row).attr;
}

std::string dorinfo_text(const DorinfoCall& call) {
  std::string text;
  for (const std::string& line :
       {call.board, call.sysop_first, call.sysop_last, call.port, call.speed, std::string("0"),
        call.first_name, call.last_name, call.location, std::to_string(call.graphics),
        std::to_string(call.security), std::to_string(call.minutes)}) {
    text += line + "\r\n";
  }
  return text;
}

}  // namespace talok
