#include "tests/support/fresh_call.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "app/app_call.h"
#include "record/call_part.h"

namespace talok::testing {

namespace {

class FreshCallPerTest : public ::testing::EmptyTestEventListener {
 public:
  explicit FreshCallPerTest(Machine& machine) : m_machine(machine) {}

  void OnTestStart(const ::testing::TestInfo&) override { renew(); }

  void renew() {
    // The calls stack: only the one on top may be replaced.
    if (m_call && CallPart<DoorState>::place() != &m_call->door) {
      ADD_FAILURE() << "a fresh call was asked for while another call is in place";
      std::abort();
    }
    m_call.reset();
    m_call.emplace(m_machine);
  }

 private:
  Machine& m_machine;
  std::optional<AppCall> m_call;
};

FreshCallPerTest* listener = nullptr;

}  // namespace

void give_each_test_a_fresh_call(Machine& machine) {
  listener = new FreshCallPerTest(machine);
  // The listeners own it; it lives until the end of the run.
  ::testing::UnitTest::GetInstance()->listeners().Append(listener);
}

void fresh_call() {
  listener->renew();
}

}  // namespace talok::testing
