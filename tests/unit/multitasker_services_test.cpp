#include "platform/pc/multitasker_services.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/process/wake.h"

namespace talok {
namespace {

int waiting_points = 0;
void count_waiting_point() {
  ++waiting_points;
}

class ReleaseTest : public testing::Test {
 protected:
  void SetUp() override {
    clear_waiting_point_hooks();
    add_waiting_point_hook(count_waiting_point);
    set_release_hook(nullptr);
    waiting_points = 0;
    release_note_activity();
    // A key or a line an earlier test woke the main flow for would end the
    // first sleep here at once.
    wake_wait(0);
  }
  void TearDown() override { clear_waiting_point_hooks(); }
};

TEST_F(ReleaseTest, EveryTenthReleaseInARowSleepsOnTheWakeEvent) {
  for (int i = 0; i < 9; ++i) release_processor(ReleaseKind::dos_idle);
  EXPECT_EQ(waiting_points, 9);  // yields: one pass of the waiting point each
  // The sleeping release passes the waiting point before and after its sleep;
  // a key typed meanwhile wakes it.
  std::thread typist([] { wake_notify(); });
  release_processor(ReleaseKind::multiplex);
  typist.join();
  EXPECT_EQ(waiting_points, 11);
  release_processor(ReleaseKind::dos_idle);
  EXPECT_EQ(waiting_points, 12);  // a new row begins after the sleep
}

TEST_F(ReleaseTest, ActivityStartsANewRow) {
  for (int i = 0; i < 9; ++i) release_processor(ReleaseKind::dos_idle);
  release_note_activity();
  for (int i = 0; i < 9; ++i) release_processor(ReleaseKind::dos_idle);
  EXPECT_EQ(waiting_points, 18);
}

TEST_F(ReleaseTest, HookReplacesTheHostRelease) {
  int hooked = 0;
  set_release_hook([&hooked] { ++hooked; });
  const long before = releases_made();
  for (int i = 0; i < 20; ++i) release_processor(ReleaseKind::dos_idle);
  set_release_hook(nullptr);
  EXPECT_EQ(hooked, 20);
  EXPECT_EQ(waiting_points, 0);
  EXPECT_EQ(releases_made() - before, 20);
}

// The key wait's limit ends the tenth release's sleep; only that release
// takes it, and a view's tick ends a longer one within a second.
TEST_F(ReleaseTest, TheSleepEndsAtTheLimitTheKeyWaitSet) {
  using std::chrono::milliseconds;
  using std::chrono::steady_clock;
  const auto sleep_of_tenth_release = [](int limit_ms) {
    for (int i = 0; i < 9; ++i) release_processor(ReleaseKind::dos_idle);
    release_set_sleep_limit(limit_ms);
    const auto start = steady_clock::now();
    release_processor(ReleaseKind::dos_idle);
    return std::chrono::duration_cast<milliseconds>(steady_clock::now() - start);
  };
  release_set_ticking(false);
  const milliseconds limited = sleep_of_tenth_release(40);
  EXPECT_GE(limited.count(), 40);
  EXPECT_LT(limited.count(), 900);
  EXPECT_LT(sleep_of_tenth_release(0).count(), 100) << "a deadline passed: no sleep";

  // No deadline: the sleep lasts until something wakes the main flow.
  std::thread typist([] {
    std::this_thread::sleep_for(milliseconds(1200));
    wake_notify();
  });
  const milliseconds until_input = sleep_of_tenth_release(release_until_input);
  typist.join();
  EXPECT_GE(until_input.count(), 1150);

  release_set_ticking(true);
  EXPECT_LE(sleep_of_tenth_release(release_until_input).count(), 1000 + 50)
      << "a view is shown: the tick ends the sleep";
  release_set_ticking(false);
}

}  // namespace
}  // namespace talok
