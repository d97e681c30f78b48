// The URL parser: one pass of the web's URL state machine over the input, then serialization.
// It works on bytes; the input is first repaired to valid UTF-8, so escaping each byte of a
// non-ASCII code point yields that code point's UTF-8 escape.
#include <vector>

#include "url_internal.hpp"

namespace trellis::url_detail {
namespace {
// Compares two strings byte by byte with ASCII case folded, so "%2E" and "%2e" count as equal;
// strings of different sizes are unequal without looking at their bytes.
bool ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}
}  // namespace

// A single-dot segment is "." or "%2e" in any case, so "%2E" counts but ".%2e" does not.
bool is_single_dot(std::string_view s) { return s == "." || ieq(s, "%2e"); }
// The four spellings of a double-dot segment, each with "%2e" in any case; ".%2E" counts, "..."
// does not.
bool is_double_dot(std::string_view s) {
  return s == ".." || ieq(s, ".%2e") || ieq(s, "%2e.") || ieq(s, "%2e%2e");
}

}  // namespace trellis::url_detail

namespace trellis {

using url_detail::append_encoded;
using url_detail::ascii_lower;
using url_detail::EncodeSet;
using url_detail::is_ascii_alnum;
using url_detail::is_ascii_alpha;
using url_detail::is_ascii_digit;
using url_detail::is_double_dot;
using url_detail::is_single_dot;

namespace {

// Bytes 0x00 to 0x20: the C0 controls and space, trimmed from both ends of the input.
bool is_c0_or_space(unsigned char c) { return c <= 0x20; }

// Exactly two bytes, an ASCII letter then ':' or '|': "C|" counts, "1:" and "C:/" do not.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) &&
         (s[1] == ':' || s[1] == '|');
}
// Only the ':' form: "C:" counts, "C|" does not.
bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}
// A drive letter in the first two bytes, then either the end or one of '/', '\\', '?', '#': "C:/x"
// and "C:" count, "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// The URL while it is being parsed; the path is a list of segments until serialization.
struct Record {
  std::string scheme;
  std::string username;
  std::string password;
  // Absent when the URL has no authority; an empty string is an empty host, as file URLs get.
  std::optional<std::string> host;
  // Absent when no port was written and when the written port equals the scheme's default.
  std::optional<std::uint16_t> port;
  // When true the path lives in `opaque_path` and `path` stays empty.
  bool opaque = false;
  std::string opaque_path;
  std::vector<std::string> path;
  // Absent and empty differ: an empty query still serializes its '?'.
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool special() const { return is_special_scheme(scheme); }

  // A file URL whose only segment is a drive letter such as "C:" keeps it, so ".." cannot climb
  // above the drive; otherwise the last segment goes, and nothing happens on an empty path.
  void shorten_path() {
    if (scheme == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) return;
    if (!path.empty()) path.pop_back();
  }
};

// Undoes serialize_path for list paths: "/a/b/" gives "a", "b", "" and "/" gives one empty
// segment; an empty string gives no segments.
std::vector<std::string> split_path(const std::string& serialized) {
  std::vector<std::string> segments;
  if (serialized.empty()) return segments;
  std::size_t start = 1;  // list paths always start with '/'
  while (true) {
    std::size_t slash = serialized.find('/', start);
    segments.emplace_back(
        serialized.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return segments;
}

// Turns a finished Url back into a Record so the machine can read it as a base; an opaque path is
// copied whole, a list path is split at its slashes.
Record record_of(const Url& url) {
  Record r;
  r.scheme = url.scheme();
  r.username = url.username();
  r.password = url.password();
  r.host = url.host();
  r.port = url.port();
  r.opaque = url.has_opaque_path();
  if (r.opaque) {
    r.opaque_path = url.pathname();
  } else {
    r.path = split_path(url.pathname());
  }
  r.query = url.query();
  r.fragment = url.fragment();
  return r;
}

// One value per state of the web URL parser; Machine::step handles each.
enum class State {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

// Runs the state machine over `input` (already trimmed and without tabs and newlines).
class Machine {
 public:
  // Holds `input` as a view, so the text must outlive the machine; `base` may be null.
  Machine(std::string_view input, const Record* base) : in_(input), base_(base) {}

  // `override_path` runs the path states as a canonicaliser: '?' and '#' are path characters.
  Result<Unit> run(State start, bool override_path = false) {
    // Each call starts at `start` with the pointer at 0; other machine state is only what the
    // constructor and earlier calls left.
    state_ = start;
    override_path_ = override_path;
    const auto end = static_cast<std::ptrdiff_t>(in_.size());
    // Step sees every byte and then once more the end as kEof; steps move ptr_ back to replay a
    // byte in a new state, or to -1 to restart at 0, before the loop's increment.
    for (ptr_ = 0;; ++ptr_) {
      if (!step(at(ptr_))) return err(std::move(error_));
      // Checked after the step, so a state that moves the pointer back at the end is handed kEof
      // again in its new state.
      if (ptr_ >= end) break;
    }
    return Unit{};
  }

  // The record being built; parse_fully and canonical_path read it after run.
  Record url;

 private:
  // Outside 0..255, so no byte can be mistaken for the end.
  static constexpr int kEof = -1;

  // Any position outside the input, -1 included, reads as kEof.
  int at(std::ptrdiff_t i) const {
    return i >= 0 && i < static_cast<std::ptrdiff_t>(in_.size())
               ? static_cast<unsigned char>(in_[i])
               : kEof;
  }
  // The bytes after the pointer's byte: in "ab" with the pointer on 'a' it is "b", and it is empty
  // once the pointer reaches the last byte or beyond.
  std::string_view remaining() const {
    auto next = static_cast<std::size_t>(ptr_ + 1);
    return next <= in_.size() ? in_.substr(next) : std::string_view();
  }
  // The input from the pointer's byte on, for the drive-letter checks at the current position.
  std::string_view from_pointer() const {
    auto p = static_cast<std::size_t>(ptr_);
    return p <= in_.size() ? in_.substr(p) : std::string_view();
  }
  bool special() const { return special_; }

 public:
  // Every scheme change goes through here so that special() stays in step with the scheme; public
  // so that canonical_path can set a scheme before running.
  void set_scheme(std::string scheme) {
    url.scheme = std::move(scheme);
    special_ = is_special_scheme(url.scheme);
  }

 private:
  // One code point's byte, escaped when it is in `set`.
  static void append_byte(std::string& out, int c, EncodeSet set) {
    // Callers never pass kEof here.
    auto b = static_cast<unsigned char>(c);
    if (!url_detail::needs_encoding(set, b)) {
      out.push_back(static_cast<char>(b));
    } else {
      char ch = static_cast<char>(b);
      append_encoded(out, std::string_view(&ch, 1), set);
    }
  }

  // Records the message and returns false, which run turns into its error.
  bool failure(std::string message) {
    error_ = std::move(message);
    return false;
  }
  bool failure(Result<std::string>&& failed) { return failure(std::move(failed).error().message); }

  // The end of the run of bytes after the pointer's that `ordinary` accepts; the states append
  // the pointer's byte and such a run at once instead of byte by byte.
  template <class Pred>
  std::size_t run_end(Pred ordinary) const {
    // Begins one past the pointer, whose byte the caller already accepted: in "abc/" with the
    // pointer on 'a' and '/' rejected it returns 3.
    auto i = static_cast<std::size_t>(ptr_) + 1;
    while (i < in_.size() && ordinary(static_cast<unsigned char>(in_[i]))) ++i;
    return i;
  }
  // Appends [pointer, end) to `out` and leaves the pointer on its last byte.
  void take_run(std::string& out, std::size_t end) {
    // The pointer ends on the last byte taken so the loop's increment lands on the first byte not
    // taken: pointer 0 and end 3 append "abc" and leave the pointer at 2.
    auto start = static_cast<std::size_t>(ptr_);
    out.append(in_.substr(start, end - start));
    ptr_ = static_cast<std::ptrdiff_t>(end) - 1;
  }

  // Returns false only through failure; every `--ptr_` below makes the next turn of run's loop
  // feed the same byte to the new state.
  bool step(int c) {
    switch (state_) {
      case State::scheme_start:
        // A leading ASCII letter may start a scheme; anything else replays in no_scheme.
        if (c != kEof && is_ascii_alpha(static_cast<unsigned char>(c))) {
          buffer_.push_back(ascii_lower(static_cast<char>(c)));
          state_ = State::scheme;
        } else {
          state_ = State::no_scheme;
          --ptr_;
        }
        break;

      case State::scheme:
        if (c != kEof &&
            (is_ascii_alnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) {
          buffer_.push_back(ascii_lower(static_cast<char>(c)));
        } else if (c == ':') {
          // The buffer is moved out, so it is cleared before its next use.
          set_scheme(std::move(buffer_));
          buffer_.clear();
          if (url.scheme == "file") {
            state_ = State::file;
          } else if (special() && base_ && base_->scheme == url.scheme) {
            state_ = State::special_relative_or_authority;
          } else if (special()) {
            state_ = State::special_authority_slashes;
          } else if (!remaining().empty() && remaining()[0] == '/') {
            state_ = State::path_or_authority;
            ++ptr_;
          } else {
            // A non-special scheme without a slash, such as "mailto:x", gets an opaque path.
            url.opaque = true;
            state_ = State::opaque_path;
          }
        } else {
          // Any other byte, the end included, shows the text had no scheme: "foo/bar" and "abc"
          // restart from the first byte as relative URLs.
          buffer_.clear();
          state_ = State::no_scheme;
          ptr_ = -1;
        }
        break;

      // A relative URL needs a base, and a base with an opaque path accepts only a fragment: "#x"
      // against "mailto:a" keeps its path and query and sets the fragment.
      case State::no_scheme:
        if (!base_) {
          return failure("relative URL without a base URL: \"" + std::string(in_) + "\"");
        }
        if (base_->opaque && c != '#') {
          return failure("relative URL \"" + std::string(in_) +
                         "\" against a base URL that cannot have relative URLs");
        }
        if (base_->opaque && c == '#') {
          set_scheme(base_->scheme);
          url.opaque = true;
          url.opaque_path = base_->opaque_path;
          url.query = base_->query;
          url.fragment = std::string();
          state_ = State::fragment;
        } else if (base_->scheme != "file") {
          state_ = State::relative;
          --ptr_;
        } else {
          state_ = State::file;
          --ptr_;
        }
        break;

      // "//" goes to the authority, skipping both slashes; anything else resolves against the
      // base.
      case State::special_relative_or_authority:
        if (c == '/' && !remaining().empty() && remaining()[0] == '/') {
          state_ = State::special_authority_ignore_slashes;
          ++ptr_;
        } else {
          state_ = State::relative;
          --ptr_;
        }
        break;

      // The scheme state already skipped the first slash, so `c` is the byte after it.
      case State::path_or_authority:
        if (c == '/') {
          state_ = State::authority;
        } else {
          state_ = State::path;
          --ptr_;
        }
        break;

      // Slashes lead to relative_slash; otherwise authority, path and query come from the base.
      case State::relative:
        set_scheme(base_->scheme);
        if (c == '/') {
          state_ = State::relative_slash;
        } else if (special() && c == '\\') {
          state_ = State::relative_slash;
        } else {
          url.username = base_->username;
          url.password = base_->password;
          url.host = base_->host;
          url.port = base_->port;
          url.path = base_->path;
          url.query = base_->query;
          // "?q" keeps the base's path and starts a new query; "#f" keeps its query too.
          if (c == '?') {
            url.query = std::string();
            state_ = State::query;
          } else if (c == '#') {
            url.fragment = std::string();
            state_ = State::fragment;
          } else if (c != kEof) {
            url.query.reset();
            url.shorten_path();
            state_ = State::path;
            --ptr_;
          }
        }
        break;

      case State::relative_slash:
        if (special() && (c == '/' || c == '\\')) {
          state_ = State::special_authority_ignore_slashes;
        } else if (c == '/') {
          state_ = State::authority;
        } else {
          url.username = base_->username;
          url.password = base_->password;
          url.host = base_->host;
          url.port = base_->port;
          state_ = State::path;
          --ptr_;
        }
        break;

      // Whether or not "//" is present, the slashes are skipped: "http:h" still has host "h".
      case State::special_authority_slashes:
        if (c == '/' && !remaining().empty() && remaining()[0] == '/') {
          state_ = State::special_authority_ignore_slashes;
          ++ptr_;
        } else {
          state_ = State::special_authority_ignore_slashes;
          --ptr_;
        }
        break;

      // Swallows any number of '/' and '\\' before the authority.
      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state_ = State::authority;
          --ptr_;
        }
        break;

      case State::authority:
        // What is buffered before an '@' is credentials: the first ':' splits username from
        // password, and every byte is escaped with the userinfo set. A later '@' belongs to the
        // credentials, so it goes in as "%40".
        if (c == '@') {
          if (at_sign_seen_) buffer_.insert(0, "%40");
          at_sign_seen_ = true;
          for (char ch : buffer_) {
            if (ch == ':' && !password_token_seen_) {
              password_token_seen_ = true;
              continue;
            }
            append_encoded(password_token_seen_ ? url.password : url.username,
                           std::string_view(&ch, 1), EncodeSet::userinfo);
          }
          buffer_.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (at_sign_seen_ && buffer_.empty()) {
            return failure("empty host after the credentials in \"" + std::string(in_) + "\"");
          }
          ptr_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
          buffer_.clear();
          state_ = State::host;
        } else {
          bool sp = special();
          take_run(buffer_, run_end([sp](unsigned char b) {
                     return b != '@' && b != '/' && b != '?' && b != '#' && !(sp && b == '\\');
                   }));
        }
        break;

      case State::host:
        // Colons inside brackets belong to an IPv6 host and do not start the port.
        if (c == ':' && !inside_brackets_) {
          if (buffer_.empty()) return failure("empty host in \"" + std::string(in_) + "\"");
          // Non-special schemes take their host as an opaque host.
          auto host = url_detail::parse_host(buffer_, !special());
          if (!host) return failure(std::move(host));
          url.host = std::move(host).value();
          buffer_.clear();
          state_ = State::port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          // Moved back so path_start sees the byte that ended the host.
          --ptr_;
          // Only special schemes reject an empty host here.
          if (special() && buffer_.empty()) {
            return failure("empty host in \"" + std::string(in_) + "\"");
          }
          auto host = url_detail::parse_host(buffer_, !special());
          if (!host) return failure(std::move(host));
          url.host = std::move(host).value();
          buffer_.clear();
          state_ = State::path_start;
        } else if (c == '[' || c == ']') {
          // '[' opens a bracket and ']' closes it; both stay in the buffer.
          inside_brackets_ = c == '[';
          buffer_.push_back(static_cast<char>(c));
        } else {
          bool sp = special();
          take_run(buffer_, run_end([sp](unsigned char b) {
                     return b != ':' && b != '/' && b != '?' && b != '#' && b != '[' && b != ']' &&
                            !(sp && b == '\\');
                   }));
        }
        break;

      case State::port:
        if (c != kEof && is_ascii_digit(static_cast<unsigned char>(c))) {
          buffer_.push_back(static_cast<char>(c));
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (!buffer_.empty()) {
            std::uint32_t port = 0;
            for (char d : buffer_) {
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              // Checked after each digit, so a long run of digits fails before the uint32 can
              // overflow; "65536" fails on its last digit.
              if (port > 65535) {
                return failure("port " + buffer_ + " is out of range (above 65535)");
              }
            }
            auto fallback = default_port(url.scheme);
            if (fallback && *fallback == port) {
              url.port.reset();
            } else {
              url.port = static_cast<std::uint16_t>(port);
            }
            buffer_.clear();
          }
          state_ = State::path_start;
          --ptr_;
        } else {
          // `c` is never kEof here, as the branch above takes the end.
          std::string shown(1, static_cast<char>(c));
          return failure("invalid port: unexpected '" + shown + "' after \"" + buffer_ +
                         "\" in \"" + std::string(in_) + "\"");
        }
        break;

      case State::file:
        // A file URL always has a host, empty until one is found.
        set_scheme("file");
        url.host = std::string();
        if (c == '/' || c == '\\') {
          state_ = State::file_slash;
        } else if (base_ && base_->scheme == "file") {
          url.host = base_->host;
          url.path = base_->path;
          url.query = base_->query;
          if (c == '?') {
            url.query = std::string();
            state_ = State::query;
          } else if (c == '#') {
            url.fragment = std::string();
            state_ = State::fragment;
          } else if (c != kEof) {
            url.query.reset();
            // Input that starts with its own drive letter replaces the base's whole path instead
            // of its last segment.
            if (!starts_with_windows_drive_letter(from_pointer())) {
              url.shorten_path();
            } else {
              url.path.clear();
            }
            state_ = State::path;
            --ptr_;
          }
        } else {
          state_ = State::path;
          --ptr_;
        }
        break;

      case State::file_slash:
        if (c == '/' || c == '\\') {
          state_ = State::file_host;
        } else {
          if (base_ && base_->scheme == "file") {
            url.host = base_->host;
            if (!starts_with_windows_drive_letter(from_pointer()) && !base_->path.empty() &&
                is_normalized_windows_drive_letter(base_->path[0])) {
              url.path.push_back(base_->path[0]);
            }
          }
          state_ = State::path;
          --ptr_;
        }
        break;

      case State::file_host:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --ptr_;
          // The buffer is not cleared here: the path state keeps buffering onto "C:" and makes it
          // the first segment.
          if (is_windows_drive_letter(buffer_)) {
            // "file://C:/x": the drive letter is the first path segment, not a host.
            state_ = State::path;
          } else if (buffer_.empty()) {
            url.host = std::string();
            state_ = State::path_start;
          } else {
            auto host = url_detail::parse_host(buffer_, false);
            if (!host) return failure(std::move(host));
            // "localhost" becomes the empty host.
            url.host = host.value() == "localhost" ? std::string() : std::move(host).value();
            buffer_.clear();
            state_ = State::path_start;
          }
        } else {
          buffer_.push_back(static_cast<char>(c));
        }
        break;

      case State::path_start:
        if (special()) {
          state_ = State::path;
          if (c != '/' && c != '\\') --ptr_;
        } else if (c == '?' && !override_path_) {
          url.query = std::string();
          state_ = State::query;
        } else if (c == '#' && !override_path_) {
          url.fragment = std::string();
          state_ = State::fragment;
        } else if (c != kEof) {
          state_ = State::path;
          if (c != '/') --ptr_;
        }
        break;

      case State::path:
        // A segment ends at the end, a slash or, unless in override mode, '?' or '#'.
        if (c == kEof || c == '/' || (special() && c == '\\') ||
            (!override_path_ && (c == '?' || c == '#'))) {
          bool slash = c == '/' || (special() && c == '\\');
          // ".." drops a segment, and a final one leaves an empty segment so the path ends in '/':
          // "/a/b/.." gives "/a/". A final "." does the same; a "." before a slash adds nothing,
          // so "/a/./b" gives "/a/b".
          if (is_double_dot(buffer_)) {
            url.shorten_path();
            if (!slash) url.path.emplace_back();
          } else if (is_single_dot(buffer_) && !slash) {
            url.path.emplace_back();
          } else if (!is_single_dot(buffer_)) {
            // The first segment of a file path is normalized: "C|" becomes "C:".
            if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer_)) {
              buffer_[1] = ':';
            }
            url.path.push_back(std::move(buffer_));
          }
          buffer_.clear();
          if (c == '?') {
            url.query = std::string();
            state_ = State::query;
          } else if (c == '#') {
            url.fragment = std::string();
            state_ = State::fragment;
          }
        } else if (url_detail::needs_encoding(EncodeSet::path, static_cast<unsigned char>(c))) {
          append_byte(buffer_, c, EncodeSet::path);
        } else {
          bool sp = special(), plain_path = override_path_;
          take_run(buffer_, run_end([sp, plain_path](unsigned char b) {
                     return !url_detail::needs_encoding(EncodeSet::path, b) && b != '/' &&
                            !(sp && b == '\\') && (plain_path || (b != '?' && b != '#'));
                   }));
        }
        break;

      case State::opaque_path:
        if (c == '?') {
          url.query = std::string();
          state_ = State::query;
        } else if (c == '#') {
          url.fragment = std::string();
          state_ = State::fragment;
        } else if (c != kEof) {
          // Only C0 controls and bytes from DEL up are escaped in opaque paths.
          append_byte(url.opaque_path, c, EncodeSet::c0_control);
        }
        break;

      case State::query:
        // The query is buffered and escaped in one call; the special query set also escapes '\''.
        if (c == '#' || c == kEof) {
          append_encoded(*url.query, buffer_,
                         special() ? EncodeSet::special_query : EncodeSet::query);
          buffer_.clear();
          if (c == '#') {
            url.fragment = std::string();
            state_ = State::fragment;
          }
        } else {
          take_run(buffer_, run_end([](unsigned char b) { return b != '#'; }));
        }
        break;

      case State::fragment:
        // The end adds nothing: an empty fragment stays present but empty.
        if (c == kEof) break;
        if (url_detail::needs_encoding(EncodeSet::fragment, static_cast<unsigned char>(c))) {
          append_byte(*url.fragment, c, EncodeSet::fragment);
        } else {
          take_run(*url.fragment, run_end([](unsigned char b) {
            return !url_detail::needs_encoding(EncodeSet::fragment, b);
          }));
        }
        break;
    }
    return true;
  }

  // Not owned; see the constructor.
  std::string_view in_;
  const Record* base_;
  State state_ = State::scheme_start;
  // Signed so that it can sit at -1 and restart at 0 after the loop's increment.
  std::ptrdiff_t ptr_ = 0;
  // Scratch shared by the scheme, authority, host, port, file host, path and query states; each
  // clears it once it is used.
  std::string buffer_;
  // Authority flags: a second '@' is escaped, and only the first ':' of the credentials splits off
  // the password.
  bool at_sign_seen_ = false;
  // Set by '[' and cleared by ']' in the host state.
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
  bool override_path_ = false;
  // Kept equal to is_special_scheme(url.scheme) by set_scheme.
  bool special_ = false;
  std::string error_;
};

// An opaque path verbatim; otherwise '/' before each segment, so ["a", ""] gives "/a/" and an
// empty list gives "".
std::string serialize_path(const Record& r) {
  if (r.opaque) return r.opaque_path;
  std::string out;
  for (const auto& segment : r.path) {
    out.push_back('/');
    out += segment;
  }
  return out;
}

}  // namespace

// The five schemes with default ports plus "file".
bool is_special_scheme(std::string_view scheme) { return default_port(scheme) || scheme == "file"; }

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  // Switching on the length leaves at most two string compares per scheme.
  switch (scheme.size()) {
    case 2:
      if (scheme == "ws") return 80;
      break;
    case 3:
      if (scheme == "ftp") return 21;
      if (scheme == "wss") return 443;
      break;
    case 4:
      if (scheme == "http") return 80;
      break;
    case 5:
      if (scheme == "https") return 443;
      break;
    default:
      break;
  }
  return std::nullopt;
}

Result<Url> UrlParser::parse(std::string_view input, const Url* base) {
  // Only base-less input may take the canonical shortcut; when it returns nothing, or there is a
  // base, the full machine runs.
  if (!base) {
    if (auto url = parse_canonical(input)) return std::move(*url);
  }
  return parse_fully(input, base);
}

Result<Url> UrlParser::parse_fully(std::string_view raw, const Url* base) {
  std::string repaired;
  if (!url_detail::is_valid_utf8(raw)) {
    // `raw` views `repaired`, which lives to the end of the function.
    repaired = url_detail::to_valid_utf8(raw);
    raw = repaired;
  }
  // Leading and trailing C0 controls and spaces go; tabs and newlines go everywhere.
  while (!raw.empty() && is_c0_or_space(static_cast<unsigned char>(raw.front())))
    raw.remove_prefix(1);
  while (!raw.empty() && is_c0_or_space(static_cast<unsigned char>(raw.back())))
    raw.remove_suffix(1);
  std::string cleaned;
  // Tabs and newlines are removed only when present, which spares a copy for most input.
  if (raw.find_first_of("\t\n\r") != std::string_view::npos) {
    cleaned.reserve(raw.size());
    for (char c : raw) {
      if (c != '\t' && c != '\n' && c != '\r') cleaned.push_back(c);
    }
    raw = cleaned;
  }

  std::optional<Record> base_record;
  // The record lives in this frame, as the machine holds only a pointer to it.
  if (base) base_record = record_of(*base);
  Machine machine(raw, base_record ? &*base_record : nullptr);
  auto ran = machine.run(State::scheme_start);
  if (!ran) return Err{std::move(ran).error()};

  Record& r = machine.url;
  Url url;
  url.special_ = r.special();
  url.opaque_path_ = r.opaque;
  url.path_ = serialize_path(r);

  std::string& href = url.href_;
  // Only a capacity estimate; href grows as needed.
  href.reserve(r.scheme.size() + r.path.size() * 8 + 32);
  href += r.scheme;
  href.push_back(':');
  if (r.host) {
    href += "//";
    if (!r.username.empty() || !r.password.empty()) {
      href += r.username;
      if (!r.password.empty()) {
        href.push_back(':');
        href += r.password;
      }
      href.push_back('@');
    }
    href += *r.host;
    if (r.port) {
      href.push_back(':');
      href += std::to_string(*r.port);
    }
  } else if (!r.opaque && r.path.size() > 1 && r.path[0].empty()) {
    // Without a host, "//" at the start of the path would read back as an authority.
    href += "/.";
  }
  href += url.path_;
  if (r.query) {
    href.push_back('?');
    href += *r.query;
  }
  if (r.fragment) {
    href.push_back('#');
    href += *r.fragment;
  }

  // Moved only now, as the href above reads the record's fields.
  url.scheme_ = std::move(r.scheme);
  url.username_ = std::move(r.username);
  url.password_ = std::move(r.password);
  url.host_ = std::move(r.host);
  url.port_ = r.port;
  url.query_ = std::move(r.query);
  url.fragment_ = std::move(r.fragment);
  return url;
}

std::string UrlParser::canonical_path(std::string_view input, bool special) {
  // Drops tabs and newlines but trims nothing.
  std::string cleaned;
  if (input.find_first_of("\t\n\r") != std::string_view::npos) {
    for (char c : input) {
      if (c != '\t' && c != '\n' && c != '\r') cleaned.push_back(c);
    }
    input = cleaned;
  }
  Machine machine(input, nullptr);
  // Neither scheme is "file", so the drive-letter rules never apply; only whether it is special
  // matters to the path states.
  machine.set_scheme(special ? "https" : "trellis");
  machine.url.host = std::string("h");
  // The path states never fail.
  (void)machine.run(State::path_start, true);
  return serialize_path(machine.url);
}

Result<Url> Url::parse(std::string_view input, const Url* base) {
  return UrlParser::parse(input, base);
}

std::string Url::search() const {
  if (!query_ || query_->empty()) return std::string();
  return "?" + *query_;
}

// An absent and an empty fragment both give "".
std::string Url::hash() const {
  if (!fragment_ || fragment_->empty()) return std::string();
  return "#" + *fragment_;
}

std::string Url::origin() const {
  // A blob URL has the origin of the URL in its path when that is http or https; otherwise, or
  // when the path does not parse, it is "null".
  if (scheme_ == "blob") {
    auto inner = Url::parse(path_);
    if (inner && (inner.value().scheme() == "http" || inner.value().scheme() == "https")) {
      return inner.value().origin();
    }
    return "null";
  }
  if (scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss" ||
      scheme_ == "ftp") {
    std::string out = scheme_ + "://" + host_.value_or(std::string());
    if (port_) out += ":" + std::to_string(*port_);
    return out;
  }
  return "null";
}

}  // namespace trellis
