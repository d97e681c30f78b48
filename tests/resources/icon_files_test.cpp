// The five committed icon files: their containers, their images, and that the drawing script
// still produces them byte for byte.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "image_formats.hpp"
#include "test_support.hpp"

namespace quillet::resources {
namespace {

using testing::icon_path;
using testing::read_file;

// The five names are compared file by file: each is read once from the script's fresh output
// directory and once from icon_path(), and the two byte vectors must be equal.
const char* const kIconFiles[] = {"32x32.png", "128x128.png", "128x128@2x.png", "icon.icns", "icon.ico"};

// Checks one PNG against what every icon image must be; returns its decoded pixels.
RgbaImage expect_icon_png(const std::vector<std::uint8_t>& png, std::uint32_t size) {
  const std::vector<PngChunk> chunks = read_png_chunks(png);
  std::vector<std::string> types;
  for (const PngChunk& c : chunks) types.push_back(c.type);
  // Exactly these three chunks in this order: any ancillary chunk (text, gamma, colour profile)
  // fails, and so does image data split across several IDAT chunks.
  EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  // read_png_chunks only returns after reading IEND, so front() always exists; read_ihdr throws if
  // that first chunk is not IHDR.
  const PngHeader h = read_ihdr(chunks.front());
  EXPECT_EQ(h.width, size);
  EXPECT_EQ(h.height, size);
  EXPECT_EQ(h.bit_depth, 8);
  // Colour type 6 at bit depth 8 is RGBA with one byte per channel; interlace 0 means rows are
  // stored in plain order.
  EXPECT_EQ(h.colour_type, 6);
  EXPECT_EQ(h.interlace, 0);
  RgbaImage image = decode_png(png);
  // The mark is a square with rounded corners: a clear corner and an opaque middle show that
  // something was drawn, and that alpha is not all one value.
  const std::size_t corner = 3, middle = 4 * (std::size_t(size) * (size / 2) + size / 2) + 3;
  // decode_png gives 4 bytes per pixel, so index 3 is the alpha of pixel (0, 0), and for size 32
  // the middle index is 4 * (32 * 16 + 16) + 3 = 2115, the alpha of pixel (16, 16).
  EXPECT_EQ(image.pixels[corner], 0) << "corner pixel's alpha";
  EXPECT_EQ(image.pixels[middle], 255) << "middle pixel's alpha";
  return image;
}

// The 32-pixel image comes first because the pixel tool takes image 1 and refuses a first entry
// listed as anything but 32 x 32.
TEST(IconFiles, IcoHoldsSixPngImagesInTheGroupOrder) {
  const std::vector<std::uint8_t> file = read_file(icon_path("icon.ico"));
  const IcoDirectory dir = read_ico_file(file);
  EXPECT_EQ(dir.reserved, 0);
  EXPECT_EQ(dir.type, 1);
  const std::uint32_t sizes[] = {32, 16, 24, 48, 64, 256};
  ASSERT_EQ(dir.entries.size(), std::size(sizes));
  // The first image may start only after the 6-byte header and the 16-byte entries: 6 + 16 * 6 =
  // 102 here.
  std::uint64_t end = 6 + 16 * dir.entries.size();
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    SCOPED_TRACE("image " + std::to_string(i + 1) + ", " + std::to_string(sizes[i]) + " pixels");
    const IcoEntry& e = dir.entries[i];
    // An .ico entry stores each dimension in one byte, so 256 is written as 0.
    const std::uint8_t dimension = sizes[i] == 256 ? 0 : std::uint8_t(sizes[i]);
    EXPECT_EQ(e.width, dimension);
    EXPECT_EQ(e.height, dimension);
    EXPECT_EQ(e.colour_count, 0);
    EXPECT_EQ(e.reserved, 0);
    EXPECT_EQ(e.planes, 1);
    EXPECT_EQ(e.bits_per_pixel, 32);
    EXPECT_GE(e.offset, end) << "overlaps the directory or the image before it";
    // Each image must start at or after the previous one's end; the sum is taken in 64 bits so a
    // large offset plus size cannot wrap.
    end = std::uint64_t(e.offset) + e.bytes;
    expect_icon_png(e.image, sizes[i]);
  }
  // Gaps between images pass the check above, but the last image must end exactly at the end of
  // the file.
  EXPECT_EQ(end, file.size()) << "bytes after the last image";
}

TEST(IconFiles, BundlePngsHaveTheSizesTheirNamesSay) {
  const std::map<std::string, std::uint32_t> files = {
      {"32x32.png", 32}, {"128x128.png", 128}, {"128x128@2x.png", 256}};
  for (const auto& [name, size] : files) {
    SCOPED_TRACE(name);
    expect_icon_png(read_file(icon_path(name)), size);
  }
}

TEST(IconFiles, IcnsHoldsPngEntriesOfTheirTypesSizes) {
  // Pixel sizes of the PNG-carrying icns types.
  const std::map<std::string, std::uint32_t> kinds = {
      {"icp4", 16}, {"icp5", 32}, {"icp6", 64}, {"ic07", 128}, {"ic08", 256}, {"ic09", 512},
      {"ic10", 1024}, {"ic11", 32}, {"ic12", 64}, {"ic13", 256}, {"ic14", 512}};
  const std::vector<IcnsEntry> entries = read_icns(read_file(icon_path("icon.icns")));
  std::vector<std::string> seen;
  for (const IcnsEntry& e : entries) {
    SCOPED_TRACE("icns entry " + e.type);
    const auto kind = kinds.find(e.type);
    // ASSERT ends the test at the first unknown type, since its size would be unknown.
    ASSERT_NE(kind, kinds.end()) << "not a PNG icon type";
    EXPECT_EQ(std::count(seen.begin(), seen.end(), e.type), 0) << "listed twice";
    seen.push_back(e.type);
    expect_icon_png(e.data, kind->second);
  }
  // The 128- and 256-pixel entries must be present; the other types are optional.
  for (const char* needed : {"ic07", "ic08"})
    EXPECT_NE(std::find(seen.begin(), seen.end(), needed), seen.end()) << needed << " is missing";
}

std::string shell_quote(const std::string& s) {
  std::string out = "'";
  // Inside single quotes the shell treats everything literally, so each embedded quote closes the
  // string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

TEST(IconFiles, CommittedFilesAreWhatTheDrawingScriptProduces) {
  // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array rather than a
  // string literal.
  char pattern[] = "/tmp/quillet-icons-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::filesystem::path dir = pattern;
  const std::string command = shell_quote(QUILLET_PYTHON) + " " + shell_quote(QUILLET_ICON_SCRIPT) +
                              " " + shell_quote(dir.string());
  const int status = std::system(command.c_str());
  // std::system returns a wait status: a script killed by a signal fails WIFEXITED, and any
  // nonzero exit code fails as well.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command << " failed";
  for (const char* name : kIconFiles) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(read_file((dir / name).string()) == read_file(icon_path(name)))
        << "icons/" << name << " differs from the output of tools/icons/draw_icons.py: "
        << "run the script and commit its output";
  }
  // The comparisons above use EXPECT, so every differing file is reported before the directory is
  // deleted.
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quillet::resources
