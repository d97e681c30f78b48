// The opener's URL admission over its scopes' JSON entries.
#include "trellis/opener_scope.hpp"

#include <string>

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

}  // namespace

Result<void, std::string> admit_open_url(const PluginScope* global,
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
  if (allowed) return {};
  std::string text = "Not allowed to open url ";
  text.append(url);
  if (with) text.append(" with ").append(*with);
  return Err{std::move(text)};
}

}  // namespace trellis
