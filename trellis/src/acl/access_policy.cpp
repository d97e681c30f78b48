// The admission check: which grants of the table fit a page's call, or the refusal.
#include <string>
#include <utility>

#include "trellis/acl.hpp"

namespace trellis {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

std::string refusal(std::string_view key) {
  std::string text;
  text.reserve(8 + key.size() + 19);
  text.append("Command ").append(key).append(" not allowed by ACL");
  return text;
}

bool any_matches(const std::vector<Glob>& patterns, std::string_view label) {
  for (const Glob& pattern : patterns) {
    if (pattern.matches(label)) return true;
  }
  return false;
}

bool origin_fits(const GrantOrigin& origin, const CallerOrigin& caller) {
  const OriginPattern* remote = std::get_if<OriginPattern>(&origin);
  if (remote == nullptr) return caller.local;
  return !caller.local && caller.parsed && remote->test(*caller.parsed);
}

// Within one call, equal pattern texts give equal answers: a command's list repeats the same few
// patterns many times over, so each distinct text is evaluated once.
template <std::size_t N>
class Answers {
 public:
  template <class Evaluate>
  bool get(const std::string& text, Evaluate&& evaluate) {
    for (std::size_t i = 0; i < count_; ++i) {
      if (*texts_[i] == text) return answers_[i];
    }
    const bool answer = evaluate();
    if (count_ < N) {
      texts_[count_] = &text;
      answers_[count_++] = answer;
    }
    return answer;
  }

 private:
  std::array<const std::string*, N> texts_{};
  std::array<bool, N> answers_{};
  std::size_t count_ = 0;
};

}  // namespace

CallerOrigin CallerOrigin::Remote(std::string url) {
  Result<Url> parsed = Url::parse(url);
  CallerOrigin caller{.local = false, .url = std::move(url), .parsed = std::nullopt};
  if (parsed) caller.parsed = std::move(parsed).value();
  return caller;
}

CallerOrigin CallerOrigin::Remote(Url url) {
  std::string text = url.href();
  return CallerOrigin{.local = false, .url = std::move(text), .parsed = std::move(url)};
}

bool grant_fits(const ResolvedGrant& grant, std::string_view window_label,
                std::string_view webview_label, const CallerOrigin& caller) {
  const bool labels = any_matches(grant.webview_patterns, webview_label) ||
                      any_matches(grant.window_patterns, window_label);
  return labels && origin_fits(grant.origin, caller);
}

Result<AdmittedGrants, std::string> AccessPolicy::admit(std::string_view key,
                                                        std::string_view window_label,
                                                        std::string_view webview_label,
                                                        const CallerOrigin& caller) const {
  const bool own_command = !key.starts_with(kPluginPrefix);
  if (own_command && !parts_.has_app_manifest && caller.local) return AdmittedGrants{};
  if (parts_.denied_commands.contains(key)) return Err{refusal(key)};
  if (key == kFetchChannelDataCommand) return AdmittedGrants{};
  const std::vector<ResolvedGrant>* grants = parts_.allowed_commands.find(key);
  if (grants == nullptr) return Err{refusal(key)};

  Answers<8> webview_answers;
  Answers<8> window_answers;
  Answers<8> origin_answers;
  auto labels_fit = [&](const ResolvedGrant& grant) {
    for (const Glob& pattern : grant.webview_patterns) {
      if (webview_answers.get(pattern.pattern(), [&] { return pattern.matches(webview_label); })) {
        return true;
      }
    }
    for (const Glob& pattern : grant.window_patterns) {
      if (window_answers.get(pattern.pattern(), [&] { return pattern.matches(window_label); })) {
        return true;
      }
    }
    return false;
  };
  AdmittedGrants fitting;
  for (const ResolvedGrant& grant : *grants) {
    const OriginPattern* remote = std::get_if<OriginPattern>(&grant.origin);
    // A local grant never admits a remote page, nor a remote grant the local page.
    if ((remote == nullptr) != caller.local) continue;
    if (!labels_fit(grant)) continue;
    if (remote != nullptr) {
      if (!caller.parsed) continue;
      const bool accepts = origin_answers.get(remote->pattern_text(),
                                              [&] { return remote->test(*caller.parsed); });
      if (!accepts) continue;
    }
    fitting.push_back(&grant);
  }
  if (fitting.empty()) return Err{refusal(key)};
  return fitting;
}

Result<std::vector<ResolvedGrant>, std::string> AccessPolicy::resolve_access(
    std::string_view key, std::string_view window_label, std::string_view webview_label,
    const CallerOrigin& caller) const {
  Result<AdmittedGrants, std::string> admitted = admit(key, window_label, webview_label, caller);
  if (!admitted) return Err{std::move(admitted).error()};
  std::vector<ResolvedGrant> grants;
  grants.reserve(admitted.value().size());
  for (const ResolvedGrant* grant : admitted.value()) grants.push_back(*grant);
  return grants;
}

const PluginScope* AccessPolicy::command_scope(std::uint64_t scope_ref) const {
  auto it = parts_.command_scopes.find(scope_ref);
  return it == parts_.command_scopes.end() ? nullptr : &it->second;
}

bool operator==(const AccessPolicy& a, const AccessPolicy& b) {
  const AccessPolicyParts& x = a.parts_;
  const AccessPolicyParts& y = b.parts_;
  return x.has_app_manifest == y.has_app_manifest && x.manifests == y.manifests &&
         x.allowed_commands == y.allowed_commands && x.denied_commands == y.denied_commands &&
         x.command_scopes == y.command_scopes && x.global_scopes == y.global_scopes;
}

}  // namespace trellis
