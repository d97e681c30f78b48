// The build step: key placement under the lookup rule, compression settings, the page-file checks,
// the policy hash, and the tool run on a page directory.
#include <brotli/decode.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "asset_generator.hpp"
#include "asset_table.hpp"
#include "page_files.hpp"
#include "table_fixture.hpp"

namespace quillet::generator {
namespace {

using testing::bytes;

// Tests the asset build step and the generate-assets tool that runs it. place_keys is checked
// through perfect_hash_slot over fixed key sets, and through a real table that FixtureTable builds
// and AssetTableBox reads back. substitute_origin, compress, check_page_text, script_policy_hash
// and emit_table_source are checked on literal inputs. The GeneratorTool fixture gives each test
// its own temporary directory, writes page directories into it, runs the tool through the shell
// and reads back the generated source and the page copy it writes.
std::vector<std::string> numbered_keys(std::size_t n) {
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < n; ++i) keys.push_back("/asset-" + std::to_string(i) + ".js");
  return keys;
}

// what is passed to SCOPED_TRACE, so a failure names the set it came from.
struct KeySet {
  const char* what;
  std::vector<std::string> keys;
};

// Each set holds distinct keys, since place_keys rejects duplicates. The sets cover keys that are
// prefixes of each other, keys differing only in case, an embedded NUL (that string is built with
// an explicit length of 4 so the NUL is not taken as its end), an empty key, and sizes up to a
// thousand.
std::vector<KeySet> key_sets() {
  return {
      {"one key", {"/index.html"}},
      {"the page's three keys", {"/index.html", "/chrome.css", "/window-chrome.js"}},
      {"prefixes of each other", {"/a", "/a/", "/a/b", "/a/b.html", "/"}},
      {"differing in case only", {"/Index.html", "/index.html", "/INDEX.HTML"}},
      {"with NUL and non-ASCII bytes",
       {std::string("/a\0b", 4), "/a", "/\xE6\x9C\x80\xE5\xB0\x8F.html", "/\xFF"}},
      {"one empty key", {"", "/x"}},
      {"ten keys", numbered_keys(10)},
      {"a thousand keys", numbered_keys(1000)},
  };
}

// For each set, every key's slot must be below n, and map.order at that slot must hold that key's
// index. Because the set of slots reaches as many members as there are keys, no two keys can share
// a slot. For three keys, the slots must be exactly 0, 1 and 2 in some order.
TEST(PlaceKeys, EveryKeyGetsASlotOfItsOwn) {
  for (const KeySet& set : key_sets()) {
    SCOPED_TRACE(set.what);
    const PerfectMap map = place_keys(set.keys).unwrap();
    ASSERT_FALSE(map.pairs.empty());
    ASSERT_EQ(map.order.size(), set.keys.size());
    // The slot range equals the key count, so the placement leaves no empty slot.
    const auto n = static_cast<std::uint32_t>(set.keys.size());
    std::set<std::uint32_t> slots;
    for (std::size_t i = 0; i < set.keys.size(); ++i) {
      const std::uint32_t slot = perfect_hash_slot(map.seed, map.pairs, n, set.keys[i]);
      ASSERT_LT(slot, n);
      EXPECT_EQ(map.order[slot], i) << "key " << i << " is not stored in its own slot";
      slots.insert(slot);
    }
    EXPECT_EQ(slots.size(), set.keys.size());
  }
}

// Each file's contents name its key, so a lookup that returned another key's entry would fail the
// contents check, not only the presence check. Each key is then probed with four near misses,
// which must all be absent.
TEST(PlaceKeys, ATableBuiltFromThePlacementFindsItsKeysAndNothingElse) {
  for (const KeySet& set : key_sets()) {
    // Each entry is compressed at the build's quality, which costs a few milliseconds a key.
    if (set.keys.size() > 100) continue;
    SCOPED_TRACE(set.what);
    std::vector<testing::FixtureFile> files;
    for (const std::string& key : set.keys) files.push_back({key, "contents of " + key});
    testing::FixtureTable fixture(files);
    const AssetTableBox box(fixture.table());
    for (const std::string& key : set.keys) {
      const auto got = box.get(key);
      ASSERT_TRUE(got.has_value()) << key;
      EXPECT_EQ(std::string(got->begin(), got->end()), "contents of " + key);
      // The four probes are a trailing "x", a trailing "/", a leading "x" and the first half of
      // the key; for "/x" the half is "/".
      for (const std::string& near :
           {key + "x", key + "/", "x" + key, key.substr(0, key.size() / 2)}) {
        // A probe that is itself a key of the set must be found, so it is skipped. For example
        // "/a" + "/" gives "/a/" in the prefix set, and the empty key's half is "", which is a
        // key.
        if (std::find(set.keys.begin(), set.keys.end(), near) != set.keys.end()) continue;
        EXPECT_FALSE(box.get(near).has_value()) << "near miss of " << key;
      }
    }
  }
}

// Unlike the one-key case, where pairs must be non-empty, no keys give no pairs and no order.
TEST(PlaceKeys, NoKeysGiveAnEmptyMap) {
  const PerfectMap map = place_keys(std::span<const std::string>()).unwrap();
  EXPECT_TRUE(map.pairs.empty());
  EXPECT_TRUE(map.order.empty());
}

// The call fails rather than placing both copies, and the message quotes the repeated key.
TEST(PlaceKeys, DuplicateKeysAreRejected) {
  const std::vector<std::string> keys = {"/a.css", "/b.css", "/a.css"};
  const auto map = place_keys(keys);
  ASSERT_FALSE(map.ok());
  EXPECT_NE(map.error().message.find("duplicate key \"/a.css\""), std::string::npos)
      << map.error().message;
}

// Every whole placeholder is replaced, including two that are adjacent; a placeholder missing its
// closing "@" is kept as it is. In "@@...@@" the match starts at the second "@", so one "@"
// survives on each side. All other bytes, including CR LF and "&amp;", are copied unchanged.
TEST(SubstituteOrigin, WritesTheOriginForEachPlaceholder) {
  struct Case {
    std::string text, expected;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"no placeholder\r\n", "no placeholder\r\n"},
      {"@QUILLET_SERVICE_ORIGIN@", "https://o.example"},
      {"a=\"@QUILLET_SERVICE_ORIGIN@/x\" b=\"@QUILLET_SERVICE_ORIGIN@/?q=1&amp;r=2\"\r\n",
       "a=\"https://o.example/x\" b=\"https://o.example/?q=1&amp;r=2\"\r\n"},
      {"@QUILLET_SERVICE_ORIGIN@@QUILLET_SERVICE_ORIGIN@", "https://o.examplehttps://o.example"},
      {"@QUILLET_SERVICE_ORIGIN", "@QUILLET_SERVICE_ORIGIN"},
      {"@@QUILLET_SERVICE_ORIGIN@@", "@https://o.example@"},
  };
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> out = substitute_origin(bytes(c.text), "https://o.example");
    EXPECT_EQ(std::string(out.begin(), out.end()), c.expected) << c.text;
  }
}

// The inputs run from empty and one byte through the real style sheet and 300000 repeated bytes to
// 100000 bytes of noise. The fixed seed 7 gives the same noise on every run. Each stream must
// decode with the standard one-shot brotli decoder back to exactly its input.
TEST(Compress, GivesOneStandardStreamWithA22BitWindow) {
  std::mt19937 random(7);
  std::string noise(100000, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  const std::vector<std::string> inputs = {"", "x", testing::expected_page_file("chrome.css"),
                                           std::string(300000, 'a'), noise};
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input.size());
    const std::vector<std::uint8_t> stream = compress(bytes(input)).unwrap();
    // On entry, size is the buffer's capacity; on return, it is the decoded length. The one spare
    // byte lets output that runs one byte long show up as an unequal string.
    std::string out(input.size() + 1, '\0');
    std::size_t size = out.size();
    ASSERT_EQ(BrotliDecoderDecompress(stream.size(), stream.data(), &size,
                                      reinterpret_cast<std::uint8_t*>(out.data())),
              BROTLI_DECODER_RESULT_SUCCESS);
    out.resize(size);
    EXPECT_EQ(out, input);
    // RFC 7932 9.1: a 1 bit, then the three bits n = 5 for WBITS = 17 + n = 22. (The empty
    // input's stream is a single empty last block, whose window size means nothing.)
    if (!input.empty()) {
      EXPECT_EQ(stream[0] & 0x0F, 0x0B);
    }
  }
}

// Blank lines and two-, three- and four-byte UTF-8 sequences are accepted, as long as every line,
// the last included, ends in CR LF.
TEST(CheckPageText, AcceptsUtf8WithCrLfOnEveryLine) {
  const std::vector<std::string> good = {
      "a\r\n",
      "line one\r\nline two\r\n",
      "\r\n\r\n",
      "<span>\xE2\x80\x94 \xE2\x96\xA1 \xC3\x97 \xE2\x9D\x90 "
      "\xE6\x9C\x80\xE5\xB0\x8F\xE5\x8C\x96</span>\r\n",
      "\xF0\x9F\x98\x80\r\n",  // four-byte sequence
  };
  for (const std::string& text : good) {
    EXPECT_TRUE(check_page_text("page", bytes(text)).ok()) << text;
  }
}

TEST(CheckPageText, RejectsEachFaultWithItsLine) {
  struct Case {
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"", "the last line does not end in CR LF"},
      {"a\r\nb", "the last line does not end in CR LF"},
      {"a\r\nb\r", "the last line does not end in CR LF"},
      {"a\nb\r\n", "line 1 ends in LF without CR"},
      {"a\r\nb\r\nc\n", "line 3 ends in LF without CR"},
      {"a\rb\r\n", "line 1 holds a CR that no LF follows"},
      {"\xEF\xBB\xBFtext\r\n", "byte-order mark"},
      {"ok\r\n\xC0\x80\r\n", "line 2 is not valid UTF-8"},    // overlong
      {"\xED\xA0\x80\r\n", "line 1 is not valid UTF-8"},      // surrogate
      {"\xE2\x80\r\n", "line 1 is not valid UTF-8"},          // cut short
      {"\xF4\x90\x80\x80\r\n", "line 1 is not valid UTF-8"},  // above U+10FFFF
      {"\x80\r\n", "line 1 is not valid UTF-8"},              // lone continuation
  };
  for (const Case& c : cases) {
    const auto result = check_page_text("shell/x.css", bytes(c.text));
    ASSERT_FALSE(result.ok()) << c.text;
    EXPECT_NE(result.error().message.find("shell/x.css: "), std::string::npos)
        << result.error().message;
    EXPECT_NE(result.error().message.find(c.message), std::string::npos) << result.error().message;
  }
}

// The result is the quoted "sha256-" form. Its 53 characters are 2 quotes, 7 for "sha256-", and 44
// base64 characters for a 32-byte digest. CR LF is hashed as LF, so "abc\r\n" and "abc\n" agree. A
// lone CR is kept, and in "a\r\r\nb" only the final pair collapses, so neither matches its CR-free
// text.
TEST(ScriptPolicyHash, IsSha256InBase64OverTheTextWithLfLineEnds) {
  struct Case {
    std::string text;
    std::string hash;
  };
  // Known SHA-256 digests.
  const std::vector<Case> cases = {
      {"", "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='"},
      {"abc", "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='"},
      {"abc\n", "'sha256-7eqv8/F3StKIhnN3DG1kCX45G8Ni19b7NJgt3w79GMs='"},
      {"abc\r\n", "'sha256-7eqv8/F3StKIhnN3DG1kCX45G8Ni19b7NJgt3w79GMs='"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(script_policy_hash(bytes(c.text)), c.hash);
    EXPECT_EQ(script_policy_hash(bytes(c.text)).size(), 53u);
  }
  EXPECT_EQ(script_policy_hash(bytes("a\r\nb\r\n")), script_policy_hash(bytes("a\nb\n")));
  EXPECT_NE(script_policy_hash(bytes("a\rb")), script_policy_hash(bytes("ab")));
  EXPECT_NE(script_policy_hash(bytes("a\r\r\nb")), script_policy_hash(bytes("a\nb")));
}

// The script named for the hash must be one of the files passed in. Only /index.html is given
// here, so the call fails and quotes the missing name.
TEST(EmitTableSource, RefusesAScriptThatIsNotAPageFile) {
  const std::vector<PageFile> files = {{"/index.html", bytes("<!DOCTYPE html>\r\n")}};
  const auto source = emit_table_source(files, "/window-chrome.js");
  ASSERT_FALSE(source.ok());
  EXPECT_NE(source.error().message.find("\"/window-chrome.js\" is not among the page's files"),
            std::string::npos);
}

// The tool as the build runs it, on page directories of the test's own making.
class GeneratorTool : public ::testing::Test {
 protected:
  // The directory name joins the process id with the test name, so tests and concurrent runs never
  // share files. It is removed first, so files left by an earlier run that was cut short cannot
  // leak into this one.
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("quillet-generator-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Parent directories are created as needed, and the file is written in binary mode so CR LF
  // stays exactly as given.
  void write(const std::string& relative, const std::string& text) {
    std::filesystem::create_directories((dir_ / relative).parent_path());
    std::ofstream(dir_ / relative, std::ios::binary) << text;
  }
  // Runs the tool on the source directory dir_/<page>, copying it to dir_/<page>-copy and writing
  // dir_/<page>.cpp; gives its exit code and its standard error.
  int run(const std::string& page, std::string* errors = nullptr) {
    // Standard error goes to this file, which each run truncates, so errors holds only the latest
    // run's output.
    const std::filesystem::path err = dir_ / "stderr.txt";
    // Every path is single-quoted for the shell. The --script value names the file whose hash is
    // taken; the three page file names follow it.
    const std::string command =
        std::string("'") + QUILLET_GENERATE_ASSETS + "' --source '" + (dir_ / page).string() +
        "' --origin https://service.example --page-dir '" + (dir_ / (page + "-copy")).string() +
        "' --output '" + (dir_ / (page + ".cpp")).string() +
        "' --script window-chrome.js index.html chrome.css window-chrome.js 2>'" + err.string() +
        "'";
    // std::system returns a wait status, not an exit code. A tool killed by a signal gives -1, so
    // it cannot pass as 0 or 1.
    const int status = std::system(command.c_str());
    if (errors) *errors = testing::read_file(err.string());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string output(const std::string& page) {
    return testing::read_file((dir_ / (page + ".cpp")).string());
  }
  // Takes the first "'sha256-" in the source and the 53 characters from there, the length the
  // ScriptPolicyHash test fixes. It gives "" when no hash is present, which the test rules out.
  static std::string policy_hash_in(const std::string& source) {
    const std::size_t at = source.find("'sha256-");
    return at == std::string::npos ? "" : source.substr(at, 53);
  }
  // index.html is fixed, so a test can vary the style sheet or the script alone.
  void write_page(const std::string& page, const std::string& css, const std::string& js) {
    write(page + "/index.html", "<!DOCTYPE html>\r\n<html></html>\r\n");
    write(page + "/chrome.css", css);
    write(page + "/window-chrome.js", js);
  }

  std::filesystem::path dir_;
};

// The three pages differ only in their style sheet or only in their script. A style change must
// alter the generated source but keep the policy hash. A script change must alter the hash. The
// source must define embedded_asset_table.
TEST_F(GeneratorTool, AChangeToAFileChangesTheTableAndOnlyTheScriptChangesTheHash) {
  write_page("base", "body {}\r\n", "run();\r\n");
  write_page("css", "body { margin: 0; }\r\n", "run();\r\n");
  write_page("js", "body {}\r\n", "run(1);\r\n");
  std::string errors;
  ASSERT_EQ(run("base", &errors), 0) << errors;
  ASSERT_EQ(run("css", &errors), 0) << errors;
  ASSERT_EQ(run("js", &errors), 0) << errors;
  ASSERT_EQ(run("base"), 0);
  const std::string base = output("base");
  EXPECT_EQ(base, output("base")) << "the same page gives the same table";
  EXPECT_NE(policy_hash_in(base), "");
  EXPECT_NE(output("css"), base);
  EXPECT_EQ(policy_hash_in(output("css")), policy_hash_in(base));
  EXPECT_NE(policy_hash_in(output("js")), policy_hash_in(base));
  EXPECT_NE(base.find("AssetTable embedded_asset_table()"), std::string::npos);
}

// The copy must equal the source with each placeholder replaced by the --origin value. Everything
// else, CR LF, non-ASCII bytes and "&amp;" included, must stay byte for byte, and the other two
// files must be copied unchanged.
TEST_F(GeneratorTool, CopiesThePageWithTheOriginWrittenInAndEveryOtherByteKept) {
  const std::string page =
      "<!DOCTYPE html>\r\n<img src=\"@QUILLET_SERVICE_ORIGIN@/a.png\" alt=\"\xE2\x96\xA1\">\r\n"
      "<iframe src=\"@QUILLET_SERVICE_ORIGIN@/?app=desktop&amp;embed=1\"></iframe>\r\n";
  write("p/index.html", page);
  write("p/chrome.css", "body {}\r\n");
  write("p/window-chrome.js", "run();\r\n");
  std::string errors;
  ASSERT_EQ(run("p", &errors), 0) << errors;
  EXPECT_EQ(
      testing::read_file((dir_ / "p-copy" / "index.html").string()),
      "<!DOCTYPE html>\r\n<img src=\"https://service.example/a.png\" alt=\"\xE2\x96\xA1\">\r\n"
      "<iframe src=\"https://service.example/?app=desktop&amp;embed=1\"></iframe>\r\n");
  EXPECT_EQ(testing::read_file((dir_ / "p-copy" / "chrome.css").string()), "body {}\r\n");
  EXPECT_EQ(testing::read_file((dir_ / "p-copy" / "window-chrome.js").string()), "run();\r\n");
}

// Each case overwrites the same "bad" directory with a faulty style sheet. The tool must exit with
// 1, name chrome.css and the fault on standard error, and leave no .cpp file.
TEST_F(GeneratorTool, RefusesAPageDirectoryThatIsNotAsTheTableMustHoldIt) {
  struct Case {
    const char* what;
    std::string css;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"LF line ends, as a checkout that converted them leaves", "body {}\n",
       "ends in LF without CR"},
      {"a byte-order mark",
       "\xEF\xBB\xBF"
       "body {}\r\n",
       "byte-order mark"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_page("bad", c.css, "run();\r\n");
    std::string errors;
    EXPECT_EQ(run("bad", &errors), 1);
    EXPECT_NE(errors.find("chrome.css"), std::string::npos) << errors;
    EXPECT_NE(errors.find(c.message), std::string::npos) << errors;
    EXPECT_FALSE(std::filesystem::exists(dir_ / "bad.cpp"));
  }
  // The last case's files are still in "bad"; removing the style sheet leaves a page directory
  // that lacks one of its three files.
  std::filesystem::remove(dir_ / "bad" / "chrome.css");
  std::string errors;
  EXPECT_EQ(run("bad", &errors), 1);
  EXPECT_NE(errors.find("cannot read"), std::string::npos) << errors;
}

}  // namespace
}  // namespace quillet::generator
