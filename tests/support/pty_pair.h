// A pseudo-terminal for tests: the slave stands in for a sysop's or caller's
// terminal, the master is the test's end of it.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace talok::testing_support {

class PtyPair {
 public:
  explicit PtyPair(int rows = 25, int columns = 80);
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  int master() const { return m_master; }
  int slave() const { return m_slave; }
  const std::string& slave_path() const { return m_slave_path; }

  // What the program wrote to the terminal, once it has been quiet for
  // quiet_ms (or max_ms passed).
  std::string read_output(int quiet_ms = 100, int max_ms = 3000);
  // Fills the terminal's queue towards the test's end until it takes no
  // more, as a terminal that stopped reading leaves it.
  void fill_until_full();
  // Types on the terminal.
  void type(std::string_view bytes);
  void resize(int rows, int columns);
  // The far end hangs up.
  void close_master();

 private:
  int m_master = -1;
  int m_slave = -1;
  std::string m_slave_path;
};

// Waits on the program's wake-up event until the condition holds or max_ms
// passed; true when it holds.
bool wait_until(const std::function<bool()>& condition, int max_ms = 3000);

}  // namespace talok::testing_support
