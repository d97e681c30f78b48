// Ordered maps and JSON objects iterate in byte order of their keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trellis/json.hpp"
#include "trellis/ordered_map.hpp"

namespace {

// Collects keys in iteration order, so comparing with a vector checks the order itself.
std::vector<std::string> keys_of(const trellis::OrderedMap<int>& map) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : map) keys.push_back(key);
  return keys;
}

TEST(OrderedMap, IteratesInByteOrderWhateverTheInsertionOrder) {
  // Shuffled on purpose: '_' (0x5F) sorts before 'a', upper case before lower case, a prefix
  // before its extensions, and bytes from 0x80 on after all of ASCII.
  const std::vector<std::string> inserted = {
      "b", "a\xC3\xA9", "\x80", "core:window:default", "aa", "a_b", "Z", "a", "ab", "core:window",
      "core:window-x", "plugin:window|close", "plugin:window|close_all", ""};
  trellis::OrderedMap<int> map;
  for (std::size_t i = 0; i < inserted.size(); ++i) {
    // Every key is new, so each insert reports no displaced value.
    EXPECT_FALSE(map.insert(inserted[i], static_cast<int>(i)).has_value()) << inserted[i];
  }
  // The empty key is a prefix of all, so it leads, and "Z" (0x5A) precedes "a". "core:window-x"
  // precedes "core:window:default" because '-' is 0x2D and ':' is 0x3A. Bytes compare as unsigned,
  // so the key starting 0xC3 follows "ab" and "\x80" comes last.
  const std::vector<std::string> expected = {
      "",           "Z",           "a",
      "a_b",        "aa",          "ab",
      "a\xC3\xA9",  "b",           "core:window",
      "core:window-x", "core:window:default", "plugin:window|close",
      "plugin:window|close_all", "\x80"};
  EXPECT_EQ(keys_of(map), expected);
  EXPECT_EQ(map.size(), expected.size());
}

// Each insert on an existing key returns the value it replaced, and the size stays at one.
TEST(OrderedMap, InsertReturnsTheDisplacedValueAndKeepsOneEntry) {
  trellis::OrderedMap<std::string> map;
  EXPECT_EQ(map.insert("opener", "first"), std::nullopt);
  EXPECT_EQ(map.insert("opener", "second"), std::optional<std::string>("first"));
  EXPECT_EQ(map.insert("opener", "third"), std::optional<std::string>("second"));
  ASSERT_EQ(map.size(), 1u);
  ASSERT_NE(map.find("opener"), nullptr);
  EXPECT_EQ(*map.find("opener"), "third");
}

TEST(OrderedMap, FindDistinguishesPrefixesAndAllowsChanges) {
  trellis::OrderedMap<int> map;
  map.insert("core:window", 1);
  map.insert("core:window:default", 2);
  // find matches whole keys only: a prefix of a stored key, or a key one character longer, finds
  // nothing.
  EXPECT_EQ(map.find("core:win"), nullptr);
  EXPECT_EQ(map.find("core:window:"), nullptr);
  ASSERT_NE(map.find("core:window"), nullptr);
  *map.find("core:window") = 10;
  const auto& view = map;
  ASSERT_NE(view.find("core:window"), nullptr);
  EXPECT_EQ(*view.find("core:window"), 10);
  EXPECT_EQ(*view.find("core:window:default"), 2);
  EXPECT_TRUE(map.contains("core:window:default"));
  EXPECT_FALSE(map.contains("core"));
}

TEST(OrderedMap, EqualityComparesEntries) {
  trellis::OrderedMap<int> a;
  trellis::OrderedMap<int> b;
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(a, b);
  a.insert("x", 1);
  a.insert("y", 2);
  b.insert("y", 2);
  b.insert("x", 1);
  // Equality ignores insertion order, but the same key with another value makes the maps differ.
  EXPECT_EQ(a, b);
  b.insert("x", 3);
  EXPECT_NE(a, b);
}

TEST(Json, ObjectMembersSerialiseInByteOrder) {
  trellis::Json object = trellis::Json::object();
  object["b"] = 1;
  object["aa"] = 2;
  object["a_b"] = 3;
  object["A"] = 4;
  // operator[] adds each member, and dump writes no spaces and orders by bytes, so "A" (0x41)
  // comes first.
  EXPECT_EQ(object.dump(), R"({"A":4,"a_b":3,"aa":2,"b":1})");
}

}  // namespace
