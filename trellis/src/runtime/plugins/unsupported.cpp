// Core plugins whose commands this platform does not carry out: resources, image and menu. They
// are registered under their names so that every call gets the bridge's clear answer ("<command>
// is not supported on this platform" for the commands their manifests name).
#include "runtime/plugins/core.hpp"

namespace trellis::detail {

namespace {

class NamedPlugin final : public Plugin {
 public:
  explicit NamedPlugin(std::string_view name) : name_(name) {}
  std::string_view name() const override { return name_; }

 private:
  std::string_view name_;
};

}  // namespace

std::unique_ptr<Plugin> make_resources_plugin() {
  return std::make_unique<NamedPlugin>("resources");
}
std::unique_ptr<Plugin> make_image_plugin() { return std::make_unique<NamedPlugin>("image"); }
std::unique_ptr<Plugin> make_menu_plugin() { return std::make_unique<NamedPlugin>("menu"); }

}  // namespace trellis::detail
