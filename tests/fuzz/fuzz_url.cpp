// libFuzzer target: the URL parser. Whatever the input, parsing ends with a URL or an error; a
// parsed URL serializes to ASCII, and its serialization parses back to the same URL. The same
// holds for the input read relative to a base URL. The shortcut for canonical URLs agrees with
// the state machine wherever it applies.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "trellis/url.hpp"
#include "url_internal.hpp"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

void check_parsed(const trellis::Url& url) {
  const std::string& href = url.href();
  for (char c : href) require(static_cast<unsigned char>(c) < 0x80);
  auto again = trellis::Url::parse(href);
  require(again.ok());
  require(again.value().href() == href);
  require(again.value().origin() == url.origin());
  require(href.starts_with(url.scheme() + ":"));
  require(url.is_special() == trellis::is_special_scheme(url.scheme()));
  if (url.port()) require(url.port() != trellis::default_port(url.scheme()));
  (void)url.search();
  (void)url.hash();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (auto quick = trellis::UrlParser::parse_canonical(input)) {
    auto full = trellis::UrlParser::parse_fully(input, nullptr);
    require(full.ok());
    const trellis::Url& a = *quick;
    const trellis::Url& b = full.value();
    require(a.href() == b.href() && a.scheme() == b.scheme() && a.username() == b.username() &&
            a.password() == b.password() && a.host() == b.host() && a.port() == b.port() &&
            a.pathname() == b.pathname() && a.query() == b.query() &&
            a.fragment() == b.fragment() && a.is_special() == b.is_special() &&
            a.has_opaque_path() == b.has_opaque_path());
  }
  auto url = trellis::Url::parse(input);
  if (url) check_parsed(url.value());

  static const trellis::Url bases[] = {
      trellis::Url::parse("https://user:pw@example.com:8443/a/b/c?q#f").value(),
      trellis::Url::parse("file:///C:/dir/file").value(),
      trellis::Url::parse("sc://host/x/y").value(),
      trellis::Url::parse("mailto:a@b").value(),
  };
  const trellis::Url& base = bases[size % (sizeof bases / sizeof bases[0])];
  auto relative = trellis::Url::parse(input, &base);
  if (relative) check_parsed(relative.value());
  // An absolute URL does not depend on the base, unless it names the base's special scheme
  // ("https:x" against an https base is relative).
  if (url && (url.value().scheme() != base.scheme() || !base.is_special())) {
    require(relative.ok() && url.value().href() == relative.value().href());
  }
  (void)trellis::percent_decode(input);
  return 0;
}
