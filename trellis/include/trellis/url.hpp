// URLs as web engines read them: the WHATWG URL parsing rules (special schemes with default ports,
// opaque schemes such as mailto:, IPv4 and IPv6 hosts, dot segments, base-URL resolution).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "trellis/result.hpp"

namespace trellis {

class Url {
 public:
  // Parses `input`, resolving it against `base` when it is relative. The error says what is wrong
  // ("invalid port", "empty host", ...). Hosts that would need IDNA processing (non-ASCII domain
  // names) are refused rather than guessed.
  static Result<Url> parse(std::string_view input, const Url* base = nullptr);

  // The whole serialized URL.
  const std::string& href() const { return href_; }
  // The scheme in lower case, without the ':'.
  const std::string& scheme() const { return scheme_; }
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  // The serialized host (IPv6 in brackets), or none for URLs without an authority.
  const std::optional<std::string>& host() const { return host_; }
  // The serialized host, or "" when there is none.
  std::string_view hostname() const {
    return host_ ? std::string_view(*host_) : std::string_view();
  }
  // The port; none when absent or equal to the scheme's default port.
  std::optional<std::uint16_t> port() const { return port_; }
  // The serialized path: "/a/b" for hierarchical URLs, the opaque text for "mailto:a@b".
  const std::string& pathname() const { return path_; }
  // The query without '?', none when the URL has no '?'.
  const std::optional<std::string>& query() const { return query_; }
  // "" or "?" + query (empty query gives "").
  std::string search() const;
  // The fragment without '#', none when the URL has no '#'.
  const std::optional<std::string>& fragment() const { return fragment_; }
  // "" or "#" + fragment (empty fragment gives "").
  std::string hash() const;
  // The serialized origin: "scheme://host[:port]" for http(s), ws(s) and ftp (and for blob: URLs
  // that wrap one), "null" for every other (opaque) origin.
  std::string origin() const;

  // http, https, ws, wss, ftp and file.
  bool is_special() const { return special_; }
  // "mailto:a@b" has an opaque path; "https://h/p" a list of segments.
  bool has_opaque_path() const { return opaque_path_; }

  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

 private:
  friend class UrlParser;
  Url() = default;

  std::string href_;
  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;
  std::optional<std::uint16_t> port_;
  std::string path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
  bool special_ = false;
  bool opaque_path_ = false;
};

// Decodes %XX escapes (hex digits in either case) to bytes; a '%' that does not start a valid
// escape stays as it is.
std::string percent_decode(std::string_view input);

// The default port of a special scheme (80 for http and ws, 443 for https and wss, 21 for ftp);
// none for file and for every other scheme.
std::optional<std::uint16_t> default_port(std::string_view scheme);

// Whether `scheme` (lower case, without ':') is one of the special schemes.
bool is_special_scheme(std::string_view scheme);

}  // namespace trellis
