// quillet-inspect's asset commands, run as a process: the table as JSON and the asset server's
// answer as the web view would get it.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/wait.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "asset_table.hpp"
#include "page_files.hpp"

namespace quillet {
namespace {

// Runs the inspect tool as a process and compares its standard output with the table linked into
// the test. The "assets" command must print the embedded table's seed, displacement pairs and
// entries in slot order, with each stream in base64, plus one script hash and an empty page map.
// The "serve" command must print what the web view would get: status line, headers, a blank line,
// then the page file's bytes. Wrong argument counts must exit with 2. ToolRun holds the exit code
// and the captured standard output.
struct ToolRun {
  int code;
  std::string out;
};

// Standard error is discarded, so only standard output is captured; reading stops when fread
// returns 0. A failed popen or an abnormal exit gives code -1.
ToolRun inspect(const std::string& args) {
  const std::string command = std::string("'") + QUILLET_INSPECT + "' " + args + " 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, ""};
  std::string out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  const int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// The buffer holds three bytes per four characters plus three spare. Bad input gives an empty
// vector. For "YQ==", EVP_DecodeBlock reports 3 bytes, and the padding trim leaves 1.
std::vector<std::uint8_t> from_base64(const std::string& text) {
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return {};
  out.resize(static_cast<std::size_t>(n));
  // EVP_DecodeBlock keeps the zero bytes that the padding stands for.
  if (text.ends_with("=="))
    out.resize(out.size() - 2);
  else if (text.ends_with("="))
    out.resize(out.size() - 1);
  return out;
}

// Entries are compared index by index with table.asset_entries, so the JSON must list them in slot
// order. Each stream is compared byte for byte after base64 decoding. Each displacement pair must
// print as a two-element array [d1, d2].
TEST(InspectAssets, PrintsTheTableAsJsonInSlotOrder) {
  const ToolRun run = inspect("assets");
  ASSERT_EQ(run.code, 0);
  const nlohmann::json json = nlohmann::json::parse(run.out);
  const AssetTable table = embedded_asset_table();

  const nlohmann::json& map = json.at("asset_map");
  EXPECT_EQ(map.at("hash_seed").get<std::uint64_t>(), table.asset_seed);
  ASSERT_EQ(map.at("displacement_pairs").size(), table.asset_displacements.size());
  for (std::size_t i = 0; i < table.asset_displacements.size(); ++i) {
    EXPECT_EQ(map.at("displacement_pairs")[i],
              nlohmann::json({table.asset_displacements[i].d1, table.asset_displacements[i].d2}));
  }
  const nlohmann::json& entries = map.at("entries");
  ASSERT_EQ(entries.size(), table.asset_entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const AssetEntry& e = table.asset_entries[i];
    SCOPED_TRACE(std::string(e.key));
    EXPECT_EQ(entries[i].at("key").get<std::string>(), e.key);
    EXPECT_EQ(entries[i].at("compressed_length").get<std::size_t>(), e.data.size());
    const std::vector<std::uint8_t> stream =
        from_base64(entries[i].at("stream").get<std::string>());
    EXPECT_EQ(stream, std::vector<std::uint8_t>(e.data.begin(), e.data.end()));
  }
  ASSERT_EQ(json.at("global_hashes").size(), 1u);
  EXPECT_EQ(json.at("global_hashes")[0].at("kind"), "script");
  EXPECT_EQ(json.at("global_hashes")[0].at("value").get<std::string>(),
            table.global_hashes[0].value);
  // The page map is printed, but both of its arrays are empty.
  EXPECT_EQ(json.at("page_map").at("entries"), nlohmann::json::array());
  EXPECT_EQ(json.at("page_map").at("displacement_pairs"), nlohmann::json::array());
}

TEST(InspectServe, PrintsTheStatusLineHeadersABlankLineAndTheBodyUnchanged) {
  struct Case {
    std::string args, head, file;
  };
  const std::vector<Case> cases = {
      {"serve trellis://localhost/chrome.css",
       "HTTP/1.1 200 OK\nContent-Type: text/css\nAccess-Control-Allow-Origin: "
       "trellis://localhost\n\n",
       "chrome.css"},
      {"serve 'trellis://localhost/window-chrome.js?x=1'",
       "HTTP/1.1 200 OK\nContent-Type: text/javascript\nAccess-Control-Allow-Origin: "
       "trellis://localhost\n\n",
       "window-chrome.js"},
      {"serve trellis://localhost/assets/logo.png",
       "HTTP/1.1 200 OK\nContent-Type: text/html\nAccess-Control-Allow-Origin: "
       "trellis://localhost\n\n",
       "index.html"},
      {"serve http://app.localhost/chrome.css http://app.localhost",
       "HTTP/1.1 200 OK\nContent-Type: text/css\nAccess-Control-Allow-Origin: "
       "http://app.localhost\n\n",
       "chrome.css"},
  };
  for (const Case& c : cases) {
    const ToolRun run = inspect(c.args);
    EXPECT_EQ(run.code, 0) << c.args;
    EXPECT_EQ(run.out, c.head + testing::expected_page_file(c.file)) << c.args;
  }
}

// No URL, three arguments to serve, or an extra argument after "assets" must each exit with 2.
TEST(InspectServe, BadArgumentsExitWith2) {
  for (const std::string args : {"serve", "serve a b c", "assets extra"}) {
    EXPECT_EQ(inspect(args).code, 2) << args;
  }
}

}  // namespace
}  // namespace quillet
