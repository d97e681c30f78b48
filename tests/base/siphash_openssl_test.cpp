// SipHash against OpenSSL's independent implementation, for every variant the code offers.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <array>
#include <cstdint>
#include <vector>

#include "trellis/hash.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The reference key 00 01 .. 0f as the two little-endian words.
constexpr std::uint64_t kRefK0 = 0x0706050403020100ULL;
// With kRefK0, key_bytes below turns these two words back into the sixteen key bytes, so trellis
// gets integers and OpenSSL gets bytes of the same key.
constexpr std::uint64_t kRefK1 = 0x0f0e0d0c0b0a0908ULL;

// Byte i holds i truncated to 8 bits, so the 1000-byte message wraps through 0..255 almost four
// times.
Bytes counting_message(std::size_t n) {
  Bytes m(n);
  for (std::size_t i = 0; i < n; ++i) m[i] = static_cast<std::uint8_t>(i);
  return m;
}

// k0 fills key bytes 0..7 and k1 bytes 8..15, least significant byte first; load_le undoes this on
// each half.
std::array<std::uint8_t, 16> key_bytes(std::uint64_t k0, std::uint64_t k1) {
  std::array<std::uint8_t, 16> key{};
  for (int i = 0; i < 8; ++i) {
    key[i] = static_cast<std::uint8_t>(k0 >> (8 * i));
    key[8 + i] = static_cast<std::uint8_t>(k1 >> (8 * i));
  }
  return key;
}

// Needs eight readable bytes at p; turns OpenSSL's output bytes into the words trellis returns,
// bytes 0..7 into the 64-bit result or h1 and bytes 8..15 into h2.
std::uint64_t load_le(const std::uint8_t* p) {
  std::uint64_t w = 0;
  for (int i = 0; i < 8; ++i) w |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return w;
}


// SipHash-c-d from OpenSSL's MAC interface; its output bytes are the reference output bytes.
Bytes openssl_siphash(unsigned c_rounds, unsigned d_rounds, std::size_t out_size,
                      std::uint64_t k0, std::uint64_t k1, const Bytes& message) {
  // EXPECT rather than ASSERT, because ASSERT macros return void and this helper returns the
  // output bytes.
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
  EXPECT_NE(mac, nullptr);
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  // The output size and both round counts go in at EVP_MAC_init; the entries point at this
  // function's own parameter copies, which outlive the init call that reads them.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &out_size),
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds),
      OSSL_PARAM_construct_end(),
  };
  const auto key = key_bytes(k0, k1);
  Bytes out(out_size);
  std::size_t written = 0;
  // The && chain stops at the first step that fails; the context and MAC are freed afterwards on
  // every path.
  const bool ok = EVP_MAC_init(ctx, key.data(), key.size(), params) == 1 &&
                  EVP_MAC_update(ctx, message.data(), message.size()) == 1 &&
                  EVP_MAC_final(ctx, out.data(), &written, out.size()) == 1;
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
  EXPECT_TRUE(ok);
  // Checking the written count against the asked size catches OpenSSL falling back to a different
  // output length.
  EXPECT_EQ(written, out_size);
  return out;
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
  // A fixed key, a zero key and an unrelated key, each with its two words set apart.
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> keys = {
      {kRefK0, kRefK1}, {0, 0}, {0xfedcba9876543210ULL, 0x0123456789abcdefULL}};
  std::vector<std::size_t> lengths;
  // Lengths 0..63 give each of the eight tail sizes 0..7 eight times; 1000 is 125 whole blocks
  // with no tail.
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

// The name generator turns Variant{2, 4} into "SipHash24", giving each instantiation a unique,
// alphanumeric test name.
INSTANTIATE_TEST_SUITE_P(Variants, SipHashAgainstOpenSsl,
                         ::testing::Values(Variant{2, 4}, Variant{1, 3}, Variant{4, 8}),
                         [](const ::testing::TestParamInfo<Variant>& param_info) {
                           return "SipHash" + std::to_string(param_info.param.c) +
                                  std::to_string(param_info.param.d);
                         });

TEST(SipHash, OneThreeEntryPointsAreSipHash13) {
  // Empty, one byte short of a block, exactly one block, one byte over, and four blocks plus a
  // one-byte tail.
  for (std::size_t n : {0u, 7u, 8u, 9u, 33u}) {
    const Bytes m = counting_message(n);
    EXPECT_EQ(trellis::siphash13_64(kRefK0, kRefK1, m),
              load_le(openssl_siphash(1, 3, 8, kRefK0, kRefK1, m).data()))
        << n;
    const Bytes ref128 = openssl_siphash(1, 3, 16, kRefK0, kRefK1, m);
    // Compares the whole Hash128 at once, so both halves must match the two OpenSSL words.
    EXPECT_EQ(trellis::siphash13_128(kRefK0, kRefK1, m),
              (trellis::Hash128{load_le(ref128.data()), load_le(ref128.data() + 8)}))
        << n;
  }
}

}  // namespace
