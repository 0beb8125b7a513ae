/*
 * Calls the emulated DOS and BIOS services through intr and compares the registers that come back,
 * the screen's cursor and the number of releases. The fixture installs the services and puts a
 * counting hook where the host's release would be, so a test sees which interrupts give up the
 * processor without sleeping.
 */
#include "platform/pc/pc_services.h"

#include <gtest/gtest.h>

#include "platform/pc/multitasker_services.h"
#include "platform/pc/registers.h"
#include "platform/pc/text_screen.h"

namespace talok {
namespace {

class PcServicesTest : public testing::Test {
 protected:
  void SetUp() override {
    install_pc_services();
    set_release_hook([this] { ++m_releases; });
    text_screen().reset();
  }
  // The hook holds the fixture's address, so it must be removed before the fixture is destroyed.
  void TearDown() override {
    set_release_hook(nullptr);
    text_screen().reset();
  }
  int m_releases = 0;
};

TEST_F(PcServicesTest, AnswersAsDos622OnAVgaWithNoMultitasker) {
  struct CallCase {
    const char* name;
    uint8_t vector;
    Registers in;
    Registers out;  // every register as it comes back
  };
  // Version 0x1606 is major 6 in AL and minor 22 in AH. 2Bh answering FFh in AL means an invalid
  // date, hence no DESQview, and 1600h coming back with AL = 0 means no Windows. The font call
  // changes only DL: 0x18 is 24, the number of the last row, for 25 rows.
  const CallCase cases[] = {
      {"DESQview version check finds none",
       0x21,
       {.ax = 0x2B01, .cx = 0x4445, .dx = 0x5351},
       {.ax = 0x2BFF, .cx = 0x4445, .dx = 0x5351}},
      {"DOS version", 0x21, {.ax = 0x3000}, {.ax = 0x1606, .bx = 0xFF00, .cx = 0}},
      {"true DOS version", 0x21, {.ax = 0x3306}, {.ax = 0x3306, .bx = 0x1606, .dx = 0}},
      {"other DOS call untouched", 0x21, {.ax = 0x4C00, .bx = 1}, {.ax = 0x4C00, .bx = 1}},
      {"Windows check", 0x2F, {.ax = 0x1600}, {.ax = 0x1600}},
      {"EGA information: colour, 256K",
       0x10,
       {.ax = 0x1200, .bx = 0x0010},
       {.ax = 0x1200, .bx = 0x0003}},
      {"other alternate select untouched",
       0x10,
       {.ax = 0x1200, .bx = 0x0020},
       {.ax = 0x1200, .bx = 0x0020}},
      {"font information: 16 lines, 25 rows",
       0x10,
       {.ax = 0x1130, .bx = 0x0000, .dx = 0x1200},
       {.ax = 0x1130, .bx = 0x0000, .cx = 16, .dx = 0x1218}},
      {"equipment list: 80x25 colour", 0x11, {.ax = 0xFFFF}, {.ax = 0x0020}},
      {"DESQview API does nothing",
       0x15,
       {.ax = 0x101A, .bx = 0x1000},
       {.ax = 0x101A, .bx = 0x1000}},
  };
  for (const CallCase& test : cases) {
    SCOPED_TRACE(test.name);
    Registers regs = test.in;
    intr(test.vector, regs);
    EXPECT_EQ(regs.ax, test.out.ax);
    EXPECT_EQ(regs.bx, test.out.bx);
    EXPECT_EQ(regs.cx, test.out.cx);
    EXPECT_EQ(regs.dx, test.out.dx);
  }
  // None of the calls in the table may count as a release, the DESQview API call included.
  EXPECT_EQ(m_releases, 0);
}

TEST_F(PcServicesTest, IdleAndMultiplexReleaseGiveTheProcessorBack) {
  Registers idle;
  intr(vector::dos_idle, idle);
  EXPECT_EQ(m_releases, 1);
  Registers release{.ax = 0x1680};
  intr(vector::multiplex, release);
  EXPECT_EQ(m_releases, 2);
  // The call went in with 80h in AL, so the zero has to come from the service.
  EXPECT_EQ(release.al(), 0x00);  // supported
}

TEST_F(PcServicesTest, CursorShapeGoesToTheScreenAndBit5Hides) {
  struct ShapeCase {
    const char* name;
    uint16_t cx;
    bool visible;
  };
  const ShapeCase cases[] = {
      {"hidden", 0x2000, false},
      {"normal underline of a 16-line font", 0x0E0F, true},
      {"block", 0x000F, true},
  };
  for (const ShapeCase& test : cases) {
    SCOPED_TRACE(test.name);
    Registers regs{.ax = 0x0100, .cx = test.cx};
    intr(vector::video_bios, regs);
    EXPECT_EQ(text_screen().cursor_start_line(), test.cx >> 8);
    EXPECT_EQ(text_screen().cursor_end_line(), test.cx & 0xFF);
    EXPECT_EQ(text_screen().cursor_visible(), test.visible);
  }
}

}  // namespace
}  // namespace talok
