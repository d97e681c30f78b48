// The platform's own plugins and the helpers their commands share.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "trellis/invoke.hpp"
#include "trellis/json.hpp"
#include "trellis/plugin.hpp"
#include "trellis/result.hpp"

namespace trellis::detail {

std::unique_ptr<Plugin> make_path_plugin();
std::unique_ptr<Plugin> make_event_plugin();
std::unique_ptr<Plugin> make_window_plugin();
std::unique_ptr<Plugin> make_webview_plugin();
std::unique_ptr<Plugin> make_app_plugin();
std::unique_ptr<Plugin> make_resources_plugin();
std::unique_ptr<Plugin> make_image_plugin();
std::unique_ptr<Plugin> make_menu_plugin();
std::unique_ptr<Plugin> make_channel_plugin();

inline constexpr std::string_view kChannelPluginName = "__TRELLIS_CHANNEL__";

// Argument readers: an error text that names the argument when it is missing or of the wrong type.
Result<std::string> string_arg(const Json& payload, std::string_view name);
Result<std::optional<std::string>> optional_string_arg(const Json& payload, std::string_view name);
Result<std::uint32_t> u32_arg(const Json& payload, std::string_view name);
Result<double> number_arg(const Json& payload, std::string_view name);

// Answers the call with `value`, or rejects it with the error's text.
template <class T>
void answer(const Invoke& invoke, Result<T> result) {
  if (result) {
    invoke.resolver.resolve(Json(std::move(result).value()));
  } else {
    invoke.resolver.reject(Json(std::move(result).error().message));
  }
}

std::string not_supported(std::string_view command);

}  // namespace trellis::detail
