// The lookup rule of the embedded asset table and the asset interface the platform reaches it by.
#include "asset_table.hpp"

#include <brotli/decode.h>

#include <memory>

#include "trellis/hash.hpp"

namespace quillet {

namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The entry that the lookup rule names for `key`, if its key is exactly `key`. A map without
// displacement pairs is empty by construction, so nothing is hashed for it.
template <class Entry>
const Entry* find_entry(std::uint64_t seed, std::span<const DisplacementPair> pairs,
                        std::span<const Entry> entries, std::string_view key) {
  if (pairs.empty() || entries.empty()) return nullptr;
  const std::uint32_t slot =
      perfect_hash_slot(seed, pairs, static_cast<std::uint32_t>(entries.size()), key);
  const Entry& entry = entries[slot];
  return entry.key == key ? &entry : nullptr;
}

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

}  // namespace

std::uint32_t perfect_hash_slot(std::uint64_t seed, std::span<const DisplacementPair> pairs,
                                std::uint32_t entry_count, std::string_view key) {
  const trellis::Hash128 h = trellis::siphash13_128(0, seed, bytes_of(key));
  const auto g = static_cast<std::uint32_t>(h.h1 >> 32);
  const auto f1 = static_cast<std::uint32_t>(h.h1);
  const auto f2 = static_cast<std::uint32_t>(h.h2);
  const DisplacementPair& d = pairs[g % static_cast<std::uint32_t>(pairs.size())];
  // Unsigned 32-bit arithmetic wraps, which is the rule's "modulo 2^32".
  const std::uint32_t mixed = d.d2 + f1 * d.d1 + f2;
  return mixed % entry_count;
}

std::optional<std::span<const std::uint8_t>> find_asset(const AssetTable& table,
                                                        std::string_view key) {
  const AssetEntry* entry =
      find_entry(table.asset_seed, table.asset_displacements, table.asset_entries, key);
  if (entry == nullptr) return std::nullopt;
  return entry->data;
}

std::optional<std::span<const trellis::CspHash>> find_page_hashes(const AssetTable& table,
                                                                  std::string_view html_key) {
  const PageHashes* entry =
      find_entry(table.page_seed, table.page_displacements, table.page_entries, html_key);
  if (entry == nullptr) return std::nullopt;
  return entry->hashes;
}

std::optional<std::vector<std::uint8_t>> decode_brotli(std::span<const std::uint8_t> stream) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!state) return std::nullopt;

  // Text compresses by a factor of two to four; start at the stream's own size and grow.
  std::vector<std::uint8_t> out(stream.size() < 64 ? 64 : stream.size());
  const std::uint8_t* next_in = stream.data();
  std::size_t avail_in = stream.size();
  std::size_t produced = 0;
  for (;;) {
    std::uint8_t* next_out = out.data() + produced;
    std::size_t avail_out = out.size() - produced;
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    produced = out.size() - avail_out;
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // One stream, and nothing after it.
        if (avail_in != 0) return std::nullopt;
        out.resize(produced);
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        out.resize(out.size() * 2);
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // the stream stops before its end
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
  }
}

void AssetTableBox::setup(trellis::AppHandle& /*app*/) const {}

std::optional<std::vector<std::uint8_t>> AssetTableBox::get(std::string_view key) const {
  const auto stored = find_asset(table_, key);
  if (!stored) return std::nullopt;
  return decode_brotli(*stored);
}

void AssetTableBox::for_each(
    const std::function<void(std::string_view key, std::span<const std::uint8_t> stored)>& visit)
    const {
  for (const AssetEntry& entry : table_.asset_entries) visit(entry.key, entry.data);
}

void AssetTableBox::for_each_csp_hash(
    std::string_view html_key, const std::function<void(const trellis::CspHash&)>& visit) const {
  for (const trellis::CspHash& hash : table_.global_hashes) visit(hash);
  if (const auto own = find_page_hashes(table_, html_key)) {
    for (const trellis::CspHash& hash : *own) visit(hash);
  }
}

}  // namespace quillet
