// Compiling component patterns into matchers and matching URLs against them. Most components are
// "*", a fixed text or a fixed head followed by "*", and match with one comparison; the rest
// compile into one automaton (regexp groups included), which takes time linear in the value's
// length whatever the pattern.
#include <array>

#include "url_internal.hpp"
#include "url_pattern_internal.hpp"

namespace trellis::url_pattern_detail {
namespace {

constexpr std::string_view kSpecialSchemes[] = {"ftp", "file", "http", "https", "ws", "wss"};

// 1: pattern syntax; 2: a non-ASCII byte, after which the text needs a closer look.
constexpr std::array<std::uint8_t, 256> make_scan_table() {
  std::array<std::uint8_t, 256> table{};
  for (char c : std::string_view("{}()*:?+\\")) table[static_cast<unsigned char>(c)] = 1;
  for (int c = 0x80; c < 0x100; ++c) table[c] = 2;
  return table;
}
constexpr auto kScan = make_scan_table();

}  // namespace

bool Component::matches_general(std::string_view value) const {
  return general->program.matches(value);
}

void build_component(Component& c, std::vector<Part> parts, const Options& options,
                     std::string_view what) {
  std::size_t fixed_run = 0;
  while (fixed_run < parts.size() && parts[fixed_run].type == PartType::fixed_text &&
         parts[fixed_run].modifier == Modifier::none) {
    ++fixed_run;
  }
  auto fixed_head = [&] {
    std::string head;
    for (std::size_t i = 0; i < fixed_run; ++i) head += parts[i].value;
    return head;
  };
  if (fixed_run == parts.size()) {
    c.shape = Component::Shape::exact;
    c.text = fixed_head();
    return;
  }
  if (fixed_run + 1 == parts.size() && parts.back().type == PartType::full_wildcard &&
      parts.back().suffix.empty()) {
    const Part& last = parts.back();
    if (fixed_run == 0 && last.prefix.empty()) {
      c.shape = Component::Shape::any;
      return;
    }
    c.shape = Component::Shape::head;
    c.text = fixed_head();
    c.head_fixed = c.text.size();
    c.text += last.prefix;
    c.head_optional =
        last.modifier == Modifier::optional || last.modifier == Modifier::zero_or_more;
    return;
  }

  // Everything else becomes one automaton: a part is its prefix, its inner pattern and its
  // suffix; a repeated part repeats the inner pattern with the suffix and prefix between copies.
  using Fragment = Regexp::Fragment;
  Regexp::Builder b(std::string(what) + " pattern");
  Fragment all;
  for (const Part& part : parts) {
    if (part.type == PartType::fixed_text) {
      Fragment text = b.literal(part.value);
      switch (part.modifier) {
        case Modifier::none:
          break;
        case Modifier::optional:
          text = b.optional(text);
          break;
        case Modifier::zero_or_more:
          text = b.star(text);
          break;
        case Modifier::one_or_more:
          text = b.plus(text);
          break;
      }
      all = b.concat(std::move(all), text);
      continue;
    }
    Fragment inner;
    switch (part.type) {
      case PartType::segment_wildcard:
        inner = b.segment(options.delimiter);
        break;
      case PartType::full_wildcard:
        inner = b.anything();
        break;
      default:
        inner = b.regexp(part.value, std::string(what) + " pattern: the regexp group (" +
                                         part.value + ") does not compile");
        break;
    }
    Fragment prefix = b.literal(part.prefix);
    Fragment suffix = b.literal(part.suffix);
    Fragment head = b.concat(prefix, inner);  // prefix inner
    Fragment piece;
    if (part.modifier == Modifier::none || part.modifier == Modifier::optional) {
      piece = b.concat(head, suffix);
      if (part.modifier == Modifier::optional) piece = b.optional(piece);
    } else {
      // prefix inner (suffix prefix inner)* suffix
      piece = b.concat(b.concat(head, b.star(b.concat(suffix, head))), suffix);
      if (part.modifier == Modifier::zero_or_more) piece = b.optional(piece);
    }
    all = b.concat(std::move(all), piece);
  }
  c.shape = Component::Shape::general;
  c.general = std::make_shared<GeneralParts>(GeneralParts{b.finish(all)});
}

void compile_component(Component& out, std::string_view input, const Options& options, Canon canon,
                       std::string_view what, std::string* owned) {
  if (input == "*") {
    out.shape = Component::Shape::any;
    return;
  }
  // Where the syntax ends: a component without any is fixed text, and one whose only syntax is
  // a trailing "*" or "**" is a fixed head.
  const std::size_t n = input.size();
  std::size_t syntax = 0;
  while (syntax < n && kScan[static_cast<unsigned char>(input[syntax])] == 0) ++syntax;
  if (syntax < n && kScan[static_cast<unsigned char>(input[syntax])] == 2) {
    if (!url_detail::is_valid_utf8(input)) {
      std::string repaired = url_detail::to_valid_utf8(input);
      compile_component(out, repaired, options, canon, what);
      return;
    }
    while (syntax < n && kScan[static_cast<unsigned char>(input[syntax])] != 1) ++syntax;
  }
  if (syntax == input.size()) {
    out.shape = Component::Shape::exact;
    if (!already_canonical(canon, input)) {
      out.text = canonicalize(canon, input, what);
    } else if (owned && *owned == input) {
      out.text = std::move(*owned);
    } else {
      out.text.assign(input);
    }
    return;
  }
  std::string_view rest = input.substr(syntax);
  if (syntax > 0 && (rest == "*" || rest == "**")) {
    std::string_view fixed = input.substr(0, syntax);
    auto append_canonical = [&](std::string_view piece) {
      if (already_canonical(canon, piece)) {
        out.text.append(piece);
      } else {
        out.text += canonicalize(canon, piece, what);
      }
    };
    if (options.prefix != 0 && fixed.back() == options.prefix) {
      // "/foo/*": the fixed "/foo", then a wildcard with the prefix "/", repeatable for "**".
      append_canonical(fixed.substr(0, fixed.size() - 1));
      out.head_fixed = out.text.size();
      append_canonical(fixed.substr(fixed.size() - 1));
      out.head_optional = rest.size() == 2;
    } else {
      append_canonical(fixed);
      out.head_fixed = out.text.size();
    }
    out.shape = Component::Shape::head;
    return;
  }
  build_component(out, parse_pattern(input, options, canon, what), options, what);
}

bool matches_special_scheme(const Component& protocol) {
  if (protocol.shape == Component::Shape::exact) return is_special_scheme(protocol.text);
  for (std::string_view scheme : kSpecialSchemes) {
    if (protocol.matches(scheme)) return true;
  }
  return false;
}

}  // namespace trellis::url_pattern_detail

namespace trellis {

using url_pattern_detail::Canon;
using url_pattern_detail::compile_component;
using url_pattern_detail::Options;

namespace {

bool is_ipv6_pattern(std::string_view hostname) {
  if (hostname.size() < 2) return false;
  return hostname[0] == '[' || ((hostname[0] == '{' || hostname[0] == '\\') && hostname[1] == '[');
}

// The default port of `protocol` when it names a special scheme in any case.
std::optional<std::uint16_t> default_port_of(std::string_view protocol) {
  char lower[8];
  if (protocol.size() > sizeof lower) return std::nullopt;
  for (std::size_t i = 0; i < protocol.size(); ++i) lower[i] = url_detail::ascii_lower(protocol[i]);
  return default_port(std::string_view(lower, protocol.size()));
}

std::string_view or_wildcard(const std::optional<std::string>& component) {
  return component ? std::string_view(*component) : std::string_view("*");
}

}  // namespace

UrlPattern::~UrlPattern() = default;

UrlPattern UrlPattern::compile(std::string_view constructor_string) {
  UrlPatternInit init = parse_constructor_string(constructor_string);
  if (!init.protocol) {
    throw PatternError(
        "constructor string \"" + std::string(constructor_string) +
        "\" names no protocol, and a relative pattern has no base URL to take one from");
  }
  return compile(std::move(init));
}

UrlPattern UrlPattern::compile(const UrlPatternInit& init) { return compile_from(init, nullptr); }

UrlPattern UrlPattern::compile(UrlPatternInit&& init) { return compile_from(init, &init); }

UrlPattern UrlPattern::compile_from(const UrlPatternInit& init, UrlPatternInit* owned) {
  // Text that is not valid UTF-8 is read with replacement characters, as URLs are; each
  // component compiler repairs its own text.
  std::string_view protocol = or_wildcard(init.protocol);
  if (init.protocol && protocol.ends_with(':')) protocol.remove_suffix(1);
  std::string_view search = or_wildcard(init.search);
  if (init.search && search.starts_with('?')) search.remove_prefix(1);
  std::string_view hash = or_wildcard(init.hash);
  if (init.hash && hash.starts_with('#')) hash.remove_prefix(1);
  std::string_view hostname = or_wildcard(init.hostname);
  std::string_view port = or_wildcard(init.port);

  // An explicit default port is no port: "https://h:443" is "https://h".
  if (!port.empty() && port.size() <= 5) {
    if (auto fallback = default_port_of(protocol)) {
      unsigned value = 0;
      bool digits = true;
      for (char ch : port) {
        digits = digits && url_detail::is_ascii_digit(static_cast<unsigned char>(ch));
        value = value * 10 + static_cast<unsigned>(ch - '0');
      }
      if (digits && value == *fallback) port = std::string_view();
    }
  }
  // The text of `init` that may be taken over for a component.
  auto take = [owned](std::optional<std::string> UrlPatternInit::*member) -> std::string* {
    return owned && (owned->*member) ? &*(owned->*member) : nullptr;
  };

  UrlPattern p;
  compile_component(p.protocol_, protocol, Options{}, Canon::protocol, "protocol",
                    take(&UrlPatternInit::protocol));
  // Fixed text in the other components takes the form that URLs of the schemes this protocol
  // admits have: a pattern that may match special URLs canonicalises like a special URL.
  bool special = url_pattern_detail::matches_special_scheme(p.protocol_);
  compile_component(p.username_, or_wildcard(init.username), Options{}, Canon::userinfo, "username",
                    take(&UrlPatternInit::username));
  compile_component(p.password_, or_wildcard(init.password), Options{}, Canon::userinfo, "password",
                    take(&UrlPatternInit::password));
  Canon host_canon = is_ipv6_pattern(hostname) ? Canon::ipv6_host
                     : special                 ? Canon::domain
                                               : Canon::opaque_host;
  compile_component(p.hostname_, hostname, Options{'.', 0}, host_canon, "hostname",
                    take(&UrlPatternInit::hostname));
  compile_component(p.port_, port, Options{}, Canon::port, "port", take(&UrlPatternInit::port));
  if (special) {
    compile_component(p.pathname_, or_wildcard(init.pathname), Options{'/', '/'}, Canon::path,
                      "pathname", take(&UrlPatternInit::pathname));
  } else {
    compile_component(p.pathname_, or_wildcard(init.pathname), Options{}, Canon::opaque_path,
                      "pathname", take(&UrlPatternInit::pathname));
  }
  compile_component(p.search_, search, Options{}, special ? Canon::special_query : Canon::query,
                    "search", take(&UrlPatternInit::search));
  compile_component(p.hash_, hash, Options{}, Canon::fragment, "hash", take(&UrlPatternInit::hash));
  const url_pattern_detail::Component* in_order[] = {&p.protocol_, &p.username_, &p.password_,
                                                     &p.hostname_, &p.port_,     &p.pathname_,
                                                     &p.search_,   &p.hash_};
  for (int i = 0; i < 8; ++i) {
    if (in_order[i]->shape != url_pattern_detail::Component::Shape::any) p.checked_ |= 1u << i;
  }
  return p;
}

bool UrlPattern::test(const Url& url) const {
  auto checked = [this](int bit) { return (checked_ >> bit) & 1u; };
  if (checked(0) && !protocol_.matches(url.scheme())) return false;
  if (checked(3) && !hostname_.matches(url.hostname())) return false;
  if (checked(4)) {
    char digits[8];
    std::size_t len = 0;
    if (auto port = url.port()) {
      char reversed[8];
      unsigned v = *port;
      do {
        reversed[len++] = static_cast<char>('0' + v % 10);
        v /= 10;
      } while (v != 0);
      for (std::size_t i = 0; i < len; ++i) digits[i] = reversed[len - 1 - i];
    }
    if (!port_.matches(std::string_view(digits, len))) return false;
  }
  if (checked(5) && !pathname_.matches(url.pathname())) return false;
  if (checked(1) && !username_.matches(url.username())) return false;
  if (checked(2) && !password_.matches(url.password())) return false;
  if (checked(6)) {
    const auto& query = url.query();
    if (!search_.matches(query ? std::string_view(*query) : std::string_view())) return false;
  }
  if (checked(7)) {
    const auto& fragment = url.fragment();
    if (!hash_.matches(fragment ? std::string_view(*fragment) : std::string_view())) return false;
  }
  return true;
}

bool UrlPattern::test(std::string_view url) const {
  auto parsed = Url::parse(url);
  return parsed && test(parsed.value());
}

}  // namespace trellis
