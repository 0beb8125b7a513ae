// Reference for the start-up benchmark: the same exec of a trivial program
// that writes one byte and ends.
#include <unistd.h>

int main() {
  return write(STDOUT_FILENO, "x", 1) == 1 ? 0 : 1;
}
