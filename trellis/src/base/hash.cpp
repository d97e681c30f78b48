// SipHash-c-d (Aumasson and Bernstein) with 64- and 128-bit outputs, and the per-thread key cell of
// the hash maps.
#include "trellis/hash.hpp"

#include <bit>
#include <cstring>

#include "os.hpp"
#include "trellis/panic.hpp"

namespace trellis {
namespace {

// The four 64-bit words of SipHash state; round applies one SipRound of add, rotate and xor steps
// to all four words together.
struct SipState {
  std::uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }
  void rounds(unsigned n) {
    for (unsigned i = 0; i < n; ++i) round();
  }
  // Each message word is mixed into v3 before the c_rounds rounds and into v0 after them.
  void compress(unsigned c_rounds, std::uint64_t m) {
    v3 ^= m;
    rounds(c_rounds);
    v0 ^= m;
  }
  std::uint64_t folded() const { return v0 ^ v1 ^ v2 ^ v3; }
};

// Reads n bytes as a little-endian word whatever the host's byte order, with absent high bytes
// left zero: bytes {0x01, 0x02} with n = 2 give 0x0201. Callers pass n of at most 8.
std::uint64_t load_le(const std::uint8_t* p, std::size_t n) {
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < n; ++i) word |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return word;
}

// Initialisation and compression of the whole message; the caller finalises.
SipState absorb(unsigned c_rounds, std::uint64_t k0, std::uint64_t k1, bool wide,
                std::span<const std::uint8_t> bytes) {
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  // The 128-bit variant alters v1 before any message word, so its first half differs from the
  // 64-bit result for the same key and bytes.
  if (wide) s.v1 ^= 0xee;
  // Rounds the size down to a multiple of 8: 13 bytes give full = 8, which is one whole word with
  // 5 tail bytes left over.
  const std::size_t full = bytes.size() & ~std::size_t{7};
  for (std::size_t i = 0; i < full; i += 8) s.compress(c_rounds, load_le(bytes.data() + i, 8));
  // The last word holds the length's low byte in its top byte, above up to 7 tail bytes. For 13
  // bytes that is 13 << 56 ORed with the 5 tail bytes. Empty input yields a last word of 0, still
  // compressed once.
  std::uint64_t last = static_cast<std::uint64_t>(bytes.size()) << 56;
  // When the size is a multiple of 8, n is 0 and no byte past the end is read.
  last |= load_le(bytes.data() + full, bytes.size() - full);
  s.compress(c_rounds, last);
  return s;
}

}  // namespace

std::uint64_t siphash_64(unsigned c_rounds, unsigned d_rounds, std::uint64_t k0, std::uint64_t k1,
                         std::span<const std::uint8_t> bytes) {
  SipState s = absorb(c_rounds, k0, k1, false, bytes);
  s.v2 ^= 0xff;
  s.rounds(d_rounds);
  return s.folded();
}

Hash128 siphash_128(unsigned c_rounds, unsigned d_rounds, std::uint64_t k0, std::uint64_t k1,
                    std::span<const std::uint8_t> bytes) {
  SipState s = absorb(c_rounds, k0, k1, true, bytes);
  s.v2 ^= 0xee;
  s.rounds(d_rounds);
  Hash128 out{};
  out.h1 = s.folded();
  // The second half continues from the state left after the first, with a different constant in v1
  // and a further d_rounds rounds.
  s.v1 ^= 0xdd;
  s.rounds(d_rounds);
  out.h2 = s.folded();
  return out;
}

std::uint64_t siphash13_64(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> bytes) {
  return siphash_64(1, 3, k0, k1, bytes);
}

Hash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> bytes) {
  return siphash_128(1, 3, k0, k1, bytes);
}

namespace {

// drawn stays false until the thread's first next_hash_keys call fills keys.
struct KeyCell {
  bool drawn = false;
  HashKeys keys{0, 0};
};

thread_local KeyCell key_cell;

}  // namespace

// The first call on a thread draws 16 random bytes into k0 and k1. Every call then returns the
// current pair and increments k0, wrapping on overflow. Successive calls on one thread therefore
// return (k0, k1), then (k0 + 1, k1), and so on.
HashKeys next_hash_keys() {
  KeyCell& cell = key_cell;
  if (!cell.drawn) {
    std::uint8_t bytes[16];
    os::fill_random(bytes, sizeof bytes);
    cell.keys.k0 = load_le(bytes, 8);
    cell.keys.k1 = load_le(bytes + 8, 8);
    cell.drawn = true;
  }
  HashKeys current = cell.keys;
  cell.keys.k0 += 1;
  return current;
}

std::string_view hash_key_source() { return os::random_source(); }

}  // namespace trellis
