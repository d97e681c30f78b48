// Events of the running application: what happens to windows, the run events that reach the
// application's run-event callback, and the targets through which page events are addressed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "trellis/json.hpp"
#include "trellis/result.hpp"

namespace trellis {

// Window geometry in physical pixels (logical pixels times the window's scale factor).
struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};
struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};

namespace window_event {
// The inner size changed (only real changes are reported).
struct Resized {
  PhysicalSize size;
};
struct Moved {
  PhysicalPosition position;
};
// Someone (the window manager, or a close request of the application) asks to close the window.
// The runtime decides; the window stays until it is destroyed.
struct CloseRequested {};
// The native window is gone; no request reaches it any more.
struct Destroyed {};
// The window manager's maximised/minimised state as it now stands.
struct StateChanged {
  bool maximized = false;
  bool minimized = false;
};
struct Focused {
  bool focused = false;
};
}  // namespace window_event

using WindowEvent =
    std::variant<window_event::Resized, window_event::Moved, window_event::CloseRequested,
                 window_event::Destroyed, window_event::StateChanged, window_event::Focused>;

namespace run_event {
// The loop is ready: the configured windows exist and the set-up step has run.
struct Ready {};
// Something happened to the window labelled `label`.
struct Window {
  std::string label;
  WindowEvent event;
};
// The application is about to end: the last window has gone (no code) or exit was asked for.
struct ExitRequested {
  std::optional<int> code;
};
// The loop has ended; delivered exactly once, just before the process exits.
struct Exit {};
}  // namespace run_event

using RunEvent =
    std::variant<run_event::Ready, run_event::Window, run_event::ExitRequested, run_event::Exit>;

// Whom an emitted event is for, and which events a listener hears. The JSON form is the page's:
// {"kind": "Any"} or {"kind": "Window", "label": "main"}.
struct EventTarget {
  enum class Kind { Any, AnyLabel, App, Window, Webview, WebviewWindow };
  Kind kind = Kind::Any;
  std::string label;  // empty for Any and App

  static EventTarget any() { return {}; }
  static EventTarget window(std::string label) { return {Kind::Window, std::move(label)}; }

  // Rejects anything but an object with a known "kind" (and a string "label" where one is needed).
  static Result<EventTarget> from_json(const Json& value);
  Json to_json() const;

  // Whether an event emitted to `emitted` reaches a listener that listens on `*this`.
  bool hears(const EventTarget& emitted) const;

  friend bool operator==(const EventTarget&, const EventTarget&) = default;
};

// Event names that pages may use: non-empty, made of ASCII letters, digits and "-/:_".
bool is_valid_event_name(std::string_view name);

}  // namespace trellis
