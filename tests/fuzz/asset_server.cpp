// libFuzzer target: the asset server over a small in-memory table. Whatever the request address,
// the answer is one of the table's files or the 500 answer, with the window's origin in the CORS
// header, and nothing beyond the table is reached.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "trellis/assets.hpp"

namespace {

class MemoryAssets final : public trellis::Assets {
 public:
  explicit MemoryAssets(std::map<std::string, std::string, std::less<>> files)
      : files_(std::move(files)) {}
  void setup(trellis::AppHandle&) const override {}
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override {
    const auto it = files_.find(key);
    if (it == files_.end()) return std::nullopt;
    return std::vector<std::uint8_t>(it->second.begin(), it->second.end());
  }
  void for_each(
      const std::function<void(std::string_view, std::span<const std::uint8_t>)>&) const override {
    std::abort();  // the server has no use for it
  }
  void for_each_csp_hash(std::string_view,
                         const std::function<void(const trellis::CspHash&)>&) const override {
    std::abort();  // no policy is configured
  }
  const std::map<std::string, std::string, std::less<>>& files() const { return files_; }

 private:
  std::map<std::string, std::string, std::less<>> files_;
};

const MemoryAssets& with_index() {
  static const MemoryAssets assets({
      {"/index.html", "<!DOCTYPE html>\r\n<p>page</p>\r\n"},
      {"/chrome.css", "body {}\r\n"},
      {"/a/index.html", "<p>a \xE2\x96\xA1</p>"},
      {"/b.html", "bad \xFF\xC3 utf-8"},
      {"/img.png", "\x89PNG\r\n\x1a\n...."},
  });
  return assets;
}

const MemoryAssets& without_index() {
  static const MemoryAssets assets({{"/chrome.css", "body {}\r\n"}, {"/x.js", "run();\r\n"}});
  return assets;
}

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80                   ? 1
                      : (c >= 0xC2 && c <= 0xDF) ? 2
                      : (c >= 0xE0 && c <= 0xEF) ? 3
                      : (c >= 0xF0 && c <= 0xF4) ? 4
                                                 : 0;
    if (len == 0 || i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += len;
  }
  return true;
}

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const MemoryAssets& assets = (mode & 1) ? with_index() : without_index();
  const std::string_view origin = (mode & 2) ? "trellis://localhost" : "http://trellis.localhost";
  // Mostly requests under the origin, sometimes the raw address.
  const std::string url =
      (mode & 4) ? std::string(rest) : std::string(origin) + "/" + std::string(rest);

  const trellis::AssetResponse r = trellis::serve_asset(assets, url, origin);
  check(r.headers.size() == 1);
  check(r.headers[0].first == "Access-Control-Allow-Origin" && r.headers[0].second == origin);
  const std::string body(r.body.begin(), r.body.end());
  if (r.status == 200) {
    check(!r.content_type.empty());
    bool known = false;
    for (const auto& [key, text] : assets.files()) {
      // Pages pass through as UTF-8 text, so an invalid page differs only where it was invalid.
      known = known || body == text ||
              (key.ends_with(".html") && valid_utf8(body) && !valid_utf8(text));
    }
    check(known);
  } else {
    check(r.status == 500);
    check(&assets == &without_index());
    check(r.content_type == "text/plain");
    check(body.starts_with("asset not found: "));
    check(valid_utf8(body));
  }
  return 0;
}
