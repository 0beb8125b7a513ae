// Reference for the idle benchmark: a program that waits on its input with
// poll() and wakes once a second, the least a door with a counting status row
// can do.
#include <poll.h>
#include <unistd.h>

int main() {
  pollfd entry{STDIN_FILENO, POLLIN, 0};
  for (;;) {
    const int ready = poll(&entry, 1, 1000);
    if (ready < 0)
      break;
    if (ready > 0) {
      char byte = 0;
      if (read(STDIN_FILENO, &byte, 1) <= 0 || byte == 3)
        break;
    }
  }
  return 0;
}
