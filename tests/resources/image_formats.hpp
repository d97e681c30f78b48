// Readers for the icon files' containers: PNG chunk streams, .ico directories and .icns files,
// plus a libpng decode to straight RGBA. Malformed input ends in a FormatError.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "resource_reader.hpp"

namespace quillet::resources {

struct PngChunk {
  std::string type;
  std::vector<std::uint8_t> data;
};

// Every chunk of a PNG file in order, after checking the signature and each chunk's CRC, and that
// the file ends right after IEND.
std::vector<PngChunk> read_png_chunks(std::span<const std::uint8_t> file);

struct PngHeader {
  std::uint32_t width, height;
  std::uint8_t bit_depth, colour_type, compression, filter, interlace;
};

PngHeader read_ihdr(const PngChunk& chunk);

struct IcoEntry {
  std::uint8_t width, height, colour_count, reserved;
  std::uint16_t planes, bits_per_pixel;
  std::uint32_t bytes;
  std::uint32_t offset;  // in .ico files the image's position; 0 in an icon group directory
  std::uint16_t id;      // in an icon group directory the image's resource id; 0 in .ico files
  std::vector<std::uint8_t> image;  // .ico files only
};

struct IcoDirectory {
  std::uint16_t reserved, type;
  std::vector<IcoEntry> entries;
};

// An .ico file: 16-byte entries that give each image's position in the file.
IcoDirectory read_ico_file(std::span<const std::uint8_t> file);
// An icon group resource: 14-byte entries that name each image by resource id.
IcoDirectory read_icon_group(std::span<const std::uint8_t> resource);

struct IcnsEntry {
  std::string type;
  std::vector<std::uint8_t> data;
};

std::vector<IcnsEntry> read_icns(std::span<const std::uint8_t> file);

struct RgbaImage {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
};

// libpng's decode of a PNG to 8-bit straight-alpha RGBA.
RgbaImage decode_png(std::span<const std::uint8_t> file);

}  // namespace quillet::resources
