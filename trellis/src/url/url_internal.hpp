// Pieces of the URL parser that the URL pattern compiler reuses to canonicalise the fixed text of
// its patterns the way URLs themselves are canonicalised.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "trellis/result.hpp"
#include "trellis/url.hpp"

namespace trellis::url_detail {

// The percent-encode sets, each a superset of the one before it (but for special-query, which
// adds one byte to query, and fragment, which branches off C0 control).
enum class EncodeSet : std::uint8_t { c0_control, fragment, query, special_query, path, userinfo };

namespace detail {
constexpr std::array<std::uint8_t, 128> make_set_table() {
  // One bit per set: bit n set means the byte is in the set numbered n.
  std::array<std::uint8_t, 128> table{};
  auto add = [&](EncodeSet set, std::string_view bytes) {
    for (char c : bytes) table[static_cast<unsigned char>(c)] |= 1u << static_cast<int>(set);
  };
  // Every set holds the C0 controls and everything above '~' (DEL and the non-ASCII bytes).
  for (int c = 0; c < 0x20; ++c) table[c] = 0xFF;
  table[0x7F] = 0xFF;
  add(EncodeSet::fragment, " \"<>`");
  add(EncodeSet::query, " \"#<>");
  add(EncodeSet::special_query, " \"#<>'");
  add(EncodeSet::path, " \"#<>?`{}");
  add(EncodeSet::userinfo, " \"#<>?`{}/:;=@[\\]^|");
  return table;
}
inline constexpr auto kSetTable = make_set_table();
}  // namespace detail

inline bool needs_encoding(EncodeSet set, unsigned char c) {
  return c >= 0x80 || ((detail::kSetTable[c] >> static_cast<int>(set)) & 1u);
}
// Appends `in` to `out`, percent-encoding every byte of `set`.
void append_encoded(std::string& out, std::string_view in, EncodeSet set);

// `in` when it is valid UTF-8; otherwise a copy where each maximal invalid sequence is U+FFFD.
bool is_valid_utf8(std::string_view in);
std::string to_valid_utf8(std::string_view in);

// The host parser: returns the serialized host ("[::1]", "127.0.0.1", "example.com", or an
// opaque host's text) or says why `input` is not a host.
Result<std::string> parse_host(std::string_view input, bool is_opaque);

// Whether `c` is a lower-case ASCII letter, a digit, '-' or '.': a domain made only of these
// needs no decoding, mapping or code point checks.
constexpr bool is_plain_domain_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}
namespace detail {
constexpr std::array<bool, 256> make_plain_domain_chars() {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c) table[c] = is_plain_domain_char(static_cast<char>(c));
  return table;
}
inline constexpr std::array<bool, 256> kPlainDomainChars = make_plain_domain_chars();
}  // namespace detail
// How many bytes from the start of `in` are plain domain characters.
inline std::size_t plain_domain_run(std::string_view in) {
  const auto plain = [&](std::size_t at) -> unsigned {
    return detail::kPlainDomainChars[static_cast<unsigned char>(in[at])];
  };
  std::size_t i = 0;
  // Four bytes a step while they last; hosts are a dozen or two bytes long.
  while (i + 4 <= in.size() && plain(i) & plain(i + 1) & plain(i + 2) & plain(i + 3)) i += 4;
  while (i < in.size() && plain(i)) ++i;
  return i;
}
// The host parser for a non-empty domain whose every byte is_plain_domain_char.
Result<std::string> parse_plain_domain(std::string_view input);
// Whether the host parser returns `input` unchanged for a special URL, known without parsing it:
// plain domain characters, no Punycode label, and a canonical IPv4 address if it ends in a number.
bool is_canonical_plain_domain(std::string_view input);
// The same for an `input` already known to hold plain domain characters only.
bool plain_domain_is_canonical(std::string_view input);

// The start of an absolute URL (or URL pattern) of a special scheme but file that is already in
// canonical form: a lower-case scheme, "://", a plain domain that the host parser keeps, and a
// port, if any, in its shortest form and other than the scheme's own.
struct CanonicalOrigin {
  std::string_view scheme;
  std::string_view host;
  std::optional<std::uint16_t> port;
  std::string_view port_digits;  // as written; empty without a port
  std::size_t end = 0;           // where the path, query or fragment begins, or the text ends
};
std::optional<CanonicalOrigin> scan_canonical_origin(std::string_view in);

inline bool is_ascii_alpha(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
inline bool is_ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_hex(unsigned char c) {
  return is_ascii_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
inline bool is_ascii_alnum(unsigned char c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Path segments that stand for the current and the parent directory: ".", "%2e", "..", ".%2e"...
bool is_single_dot(std::string_view s);
bool is_double_dot(std::string_view s);

}  // namespace trellis::url_detail

namespace trellis {

// The state machine behind Url::parse. Beyond whole URLs it runs the path states alone, which is
// how a pattern's fixed path text gets the same dot-segment and escaping rules as a URL's path.
class UrlParser {
 public:
  static Result<Url> parse(std::string_view input, const Url* base);
  // The state machine alone, without the shortcut below.
  static Result<Url> parse_fully(std::string_view input, const Url* base);
  // The shortcut for an absolute URL of a special scheme (but file) that is already in canonical
  // form, "https://host[:port]/path?query#fragment" with nothing to lower-case, decode, escape or
  // resolve: its components are slices of the text. None for every other text.
  static std::optional<Url> parse_canonical(std::string_view input);
  // The serialized path that the path-start state makes of `input` for a URL with a host;
  // `special` selects the rules of special schemes (backslash as separator).
  static std::string canonical_path(std::string_view input, bool special);
};

}  // namespace trellis
