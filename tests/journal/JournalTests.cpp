// The call journal's line format and the fault plan's NAME[:N] syntax.
#include "journal/journal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace journal = platform::journal;

namespace {

// The journal's state belongs to the process, not to the fixture, so each test starts from a reset
// and leaves the journal stopped.
class JournalTest : public ::testing::Test {
 protected:
  void SetUp() override { journal::Reset(); }
  void TearDown() override { journal::Stop(); }
};

TEST_F(JournalTest, LinesNameTheCallAndFormatEachArgument) {
  // A null string pointer has a type of its own, unlike the literal nullptr; both must come out as
  // NULL.
  const char* none = nullptr;
  journal::Record("Call");
  journal::Record("MessageBoxA", nullptr, "say \"hi\"\\\n\ttwo\r", none, journal::Hex{0x10});
  // 0.1f is not exactly 0.1, and nine significant digits show it; 2.5 is exact and stays short.
  // The cast of -1 gives the largest 64-bit value, which must not print as negative.
  journal::Record("Numbers", -5, 7u, 0.1f, 2.5, true, false, static_cast<unsigned long long>(-1));
  journal::Record("Pointer", reinterpret_cast<const void*>(0x1234));
  EXPECT_EQ(journal::Lines(), (std::vector<std::string>{
                                  "Call",
                                  "MessageBoxA NULL, \"say \\\"hi\\\"\\\\\\n\\ttwo\\r\", NULL, 0x00000010",
                                  "Numbers -5, 7, 0.100000001, 2.5, TRUE, FALSE, 18446744073709551615",
                                  "Pointer 0x1234",
                              }));
  EXPECT_EQ(journal::LinesOf("Numbers").size(), 1u);
  EXPECT_TRUE(journal::LinesOf("Number").empty());  // whole names only
}

TEST_F(JournalTest, FaultPlansNameCallsAndTheirOccurrence) {
  struct Case {
    const char* plan;
    const char* name;
    std::vector<bool> fails;  // per call of name, in order
    // Whether SetFaultPlan writes anything to stderr; the wording is not checked.
    bool warns;
  };
  // A name without a number means its first call, and each entry fails one call only: with
  // CreateFileA:3 the fourth passes again. The double colon of a method name must not be taken for
  // the start of a number.
  const Case cases[] = {
      {"CreateFileA", "CreateFileA", {true, false, false}, false},
      {"CreateFileA:3", "CreateFileA", {false, false, true, false}, false},
      {" ReadFile:2 , CloseHandle", "ReadFile", {false, true}, false},
      {"IDirect3DDevice9::Present", "IDirect3DDevice9::Present", {true, false}, false},
      {"IDirect3DDevice9::Present:2", "IDirect3DDevice9::Present", {false, true}, false},
      {"ReadFile:1,ReadFile:2,,", "ReadFile", {true, true, false}, false},
      {"ReadFile:0", "ReadFile", {false, false}, true},
      {"ReadFile:x", "ReadFile", {false}, true},
      {"ReadFile:99999999999999999999", "ReadFile", {false}, true},
      {"ReadFile:", "ReadFile", {false}, true},
  };
  for (const Case& test : cases) {
    // Several cases use ReadFile, so its count has to start over for each.
    journal::Reset();
    ::testing::internal::CaptureStderr();
    journal::SetFaultPlan(test.plan);
    const std::string warning = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(!warning.empty(), test.warns) << test.plan << ": " << warning;
    // ShouldFail counts the calls itself, so asking once per turn walks through the occurrences in
    // order.
    for (size_t call = 0; call < test.fails.size(); ++call)
      EXPECT_EQ(journal::ShouldFail(test.name), test.fails[call]) << test.plan << " call " << call + 1;
  }
}

TEST_F(JournalTest, ResetClearsCountsFaultsAndOverrides) {
  journal::FailCall("GetFileSizeEx", 2);
  // This is the first occurrence; the plan is now one call away from failing.
  EXPECT_FALSE(journal::ShouldFail("GetFileSizeEx"));
  journal::SetKeyDown('W', true);
  journal::SetClock(10);
  journal::AdvanceClock(5);
  EXPECT_EQ(journal::KeyOverride('W'), std::optional<bool>(true));
  EXPECT_EQ(journal::ClockOverride(), std::optional<int64_t>(15));
  journal::Record("Call");
  journal::Reset();
  // Two calls are needed: a count that outlived the reset would fail the first, a plan that
  // outlived it the second.
  EXPECT_FALSE(journal::ShouldFail("GetFileSizeEx"));
  EXPECT_FALSE(journal::ShouldFail("GetFileSizeEx"));  // the plan went with the reset
  EXPECT_EQ(journal::KeyOverride('W'), std::nullopt);
  EXPECT_EQ(journal::ClockOverride(), std::nullopt);
  EXPECT_TRUE(journal::Lines().empty());
  // A reset leaves test mode on; only Stop, below, ends it.
  EXPECT_TRUE(journal::TestMode());
  journal::Stop();
  EXPECT_FALSE(journal::TestMode());
  EXPECT_FALSE(journal::Enabled());  // no PLATFORM_JOURNAL file in this run
}

}  // namespace
