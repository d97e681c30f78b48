// How the asset server reads a request: the path it names, the keys it tries, and the content type
// it gives the answer. Internal to trellis_assets; serve_asset in assets.hpp is the entry point.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace trellis::assets {

struct AssetRequest {
  // The decoded path without its one leading "/" ("index.html" for the root); the 500 answer
  // names it and the content type follows its extension.
  std::string path;
  // The keys to try, in order: the path's own key, with ".html", with "/index.html", "/index.html".
  std::array<std::string, 4> candidates;
};

// Reads `url` as a request to `origin`; an address outside the origin reads as the root.
AssetRequest resolve_request(std::string_view url, std::string_view origin);

// Percent-escapes decoded, then the bytes read as UTF-8 with U+FFFD for each invalid sequence.
std::string decode_path(std::string_view raw);

// `bytes` as UTF-8 text: valid sequences kept, each maximal invalid subpart replaced by U+FFFD.
std::string utf8_lossy(std::span<const std::uint8_t> bytes);

// The content type of an answer: from a signature in `body` where one is recognised, else from
// the part of `path` after its last "."; unknown parts give "text/html".
std::string_view content_type(std::span<const std::uint8_t> body, std::string_view path);

}  // namespace trellis::assets
