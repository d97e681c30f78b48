// The window icon: a native icon made from the application's straight-alpha RGBA pixels.
// <windows.h> (through the backend header) comes before the other Windows headers.
// clang-format off
#include "win32/win32_backend.hpp"
// clang-format on

#include "trellis/icon.hpp"

#include <cstring>

namespace trellis::win32 {

IconBitmaps icon_bitmaps(std::span<const std::uint8_t> rgba, int width, int height) {
  IconBitmaps out;
  out.bgra.resize(rgba.size());
  // Monochrome bitmap rows are padded to whole 16-bit words.
  out.mask_stride = ((width + 15) / 16) * 2;
  out.mask.assign(std::size_t(out.mask_stride) * std::size_t(height), 0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::size_t at = (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4;
      out.bgra[at + 0] = rgba[at + 2];
      out.bgra[at + 1] = rgba[at + 1];
      out.bgra[at + 2] = rgba[at + 0];
      out.bgra[at + 3] = rgba[at + 3];
      if (rgba[at + 3] == 0) {
        out.mask[std::size_t(y) * std::size_t(out.mask_stride) + std::size_t(x / 8)] |=
            std::uint8_t(0x80 >> (x % 8));
      }
    }
  }
  return out;
}

Result<HICON> make_icon(const IconImage& image) {
  if (auto valid = image.validate(); !valid) {
    return err("the window icon cannot be used: " + valid.error().message);
  }
  const int width = int(image.width);
  const int height = int(image.height);
  const IconBitmaps bitmaps = icon_bitmaps(image.bytes(), width, height);

  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = width;
  header.bV5Height = -height;  // rows from the top, as the pixels come
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP colour = CreateDIBSection(screen, reinterpret_cast<const BITMAPINFO*>(&header),
                                    DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (colour == nullptr || bits == nullptr) {
    if (colour != nullptr) DeleteObject(colour);
    return err("failed to create the window icon's colour bitmap");
  }
  std::memcpy(bits, bitmaps.bgra.data(), bitmaps.bgra.size());
  HBITMAP mask = CreateBitmap(width, height, 1, 1, bitmaps.mask.data());
  if (mask == nullptr) {
    DeleteObject(colour);
    return err("failed to create the window icon's mask");
  }
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmMask = mask;
  info.hbmColor = colour;
  HICON icon = CreateIconIndirect(&info);
  // The icon holds copies of both bitmaps.
  DeleteObject(mask);
  DeleteObject(colour);
  if (icon == nullptr) return err("failed to create the window icon");
  return icon;
}

}  // namespace trellis::win32
