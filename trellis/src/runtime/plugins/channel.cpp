// The channel plugin: hands a document the data queued for it, once, under the id it was given.
#include <cctype>

#include "runtime/plugins/core.hpp"
#include "runtime/runtime.hpp"

namespace trellis::detail {

namespace {

constexpr std::string_view kChannelIdHeader = "Trellis-Channel-Id";

std::optional<std::string> channel_id(const Invoke& invoke) {
  for (const auto& [name, value] : invoke.message.headers) {
    if (name.size() != kChannelIdHeader.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i) {
      same = std::tolower(static_cast<unsigned char>(name[i])) ==
             std::tolower(static_cast<unsigned char>(kChannelIdHeader[i]));
    }
    if (same) return value;
  }
  if (auto id = string_arg(invoke.message.payload, "id")) return std::move(id).value();
  return std::nullopt;
}

class ChannelPlugin final : public Plugin {
 public:
  std::string_view name() const override { return kChannelPluginName; }

  bool extend_api(Invoke& invoke) override {
    if (invoke.message.command != "fetch") return false;
    auto id = channel_id(invoke);
    if (!id) {
      invoke.resolver.reject("missing channel id");
      return true;
    }
    // Only the document the data was made for finds it; for any other the id names nothing.
    if (auto data = Runtime::of(invoke.message.webview).take_channel_data(invoke, *id)) {
      invoke.resolver.resolve(std::move(*data));
    } else {
      invoke.resolver.reject("data not found for this channel");
    }
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_channel_plugin() { return std::make_unique<ChannelPlugin>(); }

}  // namespace trellis::detail
