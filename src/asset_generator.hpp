// The build step that turns the page directory into the embedded asset table: compression, the
// perfect-hash placement of the keys, the script's policy hash and the emitted C++ source.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "asset_table.hpp"
#include "trellis/result.hpp"

namespace quillet::generator {

// One file of the page directory as the table will hold it.
struct PageFile {
  std::string key;                 // "/" + file name
  std::vector<std::uint8_t> text;  // the file's bytes as they stand in the page directory
};

// Where the lookup rule puts each key: entry slot i holds the key at input index order[i].
struct PerfectMap {
  std::uint64_t seed = 0;
  std::vector<DisplacementPair> pairs;
  std::vector<std::size_t> order;
};

// The placeholder that the page's source files hold where the service's web origin goes.
inline constexpr std::string_view kOriginPlaceholder = "@QUILLET_SERVICE_ORIGIN@";

// `text` with every placeholder replaced by `origin`; every other byte is kept.
std::vector<std::uint8_t> substitute_origin(std::span<const std::uint8_t> text,
                                            std::string_view origin);

// Compresses into one standard brotli stream at quality 9 with a 22-bit window.
trellis::Result<std::vector<std::uint8_t>> compress(std::span<const std::uint8_t> bytes);

// Finds a seed and displacement pairs under which every key gets a slot of its own. Keys must be
// distinct; no keys gives an empty map (no pairs, seed 0).
trellis::Result<PerfectMap> place_keys(std::span<const std::string> keys);

// Checks that a page file is UTF-8 without a byte-order mark and ends every line, the last one
// included, with CR LF; the error names the first fault and its line.
trellis::Result<void> check_page_text(std::string_view name, std::span<const std::uint8_t> bytes);

// The script's policy hash: "'sha256-" + Base64(SHA-256(text with CR LF turned into LF)) + "'".
std::string script_policy_hash(std::span<const std::uint8_t> script_text);

// The generated source defining quillet::embedded_asset_table(): the files compressed and stored
// in slot order, `script_key`'s policy hash as the one global hash, an empty per-page map.
trellis::Result<std::string> emit_table_source(const std::vector<PageFile>& files,
                                               std::string_view script_key);

}  // namespace quillet::generator
