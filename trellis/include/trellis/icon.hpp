// A raw RGBA image in memory: the window icon that Trellis gives a window without one of its own.
#pragma once

#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "trellis/result.hpp"

namespace trellis {

// Pixels as straight-alpha RGBA, 4 bytes a pixel, rows top to bottom with no padding. The bytes are
// either constant data that lives as long as the process (referred to, never copied) or owned.
struct IconImage {
  std::variant<std::span<const std::uint8_t>, std::vector<std::uint8_t>> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  std::span<const std::uint8_t> bytes() const {
    if (const auto* referred = std::get_if<std::span<const std::uint8_t>>(&rgba)) return *referred;
    return std::get<std::vector<std::uint8_t>>(rgba);
  }

  // Whether the image can become a native icon: neither dimension 0 and exactly
  // 4 * width * height bytes. The error says which rule is broken.
  Result<void> validate() const;

  // Equal pixels and dimensions, whether the bytes are referred to or owned.
  friend bool operator==(const IconImage& a, const IconImage& b);
};

}  // namespace trellis
