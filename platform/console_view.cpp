/*
 * Connects a real terminal to the in-memory text screen and the local keyboard. platform_init
 * reads the setting and opens a named device at once, while standard input and output are attached
 * only through console_attach_local_terminal. The waiting-point hook then draws what has changed
 * and halts the door when the terminal's keyboard has ended. console_detach draws the last state
 * and gives the terminal back. One shared ViewState holds the single attachment.
 */
#include "platform/console_view.h"

#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/console_io.h"
#include "platform/exit_chain.h"
#include "platform/keyboard.h"
#include "platform/pc_services.h"
#include "platform/signals.h"
#include "platform/terminal_keyboard.h"
#include "platform/terminal_modes.h"
#include "platform/terminal_painter.h"
#include "platform/text_screen.h"
#include "platform/wake.h"

namespace talok {

namespace {

// A terminal description every ncurses installation has, for a terminal
// whose TERM is missing or unknown.
constexpr const char* fallback_terminal = "ansi";

// The sysop's terminal while attached: its modes as found, the view drawing
// on it and the keyboard reading it.
struct AttachedTerminal {
  int in_fd = -1;
  int out_fd = -1;
  bool owns_fd = false;  // a device opened here (one descriptor for both ways)
  SavedTerminalModes modes;
  std::unique_ptr<TerminalPainter> painter;
  std::unique_ptr<TerminalKeyboard> keyboard;

  // The keyboard goes before the modes are put back, and a descriptor opened here is closed last,
  // since the modes were saved from it.
  ~AttachedTerminal() {
    keyboard.reset();
    modes.restore();
    if (owns_fd)
      close(in_fd);
  }
};

struct ViewState {
  bool initialised = false;
  ConsoleChoice choice;
  std::unique_ptr<AttachedTerminal> terminal;
  bool ending = false;  // a halt for an ended keyboard is under way
};

ViewState& view() {
  static ViewState state;
  return state;
}

// A short write goes on from done, a full non-blocking descriptor is polled without a time limit,
// and an interrupted write is repeated. Any other error, or a write of nothing, returns false.
bool write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote > 0) {
      done += static_cast<std::size_t>(wrote);
    } else if (wrote < 0 && errno == EAGAIN) {
      pollfd ready{fd, POLLOUT, 0};
      poll(&ready, 1, -1);
    } else if (wrote < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

// The window size the terminal reports wins if both its numbers are above zero. Otherwise rows and
// columns each come from the terminal description, or from the text screen's own size where that
// gives none.
void query_size(AttachedTerminal& terminal, const TerminalCaps& caps) {
  winsize size{};
  int rows = caps.lines > 0 ? caps.lines : screen_rows_total;
  int columns = caps.columns > 0 ? caps.columns : screen_columns;
  if (ioctl(terminal.out_fd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    rows = size.ws_row;
    columns = size.ws_col;
  }
  terminal.painter->set_size(rows, columns);
}

// Returns null when neither TERM nor the fallback loads, or when the painter cannot draw; attach
// then goes on with the keyboard alone. caps is a result too: attach passes its keys to the
// keyboard.
std::unique_ptr<TerminalPainter> open_painter(int fd, TerminalCaps& caps) {
  const char* name = std::getenv("TERM");
  if (name == nullptr || *name == '\0' || !load_terminal_caps(name, fd, caps)) {
    if (!load_terminal_caps(fallback_terminal, fd, caps))
      return nullptr;
  }
  auto painter = std::make_unique<TerminalPainter>(caps);
  if (!painter->can_draw())
    return nullptr;
  return painter;
}

// A failed write drops the painter but keeps the attachment, so the keyboard stays in use and the
// modes can still be restored. Test painter again after this call, as console_detach does.
void draw(AttachedTerminal& terminal) {
  if (!terminal.painter)
    return;
  TextScreen& screen = text_screen();
  const uint32_t dirty = screen.take_dirty_rows();
  const int bells = screen.take_bells();
  const std::string bytes = terminal.painter->paint(screen, dirty, bells);
  if (bytes.empty())
    return;
  if (!write_all(terminal.out_fd, bytes))
    terminal.painter.reset();  // the terminal is gone
}

void attach(int in_fd, int out_fd, bool owns_fd) {
  ViewState& state = view();
  if (state.terminal)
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
  if (in_is_terminal) {
    // The painter has to exist by now, because its reset text is saved along with the modes.
    const std::string reset = terminal->painter ? terminal->painter->reset_text() : "";
    if (terminal->modes.save(in_fd, reset)) {
      // Raw input is set only once the old modes are saved; otherwise nothing could put them back.
      const termios raw = raw_input_modes(terminal->modes.modes());
      tcsetattr(in_fd, TCSADRAIN, &raw);
    }
    terminal->keyboard = std::make_unique<TerminalKeyboard>(in_fd, caps.keys);
    if (!terminal->keyboard->start())
      terminal->keyboard.reset();
  }
  log_avoid_descriptor(in_fd);
  log_avoid_descriptor(out_fd);
  if (terminal->keyboard)
    set_local_keyboard(terminal->keyboard.get());
  // Set only when the terminal is about to be kept: until here the destructor closes nothing and
  // the descriptor belongs to the caller.
  terminal->owns_fd = owns_fd;
  state.terminal = std::move(terminal);
  // A halt thus gives the terminal back too; after an earlier detach the step finds no terminal
  // and does nothing.
  add_shutdown_step([] { console_detach(); });
  if (state.terminal->painter) {
    // Bells rung before the view existed are not rung now.
    text_screen().take_bells();
    query_size(*state.terminal, caps);
    state.terminal->painter->invalidate();
    draw(*state.terminal);
  }
}

void attach_device(const std::string& path) {
  // O_NOCTTY keeps the device from becoming the controlling terminal of this process, and
  // O_CLOEXEC keeps it out of programs started by exec.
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
  TerminalKeyboard* keyboard = state.terminal->keyboard.get();
  // Keys typed before the end are still served first, and a keyboard that has since been replaced
  // no longer ends the door. The ending flag stops a waiting point reached during the halt from
  // halting again.
  if (keyboard != nullptr && keyboard->ended() && !keyboard->key_waiting() && !state.ending &&
      local_keyboard() == keyboard) {
    // The sysop's terminal is gone: the door ends as on any orderly halt.
    struct EndingGuard {
      // Cleared by a destructor because halt can leave by an exception, as it does after
      // set_halt_throws(true).
      bool& flag;
      ~EndingGuard() { flag = false; }
    } guard{state.ending};
    state.ending = true;
    halt(0);
  }
}

}  // namespace

// Unset and empty count the same, and the two words match in either case: "TTY" chooses tty. Other
// text is kept unchanged as a device path, such as "/dev/tty1".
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
  // Set before the work below, so a repeated call adds no hook twice; platform_reset clears it.
  state.initialised = true;
  signals_install();
  install_pc_services();
  add_waiting_point_hook(signal_service);
  add_waiting_point_hook(console_waiting_point);
  state.choice = parse_console_setting(std::getenv("TALOK_CONSOLE"));
  if (state.choice.setting == ConsoleSetting::device)
    attach_device(state.choice.device);
}

void console_attach_local_terminal() {
  ViewState& state = view();
  // Without platform_init (a test's PC with DOS services of its own), only
  // the setting is read; nothing else is installed.
  if (!state.initialised)
    state.choice = parse_console_setting(std::getenv("TALOK_CONSOLE"));
  const ConsoleSetting setting = state.choice.setting;
  if (setting != ConsoleSetting::automatic && setting != ConsoleSetting::tty)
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
  // The new size is taken up before drawing, so that the rows are painted for the window as it is
  // now.
  if (take_resize_signal())
    query_size(*state.terminal, TerminalCaps{});
  draw(*state.terminal);
}

void console_detach() {
  ViewState& state = view();
  if (!state.terminal)
    return;
  // Emptying the shared state first makes a nested detach or flush return at once.
  std::unique_ptr<AttachedTerminal> terminal = std::move(state.terminal);
  if (terminal->keyboard) {
    terminal->keyboard->stop();
    // A keyboard installed since then stays. This one must be unregistered before the reset below
    // frees it, or the local keyboard would be a dangling pointer.
    if (local_keyboard() == terminal->keyboard.get())
      set_local_keyboard(nullptr);
  }
  if (terminal->painter) {
    draw(*terminal);
    if (terminal->painter)
      write_all(terminal->out_fd, terminal->painter->finish());
  }
  terminal.reset();  // restores the modes found
}

void platform_reset() {
  console_detach();
  signals_reset();
  clear_waiting_point_hooks();
  ViewState& state = view();
  state.initialised = false;
  state.choice = {};
  state.ending = false;
}

}  // namespace talok
