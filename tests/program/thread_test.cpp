// The thread builder: names, exact stack sizes whatever the process's defaults say, panics stopped
// at the boundary, and the task's fate when the OS refuses the thread.
#include "trellis/thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

namespace {

using trellis::thread::Builder;
using trellis::thread::OsError;

std::size_t own_stack_size() {
  pthread_attr_t attr;
  EXPECT_EQ(::pthread_getattr_np(::pthread_self(), &attr), 0);
  std::size_t size = 0;
  EXPECT_EQ(::pthread_attr_getstacksize(&attr, &size), 0);
  ::pthread_attr_destroy(&attr);
  return size;
}

std::string own_os_name() {
  std::array<char, 64> buffer{};
  EXPECT_EQ(::pthread_getname_np(::pthread_self(), buffer.data(), buffer.size()), 0);
  return buffer.data();
}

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
  const pthread_t caller = ::pthread_self();
  auto same = Builder().spawn([caller] { return ::pthread_equal(caller, ::pthread_self()) != 0; });
  ASSERT_TRUE(same.ok());
  auto joined = std::move(same).value().join();
  ASSERT_TRUE(joined.ok());
  EXPECT_FALSE(joined.value());
}

struct NameCase {
  std::string full;
  std::string os;  // what Linux keeps: the first 15 bytes
};

class ThreadNames : public testing::TestWithParam<NameCase> {};

TEST_P(ThreadNames, FullNameForReportsAndOsNameCutTo15Bytes) {
  const NameCase c = GetParam();
  auto seen = Builder()
                  .name(c.full)
                  .spawn([] {
                    return std::pair{trellis::current_thread_name(), own_os_name()};
                  })
                  .unwrap();
  auto joined = std::move(seen).join();
  ASSERT_TRUE(joined.ok());
  EXPECT_EQ(joined.value().first, c.full);
  EXPECT_EQ(joined.value().second, c.os);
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

constexpr std::size_t kEightMiB = 8'388'608;

// Changes the process's default attributes for new threads for the duration of a test.
class DefaultStackOverride {
 public:
  explicit DefaultStackOverride(std::size_t bytes) {
    pthread_attr_t attr;
    ::pthread_getattr_default_np(&saved_);
    ::pthread_attr_init(&attr);
    ::pthread_attr_setstacksize(&attr, bytes);
    ok_ = ::pthread_setattr_default_np(&attr) == 0;
    ::pthread_attr_destroy(&attr);
  }
  ~DefaultStackOverride() {
    ::pthread_setattr_default_np(&saved_);
    ::pthread_attr_destroy(&saved_);
  }
  bool ok() const { return ok_; }

 private:
  pthread_attr_t saved_{};
  bool ok_ = false;
};

class StackSizes : public testing::TestWithParam<std::size_t> {};

TEST_P(StackSizes, ExplicitSizeHoldsWhateverTheProcessDefaultIs) {
  DefaultStackOverride env(GetParam());
  ASSERT_TRUE(env.ok());
  auto handle = Builder().stack_size(kEightMiB).spawn(own_stack_size).unwrap();
  auto size = std::move(handle).join();
  ASSERT_TRUE(size.ok());
  EXPECT_EQ(size.value(), kEightMiB);
}

TEST_P(StackSizes, UnsetSizeIsTheBuildersDefaultNotTheProcesss) {
  DefaultStackOverride env(GetParam());
  ASSERT_TRUE(env.ok());
  auto size = Builder().spawn(own_stack_size).unwrap();
  auto joined = std::move(size).join();
  ASSERT_TRUE(joined.ok());
  EXPECT_EQ(joined.value(), trellis::thread::kDefaultStackSize);
}

INSTANTIATE_TEST_SUITE_P(ProcessDefaults, StackSizes,
                         testing::Values(std::size_t{1} << 20, std::size_t{64} << 20,
                                         std::size_t{3} << 20));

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
  const std::string report = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(joined.ok());
  EXPECT_EQ(joined.error().message, "the literal did not parse");
  EXPECT_TRUE(released) << "the panic must unwind the thread";
  EXPECT_EQ(report.rfind("thread 'panicking worker' panicked at ", 0), 0u) << report;
  EXPECT_NE(report.find("\nthe literal did not parse\n"), std::string::npos) << report;
}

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

struct RefusedCase {
  const char* what;
  std::size_t stack;
  int error;
};

class RefusedSpawn : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedSpawn, GivesTheOsErrorAndReleasesTheTaskUnrun) {
  const RefusedCase c = GetParam();
  auto held = std::make_shared<int>(0);
  std::atomic<bool> ran = false;
  auto result =
      Builder().name("never runs").stack_size(c.stack).spawn([held, &ran] { ran = true; });
  ASSERT_FALSE(result.ok()) << c.what;
  EXPECT_EQ(result.error().code, c.error) << c.what;
  EXPECT_EQ(result.error().display(), std::strerror(c.error)) << c.what;
  EXPECT_EQ(held.use_count(), 1) << "the task must be released: " << c.what;
  EXPECT_FALSE(ran.load()) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Refusals, RefusedSpawn,
                         testing::Values(RefusedCase{"below the minimum", 1024, EINVAL},
                                         RefusedCase{"more address space than exists",
                                                     std::numeric_limits<std::size_t>::max() / 2 &
                                                         ~std::size_t{0xfff},
                                                     EAGAIN}));

}  // namespace
