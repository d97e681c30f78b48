// The admission check: which grants of the table fit a page's call, or the refusal.
#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <utility>

#include "trellis/acl.hpp"

namespace trellis {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

// Builds, for example, "Command x not allowed by ACL". The reserve covers "Command " (8
// characters) plus " not allowed by ACL" (19 characters).
std::string refusal(std::string_view key) {
  std::string text;
  text.reserve(8 + key.size() + 19);
  text.append("Command ").append(key).append(" not allowed by ACL");
  return text;
}

// An empty pattern list matches no label.
bool any_matches(const LabelPatterns& patterns, std::string_view label) {
  for (const Glob& pattern : patterns) {
    if (pattern.matches(label)) return true;
  }
  return false;
}

// A grant without an OriginPattern is a local grant and fits only the local page. A remote grant
// needs a remote caller whose URL parsed; an unparseable URL never fits.
bool origin_fits(const GrantOrigin& origin, const CallerOrigin& caller) {
  const OriginPattern* remote = std::get_if<OriginPattern>(&origin);
  if (remote == nullptr) return caller.local;
  return !caller.local && caller.parsed && remote->test(*caller.parsed);
}

// Compares pattern texts in order, so the same patterns in another order count as different. That
// only makes an extra class and does not change which grants fit.
bool same_patterns(const LabelPatterns& a, const LabelPatterns& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].pattern() != b[i].pattern()) return false;
  }
  return true;
}

// Equal pattern texts compile to equal patterns, so such grants fit exactly the same calls.
bool same_labels(const ResolvedGrant& a, const ResolvedGrant& b) {
  return same_patterns(a.window_patterns, b.window_patterns) &&
         same_patterns(a.webview_patterns, b.webview_patterns);
}

bool same_origin(const ResolvedGrant& a, const ResolvedGrant& b) {
  const OriginPattern* ra = std::get_if<OriginPattern>(&a.origin);
  const OriginPattern* rb = std::get_if<OriginPattern>(&b.origin);
  if ((ra == nullptr) != (rb == nullptr)) return false;
  return ra == nullptr || ra->pattern_text() == rb->pattern_text();
}

// Linear scan for the first sample the predicate calls equal; if there is none, the grant becomes
// a new sample. For grants A, B, C where A and C share labels, the label classes are 0, 1, 0.
template <class Same>
std::uint32_t class_index(std::vector<const ResolvedGrant*>& samples, const ResolvedGrant& grant,
                          Same same) {
  std::size_t c = 0;
  while (c < samples.size() && !same(*samples[c], grant)) ++c;
  if (c == samples.size()) samples.push_back(&grant);
  return static_cast<std::uint32_t>(c);
}

// Lists of up to this many grants are judged with one bit per grant.
constexpr std::size_t kMaskedGrants = 64;

// Sorts one command's grants into label classes and origin classes.
void classify(acl_detail::CommandPlan& plan) {
  // plan.classes holds a pair per grant: its label class at 2*i and its origin class at 2*i+1.
  const std::vector<ResolvedGrant>& grants = *plan.grants;
  plan.classes.reserve(2 * grants.size());
  for (const ResolvedGrant& grant : grants) {
    plan.classes.push_back(class_index(plan.label_samples, grant, same_labels));
    plan.classes.push_back(class_index(plan.origin_samples, grant, same_origin));
  }
  // Bitmasks are built only when each grant can own one bit of a 64-bit word.
  if (grants.size() > kMaskedGrants) return;
  plan.label_members.assign(plan.label_samples.size(), 0);
  plan.origin_members.assign(plan.origin_samples.size(), 0);
  for (std::size_t i = 0; i < grants.size(); ++i) {
    // Bit i marks grant i as a member. In the A, B, C example, label_members becomes {0b101,
    // 0b010}.
    plan.label_members[plan.classes[2 * i]] |= std::uint64_t{1} << i;
    plan.origin_members[plan.classes[2 * i + 1]] |= std::uint64_t{1} << i;
  }
}

// Orders keys by length first, then by bytes, so "b" sorts before "aa". Sorting and lookup must
// use this same order for lower_bound to work.
bool shorter_or_before(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size();
  // Equal lengths: memcmp orders bytes as unsigned values, as std::string_view does.
  return std::memcmp(a.data(), b.data(), a.size()) < 0;
}

bool plan_before(const acl_detail::CommandPlan& a, const acl_detail::CommandPlan& b) {
  return shorter_or_before(a.key, b.key);
}

bool plan_before_key(const acl_detail::CommandPlan& plan, std::string_view key) {
  return shorter_or_before(plan.key, key);
}

// Per-class answers of one call, without allocating for the usual few classes.
class Answers {
 public:
  // Up to 32 classes use the inline array; more spill to the heap. data_ points at whichever holds
  // the answers.
  explicit Answers(std::size_t count) {
    if (count > inline_.size()) {
      spilled_.resize(count);
      data_ = spilled_.data();
    } else {
      data_ = inline_.data();
    }
  }
  // Copying is deleted because data_ may point into this object's own inline array.
  Answers(const Answers&) = delete;
  Answers& operator=(const Answers&) = delete;

  std::uint8_t& operator[](std::size_t i) { return data_[i]; }

 private:
  std::array<std::uint8_t, 32> inline_;
  std::vector<std::uint8_t> spilled_;
  std::uint8_t* data_ = nullptr;
};

}  // namespace

// The text is kept even when parsing fails. parsed then stays empty, which origin_fits treats as
// matching no remote grant.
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
  // A local grant never admits a remote page, nor a remote grant the local page: the cheap test
  // first, the URL pattern last.
  const bool remote_grant = std::holds_alternative<OriginPattern>(grant.origin);
  // Equal values mean a local grant met a remote caller or a remote grant met the local page.
  if (remote_grant == caller.local) return false;
  // Either a web-view pattern or a window pattern is enough.
  const bool labels = any_matches(grant.webview_patterns, webview_label) ||
                      any_matches(grant.window_patterns, window_label);
  return labels && origin_fits(grant.origin, caller);
}

// Plans hold pointers into this object's own parts_, so every construction and assignment rebuilds
// them instead of sharing the source's.
AccessPolicy::AccessPolicy(AccessPolicyParts parts) : parts_(std::move(parts)) { make_plans(); }

AccessPolicy::AccessPolicy(const AccessPolicy& other) : parts_(other.parts_) { make_plans(); }

AccessPolicy& AccessPolicy::operator=(const AccessPolicy& other) {
  if (this != &other) {
    parts_ = other.parts_;
    make_plans();
  }
  return *this;
}

void AccessPolicy::make_plans() {
  auto index = std::make_unique<acl_detail::PlanIndex>();
  index->plans.reserve(parts_.allowed_commands.size());
  for (const auto& [key, grants] : parts_.allowed_commands) {
    index->plans.push_back(acl_detail::CommandPlan{.key = key, .grants = &grants});
  }
  std::sort(index->plans.begin(), index->plans.end(), plan_before);
  // One once_flag per plan. A command's grants are classified lazily, on its first admit, and
  // exactly once even under concurrent callers.
  index->classified = std::make_unique<std::once_flag[]>(index->plans.size());
  index_ = std::move(index);
}

Result<AdmittedGrants, std::string> AccessPolicy::admit(std::string_view key,
                                                        std::string_view window_label,
                                                        std::string_view webview_label,
                                                        const CallerOrigin& caller) const {
  // The checks run in order. A non-plugin command from the local page passes with no grants when
  // there is no app manifest; otherwise the deny list refuses; the channel-data fetch is always
  // let through; and anything else must appear in the table.
  const bool own_command = !key.starts_with(kPluginPrefix);
  if (own_command && !parts_.has_app_manifest && caller.local) return AdmittedGrants{};
  if (parts_.denied_commands.contains(key)) return Err{refusal(key)};
  if (key == kFetchChannelDataCommand) return AdmittedGrants{};
  if (!index_) return Err{refusal(key)};
  std::vector<acl_detail::CommandPlan>& plans = index_->plans;
  // lower_bound only finds the first key not ordered before `key`, so the exact length and byte
  // check follows.
  auto found = std::lower_bound(plans.begin(), plans.end(), key, plan_before_key);
  if (found == plans.end() || found->key.size() != key.size() ||
      std::memcmp(found->key.data(), key.data(), key.size()) != 0) {
    return Err{refusal(key)};
  }
  acl_detail::CommandPlan& plan = *found;
  std::call_once(index_->classified[static_cast<std::size_t>(found - plans.begin())],
                 [&plan] { classify(plan); });
  AdmittedGrants fitting;
  const ResolvedGrant* grants = plan.grants->data();
  const std::size_t count = plan.grants->size();
  if (count <= kMaskedGrants) {
    // The grants of the fitting classes as bits; an origin class none of whose grants fits the
    // labels is not tested.
    std::uint64_t by_label = 0;
    // Each label class is tested once through its sample, and its members' bits are merged in.
    for (std::size_t c = 0; c < plan.label_samples.size(); ++c) {
      const ResolvedGrant& sample = *plan.label_samples[c];
      if (any_matches(sample.webview_patterns, webview_label) ||
          any_matches(sample.window_patterns, window_label)) {
        by_label |= plan.label_members[c];
      }
    }
    std::uint64_t by_origin = 0;
    for (std::size_t c = 0; c < plan.origin_samples.size(); ++c) {
      // An origin class is tested only if it shares a grant with by_label. For example, with
      // by_label 0b101 and origin classes {0b011 fitting, 0b100}, the second class is skipped,
      // by_origin is 0b011, and only grant 0 fits.
      if ((plan.origin_members[c] & by_label) != 0 &&
          origin_fits(plan.origin_samples[c]->origin, caller)) {
        by_origin |= plan.origin_members[c];
      }
    }
    // Clears the lowest set bit each round, so the fitting grants come out in table order.
    for (std::uint64_t fit = by_label & by_origin; fit != 0; fit &= fit - 1) {
      fitting.push_back(&grants[std::countr_zero(fit)]);
    }
    if (fitting.empty()) return Err{refusal(key)};
    return fitting;
  }
  // Lists of more than 64 grants record one answer per class, then look up each grant's two
  // classes. The result is again in table order.
  Answers labels(plan.label_samples.size());
  for (std::size_t c = 0; c < plan.label_samples.size(); ++c) {
    const ResolvedGrant& sample = *plan.label_samples[c];
    labels[c] = any_matches(sample.webview_patterns, webview_label) ||
                any_matches(sample.window_patterns, window_label);
  }
  Answers origins(plan.origin_samples.size());
  for (std::size_t c = 0; c < plan.origin_samples.size(); ++c) {
    origins[c] = origin_fits(plan.origin_samples[c]->origin, caller);
  }
  const std::uint32_t* classes = plan.classes.data();
  const std::uint8_t* label_fits = &labels[0];
  const std::uint8_t* origin_fits_of = &origins[0];
  for (std::size_t i = 0; i < count; ++i) {
    if (label_fits[classes[2 * i]] && origin_fits_of[classes[2 * i + 1]]) {
      fitting.push_back(&grants[i]);
    }
  }
  if (fitting.empty()) return Err{refusal(key)};
  return fitting;
}

// An owning copy of the admitted grants, for callers that keep them beyond the policy's lifetime.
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
  // nullptr when no scope was recorded under that reference.
  return it == parts_.command_scopes.end() ? nullptr : &it->second;
}

// Compares only the parts; the plans are derived from them and are left out.
bool operator==(const AccessPolicy& a, const AccessPolicy& b) {
  const AccessPolicyParts& x = a.parts_;
  const AccessPolicyParts& y = b.parts_;
  return x.has_app_manifest == y.has_app_manifest && x.manifests == y.manifests &&
         x.allowed_commands == y.allowed_commands && x.denied_commands == y.denied_commands &&
         x.command_scopes == y.command_scopes && x.global_scopes == y.global_scopes;
}

}  // namespace trellis
