// Page events: targets, listening, emitting, and the window's resize event.
#include <gtest/gtest.h>

#include <thread>

#include "fixtures.hpp"
#include "runtime/runtime.hpp"

namespace {

using trellis::Builder;
using trellis::EventTarget;
using trellis::Json;
using Kind = trellis::EventTarget::Kind;

// Rules shown by these rows: Window and Webview targets match only their own kind and label,
// WebviewWindow matches either kind, and AnyLabel matches any kind with the same label. Any on
// either side matches a Window target, while App matches only App.
TEST(EventTarget, WhichListenersHearWhichEmits) {
  struct Case {
    EventTarget listener;
    EventTarget emitted;
    bool hears;
  };
  const Case cases[] = {
      {{Kind::Any, ""}, {Kind::Window, "main"}, true},
      {{Kind::Window, "main"}, {Kind::Any, ""}, true},
      {{Kind::Window, "main"}, {Kind::Window, "main"}, true},
      {{Kind::Window, "main"}, {Kind::Window, "other"}, false},
      {{Kind::Window, "main"}, {Kind::Webview, "main"}, false},
      {{Kind::Window, "main"}, {Kind::WebviewWindow, "main"}, true},
      {{Kind::WebviewWindow, "main"}, {Kind::Webview, "main"}, true},
      {{Kind::AnyLabel, "main"}, {Kind::Webview, "main"}, true},
      {{Kind::AnyLabel, "main"}, {Kind::Window, "other"}, false},
      {{Kind::Webview, "side"}, {Kind::AnyLabel, "side"}, true},
      {{Kind::App, ""}, {Kind::App, ""}, true},
      {{Kind::App, ""}, {Kind::Window, "main"}, false},
      {{Kind::Window, "main"}, {Kind::App, ""}, false},
  };
  for (const auto& c : cases) {
    // The trace prints both targets as JSON, so a failing row can be found in the output.
    SCOPED_TRACE(c.listener.to_json().dump() + " <- " + c.emitted.to_json().dump());
    EXPECT_EQ(c.listener.hears(c.emitted), c.hears);
  }
}

// The parser needs an object with a string kind; Window also needs a string label. An Any target
// is accepted without a label, and an unknown kind is rejected by name.
TEST(EventTarget, ThePagesFormIsReadStrictly) {
  EXPECT_EQ(EventTarget::from_json(Json{{"kind", "Window"}, {"label", "main"}}).value(),
            EventTarget::window("main"));
  EXPECT_EQ(EventTarget::from_json(Json{{"kind", "Any"}}).value(), EventTarget::any());
  struct Case {
    Json value;
    const char* error;
  };
  const Case cases[] = {
      {Json("Any"), "event target must be an object"},
      {Json::object(), "event target needs a string `kind`"},
      {Json{{"kind", "Window"}}, "event target of kind `Window` needs a string `label`"},
      {Json{{"kind", "Window"}, {"label", 3}},
       "event target of kind `Window` needs a string `label`"},
      {Json{{"kind", "Planet"}}, "unknown event target kind `Planet`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    auto parsed = EventTarget::from_json(c.value);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error().message, c.error);
  }
}

// The empty name is rejected, and so is "é", so only ASCII letters count as letters.
TEST(EventNames, OnlyLettersDigitsAndDashSlashColonUnderscore) {
  for (const char* good : {"trellis://resize", "a", "my-event_1", "A:B/C"}) {
    EXPECT_TRUE(trellis::is_valid_event_name(good)) << good;
  }
  for (const char* bad : {"", "with space", "quote'", "semi;colon", "paren()", "é"}) {
    EXPECT_FALSE(trellis::is_valid_event_name(bad)) << bad;
  }
}

// The callback scripts run in a web view: handler id and the event message.
struct Delivered {
  // The number given as the callback script's first argument.
  std::uint32_t handler;
  // The event message parsed from the script's second argument.
  Json message;
};

// Each script is expected to look like prefix + "<handler>, <json>)". Non-matching scripts are
// recorded as test failures, but parsing still goes on.
std::vector<Delivered> delivered(const std::vector<std::string>& scripts) {
  const std::string prefix = "window.__TRELLIS_INTERNALS__.runCallback(";
  std::vector<Delivered> out;
  for (const auto& script : scripts) {
    // rfind with position 0 can only match at the start, so this is a starts-with test.
    EXPECT_EQ(script.rfind(prefix, 0), 0u) << script;
    EXPECT_EQ(script.back(), ')') << script;
    // The first ", " after the prefix ends the handler number; any later commas inside the JSON
    // are not looked at.
    const std::size_t comma = script.find(", ", prefix.size());
    Delivered d;
    // stoul reads the handler's leading digits.
    d.handler = static_cast<std::uint32_t>(std::stoul(script.substr(prefix.size(), comma)));
    // For "7, {"a":1})" after the prefix, with the comma at c, the JSON starts at c+2. The length
    // size - c - 3 drops the ", " and the final ")", leaving the seven characters {"a":1}.
    d.message = Json::parse(script.substr(comma + 2, script.size() - comma - 3));
    out.push_back(std::move(d));
  }
  return out;
}

// Lets the local page call the listen, unlisten, emit and app listener commands in every window.
fixtures::PolicyFixture event_policy() {
  return {.local_commands = {"plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit",
                             "plugin:event|emit_to", "plugin:app|register_listener",
                             "plugin:app|remove_listener"},
          .window_pattern = "*"};
}

// Two windows, "main" and "other", both under the event policy.
struct Events : ::testing::Test {
  trellis::testing::TestApp app = fixtures::start(
      Builder(),
      fixtures::context(event_policy(), {fixtures::window("main"), fixtures::window("other")}));

  // Registers a listener through the page command and returns the listener id from the reply. When
  // the target is null the key is left out, and the listener then hears broadcasts, as
  // PagesEmitToEveryoneOrToATarget relies on.
  std::uint32_t listen(const char* webview, const std::string& event, Json target,
                       std::uint32_t handler) {
    Json args = {{"event", event}, {"handler", handler}};
    if (!target.is_null()) args["target"] = std::move(target);
    auto reply = app.call(webview, fixtures::kLocalPage, "plugin:event|listen", args.dump());
    EXPECT_TRUE(reply->ok()) << reply->value().dump();
    return reply->value().get<std::uint32_t>();
  }
};

// Resizing "main" reaches main's own Window-main listener and other's Any listener, but not
// other's Window-other listener. Each callback runs in the web view that registered the listener,
// not in the resized window.
TEST_F(Events, TheResizeEventReachesTheListenersOfThatWindow) {
  const auto own =
      listen("main", "trellis://resize", Json{{"kind", "Window"}, {"label", "main"}}, 7);
  const auto any = listen("other", "trellis://resize", Json{{"kind", "Any"}}, 8);
  listen("other", "trellis://resize", Json{{"kind", "Window"}, {"label", "other"}}, 9);
  app.resize("main", 1000, 700);
  const Json payload = {{"width", 1000}, {"height", 700}};
  auto to_main = delivered(app.evaluated("main"));
  ASSERT_EQ(to_main.size(), 1u);
  EXPECT_EQ(to_main[0].handler, 7u);
  // The message carries the event name, the listener id returned by listen, and the payload. The
  // handler number 7 is passed separately as the script's first argument.
  EXPECT_EQ(to_main[0].message,
            (Json{{"event", "trellis://resize"}, {"id", own}, {"payload", payload}}));
  auto to_other = delivered(app.evaluated("other"));
  ASSERT_EQ(to_other.size(), 1u);  // the Any listener; not the one on window "other"
  EXPECT_EQ(to_other[0].handler, 8u);
  EXPECT_EQ(to_other[0].message["id"], any);
}

// An unlisten from another web view using main's id is answered with success but removes nothing,
// as the first emit still reaching main shows.
TEST_F(Events, UnlistenStopsDeliveryOnlyForTheCallersOwnListener) {
  const auto id = listen("main", "ping", Json(nullptr), 3);
  // Another web view cannot remove it.
  auto foreign = app.call("other", fixtures::kLocalPage, "plugin:event|unlisten",
                          Json{{"event", "ping"}, {"eventId", id}}.dump());
  EXPECT_TRUE(foreign->ok());
  // Emitted on the loop thread, so the script is already evaluated without a pump, unlike the
  // cross-thread case below.
  app.handle().emit("ping", 1);
  EXPECT_EQ(delivered(app.evaluated("main")).size(), 1u);
  auto own = app.call("main", fixtures::kLocalPage, "plugin:event|unlisten",
                      Json{{"event", "ping"}, {"eventId", id}}.dump());
  EXPECT_TRUE(own->ok());
  app.handle().emit("ping", 2);
  // Still one script: the second emit adds no callback after main's own unlisten.
  EXPECT_EQ(delivered(app.evaluated("main")).size(), 1u);
}

// emit reaches every listener whose target hears a broadcast, while emit_to reaches only listeners
// that hear Window "main". So other's Window-other listener gets the first emit only.
TEST_F(Events, PagesEmitToEveryoneOrToATarget) {
  listen("main", "note", Json(nullptr), 1);
  listen("other", "note", Json{{"kind", "Window"}, {"label", "other"}}, 2);
  auto all = app.call("main", fixtures::kLocalPage, "plugin:event|emit",
                      R"({"event":"note","payload":{"n":1}})");
  EXPECT_TRUE(all->ok());
  auto one = app.call("main", fixtures::kLocalPage, "plugin:event|emit_to",
                      R"({"event":"note","target":{"kind":"Window","label":"main"},"payload":2})");
  EXPECT_TRUE(one->ok());
  auto to_main = delivered(app.evaluated("main"));
  auto to_other = delivered(app.evaluated("other"));
  ASSERT_EQ(to_main.size(), 2u);  // its listener listens on Any: it hears both
  EXPECT_EQ(to_main[0].message["payload"], (Json{{"n", 1}}));
  EXPECT_EQ(to_main[1].message["payload"], 2);
  ASSERT_EQ(to_other.size(), 1u);
  EXPECT_EQ(to_other[0].message["payload"], (Json{{"n", 1}}));
}

TEST_F(Events, BadListenCallsAreRejected) {
  struct Case {
    const char* args;
    const char* error;
  };
  // The rows cover, in order: each required key missing, a negative handler, an invalid name and
  // an unknown target kind. Each failing reply's value is the error text.
  const Case cases[] = {
      {R"({"handler":1})", "missing required key event"},
      {R"({"event":"x"})", "missing required key handler"},
      {R"({"event":"x","handler":-1})",
       "invalid type for key handler: expected a 32-bit unsigned integer"},
      {R"({"event":"bad name","handler":1})",
       "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."},
      {R"({"event":"x","handler":1,"target":{"kind":"Nope"}})", "unknown event target kind `Nope`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    auto reply = app.call("main", fixtures::kLocalPage, "plugin:event|listen", c.args);
    EXPECT_FALSE(reply->ok());
    EXPECT_EQ(reply->value(), c.error);
  }
}

// An emit from another thread is only queued: nothing is evaluated until the loop is pumped.
TEST_F(Events, AnEventFromAnotherThreadIsDeliveredByTheLoop) {
  listen("main", "tick", Json(nullptr), 5);
  std::thread([&] { app.handle().emit("tick", "from afar"); }).join();
  EXPECT_TRUE(app.evaluated("main").empty());
  app.pump();
  auto to_main = delivered(app.evaluated("main"));
  ASSERT_EQ(to_main.size(), 1u);
  EXPECT_EQ(to_main[0].message["payload"], "from afar");
}

// --- documents: whose listeners, whose data, and how much of them ---

// Two documents of the window's one web view: the local page and the service's frame (the
// in-memory backend names documents as the engine's backends do, apart from their URLs).
constexpr const char* kTop = "top document";
constexpr const char* kFrame = "frame document";

// Helpers for calling commands inside one named document of main's web view. listen_in returns ok
// and value together as JSON, so a failure can be compared as a whole.
struct Documents : Events {
  std::shared_ptr<trellis::testing::ReplyProbe> call(const char* document, const char* command,
                                                     const Json& args) {
    return app.call_in_document("main", document, fixtures::kLocalPage, command, args.dump());
  }
  Json listen_in(const char* document, const std::string& event, std::uint32_t handler,
                 Json target = Json(nullptr)) {
    Json args = {{"event", event}, {"handler", handler}};
    if (!target.is_null()) args["target"] = std::move(target);
    auto reply = call(document, "plugin:event|listen", args);
    return Json{{"ok", reply->ok()}, {"value", reply->value()}};
  }
};

// Both documents use handler number 1. Because callbacks are recorded per document, each callback
// runs once, in its own document only. The frame's emit comes before the resize, so it is entry 0.
TEST_F(Documents, AnEventRunsTheCallbacksOfTheListeningDocumentOnlyAndOnlyOnce) {
  // The local page's resize callback and the frame's own listener carry the same number.
  const Json main_window = {{"kind", "Window"}, {"label", "main"}};
  ASSERT_TRUE(listen_in(kTop, "trellis://resize", 1, main_window)["ok"]);
  const Json frame_listener = listen_in(kFrame, "note", 1);
  ASSERT_TRUE(frame_listener["ok"]);
  auto emitted =
      call(kFrame, "plugin:event|emit", {{"event", "note"}, {"payload", "from the frame"}});
  EXPECT_TRUE(emitted->ok());
  app.resize("main", 1000, 700);
  const auto callbacks = app.callbacks("main");
  ASSERT_EQ(callbacks.size(), 2u);
  EXPECT_EQ(callbacks[0].document, kFrame);
  EXPECT_EQ(callbacks[0].handler, 1u);
  EXPECT_EQ(
      callbacks[0].message,
      (Json{{"event", "note"}, {"id", frame_listener["value"]}, {"payload", "from the frame"}}));
  EXPECT_EQ(callbacks[1].document, kTop);
  EXPECT_EQ(callbacks[1].message["event"], "trellis://resize");
}

// The top document registers one page listener and one app listener. The frame then tries to
// remove both by id, and only the top document itself can actually remove them.
TEST_F(Documents, OnlyTheListeningDocumentRemovesItsListener) {
  const Json main_window = {{"kind", "Window"}, {"label", "main"}};
  const Json resize = listen_in(kTop, "trellis://resize", 1, main_window);
  ASSERT_TRUE(resize["ok"]);
  const Json app_listener = [&] {
    auto reply = call(kTop, "plugin:app|register_listener", {{"event", "back"}, {"handler", 2}});
    EXPECT_TRUE(reply->ok());
    return reply->value();
  }();
  // The frame names the local page's listeners by their ids: nothing is removed.
  call(kFrame, "plugin:event|unlisten",
       {{"event", "trellis://resize"}, {"eventId", resize["value"]}});
  auto foreign =
      call(kFrame, "plugin:app|remove_listener", {{"event", "back"}, {"id", app_listener}});
  EXPECT_FALSE(foreign->ok());
  // The error names the id in its JSON form.
  EXPECT_EQ(foreign->value(), "listener " + app_listener.dump() + " not found");
  app.resize("main", 1000, 700);
  // The resize still runs the top document's callback.
  ASSERT_EQ(app.callbacks("main").size(), 1u);
  // The local page itself can.
  call(kTop, "plugin:event|unlisten",
       {{"event", "trellis://resize"}, {"eventId", resize["value"]}});
  EXPECT_TRUE(
      call(kTop, "plugin:app|remove_listener", {{"event", "back"}, {"id", app_listener}})->ok());
  app.resize("main", 1100, 700);
  // The count stays at 1: after both removals, the second resize adds no callback.
  EXPECT_EQ(app.callbacks("main").size(), 1u);
}

// When a document goes away, its listeners and queued channel data go with it: the emit reaches
// only the top document, and the frame's data can no longer be fetched.
TEST_F(Documents, WhatADocumentHoldsEndsWithIt) {
  ASSERT_TRUE(listen_in(kTop, "note", 1)["ok"]);
  ASSERT_TRUE(listen_in(kFrame, "note", 2)["ok"]);
  auto data = app.queue_channel_data("main", kFrame, Json{{"big", "data"}});
  ASSERT_TRUE(data.ok());
  app.document_gone("main", kFrame);
  app.handle().emit("note", 1);
  const auto callbacks = app.callbacks("main");
  ASSERT_EQ(callbacks.size(), 1u);
  EXPECT_EQ(callbacks[0].document, kTop);
  auto fetched =
      app.call_in_document("main", kFrame, fixtures::kLocalPage, "plugin:__TRELLIS_CHANNEL__|fetch",
                           "{}", Json{{"Trellis-Channel-Id", data.value()}}.dump());
  EXPECT_FALSE(fetched->ok());
  // Its listeners no longer count against the bound either (a backend never gives the name to
  // another document; here it shows the count).
  for (std::uint32_t i = 0; i < trellis::detail::kMaxListenersPerDocument; ++i) {
    ASSERT_TRUE(listen_in(kFrame, "note", i)["ok"]) << i;
  }
}

// One register_listener plus kMax - 1 listens fill the bound, and the next listener of either kind
// fails with the same text. An event name of exactly kMaxEventNameBytes is accepted, and one byte
// more is rejected by listen, emit and register_listener alike.
TEST_F(Documents, ADocumentsListenersAndEventNamesAreBounded) {
  constexpr std::size_t kMax = trellis::detail::kMaxListenersPerDocument;
  const std::string too_many = "this document already has " + std::to_string(kMax) +
                               " listeners, the most one document may have";
  // Page listeners and app listeners count together.
  ASSERT_TRUE(
      call(kFrame, "plugin:app|register_listener", {{"event", "back"}, {"handler", 1}})->ok());
  // Each listen here reuses handler 1: the bound counts listeners, not distinct handlers.
  for (std::size_t i = 1; i < kMax; ++i) ASSERT_TRUE(listen_in(kFrame, "note", 1)["ok"]) << i;
  EXPECT_EQ(listen_in(kFrame, "note", 1), (Json{{"ok", false}, {"value", too_many}}));
  auto app_listener =
      call(kFrame, "plugin:app|register_listener", {{"event", "back"}, {"handler", 1}});
  EXPECT_EQ(app_listener->value(), too_many);
  // Another document is not held back by this one.
  EXPECT_TRUE(listen_in(kTop, "note", 1)["ok"]);

  // Made only of the letter n, so the name's length is the only thing under test.
  const std::string longest(trellis::detail::kMaxEventNameBytes, 'n');
  const std::string too_long =
      "Event name is longer than 256 bytes, the most an event name may have.";
  EXPECT_TRUE(listen_in(kTop, longest, 1)["ok"]);
  EXPECT_EQ(listen_in(kTop, longest + "n", 1), (Json{{"ok", false}, {"value", too_long}}));
  auto emitted = call(kTop, "plugin:event|emit", {{"event", longest + "n"}});
  EXPECT_EQ(emitted->value(), too_long);
  auto registered =
      call(kTop, "plugin:app|register_listener", {{"event", longest + "n"}, {"handler", 1}});
  EXPECT_EQ(registered->value(), too_long);
}

// Each item of queued data belongs to the document it was queued for. Another document is told it
// is not found, and the item stays available for its own document.
TEST_F(Documents, ChannelDataIsHandedOnceToTheDocumentItWasMadeForOnly) {
  auto fetch = [&](const char* document, const std::string& id) {
    return app.call_in_document("main", document, fixtures::kLocalPage,
                                "plugin:__TRELLIS_CHANNEL__|fetch", "{}",
                                Json{{"Trellis-Channel-Id", id}}.dump());
  };
  auto first = app.queue_channel_data("main", kTop, Json{{"n", 1}});
  auto second = app.queue_channel_data("main", kTop, Json{{"n", 2}});
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(second.ok());
  // 128 random bits each, not a count that another document could guess.
  EXPECT_EQ(first.value().size(), 32u);
  EXPECT_NE(first.value(), second.value());
  auto stolen = fetch(kFrame, first.value());
  EXPECT_FALSE(stolen->ok());
  EXPECT_EQ(stolen->value(), "data not found for this channel");
  // The frame's failed fetch did not use the item up.
  auto own = fetch(kTop, first.value());
  EXPECT_TRUE(own->ok());
  EXPECT_EQ(own->value(), (Json{{"n", 1}}));
  EXPECT_FALSE(fetch(kTop, first.value())->ok()) << "handed over once";
  // The id may also come as the payload's `id`.
  auto by_payload =
      app.call_in_document("main", kTop, fixtures::kLocalPage, "plugin:__TRELLIS_CHANNEL__|fetch",
                           Json{{"id", second.value()}}.dump());
  EXPECT_EQ(by_payload->value(), (Json{{"n", 2}}));

  // The bound is 64 items per document, as the error text states.
  constexpr std::size_t kMax = trellis::detail::kMaxChannelDataPerDocument;
  for (std::size_t i = 0; i < kMax; ++i)
    ASSERT_TRUE(app.queue_channel_data("main", kFrame, i).ok());
  auto over = app.queue_channel_data("main", kFrame, "one more");
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().message,
            "this document already has 64 items of channel data waiting, "
            "the most one document may have");
  // The frame being full does not stop another document from queuing data.
  EXPECT_TRUE(app.queue_channel_data("main", kTop, "another document's").ok());
}

}  // namespace
