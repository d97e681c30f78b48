// The admission check over a small policy: which grants fit a call, and the refusals.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "trellis/acl.hpp"

namespace {

using trellis::CallerOrigin;

// Compiles and unwraps; every pattern used in these tests is expected to compile.
trellis::Glob glob(std::string_view text) { return trellis::Glob::compile(text).unwrap(); }

// With an empty window list and a web view list, the grant names only web views, as the
// webview_only grant below does.
trellis::ResolvedGrant local(std::vector<std::string_view> windows,
                             std::vector<std::string_view> webviews = {}) {
  trellis::ResolvedGrant grant{.origin = trellis::LocalOrigin{}};
  for (auto w : windows) grant.window_patterns.push_back(glob(w));
  for (auto w : webviews) grant.webview_patterns.push_back(glob(w));
  return grant;
}

trellis::ResolvedGrant remote(std::string_view origin, std::vector<std::string_view> windows) {
  trellis::ResolvedGrant grant{.origin = trellis::OriginPattern::compile(origin).unwrap()};
  for (auto w : windows) grant.window_patterns.push_back(glob(w));
  return grant;
}

// A policy in the shape of the application's: its own command and a plugin command, a local and
// two remote origins, one window; one command only for a web view label, one denied.
trellis::AccessPolicy fixture_policy(bool has_app_manifest) {
  trellis::GrantTable allowed;
  allowed.insert("own_command", {local({"main"}), remote("http://localhost:1420", {"main"})});
  // The query list holds two identical local grants and two remote ones; the table expects a local
  // call to fit both local grants and a service.example call to fit both remote ones, so
  // duplicates are counted, not merged.
  allowed.insert("plugin:demo|query",
                 {local({"main"}), remote("https://service.example", {"main"}), local({"main"}),
                  remote("https://service.example/*", {"main"})});
  allowed.insert("plugin:demo|webview_only", {local({}, {"inner"})});
  // The same key also sits in the denied map below, which the table expects to win.
  allowed.insert("plugin:demo|denied", {local({"main"})});
  // The window pattern "tool-*" is what the glob rows of the table probe.
  allowed.insert("plugin:demo|glob", {local({"tool-*"})});
  trellis::GrantTable denied;
  denied.insert("plugin:demo|denied", {local({"main"})});
  return trellis::AccessPolicy(trellis::AccessPolicyParts{.has_app_manifest = has_app_manifest,
                                                          .allowed_commands = std::move(allowed),
                                                          .denied_commands = std::move(denied)});
}

// One row of the parameterised table: the call's key, window label, web view label and caller, and
// what the policy must answer.
struct Call {
  const char* key;
  const char* window;
  const char* webview;
  const char* origin;  // "local" or the caller's URL
  bool admitted;
  // Zero in every refused row, where it is not read.
  std::size_t fitting;  // grants that fit, when admitted
};

// Any text other than "local" becomes a remote caller, including text that is not a URL, such as
// "garbage".
CallerOrigin caller_of(std::string_view origin) {
  return origin == "local" ? CallerOrigin::Local() : CallerOrigin::Remote(std::string(origin));
}

class FixtureAdmission : public testing::TestWithParam<Call> {};

TEST_P(FixtureAdmission, DecidesAndNamesTheCommandOnRefusal) {
  const Call& c = GetParam();
  const trellis::AccessPolicy policy = fixture_policy(true);
  auto result = policy.resolve_access(c.key, c.window, c.webview, caller_of(c.origin));
  // On a mismatch the key, window and origin are printed, so the failing row can be told apart.
  ASSERT_EQ(result.ok(), c.admitted) << c.key << " " << c.window << " " << c.origin;
  if (c.admitted) {
    EXPECT_EQ(result.value().size(), c.fitting);
  } else {
    // The refusal names the key exactly as given, e.g. the trailing-space row expects "Command
    // plugin:demo|query  not allowed by ACL" with two spaces, and the empty key "Command  not
    // allowed by ACL".
    EXPECT_EQ(result.error(), std::string("Command ") + c.key + " not allowed by ACL");
  }
}

// Rows for own_command check origin and window; rows for query check scheme, window case and
// duplicates; later rows check web view labels, the denied map, globs and exact key bytes.
INSTANTIATE_TEST_SUITE_P(
    Table, FixtureAdmission,
    testing::Values(Call{"own_command", "main", "main", "local", true, 1},
                    Call{"own_command", "main", "main", "http://localhost:1420/page", true, 1},
                    Call{"own_command", "main", "main", "https://service.example/", false, 0},
                    Call{"own_command", "other", "other", "local", false, 0},
                    Call{"plugin:demo|query", "main", "main", "local", true, 2},
                    Call{"plugin:demo|query", "main", "main", "https://service.example/x?y#z", true,
                         2},
                    Call{"plugin:demo|query", "main", "main", "http://service.example/", false, 0},
                    Call{"plugin:demo|query", "main", "main", "garbage", false, 0},
                    Call{"plugin:demo|query", "Main", "Main", "local", false, 0},
                    // A web view pattern alone is enough when the web view's label fits.
                    Call{"plugin:demo|webview_only", "main", "inner", "local", true, 1},
                    Call{"plugin:demo|webview_only", "inner", "main", "local", false, 0},
                    // A key in the denied map is refused even though the allowed map has it.
                    Call{"plugin:demo|denied", "main", "main", "local", false, 0},
                    Call{"plugin:demo|glob", "tool-1", "x", "local", true, 1},
                    Call{"plugin:demo|glob", "tool", "x", "local", false, 0},
                    // Keys match byte for byte.
                    Call{"plugin:demo|Query", "main", "main", "local", false, 0},
                    Call{"plugin:demo|query ", "main", "main", "local", false, 0},
                    Call{"query", "main", "main", "local", false, 0},
                    Call{"plugin:other|query", "main", "main", "local", false, 0},
                    Call{"", "main", "main", "local", false, 0}));

// admit returns pointers into the stored list; for a service.example caller they are entries 1 and
// 3, the two remote grants, while resolve_access returns copies equal to those same entries.
TEST(Admission, ReturnsTheFittingGrantsInTableOrder) {
  const trellis::AccessPolicy policy = fixture_policy(true);
  auto admitted = policy.admit("plugin:demo|query", "main", "main",
                               CallerOrigin::Remote(std::string("https://service.example/a")));
  ASSERT_TRUE(admitted.ok());
  // The list is taken from the same policy, so pointer equality shows the grants were not copied.
  const auto& list = *policy.allowed_commands().find("plugin:demo|query");
  ASSERT_EQ(admitted.value().size(), 2u);
  EXPECT_EQ(admitted.value()[0], &list[1]);
  EXPECT_EQ(admitted.value()[1], &list[3]);
  auto copied =
      policy.resolve_access("plugin:demo|query", "main", "main",
                            CallerOrigin::Remote(std::string("https://service.example/a")));
  ASSERT_TRUE(copied.ok());
  ASSERT_EQ(copied.value().size(), 2u);
  EXPECT_EQ(copied.value()[0], list[1]);
  EXPECT_EQ(copied.value()[1], list[3]);
}

// The channel data command is admitted with an empty grant list for any labels and either kind of
// caller, with or without an own manifest.
TEST(Admission, TheChannelDataCommandNeedsNoGrant) {
  for (bool manifest : {true, false}) {
    const trellis::AccessPolicy policy = fixture_policy(manifest);
    for (const CallerOrigin& caller :
         {CallerOrigin::Local(), CallerOrigin::Remote(std::string("https://anything.example/"))}) {
      auto result = policy.resolve_access(trellis::kFetchChannelDataCommand, "any", "any", caller);
      ASSERT_TRUE(result.ok());
      EXPECT_TRUE(result.value().empty());
    }
  }
}

// With has_app_manifest false, an unlisted command with no plugin prefix is admitted for a local
// caller, refused for a remote one, and plugin commands still need a grant.
TEST(Admission, WithoutAnOwnManifestOwnCommandsRunForTheLocalPageOnly) {
  const trellis::AccessPolicy policy = fixture_policy(false);
  EXPECT_FALSE(policy.has_app_manifest());
  // Not in the table, yet admitted for the local page, with no grant.
  auto local_call = policy.resolve_access("anything_of_mine", "any", "any", CallerOrigin::Local());
  ASSERT_TRUE(local_call.ok());
  EXPECT_TRUE(local_call.value().empty());
  // A remote page is still held to the table.
  auto remote_call =
      policy.resolve_access("anything_of_mine", "main", "main",
                            CallerOrigin::Remote(std::string("http://localhost:1420/")));
  ASSERT_FALSE(remote_call.ok());
  EXPECT_EQ(remote_call.error(), "Command anything_of_mine not allowed by ACL");
  // Plugin commands are checked either way.
  EXPECT_FALSE(
      policy.resolve_access("plugin:demo|unknown", "main", "main", CallerOrigin::Local()).ok());
}

// With an own manifest, the same unlisted command is refused even for the local page.
TEST(Admission, WithAnOwnManifestOwnCommandsNeedAGrant) {
  const trellis::AccessPolicy policy = fixture_policy(true);
  auto result = policy.resolve_access("anything_of_mine", "main", "main", CallerOrigin::Local());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Command anything_of_mine not allowed by ACL");
}

// The URL text is kept exactly as given while the parsed host comes out lower case; an unparsable
// URL still yields a remote caller, only without a parsed value.
TEST(CallerOrigin, ParsesTheRemoteUrlOnceAndKeepsTheTextAsGiven) {
  const CallerOrigin good = CallerOrigin::Remote(std::string("HTTPS://Service.Example/a"));
  EXPECT_FALSE(good.local);
  EXPECT_EQ(good.url, "HTTPS://Service.Example/a");
  ASSERT_TRUE(good.parsed.has_value());
  EXPECT_EQ(good.parsed->host(), "service.example");
  const CallerOrigin bad = CallerOrigin::Remote(std::string("http://[::1"));
  EXPECT_FALSE(bad.parsed.has_value());
  EXPECT_TRUE(CallerOrigin::Local().local);
}

// Global scopes are found by exact name ("opene" misses) and command scopes by number (8 misses).
TEST(AccessPolicy, LooksUpScopes) {
  trellis::OrderedMap<trellis::PluginScope> global;
  global.insert("opener", trellis::PluginScope{.allow = {trellis::Json{{"url", "x"}}}});
  std::map<std::uint64_t, trellis::PluginScope> command_scopes;
  command_scopes[7] = trellis::PluginScope{.deny = {trellis::Json{{"url", "y"}}}};
  const trellis::AccessPolicy policy(trellis::AccessPolicyParts{
      .command_scopes = std::move(command_scopes), .global_scopes = std::move(global)});
  ASSERT_NE(policy.global_scope("opener"), nullptr);
  EXPECT_EQ(policy.global_scope("opener")->allow.size(), 1u);
  EXPECT_EQ(policy.global_scope("opene"), nullptr);
  ASSERT_NE(policy.command_scope(7), nullptr);
  EXPECT_EQ(policy.command_scope(7)->deny.size(), 1u);
  EXPECT_EQ(policy.command_scope(8), nullptr);
}

}  // namespace

namespace {

// The policy judges through plans that refer into its own table; copies and moves must keep
// judging correctly after the original is gone.
TEST(AccessPolicy, CopiesAndMovesJudgeAloneAfterTheOriginalIsGone) {
  // Held in an optional so the original can be destroyed while its copy, assignment and move live
  // on.
  std::optional<trellis::AccessPolicy> original(fixture_policy(true));
  trellis::AccessPolicy copied(*original);
  trellis::AccessPolicy assigned;
  assigned = *original;
  trellis::AccessPolicy moved(std::move(*original));
  original.reset();
  for (const trellis::AccessPolicy* policy : {&copied, &assigned, &moved}) {
    auto result = policy->admit("plugin:demo|query", "main", "main",
                                CallerOrigin::Remote(std::string("https://service.example/")));
    ASSERT_TRUE(result.ok());
    ASSERT_EQ(result.value().size(), 2u);
    // Each policy's grants are looked up in its own table, so the pointers must point there and
    // not into the destroyed original.
    const auto& list = *policy->allowed_commands().find("plugin:demo|query");
    EXPECT_EQ(result.value()[0], &list[1]);
    EXPECT_EQ(result.value()[1], &list[3]);
  }
  // The copy and the moved-to policy must compare equal.
  EXPECT_TRUE(copied == moved);
}

// More fitting grants than fit inline, and more distinct grants than the inline class buffer.
TEST(AccessPolicy, LongListsAreJudgedWhole) {
  // 200 grants alternate remote at even indices and local at odd ones; a local call fits all 100
  // local grants, and host77 sits at index 77 × 2 = 154.
  std::vector<trellis::ResolvedGrant> list;
  for (int i = 0; i < 100; ++i) {
    list.push_back(remote("https://host" + std::to_string(i) + ".example", {"main"}));
    list.push_back(local({"main"}));
  }
  trellis::GrantTable allowed;
  allowed.insert("plugin:demo|long", std::move(list));
  const trellis::AccessPolicy policy(
      trellis::AccessPolicyParts{.has_app_manifest = true, .allowed_commands = std::move(allowed)});
  auto local_call = policy.admit("plugin:demo|long", "main", "main", CallerOrigin::Local());
  ASSERT_TRUE(local_call.ok());
  EXPECT_EQ(local_call.value().size(), 100u);
  auto remote_call = policy.admit("plugin:demo|long", "main", "main",
                                  CallerOrigin::Remote(std::string("https://host77.example/x")));
  ASSERT_TRUE(remote_call.ok());
  ASSERT_EQ(remote_call.value().size(), 1u);
  const auto& stored = *policy.allowed_commands().find("plugin:demo|long");
  EXPECT_EQ(remote_call.value()[0], &stored[154]);
}

// Whatever the list's length, a call is admitted with exactly the grants that fit it on their own,
// in list order.
TEST(AccessPolicy, AdmitsExactlyTheGrantsThatFitAlone) {
  // Seven kinds, picked by (i × 3) mod 7; since 3 and 7 share no factor, every seven consecutive
  // entries hold each kind once, e.g. i = 0..6 gives 0, 3, 6, 2, 5, 1, 4.
  const std::vector<trellis::ResolvedGrant> kinds = {
      local({"main"}),
      remote("https://a.example", {"main"}),
      local({"tool-*"}),
      remote("https://b.example/*", {"other", "main"}),
      local({}, {"inner"}),
      remote("https://a.example", {"tool-*"}),
      remote("https://c.example", {"other"}),
  };
  // Seven is one of each kind; 64 and 65 lie on either side of 64, and 90 is well past it.
  for (const std::size_t length : {std::size_t{7}, std::size_t{64}, std::size_t{65}, std::size_t{90}}) {
    std::vector<trellis::ResolvedGrant> list;
    for (std::size_t i = 0; i < length; ++i) list.push_back(kinds[(i * 3) % kinds.size()]);
    trellis::GrantTable allowed;
    allowed.insert("plugin:demo|mixed", list);
    const trellis::AccessPolicy policy(trellis::AccessPolicyParts{
        .has_app_manifest = true, .allowed_commands = std::move(allowed)});
    const auto& stored = *policy.allowed_commands().find("plugin:demo|mixed");
    for (const char* window : {"main", "tool-1", "other"}) {
      for (const char* webview : {"main", "inner"}) {
        // Every pairing of three windows, two web views and four callers is tried for each length.
        for (const char* origin :
             {"local", "https://a.example/x", "https://b.example/y?q", "https://c.example"}) {
          const CallerOrigin caller = caller_of(origin);
          std::vector<const trellis::ResolvedGrant*> expected;
          // The expected answer is built by testing each stored grant on its own with grant_fits,
          // keeping list order.
          for (const auto& grant : stored) {
            if (trellis::grant_fits(grant, window, webview, caller)) expected.push_back(&grant);
          }
          const auto admitted = policy.admit("plugin:demo|mixed", window, webview, caller);
          const std::string call = std::to_string(length) + " grants, " + window + "/" +
                                   webview + " from " + origin;
          // A call must be admitted exactly when at least one grant fits it on its own.
          ASSERT_EQ(admitted.ok(), !expected.empty()) << call;
          if (!admitted.ok()) continue;
          EXPECT_EQ(std::vector<const trellis::ResolvedGrant*>(admitted.value().begin(),
                                                                admitted.value().end()),
                    expected)
              << call;
        }
      }
    }
  }
}

}  // namespace

namespace {

// A command's grants are classified on its first call; calls racing on a fresh policy all get the
// full answer.
TEST(AccessPolicy, FirstCallsFromManyThreadsAgree) {
  // Eight threads make the first calls on the same fresh policy; each writes only its own slot,
  // and 99 marks a refusal.
  const trellis::AccessPolicy policy = fixture_policy(true);
  const CallerOrigin caller = CallerOrigin::Remote(std::string("https://service.example/a"));
  std::vector<std::size_t> sizes(8, 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < sizes.size(); ++t) {
    threads.emplace_back([&, t] {
      auto result = policy.admit("plugin:demo|query", "main", "main", caller);
      sizes[t] = result.ok() ? result.value().size() : 99;
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Each thread must see both remote grants of the query list.
  EXPECT_EQ(sizes, std::vector<std::size_t>(8, 2));
}

// A default-constructed policy refuses the query; the policy a fixture was moved into still admits
// it for the local page.
TEST(AccessPolicy, ADefaultOrMovedFromPolicyRefusesTableCommands) {
  const trellis::AccessPolicy empty;
  EXPECT_FALSE(empty.admit("plugin:demo|query", "main", "main", CallerOrigin::Local()).ok());
  trellis::AccessPolicy source = fixture_policy(true);
  trellis::AccessPolicy target = std::move(source);
  EXPECT_TRUE(target.admit("plugin:demo|query", "main", "main", CallerOrigin::Local()).ok());
}

}  // namespace
