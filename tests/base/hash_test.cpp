// SipHash against the published reference values and against OpenSSL's independent
// implementation; the per-thread hash keys and the keyed hash map.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <array>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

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

std::array<std::uint8_t, 16> key_bytes(std::uint64_t k0, std::uint64_t k1) {
  std::array<std::uint8_t, 16> key{};
  for (int i = 0; i < 8; ++i) {
    key[i] = static_cast<std::uint8_t>(k0 >> (8 * i));
    key[8 + i] = static_cast<std::uint8_t>(k1 >> (8 * i));
  }
  return key;
}

std::uint64_t load_le(const std::uint8_t* p) {
  std::uint64_t w = 0;
  for (int i = 0; i < 8; ++i) w |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return w;
}

// SipHash-c-d from OpenSSL's MAC interface; its output bytes are the reference output bytes.
Bytes openssl_siphash(unsigned c_rounds, unsigned d_rounds, std::size_t out_size,
                      std::uint64_t k0, std::uint64_t k1, const Bytes& message) {
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
  EXPECT_NE(mac, nullptr);
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &out_size),
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds),
      OSSL_PARAM_construct_end(),
  };
  const auto key = key_bytes(k0, k1);
  Bytes out(out_size);
  std::size_t written = 0;
  const bool ok = EVP_MAC_init(ctx, key.data(), key.size(), params) == 1 &&
                  EVP_MAC_update(ctx, message.data(), message.size()) == 1 &&
                  EVP_MAC_final(ctx, out.data(), &written, out.size()) == 1;
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
  EXPECT_TRUE(ok);
  EXPECT_EQ(written, out_size);
  return out;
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

struct Variant {
  unsigned c;
  unsigned d;
};

class SipHashAgainstOpenSsl : public ::testing::TestWithParam<Variant> {};

// Messages 00..n-1 for every length that exercises each tail size several times, as in the
// reference vector tables, plus one long message and an unrelated key.
TEST_P(SipHashAgainstOpenSsl, SixtyFourAndOneHundredTwentyEightBitOutputs) {
  const auto [c, d] = GetParam();
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> keys = {
      {kRefK0, kRefK1}, {0, 0}, {0xfedcba9876543210ULL, 0x0123456789abcdefULL}};
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n < 64; ++n) lengths.push_back(n);
  lengths.push_back(1000);
  for (const auto& [k0, k1] : keys) {
    for (std::size_t n : lengths) {
      const Bytes m = counting_message(n);
      const Bytes ref64 = openssl_siphash(c, d, 8, k0, k1, m);
      EXPECT_EQ(trellis::siphash_64(c, d, k0, k1, m), load_le(ref64.data()))
          << "SipHash-" << c << "-" << d << " length " << n;
      const Bytes ref128 = openssl_siphash(c, d, 16, k0, k1, m);
      const trellis::Hash128 h = trellis::siphash_128(c, d, k0, k1, m);
      EXPECT_EQ(h.h1, load_le(ref128.data())) << "SipHash-" << c << "-" << d << " length " << n;
      EXPECT_EQ(h.h2, load_le(ref128.data() + 8)) << "SipHash-" << c << "-" << d << " length " << n;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Variants, SipHashAgainstOpenSsl,
                         ::testing::Values(Variant{2, 4}, Variant{1, 3}, Variant{4, 8}),
                         [](const ::testing::TestParamInfo<Variant>& param_info) {
                           return "SipHash" + std::to_string(param_info.param.c) +
                                  std::to_string(param_info.param.d);
                         });

TEST(SipHash, OneThreeEntryPointsAreSipHash13) {
  for (std::size_t n : {0u, 7u, 8u, 9u, 33u}) {
    const Bytes m = counting_message(n);
    EXPECT_EQ(trellis::siphash13_64(kRefK0, kRefK1, m),
              load_le(openssl_siphash(1, 3, 8, kRefK0, kRefK1, m).data()))
        << n;
    const Bytes ref128 = openssl_siphash(1, 3, 16, kRefK0, kRefK1, m);
    EXPECT_EQ(trellis::siphash13_128(kRefK0, kRefK1, m),
              (trellis::Hash128{load_le(ref128.data()), load_le(ref128.data() + 8)}))
        << n;
  }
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
