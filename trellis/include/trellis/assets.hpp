// The asset interface through which Trellis reaches an application's embedded files, and the asset
// server that answers the web view's requests to the application's own origin from them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace trellis {

class AppHandle;

// A hash that a content security policy would admit: kind and the quoted text 'sha256-...'.
struct CspHash {
  enum class Kind { Script, Style };
  Kind kind;
  std::string_view value;
};

// An application's embedded files. Implementations are immutable and safe to use from any thread.
class Assets {
 public:
  virtual ~Assets() = default;

  // Called once when the event loop is ready, after the configured windows have been created.
  virtual void setup(AppHandle& app) const = 0;
  // The file stored under `key` (an absolute path such as "/index.html"), decoded; absent on a miss
  // or when the stored data cannot be decoded.
  virtual std::optional<std::vector<std::uint8_t>> get(std::string_view key) const = 0;
  // Every entry with its stored (still encoded) bytes, in storage order.
  virtual void for_each(
      const std::function<void(std::string_view key, std::span<const std::uint8_t> stored)>& visit)
      const = 0;
  // The hashes that apply to the HTML page `html_key`: the global ones, then the page's own.
  virtual void for_each_csp_hash(std::string_view html_key,
                                 const std::function<void(const CspHash&)>& visit) const = 0;
};

struct AssetResponse {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::uint8_t> body;
};

// Answers one request of a web view to the application's own origin `origin` (for example
// "trellis://localhost") from `assets`. Never touches the file system.
AssetResponse serve_asset(const Assets& assets, std::string_view url, std::string_view origin);

}  // namespace trellis
