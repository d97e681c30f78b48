// Trellis's access model: the permission catalogue, the resolved command grants per origin and
// window, the plugins' scopes, and the admission check that every page call passes before it runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "trellis/glob.hpp"
#include "trellis/inline_vector.hpp"
#include "trellis/json.hpp"
#include "trellis/ordered_map.hpp"
#include "trellis/result.hpp"
#include "trellis/url.hpp"
#include "trellis/url_pattern.hpp"

namespace trellis {

// The platform's internal command that hands channel data to a page; admitted without the table.
inline constexpr std::string_view kFetchChannelDataCommand = "plugin:__TRELLIS_CHANNEL__|fetch";

enum class TargetPlatform { Windows, Linux, MacOS, Android, Ios };

// One permission of a manifest. Command names are bare (`close`, not `plugin:window|close`).
struct AccessPermission {
  std::string identifier;
  std::optional<std::string> description;
  std::uint64_t version = 0;  // 0: absent
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
  std::optional<std::vector<Json>> allowed_scope;
  std::optional<std::vector<Json>> denied_scope;
  std::optional<std::vector<TargetPlatform>> platforms;
  friend bool operator==(const AccessPermission&, const AccessPermission&) = default;
};

// A named set of permissions: identifiers of the same manifest, or "<manifest>:<set>" references.
struct PermissionGroup {
  std::string identifier;
  std::string description;
  std::vector<std::string> members;  // in the listed order, not sorted
  friend bool operator==(const PermissionGroup&, const PermissionGroup&) = default;
};

struct PermissionManifest {
  std::optional<PermissionGroup> default_set;
  OrderedMap<AccessPermission> permissions;
  OrderedMap<PermissionGroup> extra_sets;
  std::optional<Json> scope_schema;
  friend bool operator==(const PermissionManifest&, const PermissionManifest&) = default;
};

// A remote origin a grant applies to: a URL Pattern constructor string whose absent or empty
// search and hash, and absent, empty or "/" pathname, are taken as "*" before it is compiled, so
// the bare origin accepts every page of that origin. Copies share the compiled pattern and the
// text, which live in one block.
class OriginPattern {
 public:
  static Result<OriginPattern> compile(std::string_view text);

  OriginPattern(const OriginPattern&) = default;
  OriginPattern& operator=(const OriginPattern&) = default;
  OriginPattern(OriginPattern&& other) noexcept
      : matcher_(std::move(other.matcher_)), text_(std::exchange(other.text_, {})) {}
  OriginPattern& operator=(OriginPattern&& other) noexcept {
    matcher_ = std::move(other.matcher_);
    text_ = std::exchange(other.text_, {});
    return *this;
  }

  // The text as given, not the filled-in form.
  std::string_view pattern_text() const { return text_; }
  const std::shared_ptr<const UrlPattern>& matcher() const { return matcher_; }

  bool test(const Url& url) const;
  bool test(std::string_view url) const;

  // The same text compiles to the same pattern.
  friend bool operator==(const OriginPattern& a, const OriginPattern& b) {
    return a.text_ == b.text_;
  }

 private:
  struct Compiled;
  static Result<OriginPattern> compile_parts(std::string_view text, UrlPatternParts parts);
  static OriginPattern of(std::shared_ptr<const Compiled> compiled);
  OriginPattern(std::shared_ptr<const UrlPattern> matcher, std::string_view text)
      : matcher_(std::move(matcher)), text_(text) {}

  // Points into the block that also holds the text, which keeps text_ valid.
  std::shared_ptr<const UrlPattern> matcher_;
  std::string_view text_;
};

// The application's own pages, served from its asset table under its own origin.
struct LocalOrigin {
  friend bool operator==(const LocalOrigin&, const LocalOrigin&) = default;
};
using GrantOrigin = std::variant<LocalOrigin, OriginPattern>;

// Label patterns of a grant; the usual one stays in place.
using LabelPatterns = InlineVector<Glob, 1>;

struct ResolvedGrant {
  GrantOrigin origin;
  LabelPatterns window_patterns;
  LabelPatterns webview_patterns;
  std::optional<std::uint64_t> scope_ref;  // key into the command-scope map
  friend bool operator==(const ResolvedGrant&, const ResolvedGrant&) = default;
};

// Command key ("desktop_win_close", "plugin:window|close") -> the grants that admit it, in order.
using GrantTable = OrderedMap<std::vector<ResolvedGrant>>;

// JSON entries a plugin's commands consult on every call: a deny match refuses even when an allow
// entry matches too.
struct PluginScope {
  std::vector<Json> allow;
  std::vector<Json> deny;
  friend bool operator==(const PluginScope&, const PluginScope&) = default;
};

// Where the calling page comes from: one of the application's own pages, or a remote page with its
// URL (parsed once here; a URL that does not parse fits no remote grant).
struct CallerOrigin {
  bool local = true;
  std::string url;
  std::optional<Url> parsed;

  static CallerOrigin Local() { return CallerOrigin{}; }
  static CallerOrigin Remote(std::string url);
  static CallerOrigin Remote(Url url);
  // A page whose origin is opaque (sandboxed, or a data: URL): remote, and no grant fits it by
  // its URL, which names where it was loaded from, not an origin it holds.
  static CallerOrigin Opaque(std::string url) {
    return CallerOrigin{.local = false, .url = std::move(url), .parsed = std::nullopt};
  }
};

// The grants of an admitted call, referred to in place: they live as long as the policy. Holds
// the usual handful without allocating.
using AdmittedGrants = InlineVector<const ResolvedGrant*, 20>;

struct AccessPolicyParts {
  bool has_app_manifest = false;
  OrderedMap<PermissionManifest> manifests;
  GrantTable allowed_commands;
  GrantTable denied_commands;
  std::map<std::uint64_t, PluginScope> command_scopes;
  OrderedMap<PluginScope> global_scopes;
};

namespace acl_detail {
// How one command's list is judged. Grants with the same label patterns fit the same windows and
// web views, and grants with the same origin (local, or the same pattern text) the same pages, so
// each distinct label set and each distinct origin is judged once per call. The classes of a
// command are worked out the first time it is called: most commands of a table never are, and
// the policy is made on the start-up path. Refers into the policy's table.
struct CommandPlan {
  std::string_view key;
  const std::vector<ResolvedGrant>* grants = nullptr;
  std::vector<const ResolvedGrant*> label_samples;
  std::vector<const ResolvedGrant*> origin_samples;
  std::vector<std::uint32_t> classes;  // two entries per grant: label class, origin class
  // For lists of up to 64 grants: the grants of each label class and of each origin class, as
  // bits in list order.
  std::vector<std::uint64_t> label_members;
  std::vector<std::uint64_t> origin_members;
};

struct PlanIndex {
  // Ordered by key length, then bytes, so that most steps of the search compare lengths only.
  std::vector<CommandPlan> plans;
  std::unique_ptr<std::once_flag[]> classified;  // one per plan
};
}  // namespace acl_detail

class AccessPolicy {
 public:
  AccessPolicy() = default;
  explicit AccessPolicy(AccessPolicyParts parts);
  AccessPolicy(const AccessPolicy& other);
  AccessPolicy& operator=(const AccessPolicy& other);
  AccessPolicy(AccessPolicy&&) noexcept = default;
  AccessPolicy& operator=(AccessPolicy&&) noexcept = default;

  // The admission check. On refusal the error is "Command " + key + " not allowed by ACL"; on
  // success the grants that fit the call (empty for the channel-data command, which is admitted
  // without the table). While the application has no manifest of its own, its commands (keys
  // without the "plugin:" prefix) run for the local page without the table, with an empty list;
  // remote pages are still held to the table.
  Result<std::vector<ResolvedGrant>, std::string> resolve_access(std::string_view key,
                                                                 std::string_view window_label,
                                                                 std::string_view webview_label,
                                                                 const CallerOrigin& caller) const;
  // The same decision without copying the grants.
  Result<AdmittedGrants, std::string> admit(std::string_view key, std::string_view window_label,
                                            std::string_view webview_label,
                                            const CallerOrigin& caller) const;

  bool has_app_manifest() const { return parts_.has_app_manifest; }
  const PluginScope* global_scope(std::string_view plugin) const {
    return parts_.global_scopes.find(plugin);
  }
  const PluginScope* command_scope(std::uint64_t scope_ref) const;

  const OrderedMap<PermissionManifest>& manifests() const { return parts_.manifests; }
  const GrantTable& allowed_commands() const { return parts_.allowed_commands; }
  const GrantTable& denied_commands() const { return parts_.denied_commands; }
  const std::map<std::uint64_t, PluginScope>& command_scopes() const {
    return parts_.command_scopes;
  }
  const OrderedMap<PluginScope>& global_scopes() const { return parts_.global_scopes; }

  friend bool operator==(const AccessPolicy& a, const AccessPolicy& b);

 private:
  void make_plans();

  AccessPolicyParts parts_;
  // Moving the policy keeps the table's entries where they are, so the index's pointers stay
  // valid; a copy makes its own.
  std::unique_ptr<acl_detail::PlanIndex> index_;
};

// Whether one grant fits a call from `caller` in the given window and web view.
bool grant_fits(const ResolvedGrant& grant, std::string_view window_label,
                std::string_view webview_label, const CallerOrigin& caller);

}  // namespace trellis
