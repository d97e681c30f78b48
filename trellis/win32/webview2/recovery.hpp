// How often the web view is brought back after its engine failed: a few times within a while,
// then no more, so that a page that takes its process down every time it loads is not reloaded
// for ever.
#pragma once

#include <cstdint>

namespace trellis::win32 {

class RecoveryBudget {
 public:
  static constexpr int kTries = 3;
  static constexpr std::uint64_t kWindowMs = 60'000;

  // A failure at `now_ms` (a monotonic clock): true when one more recovery may be tried. A
  // failure more than kWindowMs after the last one starts the count again.
  bool take(std::uint64_t now_ms) {
    if (used_ > 0 && now_ms - last_ms_ > kWindowMs) used_ = 0;
    last_ms_ = now_ms;
    if (used_ >= kTries) return false;
    ++used_;
    return true;
  }

 private:
  int used_ = 0;
  std::uint64_t last_ms_ = 0;
};

}  // namespace trellis::win32
