// The pixels of the default window icon: the 32 x 32 image that every window without an icon of its
// own carries. They are decoded at build time from the first image of icons/icon.ico, so the window
// and the executable's icon group always show the same artwork.
#pragma once

#include <cstdint>
#include <span>

namespace quillet {

// 32 x 32 straight-alpha RGBA samples, rows top to bottom; constant data of the executable.
std::span<const std::uint8_t, 4096> default_window_icon_rgba();

}  // namespace quillet
