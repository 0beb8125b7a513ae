#include "platform/terminal/console_view.h"

#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/lines/board_log.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/machine_lines.h"
#include "platform/pc/multitasker_services.h"
#include "platform/pc/pc_services.h"
#include "platform/pc/text_screen.h"
#include "platform/process/exit_chain.h"
#include "platform/process/signals.h"
#include "platform/process/terminal_modes.h"
#include "platform/process/wake.h"
#include "platform/terminal/console_io.h"
#include "platform/terminal/terminal_keyboard.h"
#include "platform/terminal/terminal_output.h"
#include "platform/terminal/terminal_painter.h"

namespace talok {

namespace {

// A terminal description every ncurses installation has, for a terminal
// whose type is missing or unknown.
constexpr const char* fallback_terminal = "ansi";
// Under a telnet daemon TERM is the caller's terminal; this names the
// sysop's in its place.
constexpr const char* console_term_variable = "TALOK_CONSOLE_TERM";
constexpr const char* console_gone =
    "talok: the sysop's console is gone (its terminal hung up); the call goes on without it";
constexpr const char* console_stalled =
    "talok: the sysop's terminal took nothing for 2 s; the local screen is detached";

// The sysop's terminal while attached: its modes as found, the view drawing
// on it and the keyboard reading it.
struct AttachedTerminal {
  int in_fd = -1;
  int out_fd = -1;
  bool owns_fd = false;  // a device opened here (one descriptor for both ways)
  SavedTerminalModes modes;
  std::unique_ptr<TerminalPainter> painter;
  std::unique_ptr<TerminalOutput> output;  // the painter's bytes on their way
  std::unique_ptr<TerminalKeyboard> keyboard;
  bool output_failed = false;  // a write to the terminal failed: it is gone

  ~AttachedTerminal() {
    keyboard.reset();
    output.reset();
    modes.restore();
    if (owns_fd)
      close(in_fd);
    unload_terminal_caps();  // the description was this terminal's
  }
};

struct ViewState {
  bool initialised = false;
  ConsoleChoice choice;
  std::unique_ptr<AttachedTerminal> terminal;
  bool ending = false;  // a halt for an ended keyboard is under way
  bool remote_call = false;
  // The console was lost: it is not attached again, and the first SIGHUP
  // while its terminal (lost_in_fd) stays hung up is its own.
  bool lost = false;
  int lost_in_fd = -1;
  bool hangup_taken = false;
  bool small_reported = false;
};

ViewState& view() {
  static ViewState state;
  return state;
}

void query_size(AttachedTerminal& terminal, const TerminalCaps& caps) {
  winsize size{};
  int rows = caps.lines > 0 ? caps.lines : screen_rows_total;
  int columns = caps.columns > 0 ? caps.columns : screen_columns;
  if (ioctl(terminal.out_fd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    rows = size.ws_row;
    columns = size.ws_col;
  }
  terminal.painter->set_size(rows, columns);
  ViewState& state = view();
  if (terminal.painter->too_small() && !state.small_reported) {
    state.small_reported = true;
    // Told here only: a terminal one row short has no room for a notice.
    const std::string shown = terminal.painter->follows_cursor()
                                  ? "its last row shows the status row, the rows above follow "
                                    "the cursor"
                                  : "the screen is cut off at its right edge or its bottom";
    log_to_stderr("talok: the sysop's terminal is " + std::to_string(columns) + "x" +
                  std::to_string(rows) + ", smaller than the door's 80x25 screen: " + shown);
  }
}

// The sysop's terminal type: TALOK_CONSOLE_TERM, else TERM, else a plain
// ANSI terminal (said on standard error); no painter without the terminfo
// library.
std::unique_ptr<TerminalPainter> open_painter(int fd, TerminalCaps& caps) {
  if (const std::string failure = terminal_caps_failure(); !failure.empty()) {
    log_to_stderr("talok: " + failure + ": the sysop's screen is not shown (local keys are " +
                  "still read)");
    return nullptr;
  }
  std::string variable = console_term_variable;
  const char* name = std::getenv(console_term_variable);
  if (name == nullptr || *name == '\0') {
    variable = "TERM";
    name = std::getenv("TERM");
  }
  std::string type = name != nullptr ? name : "";
  if (type.empty()) {
    log_to_stderr(
        "talok: neither TALOK_CONSOLE_TERM nor TERM is set: the sysop's terminal is "
        "drawn as " +
        std::string(fallback_terminal));
  } else if (!load_terminal_caps(type.c_str(), fd, caps)) {
    log_to_stderr("talok: " + variable + "=" + type +
                  ": no such terminal type is known here: the sysop's terminal is drawn as " +
                  fallback_terminal);
    type.clear();
  }
  if (type.empty()) {
    variable = "the fallback";
    type = fallback_terminal;
    if (!load_terminal_caps(fallback_terminal, fd, caps))
      return nullptr;
  }
  auto painter = std::make_unique<TerminalPainter>(caps);
  if (!painter->can_draw()) {
    log_to_stderr("talok: " + variable + "=" + type +
                  ": this terminal cannot place its cursor: the sysop's screen is not shown "
                  "(local keys are still read)");
    return nullptr;
  }
  return painter;
}

void draw(AttachedTerminal& terminal) {
  if (!terminal.painter)
    return;
  TerminalOutput& output = *terminal.output;
  output.push();
  // The rest of the last picture goes first; meanwhile the screen's changes
  // wait in its marked rows, so that no more than one picture is ever kept.
  if (output.idle()) {
    TextScreen& screen = text_screen();
    const uint32_t dirty = screen.take_dirty_rows();
    const int bells = screen.take_bells();
    output.send(terminal.painter->paint(screen, dirty, bells));
  }
  if (output.failed()) {
    terminal.painter.reset();  // the terminal is gone
    terminal.output_failed = true;
  }
}

// The sysop's terminal went away on a remote call: the call goes on without
// the local screen and keys.
void console_lost(const char* why) {
  ViewState& state = view();
  std::unique_ptr<AttachedTerminal> terminal = std::move(state.terminal);
  state.lost = true;
  state.lost_in_fd = terminal->owns_fd ? -1 : terminal->in_fd;
  if (terminal->keyboard) {
    terminal->keyboard->stop();
    if (local_keyboard() == terminal->keyboard.get())
      set_local_keyboard(nullptr);
  }
  terminal.reset();
  log_to_stderr(why);
}

// Asked for a SIGHUP that is not the caller's: the first one while the
// console's terminal has hung up is that hang-up.
bool console_hangup_check() {
  ViewState& state = view();
  if (state.hangup_taken)
    return false;
  const int fd = state.terminal ? state.terminal->in_fd : state.lost_in_fd;
  if (fd < 0)
    return false;
  pollfd terminal{fd, POLLIN, 0};
  if (poll(&terminal, 1, 0) != 1 || (terminal.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0)
    return false;
  state.hangup_taken = true;
  return true;
}

void attach(int in_fd, int out_fd, bool owns_fd) {
  ViewState& state = view();
  if (state.terminal || state.lost)
    return;
  auto terminal = std::make_unique<AttachedTerminal>();
  terminal->in_fd = in_fd;
  terminal->out_fd = out_fd;
  const bool in_is_terminal = isatty(in_fd) == 1;
  const bool out_is_terminal = isatty(out_fd) == 1;
  if (!in_is_terminal && !out_is_terminal) {
    return;  // nothing here is a terminal: no view, no local keys
  }
  TerminalCaps caps;
  if (out_is_terminal)
    terminal->painter = open_painter(out_fd, caps);
  if (terminal->painter)
    terminal->output = std::make_unique<TerminalOutput>(out_fd);
  if (in_is_terminal) {
    const std::string reset = terminal->painter ? terminal->painter->reset_text() : "";
    if (terminal->modes.save(in_fd, reset)) {
      const termios raw = raw_input_modes(terminal->modes.modes());
      tcsetattr(in_fd, TCSADRAIN, &raw);
    }
    terminal->keyboard = std::make_unique<TerminalKeyboard>(in_fd, caps.keys);
    terminal->keyboard->set_end_detaches(state.remote_call);
    if (!terminal->keyboard->start())
      terminal->keyboard.reset();
  }
  log_avoid_descriptor(in_fd);
  log_avoid_descriptor(out_fd);
  if (terminal->keyboard)
    set_local_keyboard(terminal->keyboard.get());
  terminal->owns_fd = owns_fd;
  state.terminal = std::move(terminal);
  add_shutdown_step([] { console_detach(); });
  if (state.terminal->painter) {
    release_set_ticking(true);
    // Bells rung before the view existed are not rung now.
    text_screen().take_bells();
    query_size(*state.terminal, caps);
    state.terminal->painter->invalidate();
    draw(*state.terminal);
  }
}

void attach_device(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    log_to_stderr("TALOK_CONSOLE: cannot open " + path + ": " + std::strerror(errno));
    return;
  }
  if (isatty(fd) != 1) {
    log_to_stderr("TALOK_CONSOLE: " + path + " is not a terminal");
    close(fd);
    return;
  }
  attach(fd, fd, true);
  if (!view().terminal)
    close(fd);
}

void console_waiting_point() {
  ViewState& state = view();
  if (!state.terminal)
    return;
  console_view_flush();
  AttachedTerminal& terminal = *state.terminal;
  TerminalKeyboard* keyboard = terminal.keyboard.get();
  // Keys typed before the end are taken first.
  const bool keys_gone = keyboard != nullptr && keyboard->gone() && !keyboard->key_waiting() &&
                         local_keyboard() == keyboard;
  const bool stalled = terminal.output && terminal.output->stalled();
  if (stalled) {
    // Nothing more is owed to it: its modes go back without waiting on it.
    terminal.output->discard();
  }
  if (state.remote_call && (keys_gone || terminal.output_failed || stalled)) {
    console_lost(stalled ? console_stalled : console_gone);
  } else if (stalled) {
    // A local call goes on with the sysop's keys, as when a write fails.
    terminal.painter.reset();
    terminal.output.reset();
    log_to_stderr(console_stalled);
  } else if (keys_gone && !state.ending) {
    // A local call cannot go on without the sysop's keys: the door ends as on
    // any orderly halt.
    struct EndingGuard {
      bool& flag;
      ~EndingGuard() { flag = false; }
    } guard{state.ending};
    state.ending = true;
    halt(0);
  }
}

}  // namespace

ConsoleChoice parse_console_setting(const char* value) {
  if (value == nullptr || *value == '\0')
    return {};
  if (strcasecmp(value, "tty") == 0)
    return {ConsoleSetting::tty, {}};
  if (strcasecmp(value, "none") == 0)
    return {ConsoleSetting::none, {}};
  return {ConsoleSetting::device, value};
}

void platform_init() {
  ViewState& state = view();
  if (state.initialised)
    return;
  state.initialised = true;
  // Decided once, before anything is written: a board starts a door with the
  // caller on standard input and output and often standard error too, and
  // nothing but the door's own screens may reach the caller's line.
  set_stderr_is_caller_line(stderr_may_be_a_caller_line());
  set_run_error_reporter([](std::string_view report) {
    console_writeln(report);
    log_to_stderr(report);
  });
  signals_install();
  signals_set_console_hangup_check(console_hangup_check);
  install_pc_services();
  add_waiting_point_hook(signal_service);
  add_waiting_point_hook(console_waiting_point);
  state.choice = parse_console_setting(std::getenv("TALOK_CONSOLE"));
  if (state.choice.setting == ConsoleSetting::device)
    attach_device(state.choice.device);
}

void console_begin_call(CallKind kind, int com_port) {
  ViewState& state = view();
  const bool remote = kind == CallKind::remote;
  state.remote_call = remote;
  if (state.terminal && state.terminal->keyboard)
    state.terminal->keyboard->set_end_detaches(remote);
  // A remote caller on standard input and output has that terminal: the
  // screen stays in memory.
  if (remote && host_line_on_stdio(com_port))
    return;
  // Without platform_init (a test's PC with DOS services of its own), only
  // the setting is read; nothing else is installed.
  if (!state.initialised)
    state.choice = parse_console_setting(std::getenv("TALOK_CONSOLE"));
  const ConsoleSetting setting = state.choice.setting;
  if (setting != ConsoleSetting::automatic && setting != ConsoleSetting::tty)
    return;
  // A board that has the door connect to it gives standard input and output
  // a terminal of its own that nobody may read: drawn there only when
  // TALOK_CONSOLE asks, lest the door wait on it.
  if (remote && setting == ConsoleSetting::automatic && host_line_connected_by_door(com_port))
    return;
  attach(STDIN_FILENO, STDOUT_FILENO, false);
}

bool console_view_attached() {
  const ViewState& state = view();
  return state.terminal && state.terminal->painter;
}

void console_view_flush() {
  ViewState& state = view();
  if (!state.terminal || !state.terminal->painter)
    return;
  if (take_resize_signal())
    query_size(*state.terminal, TerminalCaps{});
  draw(*state.terminal);
}

void console_detach() {
  ViewState& state = view();
  if (!state.terminal)
    return;
  std::unique_ptr<AttachedTerminal> terminal = std::move(state.terminal);
  release_set_ticking(false);
  if (terminal->keyboard) {
    terminal->keyboard->stop();
    if (local_keyboard() == terminal->keyboard.get())
      set_local_keyboard(nullptr);
  }
  if (terminal->painter) {
    // A terminal that keeps taking bytes gets the whole last picture; on an
    // ending signal only what fits in the end's time.
    const auto drain = [&terminal] {
      terminal->output->drain(ending_on_signal() ? std::max(signal_end_drain_ms_left(), 0) : -1);
    };
    drain();
    draw(*terminal);
    if (terminal->painter) {
      terminal->output->send(terminal->painter->finish());
      drain();
    }
  }
  terminal.reset();  // restores the modes found
}

void platform_reset() {
  console_detach();
  signals_reset();
  clear_waiting_point_hooks();
  ViewState& state = view();
  state = ViewState{};
  set_stderr_is_caller_line(false);
}

}  // namespace talok
