// Splitting a constructor string ("https://host:port/path?search#hash", with pattern syntax in
// any part) into its component patterns: a state machine over the lenient token list.
#include <array>
#include <cstdint>

#include "url_internal.hpp"
#include "url_pattern_internal.hpp"

namespace trellis::url_pattern_detail {
namespace {

// Parser states in URL order; init means no protocol has been seen yet, and authority is a scan
// state that writes no component of its own.
enum class State : std::uint8_t {
  init,
  protocol,
  authority,
  username,
  password,
  hostname,
  port,
  pathname,
  search,
  hash,
  done,
};

// Linear membership test over a small fixed set of states.
bool is_one_of(State s, std::initializer_list<State> set) {
  for (State x : set) {
    if (s == x) return true;
  }
  return false;
}

// Splits by token positions: component_start_ marks where the current component began, and
// change_state copies the text from there to the current token into result_.
class ConstructorParser {
 public:
  explicit ConstructorParser(std::string_view input) : in_(input) {
    tokenize(input, TokenizePolicy::lenient, "constructor string", tokens_);
  }

  UrlPatternInit run() {
    while (index_ < tokens_.size()) {
      increment_ = 1;
      if (tokens_[index_].type == TokenType::end) {
        // No ':' was found, so the text is rescanned from its start: "#x" becomes hash "x", "?q"
        // search "q", anything else a pathname.
        if (state_ == State::init) {
          // No protocol: the whole string is a path, search or hash.
          rewind();
          if (is_hash_prefix()) {
            change_state(State::hash, 1);
          } else if (is_search_prefix()) {
            change_state(State::search, 1);
          } else {
            change_state(State::pathname, 0);
          }
          index_ += increment_;
          continue;
        }
        if (state_ == State::authority) {
          rewind_and_set(State::hostname);
          index_ += increment_;
          continue;
        }
        change_state(State::done, 0);
        break;
      }
      // Inside a group, separators belong to the pattern and split nothing. The closing token
      // decrements the depth and then reaches the switch, where it matches no character.
      if (tokens_[index_].type == TokenType::open) {
        ++group_depth_;
        index_ += increment_;
        continue;
      }
      if (group_depth_ > 0) {
        if (tokens_[index_].type == TokenType::close) {
          --group_depth_;
        } else {
          index_ += increment_;
          continue;
        }
      }
      switch (state_) {
        case State::init:
          if (is_char(index_, ':')) rewind_and_set(State::protocol);
          break;
        case State::protocol:
          if (is_char(index_, ':')) {
            compute_protocol_is_special();
            State next = State::pathname;
            std::size_t skip = 1;
            // "//" after the colon opens an authority and is skipped with it (skip 3). A special
            // scheme opens one even without it, while "data:foo" goes straight to the pathname
            // "foo".
            if (is_char(index_ + 1, '/') && is_char(index_ + 2, '/')) {
              next = State::authority;
              skip = 3;
            } else if (protocol_is_special_) {
              next = State::authority;
            }
            change_state(next, skip);
          }
          break;
        case State::authority:
          if (is_char(index_, '@')) {
            rewind_and_set(State::username);
          } else if (is_char(index_, '/') || is_search_prefix() || is_hash_prefix()) {
            rewind_and_set(State::hostname);
          }
          break;
        case State::username:
          if (is_char(index_, ':')) {
            change_state(State::password, 1);
          } else if (is_char(index_, '@')) {
            change_state(State::hostname, 1);
          }
          break;
        case State::password:
          if (is_char(index_, '@')) change_state(State::hostname, 1);
          break;
        case State::hostname:
          if (is_char(index_, '[')) {
            ++ipv6_depth_;
          } else if (is_char(index_, ']')) {
            --ipv6_depth_;
          } else if (is_char(index_, ':') && ipv6_depth_ == 0) {
            change_state(State::port, 1);
          } else if (is_char(index_, '/')) {
            change_state(State::pathname, 0);
          } else if (is_search_prefix()) {
            change_state(State::search, 1);
          } else if (is_hash_prefix()) {
            change_state(State::hash, 1);
          }
          break;
        case State::port:
          if (is_char(index_, '/')) {
            change_state(State::pathname, 0);
          } else if (is_search_prefix()) {
            change_state(State::search, 1);
          } else if (is_hash_prefix()) {
            change_state(State::hash, 1);
          }
          break;
        case State::pathname:
          if (is_search_prefix()) {
            change_state(State::search, 1);
          } else if (is_hash_prefix()) {
            change_state(State::hash, 1);
          }
          break;
        case State::search:
          if (is_hash_prefix()) change_state(State::hash, 1);
          break;
        case State::hash:
        case State::done:
          break;
      }
      index_ += increment_;
    }
    // A host without a port means the default port, not any port.
    if (result_.hostname && !result_.port) result_.port = std::string();
    return std::move(result_);
  }

 private:
  // Indexes past the end read the last token, so lookahead such as index_ + 2 near the end stays
  // in range.
  const Token& safe_token(std::size_t i) const {
    return i < tokens_.size() ? tokens_[i] : tokens_.back();
  }

  // A literal character of the URL syntax: a plain, escaped or invalid char token.
  bool is_char(std::size_t i, char value) const { return safe_token(i).literal == value; }

  // Treats a '?' character token as search. A '?' modifier token counts as search too, unless it
  // follows a name, regexp, group close or asterisk, so in "/:id?" the '?' stays part of the
  // pathname.
  bool is_search_prefix() const {
    if (is_char(index_, '?')) return true;
    const Token& t = tokens_[index_];
    if (t.value != "?") return false;
    // A '?' modifier after a name, regexp, group or wildcard modifies it; anywhere else it
    // starts the search.
    if (index_ == 0) return true;
    TokenType prev = safe_token(index_ - 1).type;
    return !(prev == TokenType::name || prev == TokenType::regexp || prev == TokenType::close ||
             prev == TokenType::asterisk);
  }

  bool is_hash_prefix() const { return is_char(index_, '#'); }

  // Slices the input between the source offsets of the component's first token and the current
  // token.
  std::string component_string() const {
    std::size_t from = safe_token(component_start_).index;
    std::size_t to = tokens_[index_].index;
    return std::string(in_.substr(from, to - from));
  }

  // Moves back to the start of the current component and keeps index_ there for the next pass.
  void rewind() {
    index_ = component_start_;
    increment_ = 0;
  }
  void rewind_and_set(State s) {
    rewind();
    state_ = s;
  }

  // Every state without its own field, including init, authority and done, maps to hash;
  // change_state never writes through those.
  std::optional<std::string>& slot(State s) {
    switch (s) {
      case State::protocol:
        return result_.protocol;
      case State::username:
        return result_.username;
      case State::password:
        return result_.password;
      case State::hostname:
        return result_.hostname;
      case State::port:
        return result_.port;
      case State::pathname:
        return result_.pathname;
      case State::search:
        return result_.search;
      default:
        return result_.hash;
    }
  }

  void change_state(State next, std::size_t skip) {
    if (state_ != State::init && state_ != State::authority && state_ != State::done) {
      slot(state_) = component_string();
    }
    if (state_ != State::init && next != State::done) {
      // Components between the last one given and the next one are empty, not wildcards.
      using enum State;
      if (is_one_of(state_, {protocol, authority, username, password}) &&
          is_one_of(next, {port, pathname, search, hash}) && !result_.hostname) {
        result_.hostname = std::string();
      }
      if (is_one_of(state_, {protocol, authority, username, password, hostname, port}) &&
          is_one_of(next, {search, hash}) && !result_.pathname) {
        result_.pathname = protocol_is_special_ ? "/" : "";
      }
      if (is_one_of(state_, {protocol, authority, username, password, hostname, port, pathname}) &&
          next == hash && !result_.search) {
        result_.search = std::string();
      }
    }
    state_ = next;
    index_ += skip;
    component_start_ = index_;
    increment_ = 0;
  }

  // Compiles the protocol text as a pattern component and asks matches_special_scheme whether it
  // matches a special scheme, so a pattern protocol is judged too.
  void compute_protocol_is_special() {
    std::string text = component_string();
    Component protocol;
    Storage store;
    compile_component(protocol, store, 0, text, Options{}, Canon::protocol, "protocol");
    protocol_is_special_ = matches_special_scheme(protocol, store);
  }

  std::string_view in_;
  std::vector<Token> tokens_;
  UrlPatternInit result_;
  std::size_t component_start_ = 0;
  std::size_t index_ = 0;
  std::size_t increment_ = 1;
  int group_depth_ = 0;
  int ipv6_depth_ = 0;
  bool protocol_is_special_ = false;
  State state_ = State::init;
};

}  // namespace

UrlPatternInit parse_constructor_string_fully(std::string_view input) {
  return ConstructorParser(input).run();
}

}  // namespace trellis::url_pattern_detail

namespace trellis {
namespace {

// Byte classes of the plain form: what may stand in a scheme, what ends a host, and what a path
// of the plain form may not hold. Bytes from 0x80 up end a host and leave the plain form.
enum PlainClass : std::uint8_t { kScheme = 1, kEndsHost = 2, kNotInPath = 4 };

// Bit per rule: scheme characters are ASCII letters, digits, '-' and '.'; the listed punctuation
// ends a host; and bytes from 0x80 up end a host and are barred from a path.
constexpr std::array<std::uint8_t, 256> make_plain_classes() {
  std::array<std::uint8_t, 256> table{};
  for (int c = 0; c < 256; ++c) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alnum || c == '-' || c == '.') table[c] |= kScheme;
    if (c >= 0x80) table[c] |= kEndsHost | kNotInPath;
  }
  for (char c : std::string_view(":/?#@[]{}()\\")) table[static_cast<unsigned char>(c)] |= kEndsHost;
  for (char c : std::string_view("?#{}()\\")) table[static_cast<unsigned char>(c)] |= kNotInPath;
  return table;
}
constexpr auto kPlainClasses = make_plain_classes();

bool has_class(char c, PlainClass which) {
  return (kPlainClasses[static_cast<unsigned char>(c)] & which) != 0;
}

}  // namespace

// Writes nothing into `init` before it knows the text is of the plain form.
bool UrlPattern::split_plain_constructor_string(std::string_view input, UrlPatternParts& init) {
  // scheme "://" host [":" digits] ["/" path], all ASCII, where nothing could be pattern syntax
  // that moves a component boundary: the state machine would split such a text just so.
  const std::size_t n = input.size();
  // The scheme must start with an ASCII letter; substr below clamps at the end, so short text
  // simply fails the "://" test.
  if (n == 0 || !url_detail::is_ascii_alpha(static_cast<unsigned char>(input[0]))) return false;
  std::size_t i = 1;
  while (i < n && has_class(input[i], kScheme)) ++i;
  if (input.substr(i, 3) != "://") return false;
  const std::size_t host_start = i + 3;
  i = host_start;
  while (i < n && !has_class(input[i], kEndsHost)) ++i;
  const std::size_t host_end = i;
  std::size_t port_start = n;  // n: no port
  if (i < n && input[i] == ':') {
    port_start = ++i;
    while (i < n && url_detail::is_ascii_digit(static_cast<unsigned char>(input[i]))) ++i;
  }
  const std::size_t path_start = i;
  if (i < n && input[i] != '/') return false;
  for (; i < n; ++i) {
    if (has_class(input[i], kNotInPath)) return false;
  }
  init.protocol = input.substr(0, host_start - 3);
  init.hostname = input.substr(host_start, host_end - host_start);
  init.port = port_start != n ? input.substr(port_start, path_start - port_start)
                              : std::string_view();
  if (path_start < n) init.pathname = input.substr(path_start);
  return true;
}

}  // namespace trellis

namespace trellis::url_pattern_detail {

// Converts the borrowed views to owned strings only after the split succeeds, so init is untouched
// otherwise.
bool parse_plain_constructor_string(std::string_view input, UrlPatternInit& init) {
  UrlPatternParts parts;
  if (!UrlPattern::split_plain_constructor_string(input, parts)) return false;
  init = parts.to_init();
  return true;
}

}  // namespace trellis::url_pattern_detail

namespace trellis {

// The views borrow init's strings and are valid only while init lives unchanged.
UrlPatternParts UrlPatternParts::of(const UrlPatternInit& init) {
  auto view = [](const std::optional<std::string>& text) -> std::optional<std::string_view> {
    if (!text) return std::nullopt;
    return std::string_view(*text);
  };
  UrlPatternParts parts;
  parts.protocol = view(init.protocol);
  parts.username = view(init.username);
  parts.password = view(init.password);
  parts.hostname = view(init.hostname);
  parts.port = view(init.port);
  parts.pathname = view(init.pathname);
  parts.search = view(init.search);
  parts.hash = view(init.hash);
  return parts;
}

UrlPatternInit UrlPatternParts::to_init() const {
  auto copy = [](const std::optional<std::string_view>& text) -> std::optional<std::string> {
    if (!text) return std::nullopt;
    return std::string(*text);
  };
  return UrlPatternInit{copy(protocol), copy(username), copy(password), copy(hostname),
                        copy(port),     copy(pathname), copy(search),   copy(hash)};
}

// Tries the plain form first, then the full state machine. Invalid UTF-8 is repaired into a local
// string first; the result holds copies of it, so nothing borrows the temporary.
UrlPatternInit UrlPattern::parse_constructor_string(std::string_view input) {
  UrlPatternInit init;
  if (url_pattern_detail::parse_plain_constructor_string(input, init)) return init;
  if (!url_detail::is_valid_utf8(input)) {
    std::string repaired = url_detail::to_valid_utf8(input);
    return url_pattern_detail::parse_constructor_string_fully(repaired);
  }
  return url_pattern_detail::parse_constructor_string_fully(input);
}

}  // namespace trellis
