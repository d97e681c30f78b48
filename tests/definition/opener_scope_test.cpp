// The opener's global scope in the context, and what it admits.
#include "trellis/opener_scope.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "definition/application.hpp"

namespace {

// The context is built once, from an empty argument list, on the first call; every test in this
// file then reads the same object.
const trellis::ApplicationContext& context() {
  static const trellis::ApplicationContext built = quillet::build_application_context({});
  return built;
}

// The policy must hold exactly one global scope, named "opener", with no deny entries and sixteen
// allow entries that repeat the same four patterns.
TEST(OpenerScope, OneGlobalScopeWithSixteenEntriesAndNoDeny) {
  const auto& scopes = context().access_policy.global_scopes();
  ASSERT_EQ(scopes.size(), 1u);
  EXPECT_EQ(scopes.begin()->first, "opener");
  const trellis::PluginScope* opener = context().access_policy.global_scope("opener");
  ASSERT_NE(opener, nullptr);
  EXPECT_TRUE(opener->deny.empty());
  // The four patterns in the order they repeat: entry i must equal row[i % 4], so entries 0, 4, 8
  // and 12 are "mailto:*" and entry 13 is "tel:*".
  const std::vector<std::string> row = {"mailto:*", "tel:*", "http://*", "https://*"};
  ASSERT_EQ(opener->allow.size(), 16u);
  for (std::size_t i = 0; i < 16; ++i) {
    const trellis::Json& entry = opener->allow[i];
    ASSERT_TRUE(entry.is_object()) << i;
    ASSERT_EQ(entry.size(), 1u) << i;  // "url" alone: no application member
    EXPECT_EQ(entry.at("url"), row[i % 4]) << i;
  }
}

// Each block of four allow entries must equal the allowed scope of the "allow-default-urls"
// permission in the "opener" manifest, element by element and in order.
TEST(OpenerScope, RowEqualsTheDefaultUrlsPermissionsScope) {
  const trellis::PluginScope* opener = context().access_policy.global_scope("opener");
  const auto& urls =
      *context().access_policy.manifests().find("opener")->permissions.find("allow-default-urls");
  ASSERT_TRUE(urls.allowed_scope.has_value());
  for (std::size_t copy = 0; copy < 4; ++copy) {
    // Copy k covers entries 4k to 4k+3; for copy 2 that is entries 8 to 11.
    const std::vector<trellis::Json> slice(opener->allow.begin() + 4 * copy,
                                           opener->allow.begin() + 4 * copy + 4);
    EXPECT_EQ(slice, *urls.allowed_scope) << copy;
  }
}

// url is passed exactly as written; a null with means no program is named; answer holds the text
// handed on when admitted, or the error text when refused.
struct OpenCase {
  const char* url;
  const char* with;
  bool admitted;
  const char* answer;  // admitted: what the system is handed; refused: the error text
};

class ContextOpener : public testing::TestWithParam<OpenCase> {};

// Each case runs against the full sixteen-entry scope and against a scope made of its first four
// entries only. Both must give the same text, so the repetition neither adds nor removes anything.
TEST_P(ContextOpener, AdmitsAsTheFourPatternsOnceWould) {
  const OpenCase& c = GetParam();
  // A null with becomes an empty optional, so the request names no program.
  std::optional<std::string_view> with;
  if (c.with != nullptr) with = c.with;
  const trellis::PluginScope* global = context().access_policy.global_scope("opener");
  auto result = trellis::admit_open_url(global, {}, c.url, with);
  ASSERT_EQ(result.ok(), c.admitted) << c.url;
  EXPECT_EQ(result.ok() ? result.value() : result.error(), c.answer);
  // Only allow is set, so deny keeps its default.
  const trellis::PluginScope once{.allow = {global->allow.begin(), global->allow.begin() + 4}};
  auto once_result = trellis::admit_open_url(&once, {}, c.url, with);
  EXPECT_EQ(once_result.ok() ? once_result.value() : once_result.error(), c.answer);
}

// The expected answers show several things. Backslashes after "https:" are admitted, and the
// normalised URL is what is handed on. An upper-case scheme, other schemes, a relative path, an
// empty string and a leading space all fail the scope. A trailing space or a control character
// passes the scope and is refused afterwards, with the control byte named in hex, for example 0x0A
// for the newline.
INSTANTIATE_TEST_SUITE_P(
    Cases, ContextOpener,
    testing::Values(
        OpenCase{"mailto:support@oskavel.com", nullptr, true, "mailto:support@oskavel.com"},
        OpenCase{"tel:+8610123456", nullptr, true, "tel:+8610123456"},
        OpenCase{"http://example.com:8080/p?q=1#f", nullptr, true,
                 "http://example.com:8080/p?q=1#f"},
        OpenCase{"https://example.com/a/b/c/d.html", nullptr, true,
                 "https://example.com/a/b/c/d.html"},
        OpenCase{"mailto:", nullptr, true, "mailto:"},
        // The scope admits "https://" ("*" takes the empty run), but no https URL is without a
        // host: nothing is handed to the system.
        OpenCase{"https://", nullptr, false,
                 "Cannot open url \"https://\": it is not a valid https URL: empty host in "
                 "\"https://\""},
        OpenCase{"https:\\\\example.com\\", nullptr, true, "https://example.com/"},
        OpenCase{"https:/\\evil.com", nullptr, true, "https://evil.com/"},
        OpenCase{"mailto:a@b.c?subject=x\nBcc: evil@x", nullptr, false,
                 "Cannot open url \"mailto:a@b.c?subject=x\\nBcc: evil@x\": it holds a control "
                 "character (0x0A)"},
        OpenCase{"https://example.com/ ", nullptr, false,
                 "Cannot open url \"https://example.com/ \": it holds a space"},
        OpenCase{"HTTPS://EXAMPLE.COM/", nullptr, false,
                 "Not allowed to open url HTTPS://EXAMPLE.COM/"},
        OpenCase{"file:///home/user/.ssh/id_rsa", nullptr, false,
                 "Not allowed to open url file:///home/user/.ssh/id_rsa"},
        OpenCase{"ftp://example.com/", nullptr, false,
                 "Not allowed to open url ftp://example.com/"},
        OpenCase{"data:text/plain,x", nullptr, false, "Not allowed to open url data:text/plain,x"},
        OpenCase{"javascript:void(0)", nullptr, false,
                 "Not allowed to open url javascript:void(0)"},
        OpenCase{"docs/readme.md", nullptr, false, "Not allowed to open url docs/readme.md"},
        OpenCase{"", nullptr, false, "Not allowed to open url "},
        OpenCase{" https://example.com", nullptr, false,
                 "Not allowed to open url  https://example.com"},
        OpenCase{"https://example.com", "/usr/bin/firefox", false,
                 "Not allowed to open url https://example.com with /usr/bin/firefox"}));

// Each bare scheme with its separator must match at least one allow entry through
// opener_url_matches.
TEST(ContextOpener, TheScopeItselfMatchesASchemeAndItsSeparatorAlone) {
  // "*" takes the empty run: the refusal of "https://" above is the opener's, not the scope's.
  const trellis::PluginScope* global = context().access_policy.global_scope("opener");
  for (const char* url : {"mailto:", "tel:", "http://", "https://"}) {
    // The pattern is read as a string from the entry's "url" member; a match on any one entry is
    // enough.
    const bool matched = std::any_of(global->allow.begin(), global->allow.end(), [&](auto& e) {
      return trellis::opener_url_matches(e.at("url").template get<std::string>(), url);
    });
    EXPECT_TRUE(matched) << url;
  }
}

}  // namespace
