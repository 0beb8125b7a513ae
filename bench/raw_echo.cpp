// Reference for the echo benchmark: a plain program that puts its terminal in
// raw mode and echoes every byte it reads at once.
#include <termios.h>
#include <unistd.h>

int main() {
  termios saved{};
  const bool is_tty = tcgetattr(STDIN_FILENO, &saved) == 0;
  if (is_tty) {
    termios raw = saved;
    cfmakeraw(&raw);
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  }
  unsigned char buffer[256];
  for (;;) {
    const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
    if (got <= 0)
      break;
    if (buffer[0] == 3)
      break;  // Ctrl-C ends the reference
    if (write(STDOUT_FILENO, buffer, static_cast<size_t>(got)) < 0)
      break;
  }
  if (is_tty)
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  return 0;
}
