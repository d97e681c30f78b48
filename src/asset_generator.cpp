// The build step behind the embedded asset table (see asset_generator.hpp).
#include "asset_generator.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>

#include "trellis/hash.hpp"

namespace quillet::generator {

namespace {

// The length of the well-formed UTF-8 sequence at `at`, or 0 when none starts there.
std::size_t utf8_sequence(std::span<const std::uint8_t> b, std::size_t at) {
  const std::uint8_t c = b[at];
  if (c < 0x80) return 1;
  std::size_t len;
  std::uint8_t lo = 0x80, hi = 0xBF;  // the bounds of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;  // no overlong forms
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (at + len > b.size()) return 0;
  if (b[at + 1] < lo || b[at + 1] > hi) return 0;
  for (std::size_t i = 2; i < len; ++i) {
    if (b[at + i] < 0x80 || b[at + i] > 0xBF) return 0;
  }
  return len;
}

std::string hex_byte(std::uint8_t b) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02x", b);
  return buf;
}

// A C++ string literal of `text`: printable ASCII as is, everything else as three-digit octal
// escapes, which unlike \x escapes cannot swallow the characters after them.
std::string cpp_string_literal(std::string_view text) {
  std::string out = "\"";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '?') {
      out += ch;
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  out += "\"";
  return out;
}

std::string byte_array(std::string_view name, std::span<const std::uint8_t> bytes) {
  std::string out = "constexpr std::uint8_t " + std::string(name) + "[] = {";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out += (i % 16 == 0) ? "\n    " : " ";
    out += hex_byte(bytes[i]);
    out += ",";
  }
  out += "\n};\n";
  return out;
}

}  // namespace

std::vector<std::uint8_t> substitute_origin(std::span<const std::uint8_t> text,
                                            std::string_view origin) {
  const std::string_view source(reinterpret_cast<const char*>(text.data()), text.size());
  std::vector<std::uint8_t> out;
  out.reserve(text.size());
  std::size_t from = 0;
  for (std::size_t at = source.find(kOriginPlaceholder); at != std::string_view::npos;
       at = source.find(kOriginPlaceholder, from)) {
    out.insert(out.end(), text.begin() + static_cast<std::ptrdiff_t>(from),
               text.begin() + static_cast<std::ptrdiff_t>(at));
    out.insert(out.end(), origin.begin(), origin.end());
    from = at + kOriginPlaceholder.size();
  }
  out.insert(out.end(), text.begin() + static_cast<std::ptrdiff_t>(from), text.end());
  return out;
}

trellis::Result<void> check_page_text(std::string_view name, std::span<const std::uint8_t> bytes) {
  const std::string file(name);
  if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
    return trellis::err(file +
                        ": starts with a byte-order mark; the page's files are UTF-8 without one");
  }
  if (bytes.empty() || bytes.back() != '\n') {
    return trellis::err(file + ": the last line does not end in CR LF");
  }
  std::size_t line = 1;
  for (std::size_t i = 0; i < bytes.size();) {
    if (bytes[i] == '\n') {
      if (i == 0 || bytes[i - 1] != '\r') {
        return trellis::err(file + ": line " + std::to_string(line) +
                            " ends in LF without CR; the page's files end every line with CR LF");
      }
      ++line;
      ++i;
      continue;
    }
    if (bytes[i] == '\r' && (i + 1 == bytes.size() || bytes[i + 1] != '\n')) {
      return trellis::err(file + ": line " + std::to_string(line) +
                          " holds a CR that no LF follows");
    }
    const std::size_t len = utf8_sequence(bytes, i);
    if (len == 0) {
      return trellis::err(file + ": line " + std::to_string(line) + " is not valid UTF-8");
    }
    i += len;
  }
  return {};
}

std::string script_policy_hash(std::span<const std::uint8_t> script_text) {
  std::vector<std::uint8_t> lf;
  lf.reserve(script_text.size());
  for (std::size_t i = 0; i < script_text.size(); ++i) {
    if (script_text[i] == '\r' && i + 1 < script_text.size() && script_text[i + 1] == '\n')
      continue;
    lf.push_back(script_text[i]);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_len = 0;
  if (EVP_Digest(lf.data(), lf.size(), digest, &digest_len, EVP_sha256(), nullptr) != 1) {
    trellis::panic("SHA-256 is not available from libcrypto");
  }
  unsigned char base64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  const int base64_len = EVP_EncodeBlock(base64, digest, static_cast<int>(digest_len));
  return "'sha256-" +
         std::string(reinterpret_cast<const char*>(base64), static_cast<std::size_t>(base64_len)) +
         "'";
}

trellis::Result<std::string> emit_table_source(const std::vector<PageFile>& files,
                                               std::string_view script_key) {
  std::vector<std::string> keys;
  for (const PageFile& f : files) keys.push_back(f.key);
  auto placed = place_keys(keys);
  if (!placed) return trellis::Err{std::move(placed).error()};
  const PerfectMap& map = placed.value();

  const PageFile* script = nullptr;
  for (const PageFile& f : files) {
    if (f.key == script_key) script = &f;
  }
  if (script == nullptr) {
    return trellis::err("the script \"" + std::string(script_key) +
                        "\" is not among the page's files");
  }

  std::string out;
  out += "// Generated from the page directory by quillet_generate_assets; do not edit.\n";
  out += "#include <cstdint>\n#include <string_view>\n\n#include \"asset_table.hpp\"\n\n";
  out += "namespace quillet {\n\nnamespace {\n\nusing namespace std::string_view_literals;\n\n";

  for (std::size_t slot = 0; slot < map.order.size(); ++slot) {
    const PageFile& f = files[map.order[slot]];
    auto stream = compress(f.text);
    if (!stream) return trellis::Err{std::move(stream).error()};
    out += "// slot " + std::to_string(slot) + ": " + cpp_string_literal(f.key) + ", " +
           std::to_string(f.text.size()) + " bytes of text\n";
    out += byte_array("kStream" + std::to_string(slot), stream.value());
    out += "\n";
  }

  out += "constexpr DisplacementPair kAssetDisplacements[] = {\n";
  for (const DisplacementPair& d : map.pairs) {
    out += "    {" + std::to_string(d.d1) + "u, " + std::to_string(d.d2) + "u},\n";
  }
  out += "};\n\n";

  out += "constexpr AssetEntry kAssetEntries[] = {\n";
  for (std::size_t slot = 0; slot < map.order.size(); ++slot) {
    const PageFile& f = files[map.order[slot]];
    out += "    {" + cpp_string_literal(f.key) + "sv, kStream" + std::to_string(slot) + "},\n";
  }
  out += "};\n\n";

  out += "constexpr trellis::CspHash kGlobalHashes[] = {\n";
  out += "    {trellis::CspHash::Kind::Script, " +
         cpp_string_literal(script_policy_hash(script->text)) + "sv},\n";
  out += "};\n\n}  // namespace\n\n";

  char seed[32];
  std::snprintf(seed, sizeof seed, "0x%016llxull", static_cast<unsigned long long>(map.seed));
  out += "AssetTable embedded_asset_table() {\n";
  out += "  AssetTable table;\n";
  out += "  table.asset_displacements = kAssetDisplacements;\n";
  out += "  table.asset_entries = kAssetEntries;\n";
  out += "  table.asset_seed = " + std::string(seed) + ";\n";
  out += "  table.global_hashes = kGlobalHashes;\n";
  out += "  // The per-page hash map is empty: no displacement pairs, no entries.\n";
  out += "  table.page_displacements = {};\n  table.page_entries = {};\n  table.page_seed = 0;\n";
  out += "  return table;\n}\n\n}  // namespace quillet\n";
  return out;
}

}  // namespace quillet::generator
