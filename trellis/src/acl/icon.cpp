// The icon image's invariant and equality.
#include "trellis/icon.hpp"

#include <algorithm>
#include <string>

namespace trellis {

// Refuses a zero dimension before the size check, then requires exactly four RGBA bytes per pixel,
// so a 3 x 2 image needs 24 bytes.
Result<void> IconImage::validate() const {
  if (width == 0 || height == 0) {
    return err("icon image has a zero dimension (" + std::to_string(width) + " x " +
               std::to_string(height) + ")");
  }
  // The leading 4ull makes the whole product unsigned long long, so large dimensions are
  // multiplied without narrowing.
  const std::uint64_t expected = 4ull * width * height;
  const std::size_t actual = bytes().size();
  if (actual != expected) {
    return err("icon image of " + std::to_string(width) + " x " + std::to_string(height) +
               " pixels needs " + std::to_string(expected) + " RGBA bytes, has " +
               std::to_string(actual));
  }
  return {};
}

bool operator==(const IconImage& a, const IconImage& b) {
  const auto pa = a.bytes();
  const auto pb = b.bytes();
  // The four-iterator std::equal also returns false when the two byte lengths differ.
  return a.width == b.width && a.height == b.height &&
         std::equal(pa.begin(), pa.end(), pb.begin(), pb.end());
}

}  // namespace trellis
