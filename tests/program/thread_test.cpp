// The thread builder: names, exact stack sizes whatever the process's defaults say, panics stopped
// at the boundary, and the task's fate when the OS refuses the thread.
#include "trellis/thread.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "os_probe.hpp"

namespace {

using trellis::thread::Builder;
using trellis::thread::OsError;

// Plain functions rather than lambdas, so the StackSizes tests can hand own_stack_size straight to
// spawn as the task.
std::size_t own_stack_size() { return probe::own_stack_reservation(); }
std::string own_os_name() { return probe::own_os_thread_name(); }

// The task owns a move-only unique_ptr, so spawn must take the callable by move; join hands back
// its result, here 41 + 1 = 42, and runs proves it ran exactly once.
TEST(ThreadBuilder, JoinHandsBackTheTaskValueItOwnsAndRunsItOnce) {
  std::atomic<int> runs = 0;
  auto handle = Builder()
                    .spawn([&runs, owned = std::make_unique<int>(41)]() mutable {
                      ++runs;
                      return std::make_unique<int>(*owned + 1);
                    })
                    .unwrap();
  auto value = std::move(handle).join();
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(*value.value(), 42);
  EXPECT_EQ(runs.load(), 1);
}

TEST(ThreadBuilder, TaskRunsOnAThreadOfItsOwn) {
  const std::uint64_t caller = probe::own_thread_id();
  // The lambda compares the caller's id with its own; false after join means the task ran on
  // another thread.
  auto same = Builder().spawn([caller] { return caller == probe::own_thread_id(); });
  ASSERT_TRUE(same.ok());
  auto joined = std::move(same).value().join();
  ASSERT_TRUE(joined.ok());
  EXPECT_FALSE(joined.value());
}

// Pairs a name given to the builder with what Linux should report; the last two cases sit on
// either side of the 15-byte limit, so 15 bytes stay whole and 16 lose the last byte.
struct NameCase {
  std::string full;
  std::string os;  // what Linux keeps: the first 15 bytes
};

class ThreadNames : public testing::TestWithParam<NameCase> {};

// Linux keeps 15 bytes of the name; Windows keeps the whole name as the thread description.
TEST_P(ThreadNames, FullNameForReportsAndOsNameAsTheOsKeepsIt) {
  const NameCase c = GetParam();
  auto seen = Builder()
                  .name(c.full)
                  .spawn([] {
                    // One name comes from the builder's own record and one from the OS; both are
                    // returned so the checks run on the test thread after join.
                    return std::pair{trellis::current_thread_name(), own_os_name()};
                  })
                  .unwrap();
  auto joined = std::move(seen).join();
  ASSERT_TRUE(joined.ok());
  EXPECT_EQ(joined.value().first, c.full);
  // On Linux the OS name is expected cut to 15 bytes, while the builder's record keeps the full
  // name.
  EXPECT_EQ(joined.value().second, probe::os_keeps_whole_thread_names() ? c.full : c.os);
}

INSTANTIATE_TEST_SUITE_P(
    Names, ThreadNames,
    testing::Values(NameCase{"create trellis generated context", "create trellis "},
                    NameCase{"worker", "worker"}, NameCase{"exactly 15 byte", "exactly 15 byte"},
                    NameCase{"sixteen bytes ab", "sixteen bytes a"}));

TEST(ThreadBuilder, UnnamedThreadIsReportedAsUnnamed) {
  auto name = Builder().spawn([] { return trellis::current_thread_name(); }).unwrap();
  auto joined = std::move(name).join();
  ASSERT_TRUE(joined.ok());
  EXPECT_EQ(joined.value(), "<unnamed>");
}

// 8 × 1024 × 1024 bytes, the size the context step asks for.
constexpr std::size_t kEightMiB = 8'388'608;

class StackSizes : public testing::TestWithParam<std::size_t> {};

TEST_P(StackSizes, ExplicitSizeHoldsWhateverTheProcessDefaultIs) {
  // env asks for another process default stack size for new threads; an explicit builder size must
  // still come back exactly.
  probe::DefaultStackSize env(GetParam());
  auto handle = Builder().stack_size(kEightMiB).spawn(own_stack_size).unwrap();
  auto size = std::move(handle).join();
  ASSERT_TRUE(size.ok());
  EXPECT_EQ(size.value(), kEightMiB);
}

// With no size set, the thread gets trellis's kDefaultStackSize rather than the env value.
TEST_P(StackSizes, UnsetSizeIsTheBuildersDefaultNotTheProcesss) {
  probe::DefaultStackSize env(GetParam());
  auto size = Builder().spawn(own_stack_size).unwrap();
  auto joined = std::move(size).join();
  ASSERT_TRUE(joined.ok());
  EXPECT_EQ(joined.value(), trellis::thread::kDefaultStackSize);
}

// Below, above and off a power of two, so a match cannot come from the process default by chance.
INSTANTIATE_TEST_SUITE_P(ProcessDefaults, StackSizes,
                         testing::Values(std::size_t{1} << 20, std::size_t{64} << 20,
                                         std::size_t{3} << 20));

// Guard's destructor sets released, so a true value shows the panic unwound the task's frames
// instead of ending the thread without destructors.
TEST(ThreadBuilder, PanicIsReportedByItsThreadAndHandedToTheJoin) {
  bool released = false;
  struct Guard {
    bool* flag;
    ~Guard() { *flag = true; }
  };
  testing::internal::CaptureStderr();
  auto handle = Builder()
                    .name("panicking worker")
                    .spawn([&released]() -> int {
                      Guard guard{&released};
                      trellis::panic("the literal did not parse");
                    })
                    .unwrap();
  auto joined = std::move(handle).join();
  // Stderr is read after join, so the panicking thread has finished writing its report.
  const std::string report = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(joined.ok());
  EXPECT_EQ(joined.error().message, "the literal did not parse");
  EXPECT_TRUE(released) << "the panic must unwind the thread";
  // rfind from position 0 checks the report starts with the thread's name.
  EXPECT_EQ(report.rfind("thread 'panicking worker' panicked at ", 0), 0u) << report;
  EXPECT_NE(report.find("\nthe literal did not parse\n"), std::string::npos) << report;
}

// A void task joins to a result with no value, ok on return and the panic message on panic; the
// report is captured only to keep it out of the test log.
TEST(ThreadBuilder, VoidTaskJoinsToUnitOrPanic) {
  auto fine = Builder().spawn([] {}).unwrap();
  EXPECT_TRUE(std::move(fine).join().ok());
  testing::internal::CaptureStderr();
  auto bad = Builder().spawn([] { trellis::panic("void task failed"); }).unwrap();
  auto joined = std::move(bad).join();
  testing::internal::GetCapturedStderr();
  ASSERT_FALSE(joined.ok());
  EXPECT_EQ(joined.error().message, "void task failed");
}

using RefusedCase = probe::RefusedStack;

class RefusedSpawn : public testing::TestWithParam<RefusedCase> {};

// held is copied into the task, so a use count of 1 afterwards shows the refused spawn destroyed
// the closure without running it.
TEST_P(RefusedSpawn, GivesTheOsErrorAndReleasesTheTaskUnrun) {
  const RefusedCase c = GetParam();
  auto held = std::make_shared<int>(0);
  std::atomic<bool> ran = false;
  auto result =
      Builder().name("never runs").stack_size(c.stack).spawn([held, &ran] { ran = true; });
  ASSERT_FALSE(result.ok()) << c.what;
  EXPECT_EQ(result.error().code, c.error) << c.what;
  EXPECT_EQ(result.error().display(), c.text) << c.what;
  EXPECT_EQ(held.use_count(), 1) << "the task must be released: " << c.what;
  EXPECT_FALSE(ran.load()) << c.what;
}

// Each case is a stack size the OS refuses, with the error code and text expected for it.
INSTANTIATE_TEST_SUITE_P(Refusals, RefusedSpawn, testing::ValuesIn(probe::refused_stacks()));

}  // namespace
