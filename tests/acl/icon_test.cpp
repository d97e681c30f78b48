// The icon image's invariant: 4 bytes a pixel, no zero dimension.
#include "trellis/icon.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

// One row of the table: the dimensions, the length of a zero-filled owned buffer, and whether
// validate must succeed. A row is valid only when bytes equals width × height × 4 and neither
// dimension is zero.
struct IconCase {
  std::uint32_t width;
  std::uint32_t height;
  std::size_t bytes;
  bool valid;
};

class IconInvariant : public testing::TestWithParam<IconCase> {};

TEST_P(IconInvariant, HoldsExactlyFourBytesAPixel) {
  const IconCase& c = GetParam();
  const trellis::IconImage owned{
      .rgba = std::vector<std::uint8_t>(c.bytes), .width = c.width, .height = c.height};
  // The dimensions and length are streamed so that a failing row can be told apart from the
  // others.
  EXPECT_EQ(owned.validate().ok(), c.valid) << c.width << "x" << c.height << " " << c.bytes;
  if (!c.valid) {
    // Every rejection must carry a non-empty message, not just a failed status.
    EXPECT_FALSE(owned.validate().error().message.empty());
  }
}

// 32×32 needs 32 × 32 × 4 = 4096 bytes, so 4095 and 4097 fall one byte short and one byte over.
// 3072 is the 3-bytes-a-pixel size. The zero-dimension rows give 0 bytes, which equals their
// product, yet they must still fail.
INSTANTIATE_TEST_SUITE_P(Cases, IconInvariant,
                         testing::Values(IconCase{32, 32, 4096, true}, IconCase{1, 1, 4, true},
                                         IconCase{2, 3, 24, true}, IconCase{32, 32, 4095, false},
                                         IconCase{32, 32, 4097, false},
                                         IconCase{32, 32, 3072, false}, IconCase{0, 32, 0, false},
                                         IconCase{32, 0, 0, false}, IconCase{0, 0, 0, false}));

TEST(IconImage, ReferredAndOwnedBytesCompareByContent) {
  static constexpr std::array<std::uint8_t, 8> kPixels = {1, 2, 3, 4, 5, 6, 7, 8};
  // rgba is a variant, and here it refers to caller-owned bytes through a span instead of owning
  // them.
  const trellis::IconImage referred{
      .rgba = std::span<const std::uint8_t>(kPixels), .width = 2, .height = 1};
  const trellis::IconImage owned{
      .rgba = std::vector<std::uint8_t>(kPixels.begin(), kPixels.end()), .width = 2, .height = 1};
  EXPECT_EQ(referred.bytes().data(), kPixels.data());  // referred to in place, not copied
  // A span and a vector holding the same eight bytes, with the same dimensions, compare equal, so
  // equality reads the bytes and not the storage.
  EXPECT_EQ(referred, owned);
  trellis::IconImage other = owned;
  // The copy's vector is reached through std::get, and its last byte is changed from 8 to 9, so
  // one byte of difference is enough for inequality.
  std::get<std::vector<std::uint8_t>>(other.rgba)[7] = 9;
  EXPECT_NE(referred, other);
  // The same eight bytes laid out as 1×2 instead of 2×1: the dimensions take part in equality even
  // when the byte count agrees.
  const trellis::IconImage turned{
      .rgba = std::vector<std::uint8_t>(kPixels.begin(), kPixels.end()), .width = 1, .height = 2};
  EXPECT_NE(referred, turned);
}

}  // namespace
