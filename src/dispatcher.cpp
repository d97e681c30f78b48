// Matching reads the name's length first, which leaves at most one candidate, and then compares
// bytes once; nothing is allocated to match.
#include "dispatcher.hpp"

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "trellis/json.hpp"
#include "window_commands.hpp"

namespace quillet {
namespace {

using Command = CommandReply (*)(AppWindow);

// Pairs a command's wire name with the function that carries it out; match hands back a pointer to
// one of the four constants below, never a copy.
struct WindowCommand {
  std::string_view name;
  Command run;
};

constexpr WindowCommand kClose{"desktop_win_close", desktop_win_close};
constexpr WindowCommand kMinimize{"desktop_win_minimize", desktop_win_minimize};
constexpr WindowCommand kStartDrag{"desktop_win_start_drag", desktop_win_start_drag};
constexpr WindowCommand kToggleMaximize{"desktop_win_toggle_maximize", desktop_win_toggle_maximize};

constexpr std::string_view kWindowArgument = "window";

// Pins the four name lengths that match uses as its case labels, so renaming a command without
// also changing its case label fails the build instead of making the command unmatchable.
static_assert(kClose.name.size() == 17 && kMinimize.name.size() == 20 &&
              kStartDrag.name.size() == 22 && kToggleMaximize.name.size() == 27);

// A name whose length is none of the four returns null without comparing a byte;
// "desktop_win_closed" (18 bytes) falls to default, while "desktop_win_closX" (17) picks kClose
// and then fails the one comparison.
const WindowCommand* match(std::string_view name) {
  const WindowCommand* candidate = nullptr;
  switch (name.size()) {
    case 17:
      candidate = &kClose;
      break;
    case 20:
      candidate = &kMinimize;
      break;
    case 22:
      candidate = &kStartDrag;
      break;
    case 27:
      candidate = &kToggleMaximize;
      break;
    default:
      return nullptr;
  }
  return name == candidate->name ? candidate : nullptr;
}

}  // namespace

bool dispatch_window_command(trellis::Invoke invoke) {
  const WindowCommand* command = match(invoke.message.command);
  if (command == nullptr) {
    // Declined: released unanswered, message first, then the reply channel, then the grants.
    { auto message = std::move(invoke.message); }
    { auto resolver = std::move(invoke.resolver); }
    { auto acl = std::move(invoke.acl); }
    return false;
  }

  // All three parts leave the call here; acl and message are moved into block temporaries below,
  // so they are released before the resolver, which lives until the function returns.
  auto message = std::move(invoke.message);
  auto resolver = std::move(invoke.resolver);
  auto acl = std::move(invoke.acl);
  {
    // The window is looked up under the argument key "window" from the call's own message and
    // grants; the block ends the window's life before the grants and the message are released.
    auto window = AppWindow::from_command(trellis::CommandItem{
        .plugin = std::nullopt,
        .name = command->name,
        .key = kWindowArgument,
        .message = message,
        .acl = acl,
    });
    // A failed lookup rejects with the lookup's own error, and no command runs.
    if (!window) {
      resolver.reject(std::move(window).error());
    } else {
      CommandReply reply = command->run(std::move(window).value());
      // Success answers the page with JSON null; failure sends the command's error text as JSON.
      if (reply) {
        resolver.resolve(nullptr);
      } else {
        resolver.reject(trellis::Json(std::move(reply).error()));
      }
    }
  }
  { auto released = std::move(acl); }
  { auto released = std::move(message); }
  // Reached on every matched name, resolved or rejected, so true always means the call was
  // answered.
  return true;
}

// The call is moved into a local first, so the parameter is left moved-from as soon as the handler
// starts.
bool dispatch_window_command_once(trellis::Invoke invoke) {
  trellis::Invoke call = std::move(invoke);
  return dispatch_window_command(std::move(call));
}

}  // namespace quillet
