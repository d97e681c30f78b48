// Origin patterns of the grant table, on top of the URL Pattern engine.
#include <memory>
#include <string>
#include <utility>

#include "trellis/acl.hpp"

namespace trellis {

Result<OriginPattern> OriginPattern::compile(std::string_view text) {
  try {
    UrlPatternInit init = UrlPattern::parse_constructor_string(text);
    // Without a scheme the pattern would stand for every origin there is.
    if (!init.protocol || init.protocol->empty()) {
      return err("invalid origin pattern \"" + std::string(text) + "\": it names no scheme");
    }
    // A grant names an origin, so a bare origin must accept every page of it: any query, any
    // fragment and any path.
    if (!init.search || init.search->empty()) init.search.emplace(1, '*');
    if (!init.hash || init.hash->empty()) init.hash.emplace(1, '*');
    if (!init.pathname || init.pathname->empty() || *init.pathname == "/") {
      init.pathname.emplace(1, '*');
    }
    auto matcher = std::make_shared<const UrlPattern>(UrlPattern::compile(std::move(init)));
    return OriginPattern(std::string(text), std::move(matcher));
  } catch (const PatternError& e) {
    return err("invalid origin pattern \"" + std::string(text) + "\": " + e.what());
  }
}

bool OriginPattern::test(const Url& url) const { return matcher_->test(url); }

bool OriginPattern::test(std::string_view url) const { return matcher_->test(url); }

}  // namespace trellis
