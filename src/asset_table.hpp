// The page's files as constant data: a perfect-hash map from absolute path to brotli stream, plus
// the policy hashes a content security policy would admit. Generated at build time from shell/.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "trellis/assets.hpp"

namespace quillet {

struct DisplacementPair {
  std::uint32_t d1;
  std::uint32_t d2;
};

struct AssetEntry {
  std::string_view key;                // "/" + file name
  std::span<const std::uint8_t> data;  // the file's brotli stream
};

struct PageHashes {
  std::string_view key;                      // key of an HTML file
  std::span<const trellis::CspHash> hashes;  // hashes for that page alone
};

// Refers to constant data only: trivially copyable, owns nothing, needs no clean-up.
struct AssetTable {
  std::span<const DisplacementPair> asset_displacements;
  std::span<const AssetEntry> asset_entries;
  std::uint64_t asset_seed = 0;
  std::span<const trellis::CspHash> global_hashes;
  std::span<const DisplacementPair> page_displacements;
  std::span<const PageHashes> page_entries;
  std::uint64_t page_seed = 0;
};

// The table generated from shell/ for this build (target quillet_embedded_assets).
AssetTable embedded_asset_table();

// The slot that the lookup rule gives `key` in a map of `entry_count` entries with these
// displacement pairs and this seed. Both `pairs` and `entry_count` must be non-empty; the generator
// uses it to place keys, the lookups to find them.
std::uint32_t perfect_hash_slot(std::uint64_t seed, std::span<const DisplacementPair> pairs,
                                std::uint32_t entry_count, std::string_view key);

// The stored (still compressed) stream of the entry under `key`; absent on a miss. Keys compare
// byte for byte. Hashes once, allocates nothing.
std::optional<std::span<const std::uint8_t>> find_asset(const AssetTable& table,
                                                        std::string_view key);

// The hashes that the per-page map holds for the HTML page `html_key`; absent on a miss.
std::optional<std::span<const trellis::CspHash>> find_page_hashes(const AssetTable& table,
                                                                  std::string_view html_key);

// Decodes exactly one brotli stream (RFC 7932) into a new buffer; absent when the bytes are not one
// complete, valid stream (trailing bytes after its end included).
std::optional<std::vector<std::uint8_t>> decode_brotli(std::span<const std::uint8_t> stream);

// The table behind the platform's asset interface: the heap box that the application context keeps.
class AssetTableBox final : public trellis::Assets {
 public:
  explicit AssetTableBox(AssetTable table) : table_(table) {}

  const AssetTable& table() const { return table_; }

  // The table needs nothing from the running application.
  void setup(trellis::AppHandle& app) const override;
  // Decoded anew on every call: nothing is cached, so lookups share no state.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override;
  void for_each(
      const std::function<void(std::string_view key, std::span<const std::uint8_t> stored)>& visit)
      const override;
  void for_each_csp_hash(std::string_view html_key,
                         const std::function<void(const trellis::CspHash&)>& visit) const override;

 private:
  AssetTable table_;
};

}  // namespace quillet
