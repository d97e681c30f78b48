// Pieces of the URL parser that the URL pattern compiler reuses to canonicalise the fixed text of
// its patterns the way URLs themselves are canonicalised.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "trellis/result.hpp"
#include "trellis/url.hpp"

namespace trellis::url_detail {

// The percent-encode sets, each a superset of the one before it (but for special-query, which
// adds one byte to query, and fragment, which branches off C0 control).
enum class EncodeSet : std::uint8_t { c0_control, fragment, query, special_query, path, userinfo };

bool needs_encoding(EncodeSet set, unsigned char c);
// Appends `in` to `out`, percent-encoding every byte of `set`.
void append_encoded(std::string& out, std::string_view in, EncodeSet set);

// `in` when it is valid UTF-8; otherwise a copy where each maximal invalid sequence is U+FFFD.
bool is_valid_utf8(std::string_view in);
std::string to_valid_utf8(std::string_view in);

// The host parser: returns the serialized host ("[::1]", "127.0.0.1", "example.com", or an
// opaque host's text) or says why `input` is not a host.
Result<std::string> parse_host(std::string_view input, bool is_opaque);

bool is_ascii_alpha(unsigned char c);
bool is_ascii_digit(unsigned char c);
bool is_ascii_hex(unsigned char c);
bool is_ascii_alnum(unsigned char c);
char ascii_lower(char c);

}  // namespace trellis::url_detail

namespace trellis {

// The state machine behind Url::parse. Beyond whole URLs it runs the path states alone, which is
// how a pattern's fixed path text gets the same dot-segment and escaping rules as a URL's path.
class UrlParser {
 public:
  static Result<Url> parse(std::string_view input, const Url* base);
  // The serialized path that the path-start state makes of `input` for a URL with a host;
  // `special` selects the rules of special schemes (backslash as separator).
  static std::string canonical_path(std::string_view input, bool special);
};

}  // namespace trellis
