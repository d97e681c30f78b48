// libFuzzer target: URL patterns. The first line of the input is a constructor string, the rest
// a URL. Compiling ends with a pattern or a PatternError; a compiled pattern tests any text; the
// plain-form shortcut of the constructor-string parser splits exactly as the state machine does,
// and the quick compiler of plain origins builds what the full compiler builds;
// a text the quick check calls canonical is one canonicalisation keeps; copies of a pattern, and
// a pattern compiled by taking its texts over, match alike.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "trellis/url.hpp"
#include "trellis/url_pattern.hpp"
#include "url_internal.hpp"
#include "url_pattern_internal.hpp"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

void exercise(const trellis::UrlPattern& pattern, std::string_view url_text,
              std::string_view pattern_text) {
  bool matched = pattern.test(url_text);
  auto url = trellis::Url::parse(url_text);
  require(matched == (url.ok() && pattern.test(url.value())));
  trellis::UrlPattern copy = pattern;
  require(copy.test(url_text) == matched);
  (void)pattern.test(pattern_text);
}

// Compiles `init` both ways and exercises both; a PatternError must come from both or neither.
void compile_both(const trellis::UrlPatternInit& init, std::string_view url_text,
                  std::string_view pattern_text) {
  bool copied_failed = false, taken_failed = false;
  std::optional<trellis::UrlPattern> copied, taken;
  try {
    copied = trellis::UrlPattern::compile(init);
  } catch (const trellis::PatternError&) {
    copied_failed = true;
  }
  try {
    trellis::UrlPatternInit owned = init;
    taken = trellis::UrlPattern::compile(std::move(owned));
  } catch (const trellis::PatternError&) {
    taken_failed = true;
  }
  require(copied_failed == taken_failed);
  if (copied_failed) return;
  exercise(*copied, url_text, pattern_text);
  require(copied->test(url_text) == taken->test(url_text));
  require(copied->test(pattern_text) == taken->test(pattern_text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t newline = input.find('\n');
  std::string_view pattern_text = input.substr(0, newline);
  std::string_view url_text = newline == std::string_view::npos ? input : input.substr(newline + 1);

  trellis::UrlPatternInit plain;
  if (trellis::url_pattern_detail::parse_plain_constructor_string(pattern_text, plain)) {
    std::string text(pattern_text);
    require(trellis::url_detail::is_valid_utf8(text));
    require(plain == trellis::url_pattern_detail::parse_constructor_string_fully(text));
  }

  if (auto quick = trellis::UrlPattern::compile_plain_origin(pattern_text)) {
    trellis::UrlPatternInit init =
        trellis::url_pattern_detail::parse_constructor_string_fully(std::string(pattern_text));
    if (!init.search || init.search->empty()) init.search = "*";
    if (!init.hash || init.hash->empty()) init.hash = "*";
    if (!init.pathname || init.pathname->empty() || *init.pathname == "/") init.pathname = "*";
    require(trellis::url_pattern_detail::same_form(*quick, trellis::UrlPattern::compile(init)));
    exercise(*quick, url_text, pattern_text);
  }

  using trellis::url_pattern_detail::Canon;
  for (Canon canon : {Canon::protocol, Canon::userinfo, Canon::domain, Canon::port, Canon::path,
                      Canon::opaque_path, Canon::query, Canon::special_query, Canon::fragment}) {
    if (trellis::url_pattern_detail::already_canonical(canon, pattern_text)) {
      require(trellis::url_pattern_detail::canonicalize(canon, pattern_text, "fuzz") ==
              pattern_text);
    }
  }

  try {
    trellis::UrlPatternInit init = trellis::UrlPattern::parse_constructor_string(pattern_text);
    compile_both(init, url_text, pattern_text);
    // The grant table's fill-in of empty components.
    if (!init.search || init.search->empty()) init.search = "*";
    if (!init.hash || init.hash->empty()) init.hash = "*";
    if (!init.pathname || init.pathname->empty() || *init.pathname == "/") init.pathname = "*";
    compile_both(init, url_text, pattern_text);
  } catch (const trellis::PatternError&) {
  }
  try {
    exercise(trellis::UrlPattern::compile(pattern_text), url_text, pattern_text);
  } catch (const trellis::PatternError&) {
  }
  // The whole first line as one component's pattern, where the constructor string would have cut
  // it at its first '/', '?' or '#'.
  for (int component = 0; component < 3; ++component) {
    trellis::UrlPatternInit init;
    (component == 0   ? init.pathname
     : component == 1 ? init.hostname
                      : init.search) = std::string(pattern_text);
    compile_both(init, url_text, pattern_text);
  }
  return 0;
}
