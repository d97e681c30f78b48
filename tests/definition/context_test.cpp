// The context as a whole: identity, configuration, package details, icon, assets, script API, and
// the equality of two builds.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "context_json.hpp"
#include "definition/application.hpp"
#include "trellis/scripts.hpp"

#ifdef QUILLET_TEST_WINDOW_ICON
#include "definition/resources/window_icon.hpp"
#endif

namespace {

// Each test here builds its own context; the argument is value-initialized.
TEST(Context, Identity) {
  const trellis::ApplicationContext c = quillet::build_application_context({});
  EXPECT_EQ(c.configuration.product_name, "QuilletAI");
  EXPECT_EQ(c.configuration.version, "1.0.0");
  EXPECT_EQ(c.configuration.identifier, "com.oskavel.quillet");
  // Both are left unset rather than filled with defaults.
  EXPECT_FALSE(c.configuration.schema.has_value());
  EXPECT_FALSE(c.configuration.main_binary_name.has_value());
}

TEST(Context, SecurityAndScriptApiSettings) {
  const trellis::ApplicationContext c = quillet::build_application_context({});
  const trellis::AppSettings& app = c.configuration.app;
  EXPECT_FALSE(app.security.csp.has_value());
  EXPECT_FALSE(app.security.dev_csp.has_value());
  EXPECT_FALSE(app.security.freeze_prototype);
  // The pattern is a variant; only the Brownfield alternative is accepted.
  EXPECT_TRUE(std::holds_alternative<trellis::BrownfieldPattern>(app.security.pattern));
  EXPECT_FALSE(app.security.headers.has_value());
  EXPECT_TRUE(app.security.capabilities.empty());
  EXPECT_TRUE(app.with_global_trellis);
  EXPECT_FALSE(app.tray_icon.has_value());
  EXPECT_FALSE(app.macos_private_api);
  EXPECT_FALSE(app.enable_gtk_app_id);
  EXPECT_TRUE(c.configuration.plugins.empty());
}

TEST(Context, BuildAndBundleSettings) {
  const trellis::ApplicationContext c = quillet::build_application_context({});
  const trellis::BuildSettings& build = c.configuration.build;
  ASSERT_TRUE(build.dev_url.has_value());
  EXPECT_EQ(build.dev_url->href(), "http://127.0.0.1:1420/");
  EXPECT_EQ(build.dev_url->href().size(), 22u);
  EXPECT_EQ(build.dev_url->scheme(), "http");
  EXPECT_EQ(build.dev_url->port(), 1420);
  ASSERT_TRUE(build.frontend_dist.has_value());
  // get_if gives nullptr when the variant holds the URL alternative, which the ASSERT reports.
  const auto* dir = std::get_if<trellis::FrontendDirectory>(&build.frontend_dist->value);
  ASSERT_NE(dir, nullptr) << "the frontend files are a directory, not a URL";
  EXPECT_EQ(dir->path, "../shell");
  // Each optional converts to bool, so the || fails if any one of the four is set.
  EXPECT_FALSE(build.before_dev_command || build.before_build_command ||
               build.before_bundle_command || build.features);
  EXPECT_TRUE(build.additional_watch_folders.empty());

  const trellis::BundleSettings& bundle = c.configuration.bundle;
  EXPECT_EQ(bundle.icon, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                   "icons/128x128@2x.png", "icons/icon.icns",
                                                   "icons/icon.ico"}));
  EXPECT_FALSE(
      std::holds_alternative<trellis::WebviewFixedRuntime>(bundle.windows.webview_install_mode));
}

TEST(Context, PackageDetails) {
  const trellis::ApplicationContext c = quillet::build_application_context({});
  const trellis::PackageDetails& p = c.package_details;
  EXPECT_EQ(p.name, "QuilletAI");
  // Designated initialisation leaves pre and build empty; both are also checked directly below.
  EXPECT_EQ(p.version, (trellis::SemVer{.major = 1, .minor = 0, .patch = 0}));
  EXPECT_TRUE(p.version.pre.empty());
  EXPECT_TRUE(p.version.build.empty());
  // The configuration's version text and the package's version are one version.
  EXPECT_EQ(p.version.to_string(), *c.configuration.version);
  EXPECT_EQ(p.authors, "Oskavel");
  EXPECT_EQ(p.description, "QuilletAI 桌面客户端");
  EXPECT_EQ(p.package_name, "quillet-desktop");
}

TEST(Context, ScriptApiIsTheCoreThenTheOpenerTextInPlace) {
  const trellis::ApplicationContext c = quillet::build_application_context({});
  ASSERT_TRUE(c.global_script_api.has_value());
  ASSERT_EQ(c.global_script_api->size(), 2u);
  // Data pointers and sizes are compared rather than text, so each entry must view the script's
  // own storage, not a copy of it.
  EXPECT_EQ((*c.global_script_api)[0].data(), trellis::scripts::core_api_script().data());
  EXPECT_EQ((*c.global_script_api)[0].size(), trellis::scripts::core_api_script().size());
  EXPECT_EQ((*c.global_script_api)[1].data(), trellis::scripts::opener_api_script().data());
  EXPECT_EQ((*c.global_script_api)[1].size(), trellis::scripts::opener_api_script().size());
}

#ifdef QUILLET_TEST_WINDOW_ICON
TEST(Context, DefaultWindowIconRefersToTheConstantPixels) {
  const trellis::ApplicationContext c = quillet::build_application_context({});
  ASSERT_TRUE(c.default_window_icon.has_value());
  EXPECT_EQ(c.default_window_icon->width, 32u);
  EXPECT_EQ(c.default_window_icon->height, 32u);
  // 32 by 32 pixels at four RGBA bytes each gives 4096 bytes.
  EXPECT_EQ(c.default_window_icon->bytes().size(), 4096u);
  EXPECT_TRUE(c.default_window_icon->validate().ok());
  // The rgba variant must hold a span, a view of the constant pixels, whose address the next check
  // compares.
  ASSERT_TRUE(std::holds_alternative<std::span<const std::uint8_t>>(c.default_window_icon->rgba));
  EXPECT_EQ(c.default_window_icon->bytes().data(), quillet::default_window_icon_rgba().data());
}
#endif

#ifdef QUILLET_TEST_ASSET_BOX
TEST(Context, TheAssetTableIsMovedUnreadIntoTheBox) {
  // The table's contents are not valid assets, so the build passes only if it hands the table over
  // without reading it.
  static constexpr quillet::DisplacementPair kPairs[] = {{3, 4}};
  static constexpr std::uint8_t kBytes[] = {0xde, 0xad};
  static const quillet::AssetEntry kEntries[] = {{"/not-even-brotli", kBytes}};
  const quillet::AssetTable table{
      .asset_displacements = kPairs, .asset_entries = kEntries, .asset_seed = 99};
  const trellis::ApplicationContext c = quillet::build_application_context(table);
  // dynamic_cast gives nullptr if the assets object is of any other type.
  const auto* box = dynamic_cast<const quillet::AssetTableBox*>(c.assets.get());
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->table().asset_entries.data(), kEntries);
  EXPECT_EQ(box->table().asset_displacements.data(), kPairs);
  EXPECT_EQ(box->table().asset_seed, 99u);
}
#endif

// Keys of the five hash maps the configuration holds, in a fixed order that the equality test
// compares index by index.
std::vector<trellis::HashKeys> map_keys(const trellis::AppConfiguration& c) {
  const trellis::BundleSettings& b = c.bundle;
  return {b.linux_settings.appimage.files.keys(), b.linux_settings.deb.files.keys(),
          b.linux_settings.rpm.files.keys(), b.macos.files.keys(), c.plugins.keys()};
}

TEST(Context, FiveEmptyHashMapsWithFreshConsecutiveKeys) {
  const trellis::HashKeys before = trellis::next_hash_keys();
  const trellis::ApplicationContext c = quillet::build_application_context({});
  const trellis::HashKeys after = trellis::next_hash_keys();
  // Exactly five maps were made between the two draws, each with the next key of the cell.
  EXPECT_EQ(after.k1, before.k1);
  // next_hash_keys draws a pair and advances k0: if before.k0 is 10, the maps take 11 to 15 and
  // after gets 16, while k1 stays the same.
  EXPECT_EQ(after.k0, before.k0 + 6);
  std::vector<std::uint64_t> k0s;
  for (const trellis::HashKeys& keys : map_keys(c.configuration)) {
    EXPECT_EQ(keys.k1, before.k1);
    k0s.push_back(keys.k0);
  }
  // Sorted because the order in which the five maps are made is not checked.
  std::sort(k0s.begin(), k0s.end());
  EXPECT_EQ(k0s, (std::vector<std::uint64_t>{before.k0 + 1, before.k0 + 2, before.k0 + 3,
                                             before.k0 + 4, before.k0 + 5}));
  EXPECT_TRUE(c.configuration.plugins.empty());
  EXPECT_TRUE(c.configuration.bundle.macos.files.empty());
  EXPECT_TRUE(c.configuration.bundle.linux_settings.rpm.files.empty());
}

TEST(Context, TwoBuildsAreEqualButForTheHashKeys) {
  const trellis::ApplicationContext a = quillet::build_application_context({});
  const trellis::ApplicationContext b = quillet::build_application_context({});
  // The configurations compare equal though their map keys differ, so map equality must not
  // compare the keys.
  EXPECT_TRUE(a.configuration == b.configuration);
  EXPECT_TRUE(a.package_details == b.package_details);
  EXPECT_TRUE(a.default_window_icon == b.default_window_icon);
  EXPECT_TRUE(a.access_policy == b.access_policy);
  EXPECT_EQ(a.global_script_api, b.global_script_api);
  EXPECT_EQ(a.assets != nullptr, b.assets != nullptr);
  EXPECT_EQ(quillet::inspect::to_json(a), quillet::inspect::to_json(b));
  const auto keys_a = map_keys(a.configuration);
  const auto keys_b = map_keys(b.configuration);
  // Keys differ map by map, since each build draws fresh ones.
  for (std::size_t i = 0; i < keys_a.size(); ++i) {
    EXPECT_NE(keys_a[i], keys_b[i]) << "map " << i;
  }
}

TEST(Context, BuildsOnAnotherThreadWithThatThreadsKeys) {
  const trellis::HashKeys here = trellis::next_hash_keys();
  std::optional<trellis::ApplicationContext> built;
  // The context lands in an optional so the worker can assign it and the main thread can check it
  // after join.
  std::thread worker([&] { built = quillet::build_application_context({}); });
  worker.join();
  ASSERT_TRUE(built.has_value());
  // The thread-built context has the full 104-key table.
  EXPECT_EQ(built->access_policy.allowed_commands().size(), 104u);
  // A new thread draws its own random pair.
  EXPECT_NE(built->configuration.plugins.keys().k1, here.k1);
}

}  // namespace
