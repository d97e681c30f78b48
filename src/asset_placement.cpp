// The asset table's key placement and compression (see asset_generator.hpp), apart from the rest
// of the generator so that table fixtures can be built where the generator's hashing is not.
#include <brotli/encode.h>

#include <algorithm>
#include <numeric>
#include <optional>

#include "asset_generator.hpp"
#include "trellis/hash.hpp"

namespace quillet::generator {

namespace {

constexpr int kQuality = 9;
constexpr int kWindowBits = 22;
// Keys per displacement pair: few keys share a pair, so each pair is found quickly.
constexpr std::size_t kKeysPerPair = 5;
constexpr std::uint64_t kSeedAttempts = 1'000'000;

std::span<const std::uint8_t> key_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

struct KeyHash {
  std::uint32_t g, f1, f2;
};

// The slot the lookup rule computes from a key's hash words under one pair; the same arithmetic as
// perfect_hash_slot, kept apart so a search hashes each key once per seed.
std::uint32_t slot_of(const KeyHash& h, DisplacementPair d, std::uint32_t entry_count) {
  return (d.d2 + h.f1 * d.d1 + h.f2) % entry_count;
}

// One attempt with one seed: buckets by g, largest first, each given the first displacement pair
// that sends all of its keys to free, distinct slots.
std::optional<PerfectMap> try_seed(std::uint64_t seed, std::span<const std::string> keys) {
  const std::size_t n = keys.size();
  const std::size_t pair_count = (n + kKeysPerPair - 1) / kKeysPerPair;
  const auto entry_count = static_cast<std::uint32_t>(n);

  std::vector<KeyHash> hashes(n);
  std::vector<std::vector<std::size_t>> buckets(pair_count);
  for (std::size_t i = 0; i < n; ++i) {
    const trellis::Hash128 h = trellis::siphash13_128(0, seed, key_bytes(keys[i]));
    hashes[i] = {static_cast<std::uint32_t>(h.h1 >> 32), static_cast<std::uint32_t>(h.h1),
                 static_cast<std::uint32_t>(h.h2)};
    buckets[hashes[i].g % static_cast<std::uint32_t>(pair_count)].push_back(i);
  }
  std::vector<std::size_t> bucket_order(pair_count);
  std::iota(bucket_order.begin(), bucket_order.end(), std::size_t{0});
  std::stable_sort(bucket_order.begin(), bucket_order.end(), [&](std::size_t a, std::size_t b) {
    return buckets[a].size() > buckets[b].size();
  });

  PerfectMap map;
  map.seed = seed;
  map.pairs.assign(pair_count, DisplacementPair{0, 0});
  constexpr std::size_t kFree = static_cast<std::size_t>(-1);
  map.order.assign(n, kFree);

  // Every d1 and d2 below the table's size (at least 16) is tried before the seed is given up.
  const std::uint32_t range = std::max<std::uint32_t>(entry_count, 16);
  std::vector<std::uint32_t> slots;
  for (const std::size_t b : bucket_order) {
    const std::vector<std::size_t>& bucket = buckets[b];
    if (bucket.empty()) continue;
    bool placed = false;
    for (std::uint32_t d1 = 0; d1 < range && !placed; ++d1) {
      for (std::uint32_t d2 = 0; d2 < range && !placed; ++d2) {
        slots.clear();
        bool fits = true;
        for (const std::size_t k : bucket) {
          const std::uint32_t s = slot_of(hashes[k], {d1, d2}, entry_count);
          if (map.order[s] != kFree || std::find(slots.begin(), slots.end(), s) != slots.end()) {
            fits = false;
            break;
          }
          slots.push_back(s);
        }
        if (!fits) continue;
        for (std::size_t j = 0; j < bucket.size(); ++j) map.order[slots[j]] = bucket[j];
        map.pairs[b] = {d1, d2};
        placed = true;
      }
    }
    if (!placed) return std::nullopt;
  }
  return map;
}

}  // namespace

trellis::Result<std::vector<std::uint8_t>> compress(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16);
  std::size_t size = out.size();
  if (BrotliEncoderCompress(kQuality, kWindowBits, BROTLI_MODE_GENERIC, bytes.size(), bytes.data(),
                            &size, out.data()) != BROTLI_TRUE) {
    return trellis::err("brotli compression failed (" + std::to_string(bytes.size()) + " bytes)");
  }
  out.resize(size);
  return out;
}

trellis::Result<PerfectMap> place_keys(std::span<const std::string> keys) {
  if (keys.size() > UINT32_MAX) return trellis::err("too many keys for a 32-bit slot index");
  for (std::size_t i = 0; i < keys.size(); ++i) {
    for (std::size_t j = i + 1; j < keys.size(); ++j) {
      if (keys[i] == keys[j]) return trellis::err("duplicate key \"" + keys[i] + "\"");
    }
  }
  if (keys.empty()) return PerfectMap{};
  for (std::uint64_t seed = 0; seed < kSeedAttempts; ++seed) {
    if (auto map = try_seed(seed, keys)) return std::move(*map);
  }
  return trellis::err("no hash seed below " + std::to_string(kSeedAttempts) +
                      " places every key in a slot of its own");
}

}  // namespace quillet::generator
