// Maps keyed by text that iterate in byte order: a key sorts before its extensions, and bytes are
// compared as unsigned values, so '_' (0x5F) precedes the lower-case letters and bytes from 0x80 on
// follow all of ASCII.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace trellis {

template <class V>
class OrderedMap {
  // Entries sorted by key, compared through std::string_view, whose char_traits order char as
  // unsigned char. The tables are built once, mostly in key order, and then only read, so one
  // sorted array serves them better than a tree: no allocation per entry, and lookups by
  // string_view need no temporary string.
  using Storage = std::vector<std::pair<std::string, V>>;

 public:
  using value_type = typename Storage::value_type;
  using iterator = typename Storage::iterator;
  using const_iterator = typename Storage::const_iterator;

  // Stores `value` under `key`; returns the value that the key held before, if any.
  std::optional<V> insert(std::string key, V value) {
    // A key past the last one goes to the end directly.
    if (entries_.empty() || std::string_view(entries_.back().first) < std::string_view(key)) {
      entries_.emplace_back(std::move(key), std::move(value));
      return std::nullopt;
    }
    auto it = position(key);
    if (it != entries_.end() && it->first == key) {
      std::optional<V> displaced(std::move(it->second));
      it->second = std::move(value);
      return displaced;
    }
    entries_.emplace(it, std::move(key), std::move(value));
    return std::nullopt;
  }
  // Room for `count` entries in all, so that filling the map moves none.
  void reserve(std::size_t count) { entries_.reserve(count); }

  const V* find(std::string_view key) const {
    auto it = position(key);
    return it != entries_.end() && it->first == key ? &it->second : nullptr;
  }
  V* find(std::string_view key) {
    auto it = position(key);
    return it != entries_.end() && it->first == key ? &it->second : nullptr;
  }
  bool contains(std::string_view key) const { return find(key) != nullptr; }

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }

  friend bool operator==(const OrderedMap& a, const OrderedMap& b) { return a.entries_ == b.entries_; }

 private:
  static bool before(const value_type& entry, std::string_view key) {
    return std::string_view(entry.first) < key;
  }
  iterator position(std::string_view key) {
    return std::lower_bound(entries_.begin(), entries_.end(), key, before);
  }
  const_iterator position(std::string_view key) const {
    return std::lower_bound(entries_.begin(), entries_.end(), key, before);
  }

  Storage entries_;
};

}  // namespace trellis
