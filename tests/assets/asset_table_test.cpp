// The embedded asset table and the asset interface on it: exact files, exact keys, slot order,
// stored streams, policy hashes, and streams that fail to decode.
#include "asset_table.hpp"

#include <brotli/decode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "page_files.hpp"
#include "table_fixture.hpp"

namespace quillet {
namespace {

using testing::bytes;
using testing::expected_page_file;

// Copies the bytes into a string one for one, so results can be compared with text and printed.
std::string as_text(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

// A decoder other than the one under test: the library's one-shot call, given the known length.
std::string one_shot_decode(std::span<const std::uint8_t> stream, std::size_t expected_size) {
  // The buffer holds one byte more than the expected text. On entry, size tells the decoder how
  // much room there is; on return it holds the number of bytes written, and the resize trims to
  // that.
  std::string out(expected_size + 1, '\0');
  std::size_t size = out.size();
  if (BrotliDecoderDecompress(stream.size(), stream.data(), &size,
                              reinterpret_cast<std::uint8_t*>(out.data())) !=
      BROTLI_DECODER_RESULT_SUCCESS) {
    // A failed decode returns a marker text instead of an error, so the comparison in the caller
    // fails with a readable value.
    return "<not a brotli stream>";
  }
  out.resize(size);
  return out;
}

std::string sha256_base64(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr);
  unsigned char b64[128];
  // Standard base64 of the digest: SHA-256 gives 32 bytes, which encode to 44 characters ending in
  // one '='. The 128-byte buffer holds that and the NUL that EVP_EncodeBlock writes.
  const int n = EVP_EncodeBlock(b64, digest, static_cast<int>(len));
  return std::string(reinterpret_cast<const char*>(b64), static_cast<std::size_t>(n));
}

// Maps each table key to the name of the fixture file that the embedded bytes must equal.
const std::map<std::string, std::string> kPageFiles = {
    {"/index.html", "index.html"},
    {"/chrome.css", "chrome.css"},
    {"/window-chrome.js", "window-chrome.js"},
};

TEST(EmbeddedTable, LookupGivesEachFileExactlyWithItsLineEnds) {
  const AssetTableBox box(embedded_asset_table());
  for (const auto& [key, name] : kPageFiles) {
    SCOPED_TRACE(key);
    const std::string expected = expected_page_file(name);
    // Each file must contain CRLF, so that equality below proves the line ends are kept and not
    // normalized.
    ASSERT_NE(expected.find("\r\n"), std::string::npos);
    const auto got = box.get(key);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(as_text(*got), expected);
  }
}

TEST(EmbeddedTable, KeysAreExact) {
  const AssetTableBox box(embedded_asset_table());
  const std::vector<std::string> absent = {
      "index.html",    // without its leading "/"
      "/Index.html",   // upper-case first letter
      "/chrome.css/",  // followed by "/"
      "/INDEX.HTML",
      "",
      "/",
      "/index.htm",
      "/index.html ",
      std::string("/index.html\0", 12),
      "//index.html",
      "/window-chrome.JS",
      "/chrome.css?x",
  };
  for (const std::string& key : absent) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(box.get(key).has_value());
    // The raw table lookup, which does not decode, must also reject each key.
    EXPECT_FALSE(find_asset(box.table(), key).has_value());
  }
}

TEST(EmbeddedTable, HoldsThreeEntriesInSlotOrderUnderOnePair) {
  const AssetTable table = embedded_asset_table();
  ASSERT_EQ(table.asset_entries.size(), 3u);
  // The three keys are placed with a single displacement pair.
  EXPECT_EQ(table.asset_displacements.size(), 1u);
  std::vector<std::string> keys;
  for (std::uint32_t slot = 0; slot < table.asset_entries.size(); ++slot) {
    const std::string_view key = table.asset_entries[slot].key;
    keys.emplace_back(key);
    // Each entry sits at the slot that the seeded hash gives for its key, with 3 as the key count.
    // A lookup can therefore check one slot and need no probing.
    EXPECT_EQ(perfect_hash_slot(table.asset_seed, table.asset_displacements, 3, key), slot) << key;
  }
  // Sorting turns the check below into a set comparison, independent of slot order.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"/chrome.css", "/index.html", "/window-chrome.js"}));
}

TEST(EmbeddedTable, IterationGivesTheStoredStreamsNotTheText) {
  const AssetTableBox box(embedded_asset_table());
  std::vector<std::string> seen;
  box.for_each([&](std::string_view key, std::span<const std::uint8_t> stored) {
    seen.emplace_back(key);
    const std::string text = expected_page_file(kPageFiles.at(std::string(key)));
    // The stored bytes differ from the text, so the entry is held compressed, not as plain text.
    EXPECT_NE(std::string(stored.begin(), stored.end()), text) << key;
    EXPECT_EQ(one_shot_decode(stored, text.size()), text) << key;
    // RFC 7932 9.1: WBITS is coded as a 1 bit followed by the three bits 17 + n = 22, n = 5.
    ASSERT_FALSE(stored.empty());
    // The mask keeps the four low bits, which are read first: 0x0B is 1011, a leading 1 and then
    // 101 = 5, which gives 17 + 5 = 22.
    EXPECT_EQ(stored[0] & 0x0F, 0x0B) << key << ": the stream's window is not 22 bits";
  });
  EXPECT_EQ(seen.size(), 3u);
  const AssetTable table = embedded_asset_table();
  // Iteration follows slot order.
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], table.asset_entries[i].key);
}

// Pins the encoder's output: 1493 bytes of text are stored in 561. Other encoder settings would
// change this number.
TEST(EmbeddedTable, StyleSheetIsStoredInTheReferenceEncodersSize) {
  const auto stored = find_asset(embedded_asset_table(), "/chrome.css");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(expected_page_file("chrome.css").size(), 1493u);
  EXPECT_EQ(stored->size(), 561u);
}

TEST(EmbeddedTable, TheScriptsPolicyHashIsTheOneGlobalHash) {
  const AssetTable table = embedded_asset_table();
  ASSERT_EQ(table.global_hashes.size(), 1u);
  const trellis::CspHash& hash = table.global_hashes[0];
  EXPECT_EQ(hash.kind, trellis::CspHash::Kind::Script);
  // "'sha256-" is 8 characters, the base64 digest 44 and the closing quote 1: 8 + 44 + 1 = 53.
  ASSERT_EQ(hash.value.size(), 53u);
  EXPECT_TRUE(hash.value.starts_with("'sha256-"));
  EXPECT_TRUE(hash.value.ends_with("='"));

  const std::string crlf = expected_page_file("window-chrome.js");
  // The hash is taken over the script with CRLF turned into LF, even though lookup returns the
  // CRLF bytes.
  const std::string lf = testing::replace_all(crlf, "\r\n", "\n");
  // The two forms must differ, or the inequality check below would prove nothing.
  ASSERT_NE(lf, crlf);
  EXPECT_EQ(hash.value, "'sha256-" + sha256_base64(lf) + "'");
  EXPECT_NE(hash.value, "'sha256-" + sha256_base64(crlf) + "'");
}

TEST(EmbeddedTable, PageHashQueryGivesTheGlobalHashesOnly) {
  const AssetTableBox box(embedded_asset_table());
  EXPECT_TRUE(box.table().page_displacements.empty());
  EXPECT_TRUE(box.table().page_entries.empty());
  // Known, unknown and empty keys all get exactly the global hash, because the page map is empty.
  for (const std::string key : {"/index.html", "/chrome.css", "/other.html", ""}) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(find_page_hashes(box.table(), key).has_value());
    std::vector<std::string_view> hashes;
    box.for_each_csp_hash(key, [&](const trellis::CspHash& h) { hashes.push_back(h.value); });
    ASSERT_EQ(hashes.size(), 1u);
    EXPECT_EQ(hashes[0], box.table().global_hashes[0].value);
  }
}

TEST(PageHashMap, AMapWithoutDisplacementPairsHoldsNothing) {
  // Entries without pairs break the table's invariant; the rule still answers absent rather than
  // reading them.
  static constexpr trellis::CspHash kOwn[] = {{trellis::CspHash::Kind::Style, "'sha256-x'"}};
  static const PageHashes kEntries[] = {{"/index.html", kOwn}};
  // A default table has no page displacement pairs, so the lookup has no slot rule to apply to the
  // entries.
  AssetTable table;
  table.page_entries = kEntries;
  EXPECT_FALSE(find_page_hashes(table, "/index.html").has_value());
}

TEST(PageHashMap, GlobalHashesComeFirstThenThePagesOwn) {
  static constexpr trellis::CspHash kGlobal[] = {{trellis::CspHash::Kind::Script, "'sha256-g'"}};
  static constexpr trellis::CspHash kOwn[] = {{trellis::CspHash::Kind::Style, "'sha256-a'"},
                                              {trellis::CspHash::Kind::Script, "'sha256-b'"}};
  const std::vector<std::string> keys = {"/index.html", "/about.html"};
  // place_keys chooses a seed and pairs; order[slot] is the index of the key stored in that slot.
  const generator::PerfectMap map = generator::place_keys(keys).unwrap();
  std::vector<PageHashes> entries(keys.size());
  for (std::size_t slot = 0; slot < keys.size(); ++slot) {
    // Entries are laid out in slot order. Only /about.html gets its own hashes; /index.html gets
    // an empty span.
    entries[slot] = {keys[map.order[slot]], keys[map.order[slot]] == "/about.html"
                                                ? std::span<const trellis::CspHash>(kOwn)
                                                : std::span<const trellis::CspHash>()};
  }
  AssetTable table;
  table.global_hashes = kGlobal;
  table.page_displacements = map.pairs;
  table.page_entries = entries;
  table.page_seed = map.seed;
  const AssetTableBox box(table);

  // Global hashes come first, in their order, followed by the page's own. A page with no own
  // hashes, and a missing key, both get the global one alone.
  const std::map<std::string, std::vector<std::string_view>> expected = {
      {"/about.html", {"'sha256-g'", "'sha256-a'", "'sha256-b'"}},
      {"/index.html", {"'sha256-g'"}},
      {"/missing.html", {"'sha256-g'"}},
  };
  for (const auto& [key, want] : expected) {
    std::vector<std::string_view> got;
    box.for_each_csp_hash(key, [&](const trellis::CspHash& h) { got.push_back(h.value); });
    EXPECT_EQ(got, want) << key;
  }
}

TEST(AssetTableBox, StreamsThatFailToDecodeGiveAbsent) {
  const std::string text = expected_page_file("chrome.css");
  struct Case {
    const char* what;
    void (*spoil)(std::vector<std::uint8_t>&);
  };
  const Case cases[] = {
      {"truncated by half", [](std::vector<std::uint8_t>& s) { s.resize(s.size() / 2); }},
      {"last byte dropped", [](std::vector<std::uint8_t>& s) { s.pop_back(); }},
      {"empty", [](std::vector<std::uint8_t>& s) { s.clear(); }},
      {"trailing bytes after the stream",
       [](std::vector<std::uint8_t>& s) {
         // Two bytes after the stream's end: a decoder must reject input that goes past the end,
         // not ignore it.
         s.push_back(0x00);
         s.push_back(0x42);
       }},
      {"a second stream appended",
       [](std::vector<std::uint8_t>& s) {
         // A complete second copy of the stream: the first stream alone decodes, so leftover input
         // must also count as a failure.
         const auto copy = s;
         s.insert(s.end(), copy.begin(), copy.end());
       }},
      {"not brotli at all", [](std::vector<std::uint8_t>& s) { s.assign(100, 0xFF); }},
      {"reserved window bits",
       [](std::vector<std::uint8_t>& s) { s[0] = 0x11; }},  // WBITS n=0 then 3 bits 001 is reserved
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The fixture is rebuilt for each case, so each spoiling starts from an intact stream.
    testing::FixtureTable fixture({{"/index.html", "<!DOCTYPE html>\r\n"}, {"/chrome.css", text}});
    c.spoil(fixture.stream("/chrome.css"));
    // The spoiled bytes are changed before refresh, and the table is read only after it.
    fixture.refresh();
    const AssetTableBox box(fixture.table());
    EXPECT_FALSE(box.get("/chrome.css").has_value());
    // A broken stream spoils only its own entry; the other entry still decodes.
    ASSERT_TRUE(box.get("/index.html").has_value());
  }
}

TEST(AssetTableBox, DecodesOutputMuchLargerThanItsStream) {
  // The output buffer starts at the stream's size and must grow many times over.
  const std::string text(1 << 20, 'q');
  testing::FixtureTable fixture({{"/big.txt", text}});
  // The stream is under 100 bytes for 1048576 bytes of output, a ratio above 10000.
  ASSERT_LT(find_asset(fixture.table(), "/big.txt")->size(), 100u);
  const auto got = AssetTableBox(fixture.table()).get("/big.txt");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(as_text(*got), text);
}

// The record moves to the context thread by plain copy: it must stay a value of references.
static_assert(std::is_trivially_copyable_v<AssetTable>);

}  // namespace
}  // namespace quillet
