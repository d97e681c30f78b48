// Maps keyed by text that iterate in byte order: a key sorts before its extensions, and bytes are
// compared as unsigned values, so '_' (0x5F) precedes the lower-case letters and bytes from 0x80 on
// follow all of ASCII.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace trellis {

template <class V>
class OrderedMap {
  // std::less<> compares through std::string's char_traits, which order char as unsigned char; it
  // is also transparent, so lookups by string_view need no temporary string.
  using Storage = std::map<std::string, V, std::less<>>;

 public:
  using value_type = typename Storage::value_type;
  using iterator = typename Storage::iterator;
  using const_iterator = typename Storage::const_iterator;

  // Stores `value` under `key`; returns the value that the key held before, if any.
  std::optional<V> insert(std::string key, V value) {
    // Tables are mostly built in key order: a key past the last one goes to the end directly.
    if (entries_.empty() || entries_.rbegin()->first < key) {
      entries_.emplace_hint(entries_.end(), std::move(key), std::move(value));
      return std::nullopt;
    }
    auto it = entries_.lower_bound(key);
    if (it != entries_.end() && it->first == key) {
      std::optional<V> displaced(std::move(it->second));
      it->second = std::move(value);
      return displaced;
    }
    entries_.emplace_hint(it, std::move(key), std::move(value));
    return std::nullopt;
  }

  const V* find(std::string_view key) const {
    auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : &it->second;
  }
  V* find(std::string_view key) {
    auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : &it->second;
  }
  bool contains(std::string_view key) const { return entries_.find(key) != entries_.end(); }

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }

  friend bool operator==(const OrderedMap& a, const OrderedMap& b) { return a.entries_ == b.entries_; }

 private:
  Storage entries_;
};

}  // namespace trellis
