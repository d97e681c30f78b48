// A byte string that keeps short texts in place: compiled patterns hold a few dozen bytes of text
// each, and the grant table holds hundreds of them for the whole run, so most never allocate.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "trellis/panic.hpp"

namespace trellis {

template <std::size_t Inline>
class CompactString {
  static_assert(Inline >= sizeof(char*) && Inline < UINT32_MAX);

 public:
  CompactString() = default;
  explicit CompactString(std::string_view text) { append(text); }
  CompactString(const CompactString& other) { append(other.view()); }
  CompactString& operator=(const CompactString& other) {
    if (this != &other) {
      clear();
      append(other.view());
    }
    return *this;
  }
  CompactString(CompactString&& other) noexcept { take(other); }
  CompactString& operator=(CompactString&& other) noexcept {
    if (this != &other) {
      release();
      take(other);
    }
    return *this;
  }
  ~CompactString() { release(); }

  std::string_view view() const { return {data(), size_}; }
  const char* data() const { return on_heap() ? heap_ : inline_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  void clear() { size_ = 0; }

  void append(std::string_view text) {
    if (text.empty()) return;
    const std::size_t needed = std::size_t{size_} + text.size();
    if (needed > capacity()) grow(needed);
    std::memcpy(mutable_data() + size_, text.data(), text.size());
    size_ = static_cast<std::uint32_t>(needed);
  }

  friend bool operator==(const CompactString& a, const CompactString& b) {
    return a.view() == b.view();
  }

 private:
  bool on_heap() const { return heap_capacity_ != 0; }
  std::size_t capacity() const { return on_heap() ? heap_capacity_ : Inline; }
  char* mutable_data() { return on_heap() ? heap_ : inline_; }

  void grow(std::size_t needed) {
    if (needed >= UINT32_MAX) panic("text of " + std::to_string(needed) + " bytes is too long");
    std::size_t capacity = std::max<std::size_t>(needed, 2 * this->capacity());
    if (capacity >= UINT32_MAX) capacity = needed;
    char* grown = new char[capacity];
    std::memcpy(grown, data(), size_);
    release();
    heap_ = grown;
    heap_capacity_ = static_cast<std::uint32_t>(capacity);
  }

  void release() {
    if (on_heap()) delete[] heap_;
    heap_capacity_ = 0;
  }

  void take(CompactString& other) {
    size_ = other.size_;
    heap_capacity_ = other.heap_capacity_;
    if (other.on_heap()) {
      heap_ = other.heap_;
    } else {
      // The whole place, whatever part of it is in use: a copy of fixed size needs no call.
      std::memcpy(inline_, other.inline_, Inline);
    }
    other.size_ = 0;
    other.heap_capacity_ = 0;
  }

  std::uint32_t size_ = 0;
  std::uint32_t heap_capacity_ = 0;  // 0: the text is in place
  union {
    char inline_[Inline];
    char* heap_;
  };
};

}  // namespace trellis
