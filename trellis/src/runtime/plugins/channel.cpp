// The channel plugin: hands a page the data queued for one of its channels, once.
#include <cctype>
#include <charconv>

#include "runtime/plugins/core.hpp"
#include "runtime/runtime.hpp"

namespace trellis::detail {

namespace {

constexpr std::string_view kChannelIdHeader = "Trellis-Channel-Id";

std::optional<std::uint32_t> channel_id(const Invoke& invoke) {
  for (const auto& [name, value] : invoke.message.headers) {
    if (name.size() != kChannelIdHeader.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i) {
      same = std::tolower(static_cast<unsigned char>(name[i])) ==
             std::tolower(static_cast<unsigned char>(kChannelIdHeader[i]));
    }
    if (!same) continue;
    std::uint32_t id = 0;
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), id);
    if (error == std::errc() && end == value.data() + value.size()) return id;
    return std::nullopt;
  }
  if (auto id = u32_arg(invoke.message.payload, "id")) return id.value();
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
    ChannelQueue& queue = Runtime::of(invoke.message.webview).channels();
    std::optional<Json> data;
    {
      std::lock_guard lock(queue.mutex);
      auto it = queue.pending.find(*id);
      if (it != queue.pending.end()) {
        data = std::move(it->second);
        queue.pending.erase(it);
      }
    }
    if (data) {
      invoke.resolver.resolve(std::move(*data));
    } else {
      invoke.resolver.reject("data not found for channel " + std::to_string(*id));
    }
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_channel_plugin() { return std::make_unique<ChannelPlugin>(); }

}  // namespace trellis::detail
