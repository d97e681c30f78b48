// quillet-inspect assets: the embedded asset table as JSON. quillet-inspect serve URL [ORIGIN]: the
// asset server's answer to one request, as the web view would get it.
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "asset_table.hpp"
#include "commands.hpp"
#include "trellis/assets.hpp"

namespace quillet::inspect {

namespace {

// Origin passed to serve_asset when the serve command gets no ORIGIN argument. The usage text also
// prints it, so the help always shows the value that is actually used.
constexpr std::string_view kDefaultOrigin = "trellis://localhost";

// Encodes bytes as standard base64 with '=' padding, turning each group of up to three bytes into
// four characters. For example, the two bytes 0x4D 0x61 give n = 2 and v = 0x4D6100, whose 6-bit
// fields 19, 22 and 4 map to "TWE" and are followed by one '='.
std::string base64(std::span<const std::uint8_t> bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // (size + 2) / 3 * 4 rounds up to whole four-character groups. For example, 4 input bytes make
  // two groups, so 8 characters are reserved.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // n is 3 for every group except possibly the last, where 1 or 2 bytes may remain. The missing
    // low bytes of v stay zero.
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t v = static_cast<std::uint32_t>(bytes[i]) << 16;
    if (n > 1) v |= static_cast<std::uint32_t>(bytes[i + 1]) << 8;
    if (n > 2) v |= bytes[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    // Positions with no input byte behind them become '=' rather than the alphabet character for
    // zero bits. This keeps the output length a multiple of four.
    out += n > 1 ? kAlphabet[(v >> 6) & 63] : '=';
    out += n > 2 ? kAlphabet[v & 63] : '=';
  }
  return out;
}

// Each displacement pair becomes a two-element array [d1, d2], kept in table order.
nlohmann::ordered_json pairs_json(std::span<const DisplacementPair> pairs) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const DisplacementPair& d : pairs) out.push_back({d.d1, d.d2});
  return out;
}

// Each hash becomes an object with "kind" and "value". Any kind other than Script is labelled
// "style".
nlohmann::ordered_json hashes_json(std::span<const trellis::CspHash> hashes) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const trellis::CspHash& h : hashes) {
    out.push_back({{"kind", h.kind == trellis::CspHash::Kind::Script ? "script" : "style"},
                   {"value", std::string(h.value)}});
  }
  return out;
}

// Only statuses 200, 404 and 500 get a phrase. Any other status gets an empty string, so its
// status line ends in a space.
const char* reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "";
  }
}

}  // namespace

int assets(int argc, char** /*argv*/) {
  if (argc != 1) {
    std::cerr << "usage: quillet-inspect assets\n";
    return 2;
  }
  // compressed_length is the byte count of each entry's stored data, and stream is that same data
  // in base64.
  const AssetTable table = embedded_asset_table();
  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  for (const AssetEntry& e : table.asset_entries) {
    entries.push_back({{"key", std::string(e.key)},
                       {"compressed_length", e.data.size()},
                       {"stream", base64(e.data)}});
  }
  nlohmann::ordered_json pages = nlohmann::ordered_json::array();
  for (const PageHashes& p : table.page_entries) {
    pages.push_back({{"key", std::string(p.key)}, {"hashes", hashes_json(p.hashes)}});
  }
  const nlohmann::ordered_json out = {
      {"asset_map",
       {{"hash_seed", table.asset_seed},
        {"displacement_pairs", pairs_json(table.asset_displacements)},
        {"entries", entries}}},
      {"global_hashes", hashes_json(table.global_hashes)},
      {"page_map",
       {{"hash_seed", table.page_seed},
        {"displacement_pairs", pairs_json(table.page_displacements)},
        {"entries", pages}}},
  };
  // With error_handler_t::replace, invalid UTF-8 in a key or hash string is replaced in the output
  // instead of making dump throw.
  std::cout << out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
  return 0;
}

int serve(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: quillet-inspect serve URL [ORIGIN]   (ORIGIN defaults to "
              << kDefaultOrigin << ")\n";
    return 2;
  }
  // argv[1] is the URL and argv[2], when given, replaces the default origin.
  const std::string_view origin = argc == 3 ? std::string_view(argv[2]) : kDefaultOrigin;
  const AssetTableBox box(embedded_asset_table());
  const trellis::AssetResponse r = trellis::serve_asset(box, argv[1], origin);

  // The status and header lines end in "\n" rather than the CRLF that HTTP uses on the wire. A
  // blank line separates them from the body.
  std::string head = "HTTP/1.1 " + std::to_string(r.status) + " " + reason_phrase(r.status) + "\n";
  head += "Content-Type: " + r.content_type + "\n";
  for (const auto& [name, value] : r.headers) head += name + ": " + value + "\n";
  head += "\n";
  // fwrite with an explicit size writes the head and body byte for byte. This keeps binary bodies
  // intact, including any zero bytes.
  std::fwrite(head.data(), 1, head.size(), stdout);
  std::fwrite(r.body.data(), 1, r.body.size(), stdout);
  // Returns exit code 1 when flushing stdout fails, so a failed write is reported even though the
  // answer was computed.
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace quillet::inspect
