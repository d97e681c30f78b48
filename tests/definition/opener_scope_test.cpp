// The opener's global scope in the context, and what it admits.
#include "trellis/opener_scope.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "definition/application.hpp"

namespace {

const trellis::ApplicationContext& context() {
  static const trellis::ApplicationContext built = quillet::build_application_context({});
  return built;
}

TEST(OpenerScope, OneGlobalScopeWithSixteenEntriesAndNoDeny) {
  const auto& scopes = context().access_policy.global_scopes();
  ASSERT_EQ(scopes.size(), 1u);
  EXPECT_EQ(scopes.begin()->first, "opener");
  const trellis::PluginScope* opener = context().access_policy.global_scope("opener");
  ASSERT_NE(opener, nullptr);
  EXPECT_TRUE(opener->deny.empty());
  const std::vector<std::string> row = {"mailto:*", "tel:*", "http://*", "https://*"};
  ASSERT_EQ(opener->allow.size(), 16u);
  for (std::size_t i = 0; i < 16; ++i) {
    const trellis::Json& entry = opener->allow[i];
    ASSERT_TRUE(entry.is_object()) << i;
    ASSERT_EQ(entry.size(), 1u) << i;  // "url" alone: no application member
    EXPECT_EQ(entry.at("url"), row[i % 4]) << i;
  }
}

TEST(OpenerScope, RowEqualsTheDefaultUrlsPermissionsScope) {
  const trellis::PluginScope* opener = context().access_policy.global_scope("opener");
  const auto& urls =
      *context().access_policy.manifests().find("opener")->permissions.find("allow-default-urls");
  ASSERT_TRUE(urls.allowed_scope.has_value());
  for (std::size_t copy = 0; copy < 4; ++copy) {
    const std::vector<trellis::Json> slice(opener->allow.begin() + 4 * copy,
                                           opener->allow.begin() + 4 * copy + 4);
    EXPECT_EQ(slice, *urls.allowed_scope) << copy;
  }
}

struct OpenCase {
  const char* url;
  const char* with;
  bool admitted;
};

class ContextOpener : public testing::TestWithParam<OpenCase> {};

TEST_P(ContextOpener, AdmitsAsTheFourPatternsOnceWould) {
  const OpenCase& c = GetParam();
  std::optional<std::string_view> with;
  if (c.with != nullptr) with = c.with;
  const trellis::PluginScope* global = context().access_policy.global_scope("opener");
  auto result = trellis::admit_open_url(global, {}, c.url, with);
  ASSERT_EQ(result.ok(), c.admitted) << c.url;
  if (!c.admitted) {
    std::string expected = std::string("Not allowed to open url ") + c.url;
    if (c.with != nullptr) expected += std::string(" with ") + c.with;
    EXPECT_EQ(result.error(), expected);
  }
  const trellis::PluginScope once{.allow = {global->allow.begin(), global->allow.begin() + 4}};
  EXPECT_EQ(trellis::admit_open_url(&once, {}, c.url, with).ok(), result.ok()) << c.url;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ContextOpener,
    testing::Values(OpenCase{"mailto:support@oskavel.com", nullptr, true},
                    OpenCase{"tel:+8610123456", nullptr, true},
                    OpenCase{"http://example.com:8080/p?q=1#f", nullptr, true},
                    OpenCase{"https://example.com/a/b/c/d.html", nullptr, true},
                    OpenCase{"mailto:", nullptr, true}, OpenCase{"https://", nullptr, true},
                    OpenCase{"https:\\\\example.com\\", nullptr, true},
                    OpenCase{"HTTPS://EXAMPLE.COM/", nullptr, false},
                    OpenCase{"file:///home/user/.ssh/id_rsa", nullptr, false},
                    OpenCase{"ftp://example.com/", nullptr, false},
                    OpenCase{"data:text/plain,x", nullptr, false},
                    OpenCase{"javascript:void(0)", nullptr, false},
                    OpenCase{"docs/readme.md", nullptr, false}, OpenCase{"", nullptr, false},
                    OpenCase{" https://example.com", nullptr, false},
                    OpenCase{"https://example.com", "/usr/bin/firefox", false}));

}  // namespace
