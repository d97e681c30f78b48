// The build step that turns image 1 of icon.ico into the window icon's pixels refuses icon files
// it cannot take the pixels from, and says why.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace quillet::resources {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Little-endian 16-bit write; at() throws instead of writing past the buffer when a case patches
// an offset that lies beyond it.
void put16(Bytes& b, std::size_t at, std::uint16_t v) {
  b.at(at) = std::uint8_t(v);
  b.at(at + 1) = std::uint8_t(v >> 8);
}

// The low half goes first: 0x12345678 becomes bytes 78 56 34 12.
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  put16(b, at, std::uint16_t(v));
  put16(b, at + 2, std::uint16_t(v >> 16));
}

// PNG lengths, sizes and CRCs are big-endian, unlike the .ico fields written by put16 and put32.
void append_be32(Bytes& b, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back(std::uint8_t(v >> shift));
}

void append_chunk(Bytes& png, const char* type, const Bytes& data) {
  append_be32(png, std::uint32_t(data.size()));
  Bytes body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  png.insert(png.end(), body.begin(), body.end());
  // The CRC covers the type and the data but not the length, which matches the check in
  // read_png_chunks.
  append_be32(png, std::uint32_t(crc32(0, body.data(), uInt(body.size()))));
}

// Samples that differ by channel, column and row, with a translucent alpha: a swap of channels,
// a flip, a mirror or a multiplication by alpha each changes them.
std::uint8_t sample_at(std::uint32_t x, std::uint32_t y, std::uint32_t channel) {
  // Red is 100 + y and green is 50 + x; both stay below 256 for a 32-pixel side. Alpha 60 is
  // translucent, so premultiplying would change the colour bytes.
  const std::uint8_t values[] = {std::uint8_t(100 + y), std::uint8_t(50 + x), 30, 60};
  return values[channel];
}

// A valid 32 x 32 PNG of the given colour type (0 grey, 2 RGB, 6 RGBA) and bit depth 8.
Bytes make_png(std::uint8_t colour_type, std::uint8_t interlace = 0) {
  const std::uint32_t size = 32, channels = colour_type == 0 ? 1 : colour_type == 2 ? 3 : 4;
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  Bytes ihdr;
  append_be32(ihdr, size);
  append_be32(ihdr, size);
  // Bit depth 8, then compression method 0, filter method 0 and the interlace flag.
  ihdr.insert(ihdr.end(), {8, colour_type, 0, 0, interlace});
  append_chunk(png, "IHDR", ihdr);
  // Unfiltered rows of sample_at(); the interlaced fixture is refused before its rows are read.
  Bytes raw;
  for (std::uint32_t y = 0; y < size; ++y) {
    // Each row starts with filter type 0, None, so the decoded samples are the raw bytes that
    // follow it.
    raw.push_back(0);
    for (std::uint32_t x = 0; x < size; ++x)
      for (std::uint32_t c = 0; c < channels; ++c) raw.push_back(sample_at(x, y, c));
  }
  // packed_size goes in as the buffer's capacity and comes back from compress as the bytes
  // actually written, which the resize keeps.
  uLongf packed_size = compressBound(uLong(raw.size()));
  Bytes packed(packed_size);
  compress(packed.data(), &packed_size, raw.data(), uLong(raw.size()));
  packed.resize(packed_size);
  append_chunk(png, "IDAT", packed);
  append_chunk(png, "IEND", {});
  return png;
}

// An icon file whose only image is `png`, listed as 32 x 32.
Bytes make_ico(const Bytes& png) {
  // Reserved 0, type 1 (icon), count 1, then the entry: width 32, height 32, colour count 0,
  // reserved 0, planes 1, 32 bits per pixel. The image's size goes at offset 14 and its position
  // at 18.
  Bytes ico = {0, 0, 1, 0, 1, 0, 32, 32, 0, 0, 1, 0, 32, 0};
  const std::size_t at = ico.size();
  ico.resize(at + 8);
  put32(ico, at, std::uint32_t(png.size()));
  // The image starts right after the 6-byte header and the single 16-byte entry: 6 + 16 = 22.
  put32(ico, at + 4, 22);
  ico.insert(ico.end(), png.begin(), png.end());
  return ico;
}

struct ToolRun {
  int exit_code;
  std::string error;
  Bytes output;
};

ToolRun run_tool(const std::filesystem::path& dir, const Bytes* ico) {
  const std::filesystem::path input = dir / "input.ico", output = dir / "pixels.cpp", err = dir / "stderr";
  // Removing the files left by the previous run makes any output come from this run, and a null
  // ico leaves the input missing for the cannot-open case.
  std::filesystem::remove(input);
  std::filesystem::remove(output);
  if (ico) std::ofstream(input, std::ios::binary).write(reinterpret_cast<const char*>(ico->data()), std::streamsize(ico->size()));
  const std::string command = std::string("'") + QUILLET_ICON_PIXELS_TOOL + "' '" + input.string() + "' '" +
                              output.string() + "' 2>'" + err.string() + "'";
  const int status = std::system(command.c_str());
  // A tool that does not exit normally gets -1, which matches neither the expected 0 nor the
  // expected 1.
  ToolRun r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, {}, {}};
  const Bytes e = testing::read_file(err.string());
  r.error.assign(e.begin(), e.end());
  if (std::filesystem::exists(output)) r.output = testing::read_file(output.string());
  return r;
}

class IconPixelsTool : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quillet-icon-pixels-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(IconPixelsTool, RefusesIconFilesWithoutUsablePixels) {
  const Bytes rgba = make_ico(make_png(6));
  // The untouched fixture must pass first; otherwise each refusal below could come from a defect
  // in the fixture rather than from the case's change.
  ASSERT_EQ(run_tool(dir_, &rgba).exit_code, 0) << "the well-formed fixture is refused";
  const struct {
    const char* what;
    std::function<Bytes()> ico;
    const char* expected;
  } cases[] = {
      {"too short", [] { return Bytes(10, 0); }, "too short"},
      {"a cursor directory", [&] { Bytes b = rgba; put16(b, 2, 2); return b; }, "not an icon directory"},
      {"no image", [&] { Bytes b = rgba; put16(b, 4, 0); return b; }, "lists no image"},
      {"a 16-pixel first entry", [&] { Bytes b = rgba; b[6] = b[7] = 16; return b; }, "listed as 16x16"},
      {"a 256-pixel first entry", [&] { Bytes b = rgba; b[6] = b[7] = 0; return b; }, "listed as 256x256"},
      {"an image beyond the end", [&] { Bytes b = rgba; put32(b, 18, 0xfffffff0); return b; }, "beyond the end"},
      {"an image longer than the file", [&] { Bytes b = rgba; put32(b, 14, 0x7fffffff); return b; }, "beyond the end"},
      {"a bitmap instead of a PNG", [&] { Bytes b = rgba; b[22 + 1] = 'X'; return b; }, "not a PNG"},
      {"a cut-off PNG", [&] { Bytes b = rgba; b.resize(b.size() - 20); put32(b, 14, std::uint32_t(b.size() - 22)); return b; },
       "could not decode"},
      {"a damaged PNG", [&] { Bytes b = rgba; b[22 + 8 + 8 + 2] ^= 1; return b; }, "could not decode"},
      {"a grey PNG", [] { return make_ico(make_png(0)); }, "not 8-bit RGBA"},
      {"an RGB PNG without alpha", [] { return make_ico(make_png(2)); }, "not 8-bit RGBA"},
      {"an interlaced PNG", [] { return make_ico(make_png(6, 1)); }, "without interlacing"},
  };
  // Cursor files have type 2 at offset 2. A width and height byte of 0 mean 256. Byte 23 is the P
  // of the PNG signature. The cut-off case drops 20 bytes, all of IEND and 8 more, and shrinks the
  // listed size so the data still lies inside the file and reaches the decoder. The damaged case
  // flips a bit in byte 2 of the IHDR width, which also breaks that chunk's CRC.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes ico = c.ico();
    const ToolRun r = run_tool(dir_, &ico);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.error.find(c.expected), std::string::npos) << r.error;
    // run_tool removed any earlier pixels.cpp, so a non-empty output here was written by this
    // refused run.
    EXPECT_TRUE(r.output.empty()) << "wrote a source despite the error";
  }
  const ToolRun missing = run_tool(dir_, nullptr);
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.error.find("cannot open"), std::string::npos) << missing.error;
}

TEST_F(IconPixelsTool, EmitsThePixelsUnchanged) {
  const Bytes ico = make_ico(make_png(6));
  const ToolRun r = run_tool(dir_, &ico);
  ASSERT_EQ(r.exit_code, 0) << r.error;
  const std::string source(r.output.begin(), r.output.end());
  const std::size_t open = source.find("= {"), close = source.find("};", open);
  ASSERT_NE(open, std::string::npos) << source;
  ASSERT_NE(close, std::string::npos) << source;
  // Each run of digits between "= {" and "};" is one emitted byte, read in order.
  const std::string values = source.substr(open + 3, close - open - 3);
  std::size_t count = 0, pos = 0;
  while ((pos = values.find_first_of("0123456789", pos)) != std::string::npos) {
    const std::size_t end = values.find_first_not_of("0123456789", pos);
    // Byte number count belongs to pixel count / 4 and channel count % 4. For example byte 133 is
    // pixel 33, which is x 1 and y 1, channel 1, so green 50 + 1 = 51.
    const std::uint32_t pixel = std::uint32_t(count / 4);
    EXPECT_EQ(values.substr(pos, end - pos), std::to_string(sample_at(pixel % 32, pixel / 32, count % 4)))
        << "byte " << count;
    ++count;
    pos = end;
  }
  // 32 x 32 pixels x 4 channels = 4096 bytes, with no extra or missing values.
  EXPECT_EQ(count, 4096u);
}

}  // namespace
}  // namespace quillet::resources
