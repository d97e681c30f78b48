// Small asset tables built at test time with the generator's own placement and compression, for
// cases the embedded table cannot show (a corrupt stream, a table without /index.html).
#pragma once

#include <deque>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "asset_generator.hpp"
#include "asset_table.hpp"

namespace quillet::testing {

struct FixtureFile {
  std::string key;
  std::string text;
};

// Owns the storage an AssetTable refers to; not movable, so the table's spans stay valid.
class FixtureTable {
 public:
  explicit FixtureTable(const std::vector<FixtureFile>& files) {
    std::vector<std::string> keys;
    for (const FixtureFile& f : files) keys.push_back(f.key);
    generator::PerfectMap map = generator::place_keys(keys).unwrap();
    for (std::size_t slot = 0; slot < map.order.size(); ++slot) {
      const FixtureFile& f = files[map.order[slot]];
      keys_.push_back(f.key);
      streams_.push_back(
          generator::compress(std::vector<std::uint8_t>(f.text.begin(), f.text.end())).unwrap());
    }
    for (std::size_t i = 0; i < keys_.size(); ++i) entries_.push_back({keys_[i], streams_[i]});
    pairs_ = map.pairs;
    table_.asset_displacements = pairs_;
    table_.asset_entries = entries_;
    table_.asset_seed = map.seed;
  }
  FixtureTable(const FixtureTable&) = delete;
  FixtureTable& operator=(const FixtureTable&) = delete;

  const AssetTable& table() const { return table_; }
  // The stored stream of `key`, to corrupt in place.
  std::vector<std::uint8_t>& stream(const std::string& key) {
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      if (keys_[i] == key) return streams_[i];
    }
    throw std::out_of_range(key);
  }
  void refresh() {
    for (std::size_t i = 0; i < keys_.size(); ++i) entries_[i].data = streams_[i];
  }

 private:
  std::deque<std::string> keys_;
  std::deque<std::vector<std::uint8_t>> streams_;
  std::vector<AssetEntry> entries_;
  std::vector<DisplacementPair> pairs_;
  AssetTable table_;
};

}  // namespace quillet::testing
