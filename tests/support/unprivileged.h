// Runs the file operations of its scope as a user without the right to write
// into folders and files it does not own (root writes everywhere), so that
// permission faults can be shown when the tests run as root.
#pragma once

#include <unistd.h>

namespace talok::testing {

class Unprivileged {
 public:
  Unprivileged() {
    if (::geteuid() == 0)
      m_dropped = ::seteuid(nobody) == 0;
  }
  ~Unprivileged() {
    if (m_dropped) [[maybe_unused]]
      const int restored = ::seteuid(0);
  }
  Unprivileged(const Unprivileged&) = delete;
  Unprivileged& operator=(const Unprivileged&) = delete;
  bool active() const { return ::geteuid() != 0; }

 private:
  static constexpr uid_t nobody = 65534;
  bool m_dropped = false;
};

}  // namespace talok::testing
