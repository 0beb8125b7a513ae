/*
 * Scripts the answers of a DOS machine, lets detect_multitasker judge them, and checks the kind
 * found, the line shown for it and the interrupt that gives up the time slice. The kind stays in
 * the global multitasker_state(), and give_time_slice goes by it, so a test either detects first
 * or sets the kind itself. The scripted DOS counts and records the calls, which shows which way a
 * release took.
 */
#include "door/multitasker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/pc/registers.h"
#include "platform/pc/text_screen.h"
#include "record/door_state.h"
#include "tests/support/scripted_pc.h"

namespace talok {
namespace {

// Names the counter of the scripted DOS that a release must raise.
enum class Release { dos_idle, multiplex, desqview };

// The answers one environment gives, followed by the kind, line and release expected for them.
struct Machine {
  const char* name;
  uint16_t desqview_version;
  uint8_t windows_answer;
  uint8_t dos_major, dos_minor;
  // The major version is in the low byte and the minor in the high one: 0x1606 is 6.22 and 0x3205
  // is 5.50.
  uint16_t true_version;
  MultitaskerKind kind;
  const char* line;
  Release release;
};

void install(ScriptedDos& dos, const Machine& m) {
  dos.desqview_version = m.desqview_version;
  dos.windows_answer = m.windows_answer;
  dos.dos_major = m.dos_major;
  dos.dos_minor = m.dos_minor;
  dos.true_version = m.true_version;
}

TEST(Multitasker, DetectionNamesTheEnvironmentAndReleasesItsWay) {
  // The rows also fix the order of the tests: the DESQview row answers as Windows and DOS 6.22
  // too, and DESQview must win. Of the Windows answers, 0, 1, 80h and FFh do not count. Windows NT
  // reports DOS 5.0 and is told apart by its true version, 5.50.
  const Machine machines[] = {
      {"DESQview", 0x0209, 3, 6, 22, 0x1606, multitasker_kind::desqview, "DESQview Detected",
       Release::desqview},
      {"Windows answering 3", 0, 3, 6, 22, 0x1606, multitasker_kind::windows,
       "Windows 3.xx Detected", Release::multiplex},
      {"Windows answering 4", 0, 4, 6, 22, 0x1606, multitasker_kind::windows,
       "Windows 3.xx Detected", Release::multiplex},
      {"Windows check answering 80h", 0, 0x80, 3, 30, 0, multitasker_kind::none,
       "No Multiplexer Detected", Release::dos_idle},
      {"Windows check answering FFh", 0, 0xFF, 3, 30, 0, multitasker_kind::none,
       "No Multiplexer Detected", Release::dos_idle},
      {"Windows check answering 1", 0, 1, 3, 30, 0, multitasker_kind::none,
       "No Multiplexer Detected", Release::dos_idle},
      {"OS/2 1.x", 0, 0, 10, 30, 0, multitasker_kind::os2, "OS/2 Detected", Release::multiplex},
      {"OS/2 2.x", 0, 0, 20, 0, 0, multitasker_kind::os2, "OS/2 Detected", Release::multiplex},
      {"Windows NT", 0, 0, 5, 0, 0x3205, multitasker_kind::windows_nt, "Win/NT Detected",
       Release::multiplex},
      {"DOS 6.22", 0, 0, 6, 22, 0x1606, multitasker_kind::dos5_network,
       "Dos 5.0 with Network Detected", Release::multiplex},
      {"DOS 3.3", 0, 0, 3, 30, 0, multitasker_kind::none, "No Multiplexer Detected",
       Release::dos_idle},
      {"DOS 4.0", 0, 0, 4, 0, 0, multitasker_kind::none, "No Multiplexer Detected",
       Release::dos_idle},
  };
  for (const Machine& m : machines) {
    SCOPED_TRACE(m.name);
    ScriptedPc pc;
    pc.go_local();
    install(pc.dos(), m);
    detect_multitasker();
    EXPECT_EQ(multitasker_state().multitasker, m.kind);

    // Copied after the detection, so that the differences below count only what show_multitasker
    // does.
    const ScriptedDos before = pc.dos();
    show_multitasker();
    EXPECT_EQ(pc.local_row(1), m.line);
    // The comparison counts as 1 or 0, so the expected way must be used exactly once and the other
    // two not at all.
    EXPECT_EQ(pc.dos().dos_idle_calls - before.dos_idle_calls, m.release == Release::dos_idle);
    EXPECT_EQ(pc.dos().multiplex_releases - before.multiplex_releases,
              m.release == Release::multiplex);
    EXPECT_EQ(pc.dos().desqview_pauses - before.desqview_pauses, m.release == Release::desqview);
    EXPECT_EQ(pc.releases(), 1);
  }
}

TEST(Multitasker, UnderDesqviewNoOtherTestIsMade) {
  ScriptedPc pc;
  pc.dos().desqview_version = 0x0209;
  detect_multitasker();
  // Stops the test here if the count is wrong, as the next lines read calls[0].
  ASSERT_EQ(pc.dos().calls.size(), 1u);
  EXPECT_EQ(pc.dos().calls[0].vector, vector::dos);
  // AH 2Bh is the DOS call that sets the date; DESQview answers it when asked with its own
  // signature.
  EXPECT_EQ(pc.dos().calls[0].ax, 0x2B01);
  EXPECT_TRUE(multitasker_state().is_desqview);
  EXPECT_FALSE(multitasker_state().is_windows);
}

TEST(Multitasker, TheDesqviewPauseIsMadeOnDesqviewsStack) {
  ScriptedPc pc;
  pc.dos().desqview_version = 0x0209;
  detect_multitasker();
  // Drops the call the detection made, so that only those of the pause remain.
  pc.dos().calls.clear();
  give_time_slice();
  std::vector<uint16_t> ax;
  for (const ScriptedDos::Call& call : pc.dos().calls) {
    EXPECT_EQ(call.vector, vector::system_services);
    ax.push_back(call.ax);
  }
  // The order matters: 101Ah switches to DESQview's stack, 1000h gives up the slice, and 1025h
  // switches back.
  EXPECT_EQ(ax, (std::vector<uint16_t>{0x101A, 0x1000, 0x1025}));
}

TEST(Multitasker, DesqviewInitGivesTheVersionOnlyWhenDesqviewAnswers) {
  ScriptedPc pc;
  // A new scripted DOS has no DESQview, so the first call must give 0.
  EXPECT_EQ(desqview_init(), 0);
  pc.dos().desqview_version = 0x020A;
  EXPECT_EQ(desqview_init(), 0x020A);
  EXPECT_TRUE(multitasker_state().desqview_api_active);
}

TEST(Multitasker, AnyKindOutsideTheTableReleasesThroughTheIdleInterrupt) {
  ScriptedPc pc;
  // The kind is a plain byte, so it can hold a 9 that no detection in the table above gives; such
  // a value must still release.
  for (MultitaskerKind kind : {multitasker_kind::none, multitasker_kind::dos5, uint8_t{9}}) {
    SCOPED_TRACE(int{kind});
    multitasker_state().multitasker = kind;
    const int before = pc.dos().dos_idle_calls;
    give_time_slice();
    EXPECT_EQ(pc.dos().dos_idle_calls, before + 1);
  }
}

TEST(Multitasker, ShowingTheKindTurnsTheColoursGreenOnBothSides) {
  ScriptedPc pc;
  pc.open_caller_line();
  // Grey on blue to begin with, so that both colours have to change: 32 is green and 40 is black,
  // the same pair as the local attribute 02h.
  door().remote_fg = 7;
  door().remote_bg = 1;
  detect_multitasker();
  show_multitasker();
  EXPECT_EQ(show_escapes(pc.received()), "\\e[32;40m");  // the line itself stays local
  EXPECT_EQ(pc.local_attr(1, 1), 0x02);
}

}  // namespace
}  // namespace talok
