// Origin patterns of the grant table, on top of the URL Pattern engine.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "trellis/acl.hpp"
#include "trellis/compact_string.hpp"

namespace trellis {

struct OriginPattern::Compiled {
  // The pattern is compiled straight into the block.
  Compiled(const UrlPatternParts& parts, std::string_view source)
      : pattern(UrlPattern::compile(parts)), text(source) {}
  Compiled(UrlPattern&& compiled, std::string_view source)
      : pattern(std::move(compiled)), text(source) {}
  UrlPattern pattern;
  CompactString<40> text;
};

Result<OriginPattern> OriginPattern::compile_parts(std::string_view text, UrlPatternParts parts) {
  // Without a scheme the pattern would stand for every origin there is.
  if (!parts.protocol || parts.protocol->empty()) {
    return err("invalid origin pattern \"" + std::string(text) + "\": it names no scheme");
  }
  // A grant names an origin, so a bare origin must accept every page of it: any query, any
  // fragment and any path.
  constexpr std::string_view kAny = "*";
  if (!parts.search || parts.search->empty()) parts.search = kAny;
  if (!parts.hash || parts.hash->empty()) parts.hash = kAny;
  if (!parts.pathname || parts.pathname->empty() || *parts.pathname == "/") {
    parts.pathname = kAny;
  }
  try {
    return of(std::make_shared<const Compiled>(parts, text));
  } catch (const PatternError& e) {
    return err("invalid origin pattern \"" + std::string(text) + "\": " + e.what());
  }
}

OriginPattern OriginPattern::of(std::shared_ptr<const Compiled> compiled) {
  const UrlPattern* pattern = &compiled->pattern;
  const std::string_view kept = compiled->text.view();
  return OriginPattern(std::shared_ptr<const UrlPattern>(std::move(compiled), pattern), kept);
}

Result<OriginPattern> OriginPattern::compile(std::string_view text) {
  // Most texts are bare origins or an origin with a path wildcard, which compile directly; other
  // plain texts are split in place, and the rest go through the full parser.
  if (std::optional<UrlPattern> quick = UrlPattern::compile_plain_origin(text)) {
    return of(std::make_shared<const Compiled>(std::move(*quick), text));
  }
  UrlPatternParts parts;
  if (UrlPattern::split_plain_constructor_string(text, parts)) return compile_parts(text, parts);
  try {
    const UrlPatternInit full = UrlPattern::parse_constructor_string(text);
    return compile_parts(text, UrlPatternParts::of(full));
  } catch (const PatternError& e) {
    return err("invalid origin pattern \"" + std::string(text) + "\": " + e.what());
  }
}

bool OriginPattern::test(const Url& url) const { return matcher_->test(url); }

bool OriginPattern::test(std::string_view url) const { return matcher_->test(url); }

}  // namespace trellis
