// The in-place containers of compiled patterns and grants: every element and byte survives the
// move from in place to the heap, copies are deep, and a moved-from container is empty and usable.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "trellis/compact_string.hpp"
#include "trellis/inline_vector.hpp"

namespace {

using trellis::CompactString;
using trellis::InlineVector;

// Long enough that std::string keeps it on the heap, so a double free or a lost element shows
// under the sanitizers.
std::string text(int i) { return "element number " + std::to_string(i) + " of the list"; }

TEST(InlineVector, KeepsEveryElementInOrderAcrossTheMoveToTheHeap) {
  for (int count : {0, 1, 2, 3, 17}) {
    InlineVector<std::string, 1> list;
    for (int i = 0; i < count; ++i) list.push_back(text(i));
    ASSERT_EQ(list.size(), static_cast<std::size_t>(count));
    EXPECT_EQ(list.empty(), count == 0);
    int i = 0;
    for (const std::string& element : list) EXPECT_EQ(element, text(i++)) << count;
    EXPECT_EQ(i, count);
  }
}

TEST(InlineVector, CopiesAreDeepAndMovesLeaveAnEmptyUsableList) {
  for (int count : {1, 3}) {
    InlineVector<std::string, 1> original;
    for (int i = 0; i < count; ++i) original.push_back(text(i));

    InlineVector<std::string, 1> copy = original;
    copy[0] = "changed";
    EXPECT_EQ(original[0], text(0));
    EXPECT_FALSE(copy == original);
    copy[0] = text(0);
    EXPECT_TRUE(copy == original);

    InlineVector<std::string, 1> moved = std::move(original);
    EXPECT_TRUE(moved == copy);
    EXPECT_TRUE(original.empty());  // NOLINT(bugprone-use-after-move): checked on purpose
    original.push_back("again");
    EXPECT_EQ(original.size(), 1u);

    moved = copy;  // copy-assign over a filled list
    EXPECT_TRUE(moved == copy);
    moved = InlineVector<std::string, 1>{"x", "y"};  // move-assign, spilled
    EXPECT_EQ(moved.size(), 2u);
    EXPECT_EQ(moved[1], "y");
  }
}

TEST(InlineVector, AnElementOfTheListItselfCanBeAppendedWhenItSpills) {
  InlineVector<std::string, 1> list{text(0)};
  list.push_back(list[0]);  // the argument lives in the place the spill empties
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], text(0));
  EXPECT_EQ(list[1], text(0));
}

TEST(InlineVector, DestroysEachElementOnce) {
  auto counter = std::make_shared<int>(0);
  {
    InlineVector<std::shared_ptr<int>, 2> list;
    for (int i = 0; i < 5; ++i) list.push_back(counter);
    InlineVector<std::shared_ptr<int>, 2> copy = list;
    EXPECT_EQ(counter.use_count(), 11);
  }
  EXPECT_EQ(counter.use_count(), 1);
}

TEST(CompactString, AppendsAcrossTheInlineLimitWithoutLosingBytes) {
  CompactString<8> s;
  std::string expected;
  for (int i = 0; i < 40; ++i) {
    const std::string piece(static_cast<std::size_t>(i % 5), static_cast<char>('a' + i % 26));
    s.append(piece);
    expected += piece;
    ASSERT_EQ(s.view(), expected) << i;
  }
}

TEST(CompactString, CopiesAndMovesKeepTheTextInPlaceOrOnTheHeap) {
  for (const std::string& value : {std::string("short"), std::string(100, 'q')}) {
    CompactString<16> original(value);
    CompactString<16> copy = original;
    EXPECT_EQ(copy.view(), value);
    EXPECT_TRUE(copy == original);

    CompactString<16> moved = std::move(original);
    EXPECT_EQ(moved.view(), value);
    EXPECT_TRUE(original.empty());  // NOLINT(bugprone-use-after-move): checked on purpose
    original.append("reused");
    EXPECT_EQ(original.view(), "reused");

    copy = moved;
    EXPECT_EQ(copy.view(), value);
    moved = std::move(original);
    EXPECT_EQ(moved.view(), "reused");
  }
}

}  // namespace
