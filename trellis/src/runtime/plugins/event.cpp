// The event plugin: pages listen to, stop listening to, and emit named events.
#include "runtime/plugins/core.hpp"
#include "runtime/runtime.hpp"

namespace trellis::detail {

namespace {

// Reads `event` and `handler` first, so their errors come before any target error; an absent or
// null `target` leaves a default-constructed EventTarget. The id the runtime's listen gives back
// is what the page receives.
Result<Json> listen(const Invoke& invoke) {
  const Json& args = invoke.message.payload;
  auto event = string_arg(args, "event");
  if (!event) return Err{event.error()};
  auto handler = u32_arg(args, "handler");
  if (!handler) return Err{handler.error()};
  EventTarget target;
  if (args.contains("target") && !args["target"].is_null()) {
    auto parsed = EventTarget::from_json(args["target"]);
    if (!parsed) return Err{parsed.error()};
    target = std::move(parsed).value();
  }
  auto id = Runtime::of(invoke.message.webview)
                .listen(invoke, std::move(event).value(), std::move(target), handler.value());
  if (!id) return Err{id.error()};
  return Json(id.value());
}

// The id key here is `eventId`, not `id`; once the arguments parse, the call always resolves to
// null.
Result<Json> unlisten(const Invoke& invoke) {
  const Json& args = invoke.message.payload;
  auto event = string_arg(args, "event");
  if (!event) return Err{event.error()};
  auto id = u32_arg(args, "eventId");
  if (!id) return Err{id.error()};
  Runtime::of(invoke.message.webview).unlisten(invoke, event.value(), id.value());
  return Json(nullptr);
}

Result<Json> emit(const Invoke& invoke, bool targeted) {
  const Json& args = invoke.message.payload;
  auto event = string_arg(args, "event");
  if (!event) return Err{event.error()};
  // Only emitting checks the name with validate_event_name; listen and unlisten pass it to the
  // runtime without that check here.
  if (auto valid = validate_event_name(event.value()); !valid) return Err{valid.error()};
  // Plain emit always goes to the Any target; emit_to requires `target` and, unlike listen,
  // refuses a null one, since from_json rejects anything not an object.
  EventTarget target = EventTarget::any();
  if (targeted) {
    if (!args.contains("target")) return err("missing required key target");
    auto parsed = EventTarget::from_json(args["target"]);
    if (!parsed) return Err{parsed.error()};
    target = std::move(parsed).value();
  }
  // An absent payload is sent as null.
  const Json payload = args.contains("payload") ? args["payload"] : Json(nullptr);
  Runtime::of(invoke.message.webview).emit(target, event.value(), payload);
  return Json(nullptr);
}

class EventPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "event"; }

  // Each command's Result is turned into a resolve or a reject by answer; an unknown command
  // returns false unanswered.
  bool extend_api(Invoke& invoke) override {
    const std::string& command = invoke.message.command;
    if (command == "listen") {
      answer(invoke, listen(invoke));
    } else if (command == "unlisten") {
      answer(invoke, unlisten(invoke));
    } else if (command == "emit") {
      answer(invoke, emit(invoke, false));
    } else if (command == "emit_to") {
      answer(invoke, emit(invoke, true));
    } else {
      return false;
    }
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_event_plugin() { return std::make_unique<EventPlugin>(); }

}  // namespace trellis::detail
