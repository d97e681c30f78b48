// The opener's URL admission over its scopes' JSON entries.
#include "trellis/opener_scope.hpp"

#include <string>

#include "trellis/url.hpp"

namespace trellis {

bool opener_url_matches(std::string_view pattern, std::string_view url) {
  // Wildcard matching with one resume point: on a mismatch after a '*', that star takes one more
  // character. Linear in practice, never exponential.
  std::size_t p = 0;
  std::size_t u = 0;
  std::size_t star = std::string_view::npos;
  std::size_t resume = 0;
  while (u < url.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = u;
      continue;
    }
    if (p < pattern.size()) {
      const char want = pattern[p];
      const char have = url[u];
      const bool same = want == '/' ? (have == '/' || have == '\\') : want == have;
      if (same) {
        ++p;
        ++u;
        continue;
      }
    }
    if (star == std::string_view::npos) return false;
    p = star + 1;
    u = ++resume;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

namespace {

// What an entry says about the program a call names: no application member (or false) admits only
// calls without one; true admits any; a text admits exactly that program.
bool program_fits(const Json& entry, std::optional<std::string_view> with) {
  auto app = entry.find("app");
  if (app == entry.end() || (app->is_boolean() && !app->get<bool>())) return !with.has_value();
  if (app->is_boolean()) return true;
  if (app->is_string()) return with.has_value() && *with == app->get_ref<const std::string&>();
  return false;
}

const std::string* url_pattern_of(const Json& entry) {
  if (!entry.is_object()) return nullptr;
  auto url = entry.find("url");
  if (url == entry.end() || !url->is_string()) return nullptr;
  return &url->get_ref<const std::string&>();
}

template <class Visit>
bool any_entry(const PluginScope* global, std::span<const PluginScope* const> command_scopes,
               std::vector<Json> PluginScope::*list, Visit&& fits) {
  for (const PluginScope* scope : command_scopes) {
    if (scope == nullptr) continue;
    for (const Json& entry : scope->*list) {
      if (fits(entry)) return true;
    }
  }
  if (global != nullptr) {
    for (const Json& entry : global->*list) {
      if (fits(entry)) return true;
    }
  }
  return false;
}

std::string hex_byte(unsigned char b) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  return {kHex[b >> 4], kHex[b & 15]};
}

// The URL in double quotes, its control characters, quotes and backslashes escaped, so that an
// error text shows exactly what was refused and stays on one line.
std::string quoted(std::string_view url) {
  std::string text = "\"";
  for (const char c : url) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      text += '\\';
      text += c;
    } else if (c == '\n') {
      text += "\\n";
    } else if (c == '\r') {
      text += "\\r";
    } else if (c == '\t') {
      text += "\\t";
    } else if (b < 0x20 || b == 0x7f) {
      text += "\\x" + hex_byte(b);
    } else {
      text += c;
    }
  }
  text += '"';
  return text;
}

// The scheme that `url` names before its first ':', or "" when it names none.
std::string_view scheme_of(std::string_view url) {
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = url[i];
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!alpha && !(i > 0 && other)) return {};
  }
  return url.substr(0, colon);
}

// The serialization of a URL that the scope admitted. The parser drops tabs and line breaks and
// trims controls and spaces at either end, so such bytes are refused before it sees them: a URL
// whose text differs from what the page meant is not opened. A URL that does not parse (an https
// URL without a host, a bad port, ...) is refused, and one that parses is handed over only in its
// serialized form, never as the raw text.
Result<std::string, std::string> serialization(std::string_view url) {
  for (const char c : url) {
    const auto b = static_cast<unsigned char>(c);
    if (b == ' ') return Err{"Cannot open url " + quoted(url) + ": it holds a space"};
    if (b < 0x20 || b == 0x7f) {
      return Err{"Cannot open url " + quoted(url) + ": it holds a control character (0x" +
                 hex_byte(b) + ")"};
    }
  }
  auto parsed = Url::parse(url);
  if (!parsed) {
    const std::string_view scheme = scheme_of(url);
    std::string text = "Cannot open url " + quoted(url) + ": it is not a valid ";
    if (!scheme.empty()) text.append(scheme).append(" ");
    text.append("URL: ").append(parsed.error().message);
    return Err{std::move(text)};
  }
  return std::move(parsed).value().href();
}

}  // namespace

Result<std::string, std::string> admit_open_url(const PluginScope* global,
                                                std::span<const PluginScope* const> command_scopes,
                                                std::string_view url,
                                                std::optional<std::string_view> with) {
  // A denied URL stays denied whatever program the call names.
  const bool denied = any_entry(global, command_scopes, &PluginScope::deny, [&](const Json& entry) {
    const std::string* pattern = url_pattern_of(entry);
    return pattern != nullptr && opener_url_matches(*pattern, url);
  });
  const bool allowed =
      !denied && any_entry(global, command_scopes, &PluginScope::allow, [&](const Json& entry) {
        const std::string* pattern = url_pattern_of(entry);
        return pattern != nullptr && opener_url_matches(*pattern, url) && program_fits(entry, with);
      });
  if (allowed) return serialization(url);
  std::string text = "Not allowed to open url ";
  text.append(url);
  if (with) text.append(" with ").append(*with);
  return Err{std::move(text)};
}

}  // namespace trellis
