// SipHash against the published reference values; the per-thread hash keys, where they come from,
// and the keyed hash map.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "os_probe.hpp"
#include "trellis/hash.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The reference key 00 01 .. 0f as the two little-endian words.
constexpr std::uint64_t kRefK0 = 0x0706050403020100ULL;
constexpr std::uint64_t kRefK1 = 0x0f0e0d0c0b0a0908ULL;

Bytes counting_message(std::size_t n) {
  Bytes m(n);
  for (std::size_t i = 0; i < n; ++i) m[i] = static_cast<std::uint8_t>(i);
  return m;
}

TEST(SipHash, PublishedSipHash24Values) {
  // From the SipHash paper (appendix A) and the first entries of its reference vector tables.
  EXPECT_EQ(trellis::siphash_64(2, 4, kRefK0, kRefK1, counting_message(15)), 0xa129ca6149be45e5ULL);
  EXPECT_EQ(trellis::siphash_64(2, 4, kRefK0, kRefK1, counting_message(0)), 0x726fdb47dd0e0e31ULL);
  EXPECT_EQ(trellis::siphash_64(2, 4, kRefK0, kRefK1, counting_message(1)), 0x74f839c593dc67fdULL);
  const trellis::Hash128 empty = trellis::siphash_128(2, 4, kRefK0, kRefK1, counting_message(0));
  EXPECT_EQ(empty.h1, 0xe6a825ba047f81a3ULL);
  EXPECT_EQ(empty.h2, 0x930255c71472f66dULL);
}

// Windows 10 and later have ProcessPrng; Wine and older systems take the fallback.
TEST(HashKeys, ComeFromTheSystemsPreferredSource) {
  (void)trellis::next_hash_keys();
  const std::string source(trellis::hash_key_source());
  std::cout << "hash keys drawn with " << source << "\n";
  ::testing::Test::RecordProperty("hash_key_source", source);
  EXPECT_EQ(source, probe::expected_hash_key_source());
}

TEST(HashKeys, EachNewMapOnAThreadTakesTheNextFirstKey) {
  trellis::HashMap<std::string, int> first;
  trellis::HashMap<std::string, int> second;
  trellis::HashMap<std::uint32_t, int> third;
  EXPECT_EQ(second.keys(), (trellis::HashKeys{first.keys().k0 + 1, first.keys().k1}));
  EXPECT_EQ(third.keys(), (trellis::HashKeys{first.keys().k0 + 2, first.keys().k1}));
  EXPECT_EQ(trellis::next_hash_keys(), (trellis::HashKeys{first.keys().k0 + 3, first.keys().k1}));
}

TEST(HashKeys, EveryThreadDrawsItsOwnKeys) {
  const trellis::HashKeys here = trellis::next_hash_keys();
  std::vector<trellis::HashKeys> drawn(4);
  std::vector<std::thread> threads;
  for (auto& slot : drawn) {
    threads.emplace_back([&slot] {
      trellis::HashMap<std::string, int> map;
      slot = map.keys();
    });
  }
  for (auto& t : threads) t.join();
  // 128 random bits each: a collision means the keys were not drawn per thread.
  for (std::size_t i = 0; i < drawn.size(); ++i) {
    EXPECT_NE(drawn[i].k1, here.k1) << i;
    for (std::size_t j = i + 1; j < drawn.size(); ++j) EXPECT_NE(drawn[i].k1, drawn[j].k1) << i;
  }
}

TEST(HashMap, InsertFindRemoveAndContentEquality) {
  trellis::HashMap<std::string, int> map;
  EXPECT_TRUE(map.empty());
  for (int i = 0; i < 200; ++i) EXPECT_EQ(map.insert("key" + std::to_string(i), i), std::nullopt);
  EXPECT_EQ(map.insert("key7", 70), std::optional<int>(7));
  EXPECT_EQ(map.size(), 200u);
  // Lookup by string_view must hash the same bytes as the stored std::string.
  ASSERT_NE(map.find(std::string_view("key7")), nullptr);
  EXPECT_EQ(*map.find(std::string_view("key7")), 70);
  EXPECT_EQ(map.find(std::string_view("key200")), nullptr);
  EXPECT_EQ(map.remove(std::string_view("key0")), std::optional<int>(0));
  EXPECT_FALSE(map.contains(std::string_view("key0")));

  // Different keys, same entries: equal.
  trellis::HashMap<std::string, int> other;
  ASSERT_NE(other.keys(), map.keys());
  for (const auto& [k, v] : map) other.insert(k, v);
  EXPECT_EQ(map, other);
  other.insert("key1", -1);
  EXPECT_NE(map, other);
}

TEST(HashMap, IntegerKeys) {
  trellis::HashMap<std::uint64_t, std::string> map;
  for (std::uint64_t i = 0; i < 100; ++i) map.insert(i * 0x100000001ULL, std::to_string(i));
  ASSERT_NE(map.find(std::uint64_t{42} * 0x100000001ULL), nullptr);
  EXPECT_EQ(*map.find(std::uint64_t{42} * 0x100000001ULL), "42");
  EXPECT_EQ(map.find(std::uint64_t{42}), nullptr);
}

}  // namespace
