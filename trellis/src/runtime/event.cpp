// Event targets and names as pages write them.
#include "trellis/event.hpp"

#include <array>
#include <utility>

#include "trellis/plugin.hpp"

namespace trellis {

namespace {

// One row per target kind: the name pages write in `kind`, and whether a `label` goes with it.
// from_json and to_json both scan kKinds in order.
struct KindName {
  EventTarget::Kind kind;
  std::string_view name;
  bool labelled;
};
constexpr std::array<KindName, 6> kKinds = {{
    {EventTarget::Kind::Any, "Any", false},
    {EventTarget::Kind::AnyLabel, "AnyLabel", true},
    {EventTarget::Kind::App, "App", false},
    {EventTarget::Kind::Window, "Window", true},
    {EventTarget::Kind::Webview, "Webview", true},
    {EventTarget::Kind::WebviewWindow, "WebviewWindow", true},
}};

// Agrees with the `labelled` column of kKinds: every kind but Any and App carries a label.
bool labelled(EventTarget::Kind kind) {
  return kind != EventTarget::Kind::Any && kind != EventTarget::Kind::App;
}

// A web view window is both a window and a web view of its label.
bool kinds_meet(EventTarget::Kind a, EventTarget::Kind b) {
  using K = EventTarget::Kind;
  // WebviewWindow meets Window and Webview in either order; any other two distinct kinds never
  // meet, e.g. Window and Webview.
  if (a == b) return true;
  if (a == K::WebviewWindow) return b == K::Window || b == K::Webview;
  if (b == K::WebviewWindow) return a == K::Window || a == K::Webview;
  return false;
}

}  // namespace

// Requires an object with a string `kind` naming a row of kKinds; a labelled kind also needs a
// string `label`, while an unlabelled one ignores any label and keeps it empty.
Result<EventTarget> EventTarget::from_json(const Json& value) {
  if (!value.is_object()) return err("event target must be an object");
  auto kind = value.find("kind");
  if (kind == value.end() || !kind->is_string()) return err("event target needs a string `kind`");
  for (const auto& entry : kKinds) {
    if (kind->get_ref<const std::string&>() != entry.name) continue;
    EventTarget target{entry.kind, {}};
    if (entry.labelled) {
      auto label = value.find("label");
      if (label == value.end() || !label->is_string()) {
        return err("event target of kind `" + std::string(entry.name) + "` needs a string `label`");
      }
      target.label = label->get<std::string>();
    }
    return target;
  }
  return err("unknown event target kind `" + kind->get<std::string>() + "`");
}

Json EventTarget::to_json() const {
  for (const auto& entry : kKinds) {
    if (entry.kind != kind) continue;
    Json value = {{"kind", entry.name}};
    if (entry.labelled) value["label"] = label;
    return value;
  }
  // Reached only for a kind with no row in kKinds, which is written as Any.
  return Json{{"kind", "Any"}};
}

// Any on either side always matches. AnyLabel matches any labelled kind with the same label, so
// {AnyLabel, "main"} hears {Window, "main"} but never App. App hears only App; other pairs need
// meeting kinds and equal labels.
bool EventTarget::hears(const EventTarget& emitted) const {
  if (emitted.kind == Kind::Any || kind == Kind::Any) return true;
  if (emitted.kind == Kind::AnyLabel) return labelled(kind) && label == emitted.label;
  if (kind == Kind::AnyLabel) return labelled(emitted.kind) && label == emitted.label;
  if (kind == Kind::App || emitted.kind == Kind::App) return kind == emitted.kind;
  return kinds_meet(kind, emitted.kind) && label == emitted.label;
}

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

Result<void> Plugin::initialize(AppHandle&, const Json&) { return {}; }
std::vector<std::string> Plugin::page_scripts() const { return {}; }
bool Plugin::extend_api(Invoke&) { return false; }
void Plugin::on_event(AppHandle&, const RunEvent&) {}

}  // namespace trellis
