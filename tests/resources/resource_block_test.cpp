// The compiled Windows resource block, read back from the resource compiler's COFF object.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "definition/resources/window_icon.hpp"
#include "image_formats.hpp"
#include "test_support.hpp"

namespace quillet::resources {
namespace {

using testing::ascii;
using testing::compiled_resources;
using testing::resource;

// These tests read the resources compiled into the test object through the shared fixture and
// check each one against its expected layout. They cover which resources exist under which keys,
// the icon images as PNG files identical to icon.ico's and to the default window icon, the icon
// group directory, the version block and the manifest text. kImages ties each group entry's
// position to an image resource id and pixel size, and three tests use it. version_root parses the
// version resource once, and child and child_keys walk it by key, throwing FormatError when a key
// is absent.
constexpr std::uint32_t kIcon = 3, kGroupIcon = 14, kVersion = 16, kManifest = 24;
// The language id that every resource must carry.
constexpr std::uint32_t kEnglishUnitedStates = 1033;

// The six images in the group's order: resource id and pixel size.
const std::vector<std::pair<std::uint16_t, std::uint32_t>> kImages = {
    {1, 32}, {2, 16}, {3, 24}, {4, 48}, {5, 64}, {6, 256}};

TEST(ResourceBlock, HoldsExactlyTheNineResourcesUnderNumericKeysInOneLanguage) {
  // The expected pairs in tree order: types ascending, and names ascending within each type.
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {
      {kIcon, 1}, {kIcon, 2}, {kIcon, 3}, {kIcon, 4}, {kIcon, 5}, {kIcon, 6},
      {kGroupIcon, 32512}, {kVersion, 1}, {kManifest, 1}};
  std::vector<std::pair<std::uint32_t, std::uint32_t>> found;
  // compiled_resources yields the resources in tree order, which the final comparison depends on.
  for (const Resource& r : compiled_resources()) {
    SCOPED_TRACE("resource " + std::to_string(r.type.id) + "/" + std::to_string(r.name.id));
    EXPECT_FALSE(r.type.named) << "type named " << ascii(r.type.name);
    EXPECT_FALSE(r.name.named) << "name " << ascii(r.name.name);
    EXPECT_FALSE(r.language.named);
    EXPECT_EQ(r.language.id, kEnglishUnitedStates);
    // Every data entry must carry code page 0.
    EXPECT_EQ(r.code_page, 0u);
    found.emplace_back(r.type.id, r.name.id);
  }
  // In tree order: each directory sorted by id, as the loader's binary search requires, and a
  // repeated pair would mean a second language.
  EXPECT_EQ(found, expected);
}

TEST(ResourceBlock, IconImagesAreCompleteRgbaPngFilesOfTheirSizes) {
  for (const auto& [id, size] : kImages) {
    SCOPED_TRACE("icon image " + std::to_string(id));
    const Resource& image = resource(kIcon, id);
    // A damaged image throws FormatError here, which fails the test for this id only through the
    // trace.
    const std::vector<PngChunk> chunks = read_png_chunks(image.data);
    std::vector<std::string> types;
    for (const PngChunk& c : chunks) types.push_back(c.type);
    // Exactly these three chunks in this order; any other chunk makes the list differ.
    EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    const PngHeader h = read_ihdr(chunks.front());
    EXPECT_EQ(h.width, size);
    EXPECT_EQ(h.height, size);
    EXPECT_EQ(h.bit_depth, 8);
    // Colour type 6 at bit depth 8 is four 8-bit channels per pixel.
    EXPECT_EQ(h.colour_type, 6) << "not RGBA";
    EXPECT_EQ(h.compression, 0);
    EXPECT_EQ(h.filter, 0);
    EXPECT_EQ(h.interlace, 0);
    const RgbaImage decoded = decode_png(image.data);
    // Four bytes per pixel, so 32 x 32 gives 4096 bytes.
    EXPECT_EQ(decoded.pixels.size(), std::size_t(4) * size * size);
  }
}

TEST(ResourceBlock, IconGroupListsTheSixImagesThirtyTwoPixelsFirst) {
  const Resource& group = resource(kGroupIcon, 32512);
  // 6 header bytes plus six 14-byte entries.
  ASSERT_EQ(group.data.size(), 90u);
  const IcoDirectory dir = read_icon_group(group.data);
  EXPECT_EQ(dir.reserved, 0);
  EXPECT_EQ(dir.type, 1) << "not an icon group";
  ASSERT_EQ(dir.entries.size(), kImages.size());
  for (std::size_t i = 0; i < kImages.size(); ++i) {
    const auto& [id, size] = kImages[i];
    const IcoEntry& e = dir.entries[i];
    SCOPED_TRACE("group entry " + std::to_string(i + 1));
    // The entry's size byte cannot hold 256, so that size is written as 0; every other size here
    // fits a byte.
    const std::uint8_t dimension = size == 256 ? 0 : std::uint8_t(size);
    EXPECT_EQ(e.width, dimension);
    EXPECT_EQ(e.height, dimension);
    EXPECT_EQ(e.colour_count, 0);
    EXPECT_EQ(e.reserved, 0);
    EXPECT_EQ(e.planes, 1);
    EXPECT_EQ(e.bits_per_pixel, 32);
    EXPECT_EQ(e.id, id);
    // Each entry's byte count must equal the size of the image resource it names.
    EXPECT_EQ(e.bytes, resource(kIcon, id).data.size());
  }
}

TEST(ResourceBlock, IconImagesAreIconIcoImagesUnchanged) {
  // The icon file's entries are expected in kImages order.
  const IcoDirectory ico = read_ico_file(testing::read_file(testing::icon_path("icon.ico")));
  ASSERT_EQ(ico.entries.size(), kImages.size());
  for (std::size_t i = 0; i < kImages.size(); ++i) {
    SCOPED_TRACE("image " + std::to_string(i + 1));
    // A mismatch reports only the image number, not the two byte vectors.
    EXPECT_TRUE(ico.entries[i].image == resource(kIcon, kImages[i].first).data);
  }
}

TEST(ResourceBlock, FirstIconImageDecodesToTheDefaultWindowIconPixels) {
  const RgbaImage image = decode_png(resource(kIcon, 1).data);
  ASSERT_EQ(image.width, 32u);
  ASSERT_EQ(image.height, 32u);
  // 32 x 32 pixels of 4 bytes each is 4096.
  const std::span<const std::uint8_t, 4096> icon = default_window_icon_rgba();
  ASSERT_EQ(image.pixels.size(), icon.size());
  // The sizes are asserted equal first, so std::mismatch walks both ranges to the same end.
  const auto mismatch = std::mismatch(icon.begin(), icon.end(), image.pixels.begin());
  EXPECT_EQ(mismatch.first, icon.end())
      << "first difference at byte " << (mismatch.first - icon.begin()) << " (pixel "
      << (mismatch.first - icon.begin()) / 4 << ")";
}

const VersionNode& version_root() {
  // Parsed on the first call and shared by the version tests; if parsing throws, the next call
  // tries again.
  static const VersionNode root = read_version_info(resource(kVersion, 1).data);
  return root;
}

const VersionNode& child(const VersionNode& node, const std::u16string& key) {
  for (const VersionNode& c : node.children)
    if (c.key == key) return c;
  // A missing key throws, so the calling test fails with both key names in the message.
  throw FormatError("\"" + ascii(node.key) + "\" has no child \"" + ascii(key) + "\"");
}

std::vector<std::string> child_keys(const VersionNode& node) {
  std::vector<std::string> keys;
  for (const VersionNode& c : node.children) keys.push_back(ascii(c.key));
  return keys;
}

TEST(ResourceBlock, VersionBlockFixedInformation) {
  const VersionNode& root = version_root();
  EXPECT_EQ(ascii(root.key), "VS_VERSION_INFO");
  EXPECT_EQ(root.type, 0);
  ASSERT_EQ(root.value.size(), 52u) << "VS_FIXEDFILEINFO is 13 double words";
  // Reads the index-th little-endian double word of the 52-byte value.
  auto word = [&](std::size_t index) {
    const std::uint8_t* p = root.value.data() + 4 * index;
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
  };
  // The 13 double words in order. 0x00010000 is 1 in the high word and 0 in the low, which the
  // labels read as 1.0.
  const struct {
    const char* field;
    std::uint32_t expected;
  } fields[] = {
      {"signature", 0xFEEF04BD},          {"structure version 1.0", 0x00010000},
      {"file version 1.0", 0x00010000},   {"file version .0.0", 0},
      {"product version 1.0", 0x00010000}, {"product version .0.0", 0},
      {"flags mask", 0x3F},               {"flags", 0},
      {"operating system NT, Win32", 0x40004}, {"file type application", 1},
      {"file subtype", 0},                {"file date, high half", 0},
      {"file date, low half", 0},
  };
  for (std::size_t i = 0; i < std::size(fields); ++i)
    EXPECT_EQ(word(i), fields[i].expected) << fields[i].field;
  // Exactly these two children, in this order.
  EXPECT_EQ(child_keys(root), (std::vector<std::string>{"StringFileInfo", "VarFileInfo"}));
}

TEST(ResourceBlock, VersionStringsAreExactlyTheFiveInOrder) {
  const VersionNode& strings = child(version_root(), u"StringFileInfo");
  // A single string table, keyed 000004b0, matching the language 0 and code page 0x04B0 that the
  // Translation value declares.
  ASSERT_EQ(child_keys(strings), std::vector<std::string>{"000004b0"});
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"CompanyName", "oskavel"},    {"FileDescription", "QuilletAI"}, {"FileVersion", "1.0.0"},
      {"ProductName", "QuilletAI"},  {"ProductVersion", "1.0.0"}};
  std::vector<std::pair<std::string, std::string>> found;
  for (const VersionNode& s : strings.children.front().children) {
    // Each string must be a leaf; text_value also demands a text value ending in exactly one zero.
    EXPECT_TRUE(s.children.empty()) << ascii(s.key);
    found.emplace_back(ascii(s.key), ascii(text_value(s)));
  }
  // Order counts as well as content.
  EXPECT_EQ(found, expected);
}

TEST(ResourceBlock, TranslationIsLanguageNeutralInUtf16) {
  const VersionNode& var = child(version_root(), u"VarFileInfo");
  ASSERT_EQ(child_keys(var), std::vector<std::string>{"Translation"});
  const VersionNode& translation = var.children.front();
  // Type 0 means the four bytes are counted as bytes, not as UTF-16 units.
  EXPECT_EQ(translation.type, 0) << "binary value";
  // Language 0x0000 then code page 1200 (0x04B0), each a little-endian word.
  EXPECT_EQ(translation.value, (std::vector<std::uint8_t>{0x00, 0x00, 0xB0, 0x04}));
}

TEST(ResourceBlock, ManifestBindsCommonControlsSixAndNothingElse) {
  const std::vector<std::uint8_t>& data = resource(kManifest, 1).data;
  // The bytes taken as characters, with no decoding.
  const std::string manifest(data.begin(), data.end());
  // One space before the first element and after the last, and two spaces before every element in
  // between.
  const std::string expected =
      std::string(" <assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">") +
      "  <dependency>" + "  <dependentAssembly>" +
      "  <assemblyIdentity" + "  type=\"win32\"" + "  name=\"Microsoft.Windows.Common-Controls\"" +
      "  version=\"6.0.0.0\"" + "  processorArchitecture=\"*\"" +
      "  publicKeyToken=\"6595b64144ccf1df\"" + "  language=\"*\"" + "  />" +
      "  </dependentAssembly>" + "  </dependency>" + "  </assembly> ";
  // The exact length is checked separately, so a size change is reported before the full text
  // comparison.
  EXPECT_EQ(manifest.size(), 334u);
  // rfind with position 0 only matches at the start, so this requires that the text does not begin
  // with a UTF-8 byte-order mark.
  EXPECT_NE(manifest.rfind("\xEF\xBB\xBF", 0), 0u) << "byte-order mark";
  EXPECT_EQ(manifest.find("<?xml"), std::string::npos) << "XML declaration";
  // No carriage return, line feed or tab anywhere.
  EXPECT_EQ(manifest.find_first_of("\r\n\t"), std::string::npos) << "not a single line";
  EXPECT_EQ(manifest, expected);
}

}  // namespace
}  // namespace quillet::resources
