// The page's files as constant data: a perfect-hash map from absolute path to brotli stream, plus
// the policy hashes a content security policy would admit. Generated at build time from shell/.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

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
  std::string_view key;                       // key of an HTML file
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

// The table generated from shell/ for this build.
AssetTable embedded_asset_table();

}  // namespace quillet
