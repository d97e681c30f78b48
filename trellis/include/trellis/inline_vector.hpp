// A list that keeps up to N elements in place and moves them all to the heap past that: grants
// name one window pattern each, and a table of a thousand grants should not make a thousand
// one-element allocations.
#pragma once

#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace trellis {

template <class T, std::size_t N>
class InlineVector {
  static_assert(N > 0);

 public:
  using value_type = T;
  using iterator = T*;
  using const_iterator = const T*;

  // Leaves the in-place storage as it is: a table of grants should not zero what it never reads.
  InlineVector() noexcept {}  // NOLINT(modernize-use-equals-default): "= default" would zero it
  InlineVector(std::initializer_list<T> values) {
    for (const T& value : values) emplace_back(value);
  }
  InlineVector(const InlineVector& other) { append_all(other); }
  InlineVector(InlineVector&& other) noexcept { take(std::move(other)); }
  InlineVector& operator=(const InlineVector& other) {
    if (this != &other) {
      clear();
      append_all(other);
    }
    return *this;
  }
  InlineVector& operator=(InlineVector&& other) noexcept {
    if (this != &other) {
      clear();
      take(std::move(other));
    }
    return *this;
  }
  ~InlineVector() { clear(); }

  std::size_t size() const { return spilled_ ? spilled_->size() : size_; }
  bool empty() const { return size() == 0; }

  T* data() { return spilled_ ? spilled_->data() : in_place(); }
  const T* data() const { return spilled_ ? spilled_->data() : in_place(); }
  T& operator[](std::size_t i) { return data()[i]; }
  const T& operator[](std::size_t i) const { return data()[i]; }
  T* begin() { return data(); }
  T* end() { return data() + size(); }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size(); }

  void push_back(const T& value) { emplace_back(value); }
  void push_back(T&& value) { emplace_back(std::move(value)); }

  template <class... Args>
  T& emplace_back(Args&&... args) {
    if (!spilled_ && size_ < N) {
      T* slot = ::new (static_cast<void*>(in_place() + size_)) T(std::forward<Args>(args)...);
      ++size_;
      return *slot;
    }
    return emplace_back_apart(std::forward<Args>(args)...);
  }

  void clear() {
    destroy_in_place();
    spilled_.reset();
  }

  friend bool operator==(const InlineVector& a, const InlineVector& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!(a[i] == b[i])) return false;
    }
    return true;
  }

 private:
  // The list on the heap, or the element that moves it there; out of line, so that the usual
  // in-place append stays small enough to inline.
  template <class... Args>
  [[gnu::noinline]] T& emplace_back_apart(Args&&... args) {
    if (spilled_) return spilled_->emplace_back(std::forward<Args>(args)...);
    // Built before the move, so an argument that refers into this list stays valid.
    T value(std::forward<Args>(args)...);
    auto heap = std::make_unique<std::vector<T>>();
    heap->reserve(2 * N);
    for (std::size_t i = 0; i < size_; ++i) heap->push_back(std::move(in_place()[i]));
    destroy_in_place();
    spilled_ = std::move(heap);
    return spilled_->emplace_back(std::move(value));
  }

  T* in_place() { return std::launder(reinterpret_cast<T*>(storage_)); }
  const T* in_place() const { return std::launder(reinterpret_cast<const T*>(storage_)); }

  void destroy_in_place() {
    for (std::size_t i = 0; i < size_; ++i) in_place()[i].~T();
    size_ = 0;
  }

  void append_all(const InlineVector& other) {
    for (const T& value : other) emplace_back(value);
  }

  void take(InlineVector&& other) noexcept {
    static_assert(std::is_nothrow_move_constructible_v<T>);
    spilled_ = std::move(other.spilled_);
    if constexpr (std::is_trivially_copyable_v<T>) {
      // The whole place, whatever part of it is in use: a copy of fixed size needs no loop.
      std::memcpy(storage_, other.storage_, sizeof storage_);
    } else {
      for (std::size_t i = 0; i < other.size_; ++i) {
        ::new (static_cast<void*>(in_place() + i)) T(std::move(other.in_place()[i]));
      }
    }
    size_ = other.size_;
    other.destroy_in_place();
  }

  std::size_t size_ = 0;  // elements in place; 0 once spilled
  alignas(T) unsigned char storage_[N * sizeof(T)];
  std::unique_ptr<std::vector<T>> spilled_;
};

}  // namespace trellis
