// A PC with its serial cards at power-on and a memory line behind each of
// COM1 to COM4, for tests of the drivers and the port layer.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

#include "platform/lines/host_line.h"

namespace talok {

class SerialFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  MemoryLine& line(int port = 1) { return *m_lines[static_cast<std::size_t>(port)]; }

 private:
  std::array<std::shared_ptr<MemoryLine>, 5> m_lines;
};

}  // namespace talok
