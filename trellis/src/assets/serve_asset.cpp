// The asset server: answers a web view's request to the application's own origin from the
// application's embedded files alone. Nothing here names or opens a file on disk, so no path a page
// can write ("..", escapes, backslashes, NUL) reaches beyond the table.
#include <algorithm>
#include <cstring>
#include <vector>

#include "asset_request.hpp"
#include "trellis/assets.hpp"

namespace trellis {

namespace assets {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

// The key of a path: "/" and its non-empty segments joined by "/", with "\" separating segments
// as "/" does.
std::string key_of(std::string_view path) {
  std::string key;
  key.reserve(path.size() + 1);
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) {
      key += '/';
      key.append(path.substr(start, end - start));
    }
    start = end + 1;
  }
  if (key.empty()) key = "/";
  return key;
}

bool starts_with_bytes(std::span<const std::uint8_t> body, std::string_view prefix) {
  return body.size() >= prefix.size() &&
         std::memcmp(body.data(), prefix.data(), prefix.size()) == 0;
}

bool starts_with_ignoring_ascii_case(std::span<const std::uint8_t> body, std::size_t at,
                                     std::string_view prefix) {
  if (body.size() < at + prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (ascii_lower(static_cast<char>(body[at + i])) != ascii_lower(prefix[i])) return false;
  }
  return true;
}

// An HTML document: after leading white space, its document type declaration or its root tag,
// each ended by a space or ">".
bool is_html(std::span<const std::uint8_t> body) {
  std::size_t at = 0;
  while (at < body.size() && (body[at] == ' ' || body[at] == '\t' || body[at] == '\n' ||
                              body[at] == '\r' || body[at] == '\f')) {
    ++at;
  }
  for (std::string_view opening : {std::string_view("<!doctype html"), std::string_view("<html")}) {
    if (starts_with_ignoring_ascii_case(body, at, opening) && body.size() > at + opening.size()) {
      const std::uint8_t next = body[at + opening.size()];
      if (next == ' ' || next == '>') return true;
    }
  }
  return false;
}

std::string_view sniff(std::span<const std::uint8_t> body) {
  using namespace std::string_view_literals;
  if (is_html(body)) return "text/html";
  if (starts_with_bytes(body, "\x89PNG\r\n\x1a\n"sv)) return "image/png";
  if (starts_with_bytes(body, "\xff\xd8\xff"sv)) return "image/jpeg";
  if (starts_with_bytes(body, "GIF87a"sv) || starts_with_bytes(body, "GIF89a"sv))
    return "image/gif";
  if (body.size() >= 14 && starts_with_bytes(body, "RIFF"sv) &&
      std::memcmp(body.data() + 8, "WEBPVP", 6) == 0) {
    return "image/webp";
  }
  if (starts_with_bytes(body, "\x00\x00\x01\x00"sv)) return "image/x-icon";
  if (starts_with_bytes(body, "%PDF-"sv)) return "application/pdf";
  if (starts_with_bytes(body, "wOFF"sv)) return "font/woff";
  if (starts_with_bytes(body, "wOF2"sv)) return "font/woff2";
  if (starts_with_bytes(body,
                        "\x00"
                        "asm"sv))
    return "application/wasm";
  return {};
}

std::string_view type_of_extension(std::string_view extension) {
  struct Known {
    std::string_view extension, type;
  };
  static constexpr Known kKnown[] = {
      {"html", "text/html"},     {"htm", "text/html"},         {"css", "text/css"},
      {"js", "text/javascript"}, {"mjs", "text/javascript"},   {"json", "application/json"},
      {"txt", "text/plain"},     {"svg", "image/svg+xml"},     {"png", "image/png"},
      {"jpg", "image/jpeg"},     {"jpeg", "image/jpeg"},       {"gif", "image/gif"},
      {"webp", "image/webp"},    {"ico", "image/x-icon"},      {"woff", "font/woff"},
      {"woff2", "font/woff2"},   {"wasm", "application/wasm"}, {"pdf", "application/pdf"},
  };
  for (const Known& k : kKnown) {
    if (equal_ignoring_ascii_case(k.extension, extension)) return k.type;
  }
  return "text/html";
}

}  // namespace

namespace {

// The UTF-8 sequence that starts at b[i]: its length when it is well-formed, else 0, with
// `invalid` set to the length of its maximal invalid part (at least 1), which one U+FFFD replaces.
std::size_t utf8_sequence(std::span<const std::uint8_t> b, std::size_t i, std::size_t& invalid) {
  const std::uint8_t c = b[i];
  if (c < 0x80) return 1;
  std::size_t len = 0;
  std::uint8_t lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;  // overlong forms
    if (c == 0xED) hi = 0x9F;  // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
  }
  std::size_t taken = 1;
  while (len != 0 && taken < len && i + taken < b.size()) {
    const std::uint8_t next = b[i + taken];
    if (next < (taken == 1 ? lo : 0x80) || next > (taken == 1 ? hi : 0xBF)) break;
    ++taken;
  }
  if (len != 0 && taken == len) return len;
  invalid = taken;
  return 0;
}

// The offset of the first invalid UTF-8 sequence in `b`, or b.size() when there is none.
std::size_t first_invalid_utf8(std::span<const std::uint8_t> b) {
  std::size_t i = 0;
  std::size_t invalid = 0;
  while (i < b.size()) {
    if (b[i] < 0x80) {
      ++i;
      continue;
    }
    const std::size_t len = utf8_sequence(b, i, invalid);
    if (len == 0) return i;
    i += len;
  }
  return i;
}

}  // namespace

std::string utf8_lossy(std::span<const std::uint8_t> b) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::size_t i = first_invalid_utf8(b);
  std::string out(reinterpret_cast<const char*>(b.data()), i);
  while (i < b.size()) {
    std::size_t invalid = 0;
    const std::size_t len = utf8_sequence(b, i, invalid);
    if (len == 0) {
      out += kReplacement;
      i += invalid;
    } else {
      out.append(reinterpret_cast<const char*>(b.data() + i), len);
      i += len;
    }
  }
  return out;
}

std::string decode_path(std::string_view raw) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '%' && i + 2 < raw.size()) {
      const int hi = hex_value(raw[i + 1]);
      const int lo = hex_value(raw[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    bytes.push_back(static_cast<std::uint8_t>(raw[i]));
  }
  return utf8_lossy(bytes);
}

AssetRequest resolve_request(std::string_view url, std::string_view origin) {
  const std::size_t cut = url.find_first_of("?#");
  if (cut != std::string_view::npos) url = url.substr(0, cut);

  // An origin has no path, but a caller may pass it with the root's "/".
  if (origin.ends_with('/')) origin.remove_suffix(1);
  // Scheme and host compare without regard to ASCII case, as URLs define them.
  std::string_view raw;
  if (url.size() >= origin.size() &&
      equal_ignoring_ascii_case(url.substr(0, origin.size()), origin) &&
      (url.size() == origin.size() || url[origin.size()] == '/')) {
    raw = url.substr(origin.size());
  }
  if (raw.ends_with('/')) raw.remove_suffix(1);

  AssetRequest request;
  request.path = decode_path(raw);
  if (request.path.empty()) {
    request.path = "index.html";
  } else if (request.path.front() == '/') {
    request.path.erase(0, 1);
  }
  request.candidates = {key_of(request.path), key_of(request.path + ".html"),
                        key_of(request.path + "/index.html"), "/index.html"};
  return request;
}

std::string_view content_type(std::span<const std::uint8_t> body, std::string_view path) {
  if (const std::string_view sniffed = sniff(body); !sniffed.empty()) return sniffed;
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return "text/html";
  return type_of_extension(path.substr(dot + 1));
}

}  // namespace assets

AssetResponse serve_asset(const Assets& assets, std::string_view url, std::string_view origin) {
  const assets::AssetRequest request = assets::resolve_request(url, origin);

  AssetResponse response;
  response.headers.emplace_back("Access-Control-Allow-Origin", std::string(origin));
  for (const std::string& key : request.candidates) {
    std::optional<std::vector<std::uint8_t>> found = assets.get(key);
    if (!found) continue;
    response.status = 200;
    response.content_type = std::string(assets::content_type(*found, request.path));
    if (key.ends_with(".html") && assets::first_invalid_utf8(*found) != found->size()) {
      // Pages pass through as UTF-8 text: a valid file is unchanged, invalid sequences become
      // U+FFFD.
      const std::string text = assets::utf8_lossy(*found);
      response.body.assign(text.begin(), text.end());
    } else {
      response.body = std::move(*found);
    }
    return response;
  }
  response.status = 500;
  response.content_type = "text/plain";
  const std::string message = "asset not found: " + request.path;
  response.body.assign(message.begin(), message.end());
  return response;
}

}  // namespace trellis
