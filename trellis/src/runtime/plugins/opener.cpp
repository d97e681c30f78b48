// The opener plugin: opens URLs with the system's default handler, within the access policy's
// opener scope, and shows files in the file manager.
#include "trellis/opener.hpp"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/backend.hpp"
#include "runtime/plugins/core.hpp"
#include "runtime/runtime.hpp"
#include "trellis/native_path.hpp"
#include "trellis/opener_scope.hpp"
#include "trellis/scripts.hpp"

namespace trellis::opener {

namespace {

using detail::Runtime;

// The scopes that apply to a call: those the admitting grants name, then the global one.
std::vector<const PluginScope*> command_scopes(const Invoke& invoke, const AccessPolicy& policy) {
  std::vector<const PluginScope*> scopes;
  if (!invoke.acl) return scopes;
  for (const auto& grant : *invoke.acl) {
    if (!grant.scope_ref) continue;
    if (const PluginScope* scope = policy.command_scope(*grant.scope_ref)) scopes.push_back(scope);
  }
  return scopes;
}

std::string file_uri(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (unsigned char c : path) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri;
}

// Paths are admitted by scope entries {"path": pattern}; the same pattern rules as for URLs.
Result<void, std::string> admit_path(std::span<const PluginScope* const> scopes,
                                     std::string_view path, std::optional<std::string_view> with) {
  auto matches = [&](const Json& entry) {
    if (!entry.is_object()) return false;
    auto pattern = entry.find("path");
    if (pattern == entry.end() || !pattern->is_string()) return false;
    if (with) return false;  // no entry here names a program
    return opener_url_matches(pattern->get_ref<const std::string&>(), path);
  };
  bool denied = false;
  bool allowed = false;
  for (const PluginScope* scope : scopes) {
    for (const auto& entry : scope->deny) denied = denied || matches(entry);
    for (const auto& entry : scope->allow) allowed = allowed || matches(entry);
  }
  if (!denied && allowed) return {};
  std::string text = "Not allowed to open path " + std::string(path);
  if (with) text += " with " + std::string(*with);
  return Err{std::move(text)};
}

Result<Json> open_url(const Invoke& invoke) {
  auto url = detail::string_arg(invoke.message.payload, "url");
  if (!url) return Err{url.error()};
  auto with = detail::optional_string_arg(invoke.message.payload, "with");
  if (!with) return Err{with.error()};
  const AccessPolicy& policy = Runtime::of(invoke.message.webview).context().access_policy;
  const auto scopes = command_scopes(invoke, policy);
  std::optional<std::string_view> program;
  if (with.value()) program = *with.value();
  auto admitted = admit_open_url(policy.global_scope("opener"), scopes, url.value(), program);
  if (!admitted) return err(std::move(admitted).error());
  if (program) return err("opening with a chosen program is not supported on this platform");
  // The serialization, not the page's text: the handler sees the URL that was judged.
  auto opened = backend::open_uri(admitted.value());
  if (!opened) return Err{opened.error()};
  return Json(nullptr);
}

Result<Json> open_path(const Invoke& invoke) {
  auto path = detail::string_arg(invoke.message.payload, "path");
  if (!path) return Err{path.error()};
  auto with = detail::optional_string_arg(invoke.message.payload, "with");
  if (!with) return Err{with.error()};
  const AccessPolicy& policy = Runtime::of(invoke.message.webview).context().access_policy;
  auto scopes = command_scopes(invoke, policy);
  if (const PluginScope* global = policy.global_scope("opener")) scopes.push_back(global);
  std::optional<std::string_view> program;
  if (with.value()) program = *with.value();
  auto admitted = admit_path(scopes, path.value(), program);
  if (!admitted) return err(std::move(admitted).error());
  auto opened = backend::open_uri(file_uri(path.value()));
  if (!opened) return Err{opened.error()};
  return Json(nullptr);
}

// The items to reveal as the system names them, checked: local, absolute, existing, and of at
// most kMaxRevealFolders folders, for the file manager opens a window for each.
Result<std::vector<std::string>> reveal_request(const Json& args) {
  std::vector<std::string> paths;
  if (args.is_object() && args.contains("paths")) {
    const Json& list = args["paths"];
    if (!list.is_array()) return err("invalid type for key paths: expected a list");
    for (const auto& item : list) {
      if (!item.is_string()) return err("invalid type for key paths: expected strings");
      paths.push_back(item.get<std::string>());
    }
  } else {
    auto path = detail::string_arg(args, "path");
    if (!path) return Err{path.error()};
    paths.push_back(std::move(path).value());
  }
  if (paths.empty()) return err("no path to reveal");
  std::vector<std::filesystem::path> folders;
  std::vector<std::string> items;
  for (const auto& path : paths) {
    // Refused before anything asks the file system: a share's path would reach out to its server.
    auto item = native_path::local_item(path);
    if (!item) return err(item.error().message + ": " + path);
    std::error_code error;
    if (!std::filesystem::exists(item.value(), error)) return err("path does not exist: " + path);
    const auto folder = native_path::shown_in(item.value());
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
      if (folders.size() == backend::kMaxRevealFolders) {
        return err("cannot reveal items of more than " +
                   std::to_string(backend::kMaxRevealFolders) +
                   " folders at once (the file manager opens a window for each)");
      }
      folders.push_back(folder);
    }
    items.push_back(native_path::to_utf8(item.value()));
  }
  return items;
}

void reveal_item_in_dir(const Invoke& invoke) {
  auto items = reveal_request(invoke.message.payload);
  if (!items) return detail::answer(invoke, Result<Json>(Err{items.error()}));
  // The file manager answers when it will; the page's call waits for it, the loop does not.
  backend::reveal_items(std::move(items).value(),
                        [resolver = invoke.resolver](Result<void> revealed) {
                          if (revealed) {
                            resolver.resolve(nullptr);
                          } else {
                            resolver.reject(Json(std::move(revealed).error().message));
                          }
                        });
}

class OpenerPlugin final : public Plugin {
 public:
  explicit OpenerPlugin(OpenerOptions options) : options_(options) {}

  std::string_view name() const override { return "opener"; }

  std::vector<std::string> page_scripts() const override {
    if (!options_.open_js_links_on_click) return {};
    return {std::string(scripts::link_click_script())};
  }

  bool extend_api(Invoke& invoke) override {
    const std::string& command = invoke.message.command;
    if (command == "open_url") {
      detail::answer(invoke, open_url(invoke));
    } else if (command == "open_path") {
      detail::answer(invoke, open_path(invoke));
    } else if (command == "reveal_item_in_dir") {
      reveal_item_in_dir(invoke);
    } else {
      return false;
    }
    return true;
  }

 private:
  OpenerOptions options_;
};

}  // namespace

std::unique_ptr<Plugin> init(OpenerOptions options) {
  return std::make_unique<OpenerPlugin>(options);
}

}  // namespace trellis::opener
