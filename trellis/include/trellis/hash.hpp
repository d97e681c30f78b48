// SipHash and the keyed hash maps built on it. Every map draws its keys from a per-thread cell, so
// the iteration order of a map cannot be predicted from outside the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>

namespace trellis {

struct Hash128 {
  std::uint64_t h1;  // the word the finalisation produces first
  std::uint64_t h2;
  friend bool operator==(const Hash128&, const Hash128&) = default;
};

// SipHash-c-d with `c_rounds` compression and `d_rounds` finalisation rounds.
std::uint64_t siphash_64(unsigned c_rounds, unsigned d_rounds, std::uint64_t k0, std::uint64_t k1,
                         std::span<const std::uint8_t> bytes);
Hash128 siphash_128(unsigned c_rounds, unsigned d_rounds, std::uint64_t k0, std::uint64_t k1,
                    std::span<const std::uint8_t> bytes);

// SipHash-1-3, the variant the hash maps use.
std::uint64_t siphash13_64(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> bytes);
Hash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> bytes);

struct HashKeys {
  std::uint64_t k0;
  std::uint64_t k1;
  friend bool operator==(const HashKeys&, const HashKeys&) = default;
};

// The current thread's key pair. The first call on a thread draws 16 random bytes from the
// operating system; every call returns the current pair and then adds one to k0.
HashKeys next_hash_keys();

// The OS facility that the key pairs are drawn from in this process: "getrandom" (or
// "/dev/urandom" where the call is refused) on Linux; "ProcessPrng", or "BCryptGenRandom" where
// the system lacks it, on Windows.
std::string_view hash_key_source();

namespace detail {

inline std::span<const std::uint8_t> as_bytes_span(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Hashes a key with SipHash-1-3 under the keys fixed at construction. Text keys hash their bytes
// (so std::string and std::string_view of equal text agree); integers hash their value as eight
// little-endian bytes.
template <class K>
struct SipKeyedHash {
  HashKeys keys;
  using is_transparent = void;

  std::size_t operator()(std::string_view text) const
    requires std::is_convertible_v<const K&, std::string_view>
  {
    return static_cast<std::size_t>(siphash13_64(keys.k0, keys.k1, as_bytes_span(text)));
  }

  template <class I>
    requires(std::is_integral_v<I> || std::is_enum_v<I>) && (!std::is_convertible_v<const K&, std::string_view>)
  std::size_t operator()(I value) const {
    std::uint64_t v;
    if constexpr (std::is_enum_v<I>) {
      v = static_cast<std::uint64_t>(static_cast<std::underlying_type_t<I>>(value));
    } else {
      v = static_cast<std::uint64_t>(value);
    }
    std::uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(v >> (8 * i));
    return static_cast<std::size_t>(siphash13_64(keys.k0, keys.k1, bytes));
  }
};

}  // namespace detail

// An unordered map hashed with SipHash-1-3, keyed by next_hash_keys() when it is created. Keys are
// text or integers. Two maps are equal when they hold the same entries, whatever their keys.
template <class K, class V>
class HashMap {
  static_assert(std::is_convertible_v<const K&, std::string_view> || std::is_integral_v<K> ||
                    std::is_enum_v<K>,
                "HashMap keys are text or integers");
  using Storage = std::unordered_map<K, V, detail::SipKeyedHash<K>, std::equal_to<>>;

 public:
  using value_type = typename Storage::value_type;
  using iterator = typename Storage::iterator;
  using const_iterator = typename Storage::const_iterator;

  HashMap() : entries_(0, detail::SipKeyedHash<K>{next_hash_keys()}) {}

  HashKeys keys() const { return entries_.hash_function().keys; }

  // Stores `value` under `key`; returns the value that the key held before, if any.
  std::optional<V> insert(K key, V value) {
    auto it = entries_.find(key);
    if (it != entries_.end()) {
      std::optional<V> displaced(std::move(it->second));
      it->second = std::move(value);
      return displaced;
    }
    entries_.emplace(std::move(key), std::move(value));
    return std::nullopt;
  }

  template <class Q>
  const V* find(const Q& key) const {
    auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : &it->second;
  }
  template <class Q>
  V* find(const Q& key) {
    auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : &it->second;
  }
  template <class Q>
  bool contains(const Q& key) const {
    return entries_.find(key) != entries_.end();
  }
  template <class Q>
  std::optional<V> remove(const Q& key) {
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    std::optional<V> removed(std::move(it->second));
    entries_.erase(it);
    return removed;
  }

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }

  // Looked up entry by entry: std::unordered_map's own comparison assumes that both maps hash
  // alike, which maps with different keys do not.
  friend bool operator==(const HashMap& a, const HashMap& b) {
    if (a.size() != b.size()) return false;
    for (const auto& [key, value] : a.entries_) {
      const V* other = b.find(key);
      if (other == nullptr || !(*other == value)) return false;
    }
    return true;
  }

 private:
  Storage entries_;
};

}  // namespace trellis
