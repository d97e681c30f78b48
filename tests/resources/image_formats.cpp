// Bounds-checked readers of PNG, .ico and .icns containers.
#include "image_formats.hpp"

#include <png.h>
#include <zlib.h>

namespace quillet::resources {
namespace {

using Bytes = std::span<const std::uint8_t>;

void need(Bytes b, std::uint64_t at, std::uint64_t count, const std::string& what) {
  // The test is written so that it cannot overflow: the offset is compared first, then the count
  // against the bytes left. With 100 bytes, 4 bytes at 96 pass and 5 throw.
  if (at > b.size() || count > b.size() - at)
    throw FormatError(what + " (" + std::to_string(count) + " bytes at " + std::to_string(at) +
                      ") lies beyond the end of the " + std::to_string(b.size()) + "-byte file");
}

std::uint32_t be32(Bytes b, std::uint64_t at, const std::string& what) {
  need(b, at, 4, what);
  // Big-endian: b[at] is the most significant byte.
  return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}

std::uint16_t le16(Bytes b, std::uint64_t at, const std::string& what) {
  need(b, at, 2, what);
  // The bytes are promoted to int before the shift, so the high byte is not lost.
  return std::uint16_t(b[at] | b[at + 1] << 8);
}

std::uint32_t le32(Bytes b, std::uint64_t at, const std::string& what) {
  // The low half comes first, and each half is bounds-checked by its own le16 call.
  return std::uint32_t(le16(b, at, what)) | std::uint32_t(le16(b, at + 2, what)) << 16;
}

// copy does no bounds check of its own; every caller runs need over the same range first.
std::vector<std::uint8_t> copy(Bytes b, std::uint64_t at, std::uint64_t count) {
  return {b.begin() + std::ptrdiff_t(at), b.begin() + std::ptrdiff_t(at + count)};
}

// Four bytes as a chunk or entry type: ASCII letters and digits only, otherwise an error.
std::string four_cc(Bytes b, std::uint64_t at, const std::string& what) {
  need(b, at, 4, what);
  std::string s;
  for (int i = 0; i < 4; ++i) {
    const char c = char(b[at + i]);
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
      throw FormatError(what + " has a type that is not four letters or digits");
    s.push_back(c);
  }
  return s;
}

constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

}  // namespace

std::vector<PngChunk> read_png_chunks(Bytes file) {
  // Files shorter than 8 bytes, the empty file included, fail here before the signature comparison
  // reads anything.
  need(file, 0, 8, "the PNG signature");
  if (!std::equal(std::begin(kPngSignature), std::end(kPngSignature), file.begin()))
    throw FormatError("the file does not start with the PNG signature");
  std::vector<PngChunk> chunks;
  std::uint64_t at = 8;
  for (;;) {
    const std::string what = "chunk " + std::to_string(chunks.size() + 1);
    const std::uint32_t length = be32(file, at, what);
    // The PNG format caps a chunk's length at 2^31 - 1.
    if (length > 0x7fffffffu) throw FormatError(what + " claims more than 2^31-1 bytes");
    PngChunk c{four_cc(file, at + 4, what), {}};
    // The check covers the data and the 4-byte CRC after it, so the copy and be32 below stay
    // inside the file.
    need(file, at + 8, std::uint64_t(length) + 4, what + " (" + c.type + ")");
    c.data = copy(file, at + 8, length);
    const std::uint32_t crc = be32(file, at + 8 + length, what);
    const std::uint32_t actual =
        std::uint32_t(crc32(0, file.data() + at + 4, uInt(length + 4)));
    if (crc != actual) throw FormatError(what + " (" + c.type + ") fails its CRC check");
    // Each chunk takes 12 bytes besides its data: 4 for the length, 4 for the type and 4 for the
    // CRC.
    at += 12ull + length;
    const bool end = c.type == "IEND";
    chunks.push_back(std::move(c));
    if (end) break;
  }
  // Reading stops at the first IEND, so any bytes after it, including a second IEND, are an error.
  if (at != file.size())
    throw FormatError(std::to_string(file.size() - at) + " bytes follow the IEND chunk");
  return chunks;
}

PngHeader read_ihdr(const PngChunk& chunk) {
  if (chunk.type != "IHDR") throw FormatError("the first chunk is " + chunk.type + ", not IHDR");
  if (chunk.data.size() != 13)
    throw FormatError("IHDR holds " + std::to_string(chunk.data.size()) + " bytes, not 13");
  const Bytes d(chunk.data);
  // The fields after width and height are, in order, bit depth, colour type, compression, filter
  // and interlace.
  return {be32(d, 0, "IHDR"), be32(d, 4, "IHDR"), d[8], d[9], d[10], d[11], d[12]};
}

IcoDirectory read_ico_file(Bytes file) {
  // Reserved and type are returned as read; the tests check their values.
  IcoDirectory dir{le16(file, 0, "the icon directory"), le16(file, 2, "the icon directory"), {}};
  const std::uint16_t count = le16(file, 4, "the icon directory");
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t at = 6 + 16ull * i;
    const std::string what = "icon directory entry " + std::to_string(i + 1);
    need(file, at, 16, what);
    IcoEntry e{file[at], file[at + 1], file[at + 2], file[at + 3], le16(file, at + 4, what),
               le16(file, at + 6, what), le32(file, at + 8, what), le32(file, at + 12, what), 0, {}};
    // The 32-bit offset and size are checked in 64 bits, so a huge offset plus size cannot wrap
    // into range.
    need(file, e.offset, e.bytes, "the image of " + what);
    e.image = copy(file, e.offset, e.bytes);
    dir.entries.push_back(std::move(e));
  }
  return dir;
}

IcoDirectory read_icon_group(Bytes resource) {
  IcoDirectory dir{le16(resource, 0, "the icon group"), le16(resource, 2, "the icon group"), {}};
  const std::uint16_t count = le16(resource, 4, "the icon group");
  // Group entries are 14 bytes, with a 16-bit resource id at 12 instead of a 32-bit offset; the
  // size must match exactly, for example 6 + 14 * 6 = 90 bytes for six entries.
  const std::uint64_t size = 6 + 14ull * count;
  if (resource.size() != size)
    throw FormatError("an icon group of " + std::to_string(count) + " entries has " +
                      std::to_string(size) + " bytes, this one " + std::to_string(resource.size()));
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t at = 6 + 14ull * i;
    const std::string what = "icon group entry " + std::to_string(i + 1);
    dir.entries.push_back({resource[at], resource[at + 1], resource[at + 2], resource[at + 3],
                           le16(resource, at + 4, what), le16(resource, at + 6, what),
                           le32(resource, at + 8, what), 0, le16(resource, at + 12, what), {}});
  }
  return dir;
}

std::vector<IcnsEntry> read_icns(Bytes file) {
  if (four_cc(file, 0, "the icns header") != "icns") throw FormatError("the file is not an icns file");
  const std::uint32_t total = be32(file, 4, "the icns header");
  // The big-endian total in the header must equal the file's real size.
  if (total != file.size())
    throw FormatError("the icns header gives " + std::to_string(total) + " bytes, the file has " +
                      std::to_string(file.size()));
  std::vector<IcnsEntry> entries;
  for (std::uint64_t at = 8; at < file.size();) {
    const std::string what = "icns entry " + std::to_string(entries.size() + 1);
    IcnsEntry e{four_cc(file, at, what), {}};
    const std::uint32_t length = be32(file, at + 4, what);
    // Each length counts its own 8-byte header; a smaller length would make at stand still or go
    // back, so the loop could never end.
    if (length < 8) throw FormatError(what + " claims " + std::to_string(length) + " bytes, less than its header");
    need(file, at, length, what);
    // The stored data excludes the 8-byte type-and-length header.
    e.data = copy(file, at + 8, length - 8);
    entries.push_back(std::move(e));
    at += length;
  }
  return entries;
}

RgbaImage decode_png(Bytes file) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size()))
    throw FormatError(std::string("libpng cannot read the PNG: ") + image.message);
  // The format is set after the header is read, so libpng converts any colour type or bit depth to
  // 8-bit RGBA.
  image.format = PNG_FORMAT_RGBA;
  RgbaImage out{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  // A row stride of 0 means tightly packed rows, the layout that PNG_IMAGE_SIZE allocated for.
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
    const std::string message = image.message;
    png_image_free(&image);
    throw FormatError("libpng cannot decode the PNG: " + message);
  }
  return out;
}

}  // namespace quillet::resources
