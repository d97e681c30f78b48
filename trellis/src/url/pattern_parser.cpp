// Parsing one component pattern into parts (fixed text, named and anonymous groups with their
// prefixes, suffixes and modifiers), and the canonicalisers that give the fixed text the form the
// URL parser gives the matching part of a URL.
#include "url_internal.hpp"
#include "url_pattern_internal.hpp"

namespace trellis::url_pattern_detail {
namespace {

// Throws with "what", the word "pattern", the quoted input and the reason. canonicalize passes the
// offending value as input, so its messages quote that value rather than the whole pattern.
[[noreturn]] void fail(std::string_view what, std::string_view input, const std::string& why) {
  throw PatternError(std::string(what) + " pattern \"" + std::string(input) + "\": " + why);
}

std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

// A one-shot parser. The constructor tokenises the whole pattern strictly, and run walks the
// tokens once, gathering adjacent fixed text in pending_ and emitting it as one canonicalised part
// before each group and at the end. in_, what_ and names_ are views, so the input and the tokens
// must outlive the parser.
class PatternParser {
 public:
  PatternParser(std::string_view input, const Options& options, Canon canon, std::string_view what)
      : in_(input), options_(options), canon_(canon), what_(what) {
    tokens_.reserve(input.size() + 1);
    // take hands out pointers into tokens_, which nothing changes after this, so those pointers
    // stay valid.
    tokenize(input, TokenizePolicy::strict, what, tokens_);
  }

  std::vector<Part> run() {
    while (index_ < tokens_.size()) {
      // Each turn tries, in order, a character, a name and a regexp or wildcard. Either of the
      // last two makes a group, with the character as a candidate prefix.
      const Token* char_token = take(TokenType::character);
      const Token* name_token = take(TokenType::name);
      const Token* group_token = take_regexp_or_wildcard(name_token);
      if (name_token || group_token) {
        std::string_view prefix = char_token ? char_token->value : std::string_view();
        // The character stays a prefix only when it equals options_.prefix. With '/' as prefix,
        // "/:id" gives a part with prefix "/", while "-:id" adds "-" to the fixed text before the
        // part.
        if (!prefix.empty() &&
            !(prefix.size() == 1 && options_.prefix != 0 && prefix[0] == options_.prefix)) {
          pending_ += prefix;
          prefix = std::string_view();
        }
        // Pending text is flushed first so the parts keep pattern order.
        flush_pending();
        const Token* modifier = take_modifier();
        add_part(prefix, name_token, group_token, std::string_view(), modifier);
        continue;
      }
      const Token* fixed = char_token ? char_token : take(TokenType::escaped_char);
      if (fixed) {
        pending_ += fixed->value;
        continue;
      }
      // A "{...}" group holds text, an optional name and regexp or wildcard, and more text, then
      // needs '}' and takes an optional modifier.
      if (const Token* open = take(TokenType::open)) {
        std::string prefix = take_text();
        const Token* inner_name = take(TokenType::name);
        const Token* inner_group = take_regexp_or_wildcard(inner_name);
        std::string suffix = take_text();
        if (!take(TokenType::close)) {
          fail(what_, in_,
               "'{' at offset " + std::to_string(open->index) + " is not closed by '}'");
        }
        const Token* modifier = take_modifier();
        add_part(prefix, inner_name, inner_group, suffix, modifier);
        continue;
      }
      // Anything else must be the end token. Pending text is flushed before it so trailing fixed
      // text is kept.
      flush_pending();
      if (!take(TokenType::end)) {
        const Token& t = tokens_[index_];
        fail(what_, in_,
             "unexpected " + quoted(t.type == TokenType::regexp ? "(" : t.value) + " at offset " +
                 std::to_string(t.index));
      }
    }
    // parts_ is moved out, so run gives a result only once.
    return std::move(parts_);
  }

 private:
  const Token* take(TokenType type) {
    if (index_ < tokens_.size() && tokens_[index_].type == type) return &tokens_[index_++];
    return nullptr;
  }
  // A '*' counts as a wildcard group only when no name came before. After ":name" it is left for
  // take_modifier as zero-or-more.
  const Token* take_regexp_or_wildcard(const Token* name_token) {
    const Token* t = take(TokenType::regexp);
    if (!name_token && !t) t = take(TokenType::asterisk);
    return t;
  }
  const Token* take_modifier() {
    const Token* t = take(TokenType::other_modifier);
    return t ? t : take(TokenType::asterisk);
  }
  std::string take_text() {
    std::string text;
    while (true) {
      const Token* t = take(TokenType::character);
      if (!t) t = take(TokenType::escaped_char);
      if (!t) break;
      text += t->value;
    }
    return text;
  }

  void flush_pending() {
    if (pending_.empty()) return;
    parts_.push_back(
        Part{PartType::fixed_text, Modifier::none, canonicalize(canon_, pending_, what_), {}, {}});
    pending_.clear();
  }

  void add_part(std::string_view prefix, const Token* name_token, const Token* group_token,
                std::string_view suffix, const Token* modifier_token) {
    Modifier modifier = Modifier::none;
    if (modifier_token) {
      // "?" is optional, "*" is zero or more, and any other modifier value is one or more.
      modifier = modifier_token->value == "?"   ? Modifier::optional
                 : modifier_token->value == "*" ? Modifier::zero_or_more
                                                : Modifier::one_or_more;
    }
    // A "{text}" with neither group nor modifier is just more fixed text. Its suffix is always
    // empty here, since take_text already consumed all the text before '}'.
    if (!name_token && !group_token && modifier == Modifier::none) {
      pending_ += prefix;
      return;
    }
    flush_pending();
    if (!name_token && !group_token) {
      // A group of fixed text with a modifier, such as "{www.}?".
      if (prefix.empty()) return;
      parts_.push_back(
          Part{PartType::fixed_text, modifier, canonicalize(canon_, prefix, what_), {}, {}});
      return;
    }
    PartType type;
    std::string value;
    // A bare name matches one segment.
    if (!group_token) {
      type = PartType::segment_wildcard;
    } else if (group_token->type == TokenType::asterisk) {
      type = PartType::full_wildcard;
    } else {
      value = std::string(group_token->value);
      type = PartType::regexp;
      // A regexp spelt exactly as the segment wildcard, or ".*", is stored as that wildcard kind
      // with no regexp text.
      if (value == segment_wildcard_regexp()) {
        type = PartType::segment_wildcard;
        value.clear();
      } else if (value == ".*") {
        type = PartType::full_wildcard;
        value.clear();
      }
    }
    if (name_token) {
      for (std::string_view seen : names_) {
        if (seen == name_token->value) {
          fail(what_, in_, "the name " + quoted(name_token->value) + " is used twice");
        }
      }
      names_.push_back(name_token->value);
    }
    // Prefix and suffix are canonicalised like fixed text, using the same Canon as the rest of the
    // component.
    parts_.push_back(Part{type, modifier, std::move(value), canonicalize(canon_, prefix, what_),
                          canonicalize(canon_, suffix, what_)});
  }

  // The regexp text that stands for one segment; a group spelt exactly so is a plain parameter.
  std::string segment_wildcard_regexp() const {
    // With no delimiter, "[^]" matches any character. Otherwise the delimiter is excluded, escaped
    // when it is regexp syntax: '/' gives "[^\/]+?" and 'a' gives "[^a]+?".
    if (options_.delimiter == 0) return "[^]+?";
    std::string s = "[^";
    if (std::string_view(".+*?^${}()[]|/\\").find(options_.delimiter) != std::string_view::npos) {
      s.push_back('\\');
    }
    s.push_back(options_.delimiter);
    s += "]+?";
    return s;
  }

  std::string_view in_;
  Options options_;
  Canon canon_;
  std::string_view what_;
  std::vector<Token> tokens_;
  std::size_t index_ = 0;
  std::vector<Part> parts_;
  std::string pending_;
  std::vector<std::string_view> names_;
};

bool all_of(std::string_view s, bool (*pred)(unsigned char)) {
  for (char c : s) {
    if (!pred(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::string encoded(std::string_view value, url_detail::EncodeSet set) {
  std::string out;
  out.reserve(value.size());
  url_detail::append_encoded(out, value, set);
  return out;
}

}  // namespace

// True only when the checks below show the value needs no change. Opaque and IPv6 hosts always
// answer false, so they always go through canonicalize.
bool already_canonical(Canon canon, std::string_view value) {
  using url_detail::EncodeSet;
  // Empty text counts as canonical, as canonicalize returns it empty.
  if (value.empty()) return true;
  auto none_encoded = [&](EncodeSet set) {
    for (char c : value) {
      if (url_detail::needs_encoding(set, static_cast<unsigned char>(c))) return false;
    }
    return true;
  };
  switch (canon) {
    case Canon::protocol: {
      // The scheme must already be lower case; canonicalize would lower upper-case letters.
      if (!(value[0] >= 'a' && value[0] <= 'z')) return false;
      for (char c : value) {
        bool ok = (c >= 'a' && c <= 'z') ||
                  url_detail::is_ascii_digit(static_cast<unsigned char>(c)) || c == '+' ||
                  c == '-' || c == '.';
        if (!ok) return false;
      }
      return true;
    }
    case Canon::domain:
      return url_detail::is_canonical_plain_domain(value);
    case Canon::port: {
      // At most five digits, no leading zero and at most 65535. "080" fails because canonicalize
      // would give "80".
      if (value.size() > 5 || (value[0] == '0' && value.size() > 1)) return false;
      unsigned port = 0;
      for (char c : value) {
        if (!url_detail::is_ascii_digit(static_cast<unsigned char>(c))) return false;
        port = port * 10 + static_cast<unsigned>(c - '0');
      }
      return port <= 65535;
    }
    // Path text is checked with the same test canonicalize uses to return it unchanged.
    case Canon::path:
      for (char c : value) {
        if (url_detail::needs_encoding(EncodeSet::path, static_cast<unsigned char>(c)) ||
            c == '.' || c == '%' || c == '\\') {
          return false;
        }
      }
      return true;
    case Canon::userinfo:
      return none_encoded(EncodeSet::userinfo);
    case Canon::opaque_path:
      return none_encoded(EncodeSet::c0_control);
    case Canon::query:
      return none_encoded(EncodeSet::query);
    case Canon::special_query:
      return none_encoded(EncodeSet::special_query);
    case Canon::fragment:
      return none_encoded(EncodeSet::fragment);
    case Canon::opaque_host:
    case Canon::ipv6_host:
      return false;
  }
  return false;
}

std::vector<Part> parse_pattern(std::string_view input, const Options& options, Canon canon,
                                std::string_view what) {
  return PatternParser(input, options, canon, what).run();
}

std::string canonicalize(Canon canon, std::string_view value, std::string_view what) {
  using url_detail::EncodeSet;
  // Empty text returns before any check, so an empty scheme or port never fails.
  if (value.empty()) return std::string();
  switch (canon) {
    case Canon::protocol: {
      if (!url_detail::is_ascii_alpha(static_cast<unsigned char>(value[0])) ||
          !all_of(value, [](unsigned char c) {
            return url_detail::is_ascii_alnum(c) || c == '+' || c == '-' || c == '.';
          })) {
        fail(what, value, "not a valid scheme (a letter, then letters, digits, '+', '-' or '.')");
      }
      std::string out(value);
      for (char& c : out) c = url_detail::ascii_lower(c);
      return out;
    }
    case Canon::port: {
      std::uint32_t port = 0;
      for (char c : value) {
        if (!url_detail::is_ascii_digit(static_cast<unsigned char>(c))) {
          fail(what, value, "invalid port: not a number");
        }
        port = port * 10 + static_cast<std::uint32_t>(c - '0');
        // Checked after each digit, so the 32-bit value never overflows on long input.
        if (port > 65535) fail(what, value, "invalid port: above 65535");
      }
      // Leading zeros are dropped: "0080" becomes "80", while "0" stays.
      if (value[0] != '0' || value.size() == 1) return std::string(value);
      return std::to_string(port);
    }
    case Canon::userinfo:
      return encoded(value, EncodeSet::userinfo);
    case Canon::domain:
    case Canon::opaque_host: {
      // The whole text must be host text: nothing that would end a host in a URL.
      bool plain = true;
      for (char c : value) plain &= url_detail::is_plain_domain_char(c);
      // Plain domain text goes straight to the Punycode and IPv4 checks, and a parse error becomes
      // a PatternError carrying the parser's message.
      if (plain && canon == Canon::domain) {
        auto host = url_detail::parse_plain_domain(value);
        if (!host) fail(what, value, host.error().message);
        return std::move(host).value();
      }
      // Any other host text is rejected if it holds a character that would end a host in a URL; a
      // backslash is rejected only for domains.
      for (char c : value) {
        if (c == ':' || c == '/' || c == '?' || c == '#' || c == '@' ||
            (canon == Canon::domain && c == '\\')) {
          fail(what, value, std::string("'") + c + "' cannot appear in a host name");
        }
      }
      auto host = url_detail::parse_host(value, canon == Canon::opaque_host);
      if (!host) fail(what, value, host.error().message);
      return std::move(host).value();
    }
    // IPv6 text is only checked for hex digits, brackets and colons, then lower-cased; it is not
    // parsed.
    case Canon::ipv6_host: {
      std::string out;
      out.reserve(value.size());
      for (char c : value) {
        if (!url_detail::is_ascii_hex(static_cast<unsigned char>(c)) && c != '[' && c != ']' &&
            c != ':') {
          fail(what, value, std::string("'") + c + "' cannot appear in an IPv6 address");
        }
        out.push_back(url_detail::ascii_lower(c));
      }
      return out;
    }
    case Canon::path: {
      // Text without escapes, dots or backslashes is already a canonical path.
      bool plain = true;
      for (char c : value) {
        auto b = static_cast<unsigned char>(c);
        plain = plain && !url_detail::needs_encoding(EncodeSet::path, b) && c != '.' && c != '%' &&
                c != '\\';
      }
      if (plain) return std::string(value);
      // A segment that does not start at a '/' is canonicalised as if it did, then cut back.
      bool leading_slash = value[0] == '/';
      std::string input = leading_slash ? std::string(value) : "/-" + std::string(value);
      std::string out = UrlParser::canonical_path(input, true);
      // Exactly two bytes are removed, which relies on canonical_path leaving the leading "/-" as
      // written.
      if (!leading_slash) out.erase(0, 2);
      return out;
    }
    case Canon::opaque_path:
      return encoded(value, EncodeSet::c0_control);
    case Canon::query:
      return encoded(value, EncodeSet::query);
    case Canon::special_query:
      return encoded(value, EncodeSet::special_query);
    case Canon::fragment:
      return encoded(value, EncodeSet::fragment);
  }
  // Reached only for values outside the enumerators.
  return std::string(value);
}

}  // namespace trellis::url_pattern_detail
