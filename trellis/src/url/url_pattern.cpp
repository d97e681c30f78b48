// Compiling component patterns into matchers and matching URLs against them. Most components are
// "*", a fixed text or a fixed head followed by "*", and match with one comparison; the rest
// compile into one automaton (regexp groups included), which takes time linear in the value's
// length whatever the pattern.
#include <array>

#include "url_internal.hpp"
#include "url_pattern_internal.hpp"

namespace trellis::url_pattern_detail {
namespace {

// The six special schemes, probed one by one when the compiled protocol is not a single fixed
// text.
constexpr std::string_view kSpecialSchemes[] = {"ftp", "file", "http", "https", "ws", "wss"};

// 1: pattern syntax; 2: a non-ASCII byte, after which the text needs a closer look.
constexpr std::array<std::uint8_t, 256> make_scan_table() {
  // Plain ASCII bytes stay 0, so the scan in compile_component_pattern runs until the first byte
  // that is syntax or non-ASCII.
  std::array<std::uint8_t, 256> table{};
  for (char c : std::string_view("{}()*:?+\\")) table[static_cast<unsigned char>(c)] = 1;
  // Every byte from 0x80 up is marked, so a UTF-8 lead or continuation byte stops the first scan
  // and triggers the validity check.
  for (int c = 0x80; c < 0x100; ++c) table[c] = 2;
  return table;
}
// Built at compile time, so scanning costs one table lookup per byte.
constexpr auto kScan = make_scan_table();

}  // namespace

// Resolves the text base and the shared automata from `store`, then uses the inline matcher.
bool component_matches(const Component& c, const Storage& store, std::size_t index,
                       std::string_view value) {
  return component_matches(c, store.text.data(), store.general.get(), index, value);
}

// Picks the cheapest shape a part list allows: exact when every part is unmodified fixed text,
// head when that fixed run is followed by one unsuffixed full wildcard, otherwise a general
// automaton stored under `index`.
void build_component(Component& c, Storage& store, std::size_t index, std::vector<Part> parts,
                     const Options& options, std::string_view what) {
  // Length of the leading run of fixed-text parts that carry no modifier; only this run can become
  // a literal head.
  std::size_t fixed_run = 0;
  while (fixed_run < parts.size() && parts[fixed_run].type == PartType::fixed_text &&
         parts[fixed_run].modifier == Modifier::none) {
    ++fixed_run;
  }
  // The offset is taken before anything is appended, so text_size() measures only this component's
  // bytes.
  c.offset = static_cast<std::uint32_t>(store.text.size());
  auto append_fixed_head = [&] {
    for (std::size_t i = 0; i < fixed_run; ++i) store.text.append(parts[i].value);
  };
  auto text_size = [&] { return static_cast<std::uint32_t>(store.text.size() - c.offset); };
  // All parts are plain fixed text: their values are joined, e.g. parts "/a" and "/b" give the
  // exact text "/a/b".
  if (fixed_run == parts.size()) {
    c.shape = Component::Shape::exact;
    append_fixed_head();
    c.size = text_size();
    return;
  }
  // Example: fixed "/foo" then "*" with prefix "/" stores "/foo/", with head_fixed 4 and size 5,
  // so any value starting with "/foo/" matches.
  if (fixed_run + 1 == parts.size() && parts.back().type == PartType::full_wildcard &&
      parts.back().suffix.empty()) {
    const Part& last = parts.back();
    // A lone wildcard with no fixed head and no prefix puts no constraint on the value, and
    // nothing is stored.
    if (fixed_run == 0 && last.prefix.empty()) {
      c.shape = Component::Shape::any;
      return;
    }
    c.shape = Component::Shape::head;
    append_fixed_head();
    c.head_fixed = text_size();
    store.text.append(last.prefix);
    c.size = text_size();
    // With "?" or "*" on the wildcard the whole prefix-and-wildcard piece may be absent, so the
    // fixed head alone ("/foo") also matches.
    c.head_optional =
        last.modifier == Modifier::optional || last.modifier == Modifier::zero_or_more;
    return;
  }

  // Everything else becomes one automaton: a part is its prefix, its inner pattern and its
  // suffix; a repeated part repeats the inner pattern with the suffix and prefix between copies.
  using Fragment = Regexp::Fragment;
  // The builder is named after the component so that its errors say which component failed.
  Regexp::Builder b(std::string(what) + " pattern");
  Fragment all;
  for (const Part& part : parts) {
    // A fixed-text part's modifier applies to its whole literal, e.g. "abc" with "+" repeats
    // "abc".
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
        // A group that fails to compile is reported with its own text and the component name.
        inner = b.regexp(part.value, std::string(what) + " pattern: the regexp group (" +
                                         part.value + ") does not compile");
        break;
    }
    Fragment prefix = b.literal(part.prefix);
    Fragment suffix = b.literal(part.suffix);
    Fragment head = b.concat(prefix, inner);  // prefix inner
    Fragment piece;
    // Without repetition a part is prefix, inner pattern and suffix in sequence, optionally
    // skipped as a whole.
    if (part.modifier == Modifier::none || part.modifier == Modifier::optional) {
      piece = b.concat(head, suffix);
      if (part.modifier == Modifier::optional) piece = b.optional(piece);
    } else {
      // prefix inner (suffix prefix inner)* suffix
      piece = b.concat(b.concat(head, b.star(b.concat(suffix, head))), suffix);
      // Zero-or-more is the one-or-more form made optional, so the empty value also matches.
      if (part.modifier == Modifier::zero_or_more) piece = b.optional(piece);
    }
    all = b.concat(std::move(all), piece);
  }
  c.shape = Component::Shape::general;
  // The automata table is created only for the first general component; patterns with no general
  // component keep a null pointer.
  if (!store.general) store.general = std::make_shared<GeneralParts>();
  store.general->programs[index] = b.finish(all);
}

void compile_component_pattern(Component& out, Storage& store, std::size_t index,
                               std::string_view input, const Options& options, Canon canon,
                               std::string_view what) {
  // Where the syntax ends: a component without any is fixed text, and one whose only syntax is
  // a trailing "*" or "**" is a fixed head.
  const std::size_t n = input.size();
  // Counts the leading bytes that are neither syntax nor non-ASCII.
  std::size_t syntax = 0;
  while (syntax < n && kScan[static_cast<unsigned char>(input[syntax])] == 0) ++syntax;
  // A non-ASCII byte is met: invalid UTF-8 is repaired into a copy that is compiled from the
  // start; valid text resumes the scan past non-ASCII bytes up to the first syntax character.
  if (syntax < n && kScan[static_cast<unsigned char>(input[syntax])] == 2) {
    if (!url_detail::is_valid_utf8(input)) {
      std::string repaired = url_detail::to_valid_utf8(input);
      compile_component(out, store, index, repaired, options, canon, what);
      return;
    }
    while (syntax < n && kScan[static_cast<unsigned char>(input[syntax])] != 1) ++syntax;
  }
  auto append_canonical = [&](std::string_view piece) {
    // The quick test can say "not known", in which case canonicalize does the full work and may
    // throw PatternError.
    if (already_canonical(canon, piece)) {
      store.text.append(piece);
    } else {
      store.text.append(canonicalize(canon, piece, what));
    }
  };
  out.offset = static_cast<std::uint32_t>(store.text.size());
  auto text_size = [&] { return static_cast<std::uint32_t>(store.text.size() - out.offset); };
  // No syntax at all: the canonical text must equal the value.
  if (syntax == input.size()) {
    out.shape = Component::Shape::exact;
    append_canonical(input);
    out.size = text_size();
    return;
  }
  std::string_view rest = input.substr(syntax);
  if (syntax > 0 && (rest == "*" || rest == "**")) {
    std::string_view fixed = input.substr(0, syntax);
    // The prefix is split off and canonicalised separately so head_fixed marks where the fixed
    // head ends.
    if (options.prefix != 0 && fixed.back() == options.prefix) {
      // "/foo/*": the fixed "/foo", then a wildcard with the prefix "/", repeatable for "**".
      append_canonical(fixed.substr(0, fixed.size() - 1));
      out.head_fixed = text_size();
      append_canonical(fixed.substr(fixed.size() - 1));
      out.head_optional = rest.size() == 2;
    } else {
      append_canonical(fixed);
      out.head_fixed = text_size();
    }
    out.size = text_size();
    out.shape = Component::Shape::head;
    return;
  }
  // Any other syntax goes through the full parser into parts.
  build_component(out, store, index, parse_pattern(input, options, canon, what), options, what);
}

// Two patterns have the same form when the same components are checked, they share one automata
// table (or both have none), and each component has the same shape, head flags and stored text;
// offsets may differ.
bool same_form(const UrlPattern& a, const UrlPattern& b) {
  if (a.checked_ != b.checked_ || a.storage_.general != b.storage_.general) return false;
  for (std::size_t i = 0; i < a.components_.size(); ++i) {
    const Component& x = a.components_[i];
    const Component& y = b.components_[i];
    if (x.shape != y.shape || x.head_optional != y.head_optional ||
        x.head_fixed != y.head_fixed ||
        a.storage_.text.view().substr(x.offset, x.size) !=
            b.storage_.text.view().substr(y.offset, y.size)) {
      return false;
    }
  }
  return true;
}

bool matches_special_scheme(const Component& protocol, const Storage& store) {
  // A fixed protocol is tested directly as a scheme name.
  if (protocol.shape == Component::Shape::exact) {
    return is_special_scheme(std::string_view(store.text.data() + protocol.offset, protocol.size));
  }
  for (std::string_view scheme : kSpecialSchemes) {
    // Index 0 selects the protocol's automaton when the protocol compiled to the general shape; an
    // "any" protocol accepts on the first scheme.
    if (component_matches(protocol, store, 0, scheme)) return true;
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
  // True for "[..." and for "{[" or "\[" openings; a one-character hostname never counts.
  if (hostname.size() < 2) return false;
  return hostname[0] == '[' || ((hostname[0] == '{' || hostname[0] == '\\') && hostname[1] == '[');
}

// The default port of `protocol` when it names a special scheme in any case.
std::optional<std::uint16_t> default_port_of(std::string_view protocol) {
  // Lower-cases into a fixed buffer, so a protocol longer than 8 bytes gets no default port.
  char lower[8];
  if (protocol.size() > sizeof lower) return std::nullopt;
  for (std::size_t i = 0; i < protocol.size(); ++i) lower[i] = url_detail::ascii_lower(protocol[i]);
  return default_port(std::string_view(lower, protocol.size()));
}

std::string_view or_wildcard(const std::optional<std::string_view>& component) {
  // An absent component becomes "*", which compiles to the any shape; a present empty string stays
  // an empty exact text.
  return component ? *component : std::string_view("*");
}

}  // namespace

UrlPattern::~UrlPattern() = default;

UrlPattern UrlPattern::compile(std::string_view constructor_string) {
  UrlPatternInit init = parse_constructor_string(constructor_string);
  // A constructor string without a protocol is rejected here.
  if (!init.protocol) {
    throw PatternError(
        "constructor string \"" + std::string(constructor_string) +
        "\" names no protocol, and a relative pattern has no base URL to take one from");
  }
  return compile(init);
}

UrlPattern UrlPattern::compile(const UrlPatternInit& init) {
  return compile(UrlPatternParts::of(init));
}

UrlPattern UrlPattern::compile(const UrlPatternParts& init) {
  // Text that is not valid UTF-8 is read with replacement characters, as URLs are; each
  // component compiler repairs its own text.
  std::string_view protocol_text = or_wildcard(init.protocol);
  // The separator is stripped only from a given protocol; the "*" default is left as is.
  if (init.protocol && protocol_text.ends_with(':')) protocol_text.remove_suffix(1);
  std::string_view search_text = or_wildcard(init.search);
  if (init.search && search_text.starts_with('?')) search_text.remove_prefix(1);
  std::string_view hash_text = or_wildcard(init.hash);
  if (init.hash && hash_text.starts_with('#')) hash_text.remove_prefix(1);
  std::string_view hostname_text = or_wildcard(init.hostname);
  std::string_view port_text = or_wildcard(init.port);

  // An explicit default port is no port: "https://h:443" is "https://h".
  if (!port_text.empty() && port_text.size() <= 5) {
    if (auto fallback = default_port_of(protocol_text)) {
      unsigned value = 0;
      bool digits = true;
      for (char ch : port_text) {
        digits = digits && url_detail::is_ascii_digit(static_cast<unsigned char>(ch));
        value = value * 10 + static_cast<unsigned>(ch - '0');
      }
      // Example: protocol "https" and port "443" leave an empty port, which matches URLs without a
      // port.
      if (digits && value == *fallback) port_text = std::string_view();
    }
  }
  UrlPattern p;
  url_pattern_detail::Storage& store = p.storage_;
  auto& c = p.components_;
  // The protocol is compiled first because the other components' canonical forms depend on which
  // schemes it admits.
  compile_component(c[protocol], store, protocol, protocol_text, Options{}, Canon::protocol,
                    "protocol");
  // Fixed text in the other components takes the form that URLs of the schemes this protocol
  // admits have: a pattern that may match special URLs canonicalises like a special URL.
  const bool special = url_pattern_detail::matches_special_scheme(c[protocol], store);
  compile_component(c[username], store, username, or_wildcard(init.username), Options{},
                    Canon::userinfo, "username");
  compile_component(c[password], store, password, or_wildcard(init.password), Options{},
                    Canon::userinfo, "password");
  const Canon host_canon = is_ipv6_pattern(hostname_text) ? Canon::ipv6_host
                           : special                      ? Canon::domain
                                                          : Canon::opaque_host;
  // Hostnames split segments at '.', with no prefix character.
  compile_component(c[hostname], store, hostname, hostname_text, Options{'.', 0}, host_canon,
                    "hostname");
  compile_component(c[port], store, port, port_text, Options{}, Canon::port, "port");
  if (special) {
    compile_component(c[pathname], store, pathname, or_wildcard(init.pathname), Options{'/', '/'},
                      Canon::path, "pathname");
  } else {
    compile_component(c[pathname], store, pathname, or_wildcard(init.pathname), Options{},
                      Canon::opaque_path, "pathname");
  }
  compile_component(c[search], store, search, search_text, Options{},
                    special ? Canon::special_query : Canon::query, "search");
  compile_component(c[hash], store, hash, hash_text, Options{}, Canon::fragment, "hash");
  for (std::size_t i = 0; i < c.size(); ++i) {
    // Components that accept anything get no bit, so test() skips them.
    if (c[i].shape != url_pattern_detail::Component::Shape::any) p.checked_ |= 1u << i;
  }
  return p;
}

std::optional<UrlPattern> UrlPattern::compile_plain_origin(std::string_view text) {
  using Shape = url_pattern_detail::Component::Shape;
  // The origin must be canonical, of a special scheme other than file, and carry no default port,
  // so the stored text is already what parsed URLs hold.
  const std::optional<url_detail::CanonicalOrigin> origin = url_detail::scan_canonical_origin(text);
  if (!origin) return std::nullopt;
  // Any path, or every path under "/".
  const std::string_view path = text.substr(origin->end);
  const bool any_path = path.empty() || path == "/";
  if (!any_path && path != "/*" && path != "/**") return std::nullopt;

  // The components are slices of the text, kept whole.
  UrlPattern p;
  // The store starts empty here, so each slice's offset from the start of `text` is also its
  // offset in the store.
  p.storage_.text.append(text);
  auto slice = [&](Index index, Shape shape, std::string_view fixed) {
    url_pattern_detail::Component& c = p.components_[index];
    c.shape = shape;
    c.offset = fixed.empty() ? 0 : static_cast<std::uint32_t>(fixed.data() - text.data());
    c.size = static_cast<std::uint32_t>(fixed.size());
    p.checked_ |= 1u << index;
  };
  slice(protocol, Shape::exact, origin->scheme);
  slice(hostname, Shape::exact, origin->host);
  // With no port in the text the port is an empty exact text and matches only URLs without a port.
  slice(port, Shape::exact, origin->port_digits);
  // "/*": "/" and then anything; "/**" also accepts the bare "" before that "/".
  if (!any_path) {
    slice(pathname, Shape::head, path.substr(0, 1));
    p.components_[pathname].head_optional = path.size() == 3;
  }
  return p;
}

bool UrlPattern::test(const Url& url) const {
  auto checked = [this](Index i) { return (checked_ >> i) & 1u; };
  // Where the texts are, found once for all components.
  const char* const text = storage_.text.data();
  const url_pattern_detail::GeneralParts* const general = storage_.general.get();
  auto matches = [&](Index i, std::string_view value) __attribute__((always_inline)) {
    return url_pattern_detail::component_matches(components_[i], text, general, i, value);
  };
  // Components are checked one after another and the first mismatch ends the test.
  if (checked(protocol) && !matches(protocol, url.scheme())) return false;
  if (checked(hostname) && !matches(hostname, url.hostname())) return false;
  if (checked(port)) {
    // The port is written as decimal into a stack buffer: 8080 is written in reverse as "0808" and
    // flipped into "8080"; no port leaves an empty string.
    char digits[8];
    std::size_t len = 0;
    if (auto number = url.port()) {
      char reversed[8];
      unsigned v = *number;
      do {
        reversed[len++] = static_cast<char>('0' + v % 10);
        v /= 10;
      } while (v != 0);
      for (std::size_t i = 0; i < len; ++i) digits[i] = reversed[len - 1 - i];
    }
    if (!matches(port, std::string_view(digits, len))) return false;
  }
  if (checked(pathname) && !matches(pathname, url.pathname())) return false;
  if (checked(username) && !matches(username, url.username())) return false;
  if (checked(password) && !matches(password, url.password())) return false;
  if (checked(search)) {
    const auto& query = url.query();
    // An absent query is matched as the empty string, like an empty one; the fragment below is
    // treated the same way.
    if (!matches(search, query ? std::string_view(*query) : std::string_view())) return false;
  }
  if (checked(hash)) {
    const auto& fragment = url.fragment();
    if (!matches(hash, fragment ? std::string_view(*fragment) : std::string_view())) return false;
  }
  return true;
}

bool UrlPattern::test(std::string_view url) const {
  auto parsed = Url::parse(url);
  // Text that does not parse as a URL matches no pattern.
  return parsed && test(parsed.value());
}

}  // namespace trellis
