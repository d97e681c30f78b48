// The process's allocation functions: a failed allocation of any form reports its size and aborts;
// successful ones honour size and alignment.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "os_probe.hpp"

namespace {

// Kept volatile so that the compiler can neither fold the size nor drop the allocation.
volatile std::size_t huge_size = std::size_t{1} << 62;
// Each allocation is stored through this volatile pointer, so the call has an observable effect
// and cannot be dropped as unused.
void* volatile sink = nullptr;

// Each form runs in a death-test child. The expected text is anchored at both ends, so stderr must
// hold exactly that one line. The number is huge_size written out: 1 << 62 = 4611686018427387904.
TEST(AllocationFailureDeathTest, EveryFormReportsTheSizeAndAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Form {
    const char* name;
    std::function<void()> allocate;
  };
  // The nothrow forms are listed as well: they must abort with the same message instead of
  // returning null.
  const Form forms[] = {
      {"operator new", [] { sink = ::operator new(huge_size); }},
      {"operator new[]", [] { sink = ::operator new[](huge_size); }},
      {"nothrow operator new", [] { sink = ::operator new(huge_size, std::nothrow); }},
      {"nothrow operator new[]", [] { sink = ::operator new[](huge_size, std::nothrow); }},
      {"aligned operator new", [] { sink = ::operator new(huge_size, std::align_val_t{64}); }},
      {"aligned operator new[]", [] { sink = ::operator new[](huge_size, std::align_val_t{64}); }},
      {"aligned nothrow operator new",
       [] { sink = ::operator new(huge_size, std::align_val_t{64}, std::nothrow); }},
      {"aligned nothrow operator new[]",
       [] { sink = ::operator new[](huge_size, std::align_val_t{64}, std::nothrow); }},
      {"new-expression", [] { sink = new char[huge_size]; }},
      {"library container", [] {
         std::vector<char> v;
         // reserve asks for the whole size at once, so the failure comes from the library's own
         // allocation path.
         v.reserve(huge_size);
         sink = v.data();
       }},
  };
  for (const Form& form : forms) {
    SCOPED_TRACE(form.name);
    EXPECT_EXIT(form.allocate(), probe::aborted(),
                "^memory allocation of 4611686018427387904 bytes failed\n$");
  }
}

TEST(Allocation, OverAlignedObjectsAreAligned) {
  struct alignas(256) Block {
    // With alignas(256), the 300 bytes round up to sizeof(Block) == 512, so every element of the
    // array also starts on a 256-byte boundary.
    unsigned char bytes[300];
  };
  auto blocks = std::make_unique<Block[]>(5);
  auto one = std::make_unique<Block>();
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(blocks.get()) % 256, 0u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(one.get()) % 256, 0u);
  void* p = ::operator new(10, std::align_val_t{4096}, std::nothrow);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 4096, 0u);
  ::operator delete(p, std::align_val_t{4096});
}

// A zero-byte request still yields a non-null pointer, and two such requests must not share an
// address.
TEST(Allocation, ZeroBytesGiveDistinctUsablePointers) {
  void* a = ::operator new(0);
  void* b = ::operator new(0);
  EXPECT_NE(a, nullptr);
  EXPECT_NE(b, nullptr);
  EXPECT_NE(a, b);
  ::operator delete(a);
  ::operator delete(b);
}

}  // namespace
