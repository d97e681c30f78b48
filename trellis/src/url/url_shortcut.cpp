// The URL parser's shortcut: an absolute URL of a special scheme that is already canonical (as
// the URLs of pages mostly are) is taken apart in one pass, with no state machine and no rewriting.
#include "url_internal.hpp"

namespace trellis {

using url_detail::EncodeSet;
using url_detail::is_ascii_digit;

namespace url_detail {

std::optional<CanonicalOrigin> scan_canonical_origin(std::string_view in) {
  const std::size_t n = in.size();
  // The special schemes but file, each with its default port. Literal prefixes compare inline.
  std::size_t scheme_size = 0;
  std::uint16_t scheme_port = 0;
  const auto scheme_is = [&](std::string_view prefix, std::uint16_t port) {
    if (!in.starts_with(prefix)) return false;
    scheme_size = prefix.size() - 3;
    scheme_port = port;
    return true;
  };
  if (!scheme_is("https://", 443) && !scheme_is("http://", 80) && !scheme_is("wss://", 443) &&
      !scheme_is("ws://", 80) && !scheme_is("ftp://", 21)) {
    return std::nullopt;
  }
  CanonicalOrigin origin;
  origin.scheme = in.substr(0, scheme_size);
  const std::size_t host_start = scheme_size + 3;
  std::size_t i = host_start;
  origin.host = in.substr(host_start, plain_domain_run(in.substr(host_start)));
  if (!plain_domain_is_canonical(origin.host)) return std::nullopt;
  i += origin.host.size();
  if (i < n && in[i] == ':') {
    const std::size_t start = ++i;
    unsigned value = 0;
    while (i < n && is_ascii_digit(static_cast<unsigned char>(in[i])) && i - start < 5) {
      value = value * 10 + static_cast<unsigned>(in[i] - '0');
      ++i;
    }
    const std::size_t len = i - start;
    if (len == 0 || (len > 1 && in[start] == '0') || value > 65535 ||
        value == scheme_port) {
      return std::nullopt;
    }
    origin.port = static_cast<std::uint16_t>(value);
    origin.port_digits = in.substr(start, len);
  }
  origin.end = i;
  return origin;
}

}  // namespace url_detail

std::optional<Url> UrlParser::parse_canonical(std::string_view in) {
  const std::size_t n = in.size();
  const std::optional<url_detail::CanonicalOrigin> origin = url_detail::scan_canonical_origin(in);
  if (!origin) return std::nullopt;
  const std::string_view scheme = origin->scheme;
  const std::string_view host = origin->host;
  const std::optional<std::uint16_t> port = origin->port;
  std::size_t i = origin->end;
  std::size_t path_start = i;
  if (i < n && in[i] != '/')
    return std::nullopt;  // "?", "#" right after the host, or a longer port
  // The path: nothing to escape, no backslash, no dot segment.
  std::size_t segment = i + 1;
  for (; i <= n; ++i) {
    if (i < n && in[i] != '/' && in[i] != '?' && in[i] != '#') {
      auto b = static_cast<unsigned char>(in[i]);
      if (url_detail::needs_encoding(EncodeSet::path, b) || b == '\\') return std::nullopt;
      continue;
    }
    if (i > path_start) {
      std::string_view seg = in.substr(segment, i - segment);
      if (seg.size() <= 6 && (url_detail::is_single_dot(seg) || url_detail::is_double_dot(seg)))
        return std::nullopt;
    }
    if (i == n || in[i] != '/') break;
    segment = i + 1;
  }
  std::size_t path_end = i;
  std::optional<std::string> query, fragment;
  if (i < n && in[i] == '?') {
    std::size_t start = ++i;
    while (i < n && in[i] != '#') {
      if (url_detail::needs_encoding(EncodeSet::special_query, static_cast<unsigned char>(in[i]))) {
        return std::nullopt;
      }
      ++i;
    }
    query.emplace(in.substr(start, i - start));
  }
  if (i < n && in[i] == '#') {
    std::size_t start = ++i;
    for (; i < n; ++i) {
      if (url_detail::needs_encoding(EncodeSet::fragment, static_cast<unsigned char>(in[i]))) {
        return std::nullopt;
      }
    }
    fragment.emplace(in.substr(start));
  }

  Url url;
  url.scheme_ = scheme;
  url.host_.emplace(host);
  url.port_ = port;
  url.special_ = true;
  if (path_start == path_end) {
    // "https://host" reads as "https://host/". (A push onto the empty path, not `= "/"`: GCC 12
    // at -O3 reports a false -Wrestrict overlap in the inlined assignment of a literal.)
    url.path_.push_back('/');
    url.href_.reserve(n + 1);
    url.href_ = in;
    url.href_.push_back('/');
  } else {
    url.path_ = in.substr(path_start, path_end - path_start);
    url.href_ = in;
  }
  url.query_ = std::move(query);
  url.fragment_ = std::move(fragment);
  return url;
}

}  // namespace trellis
