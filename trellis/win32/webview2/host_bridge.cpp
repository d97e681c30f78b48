// The command bridge of the WebView2 host: a channel for the top document and one for each child
// frame that the engine reports, the documents' tokens and origins, the calls handed to the
// runtime from the loop, and the replies that reach only the document that made the call.
#include <atomic>
#include <cwchar>
#include <memory>
#include <string>
#include <utility>

#include "host_state.hpp"
#include "runtime/runtime.hpp"
#include "trellis/call_limit.hpp"
#include "trellis/json.hpp"
#include "wide_text.hpp"

namespace trellis::win32 {
namespace {

// The engine posts to whichever document is current on the channel when the message arrives.
void post_raw(HostState& state, Channel& channel, const std::string& json) {
  const std::wstring text = widen(json);
  if (channel.frame) {
    channel.frame->PostWebMessageAsJson(text.c_str());
  } else if (state.webview) {
    state.webview->PostWebMessageAsJson(text.c_str());
  }
}

// The answer to one call goes to the document that made it: while that document is its frame's
// current one. Once the frame has begun to navigate, the token the call came with is gone and the
// answer is dropped, as the document it was for has gone or is going (the engine itself discards a
// message when a navigation comes between its posting and its arrival).
void answer_document(HostState& state, std::uint64_t key, const std::string& token,
                     const std::string& json) {
  if (state.closed) return;
  const auto found = state.channels.find(key);
  if (found == state.channels.end() || !found->second.tokens.still_current(token)) return;
  post_raw(state, found->second, json);
}

// The reply channel of one call: the answer goes back on the channel that the call came in on,
// from the loop thread, and a call dropped without one is answered all the same.
class PendingReply {
 public:
  PendingReply(Weak state, std::uint64_t generation, std::uint64_t key, std::string token,
               std::uint64_t id)
      : state_(std::move(state)),
        generation_(generation),
        key_(key),
        token_(std::move(token)),
        id_(id) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() { answer(false, R"("the call was dropped without an answer")"); }

  void answer(bool ok, std::string json) {
    if (answered_.exchange(true)) return;
    auto deliver = [state = state_, generation = generation_, key = key_, token = token_,
                    message = reply_message(token_, id_, ok, json)] {
      // A web view or frame that has gone has no document left to answer.
      if (HostState* alive = current(state, generation)) {
        answer_document(*alive, key, token, message);
      }
    };
    if (backend::is_loop_thread()) {
      deliver();
    } else {
      backend::post(std::move(deliver));
    }
  }

 private:
  Weak state_;
  std::uint64_t generation_;
  std::uint64_t key_;
  std::string token_;
  std::uint64_t id_;
  std::atomic<bool> answered_{false};
};

// Hands an admitted call to the runtime from the loop, never from within the engine's callback:
// commands may pump messages (the shell opening a URL, a file manager's window), which the engine
// does not support inside its handlers. Calls keep their order.
void dispatch_from_loop(HostState& state, std::uint64_t key, std::string token,
                        backend::IpcRequest request) {
  auto call = std::make_shared<backend::IpcRequest>(std::move(request));
  const Weak weak = state.weak_from_this();
  const std::uint64_t generation = state.generation;
  const bool queued = backend::post([weak, generation, key, token = std::move(token), call] {
    HostState* self = current(weak, generation);
    if (self == nullptr) return;
    // The document went while the call waited: nobody is left to answer.
    const auto found = self->channels.find(key);
    if (found == self->channels.end() || !found->second.tokens.still_current(token)) return;
    if (!self->setup.on_ipc) {
      call->reply(false, R"("the web view takes no commands")");
      return;
    }
    self->setup.on_ipc(std::move(*call));
  });
  if (!queued) call->reply(false, R"("the application is ending")");
}

// One message on channel `key`. The caller's URL is the engine's record of the sending document;
// the token only tells whether that document is still its frame's current one.
void receive_message(HostState& state, std::uint64_t key,
                     ICoreWebView2WebMessageReceivedEventArgs* args) {
  const auto found = state.channels.find(key);
  if (found == state.channels.end() || state.closed) return;
  LPWSTR raw = nullptr;
  if (FAILED(args->get_WebMessageAsJson(&raw))) return;
  // A message sure to carry more than a call may is dropped before it is converted or parsed; the
  // bootstrap refuses such calls in the page, so only a page's own message gets here.
  if (raw == nullptr || exceeds_call_limit(std::wcslen(raw))) {
    CoTaskMemFree(raw);
    return;
  }
  const auto message = parse_page_message(take_engine_string(raw));
  if (!message) return;
  Channel& channel = found->second;
  channel.tokens.claim(message->opaque_claim);
  if (message->kind == PageMessage::Kind::hello) {
    post_raw(state, channel, token_message(channel.tokens.token_for_hello()));
    return;
  }
  if (!channel.tokens.admits(message->token)) {
    post_raw(state, channel, stale_message(message->token, message->id));
    return;
  }
  LPWSTR source = nullptr;
  if (FAILED(args->get_Source(&source))) return;
  backend::IpcRequest request;
  request.frame_url = take_engine_string(source);
  request.opaque_origin = channel.tokens.opaque() || url_has_opaque_origin(request.frame_url);
  request.child_frame = key != kTopChannel;
  auto pending = std::make_shared<PendingReply>(state.weak_from_this(), state.generation, key,
                                                message->token, message->id);
  request.reply = [pending](bool ok, std::string json) { pending->answer(ok, std::move(json)); };
  if (message->command.size() + message->payload.size() + message->headers.size() > kMaxCallBytes) {
    pending->answer(false, Json(kCallTooLargeError).dump());
    return;
  }
  request.command = message->command;
  request.payload = message->payload;
  request.headers = message->headers;
  request.document = std::to_string(key) + ":" + channel.tokens.document();
  dispatch_from_loop(state, key, message->token, std::move(request));
}

std::string navigation_uri(ICoreWebView2NavigationStartingEventArgs* args) {
  LPWSTR uri = nullptr;
  if (args == nullptr || FAILED(args->get_Uri(&uri))) return {};
  return take_engine_string(uri);
}

// A navigation begins in channel `key`'s frame: the document there may be about to go.
void navigation_started(HostState& state, std::uint64_t key, std::string uri) {
  const auto found = state.channels.find(key);
  if (found == state.channels.end()) return;
  found->second.tokens.navigation_started();
  found->second.pending_url = std::move(uri);
}

// The document in channel `key`'s frame has gone for the runtime: a new one came, or the frame
// itself went.
void document_left(HostState& state, std::uint64_t key, Channel& channel) {
  const std::string left = channel.tokens.document_changed();
  if (!left.empty() && state.setup.on_document_gone) {
    state.setup.on_document_gone(std::to_string(key) + ":" + left);
  }
}

// A new document in channel `key`'s frame.
void content_loading(HostState& state, std::uint64_t key) {
  const auto found = state.channels.find(key);
  if (found == state.channels.end()) return;
  document_left(state, key, found->second);
  found->second.url = found->second.pending_url;
}

// The top document's first navigation has begun: scripts evaluated before now go to the page
// it brings, not to the empty document the web view started with.
void first_navigation_started(HostState& state) {
  if (state.navigation_started) return;
  state.navigation_started = true;
  state.created = true;
  for (const std::string& script : std::exchange(state.queued_scripts, {})) {
    state.webview->ExecuteScript(widen(script).c_str(), nullptr);
  }
}

// A child frame: a channel of its own where the runtime has the frame messaging of runtime 98;
// without it the frame's documents get no bridge (the bootstrap finds no channel there).
void add_frame(HostState& state, ICoreWebView2FrameCreatedEventArgs* args) {
  ComPtr<ICoreWebView2Frame> frame;
  ComPtr<ICoreWebView2Frame2> frame2;
  if (FAILED(args->get_Frame(&frame)) || FAILED(query(frame, IID_ICoreWebView2Frame2, frame2)))
    return;
  const std::uint64_t key = state.next_channel++;
  state.channels.emplace(key, Channel{FrameChannel(), frame2, {}, {}});
  const Weak weak = state.weak_from_this();
  const std::uint64_t generation = state.generation;
  EventRegistrationToken token{};
  frame2->add_WebMessageReceived(
      callback<ICoreWebView2FrameWebMessageReceivedEventHandler>(
          IID_ICoreWebView2FrameWebMessageReceivedEventHandler,
          [weak, generation, key](ICoreWebView2Frame*,
                                  ICoreWebView2WebMessageReceivedEventArgs* message) {
            if (HostState* self = current(weak, generation)) receive_message(*self, key, message);
          })
          .Get(),
      &token);
  frame2->add_NavigationStarting(
      callback<ICoreWebView2FrameNavigationStartingEventHandler>(
          IID_ICoreWebView2FrameNavigationStartingEventHandler,
          [weak, generation, key](ICoreWebView2Frame*,
                                  ICoreWebView2NavigationStartingEventArgs* started) {
            HostState* self = current(weak, generation);
            if (self == nullptr) return;
            std::string uri = navigation_uri(started);
            // The application's page is the window's top document only; a frame never loads it
            // (host_requests.cpp refuses it for every frame where the runtime reports those).
            if (detail::is_page_of_origin(uri, self->setup.origin)) started->put_Cancel(TRUE);
            navigation_started(*self, key, std::move(uri));
          })
          .Get(),
      &token);
  frame2->add_ContentLoading(
      callback<ICoreWebView2FrameContentLoadingEventHandler>(
          IID_ICoreWebView2FrameContentLoadingEventHandler,
          [weak, generation, key](ICoreWebView2Frame*, ICoreWebView2ContentLoadingEventArgs*) {
            if (HostState* self = current(weak, generation)) content_loading(*self, key);
          })
          .Get(),
      &token);
  frame->add_Destroyed(callback<ICoreWebView2FrameDestroyedEventHandler>(
                           IID_ICoreWebView2FrameDestroyedEventHandler,
                           [weak, generation, key](ICoreWebView2Frame*, IUnknown*) {
                             if (HostState* self = current(weak, generation)) {
                               if (const auto found = self->channels.find(key);
                                   found != self->channels.end()) {
                                 document_left(*self, key, found->second);
                                 self->channels.erase(found);
                               }
                             }
                           })
                           .Get(),
                       &token);
  attach_frame_requests(state, key, frame.Get());
}

}  // namespace

void post_to(HostState& state, std::uint64_t key, const std::string& json) {
  const auto found = state.channels.find(key);
  if (found == state.channels.end() || state.closed) return;
  post_raw(state, found->second, json);
}

void attach_bridge(HostState& state) {
  const Weak weak = state.weak_from_this();
  const std::uint64_t generation = state.generation;
  EventRegistrationToken token{};
  state.channels.emplace(kTopChannel, Channel{FrameChannel(), nullptr, {}, {}});
  state.webview->add_WebMessageReceived(
      callback<ICoreWebView2WebMessageReceivedEventHandler>(
          IID_ICoreWebView2WebMessageReceivedEventHandler,
          [weak, generation](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
            if (HostState* self = current(weak, generation)) {
              receive_message(*self, kTopChannel, args);
            }
          })
          .Get(),
      &token);
  state.webview->add_NavigationStarting(
      callback<ICoreWebView2NavigationStartingEventHandler>(
          IID_ICoreWebView2NavigationStartingEventHandler,
          [weak, generation](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            if (HostState* self = current(weak, generation)) {
              navigation_started(*self, kTopChannel, navigation_uri(args));
              first_navigation_started(*self);
            }
          })
          .Get(),
      &token);
  state.webview->add_ContentLoading(
      callback<ICoreWebView2ContentLoadingEventHandler>(
          IID_ICoreWebView2ContentLoadingEventHandler,
          [weak, generation](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) {
            if (HostState* self = current(weak, generation)) content_loading(*self, kTopChannel);
          })
          .Get(),
      &token);
  ComPtr<ICoreWebView2_4> webview4;
  if (SUCCEEDED(query(state.webview, IID_ICoreWebView2_4, webview4))) {
    webview4->add_FrameCreated(
        callback<ICoreWebView2FrameCreatedEventHandler>(
            IID_ICoreWebView2FrameCreatedEventHandler,
            [weak, generation](ICoreWebView2*, ICoreWebView2FrameCreatedEventArgs* args) {
              if (HostState* self = current(weak, generation)) add_frame(*self, args);
            })
            .Get(),
        &token);
  }
}

}  // namespace trellis::win32
