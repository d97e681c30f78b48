// The native half of the WebView2 command bridge, apart from the engine: the messages a document
// and the application exchange over chrome.webview, and each frame's document token.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace trellis::win32 {

// What a document posted. Everything in it is the page's word: only the token is checked, and the
// caller's URL never comes from here.
struct PageMessage {
  enum class Kind { hello, call };
  Kind kind = Kind::hello;
  std::string token;
  std::uint64_t id = 0;
  std::string command;
  std::string payload;  // JSON text, as the page made it
  std::string headers;  // the JSON text of the headers object, "" when the page gave none
  // The bootstrap's word that its document's origin is opaque (self.origin was "null" when the
  // document was created, before any page script ran). Only ever taken to make a document
  // opaque: a page can post a message claiming the contrary, so a claim never clears it.
  bool opaque_claim = false;
};

// The message in the engine's JSON form (the args' WebMessageAsJson); nullopt for anything that is
// not one of the bridge's (a page may post its own messages on the same channel).
std::optional<PageMessage> parse_page_message(std::string_view json);

// Whether a message of `units` UTF-16 code units, as the engine hands it over, is sure to carry
// more than one call may (trellis/call_limit.hpp), before anything of it is converted or parsed.
// The call's UTF-8 bytes are never fewer than its text's UTF-16 units less the JSON envelope
// around them, which is bounded: such a message is refused unread.
bool exceeds_call_limit(std::size_t units);

// Whether the sending document's URL alone shows an opaque origin: a data: document, an about:
// document that did not inherit its creator's origin, a blob: URL of an opaque origin.
bool url_has_opaque_origin(std::string_view url);

// The application's messages to a document, as JSON for PostWebMessageAsJson.
std::string token_message(std::string_view token);
// `value_json` is the answer's JSON text (the runtime's reply); it is embedded as a value.
std::string reply_message(std::string_view token, std::uint64_t id, bool ok,
                          std::string_view value_json);
// The call bore a token that is not its frame's current one.
std::string stale_message(std::string_view token, std::uint64_t id);
// An event for the document that holds `token`: each listener's callback runs with {event, id,
// payload}; `payload_json` is the payload's JSON text.
std::string event_message(std::string_view token, std::string_view event,
                          const std::vector<std::pair<std::uint32_t, std::uint32_t>>& listeners,
                          std::string_view payload_json);

// 128 bits from the system's random source, as 32 hexadecimal digits.
std::string random_token();

// One frame's side of the bridge. The engine posts the application's messages only to the
// frame's current document, so the token that a document receives is its own; the frame drops
// it whenever a navigation starts or a new document arrives, so that a document the frame has
// left holds a token that no longer opens anything.
//
// The frame also names its current document for the runtime (a number of its own, never given
// twice), from its first hello until the next document arrives (a navigation that starts but leaves
// the document in place keeps the name), and remembers the last token it gave that document: the
// document's events go with that token, and the document's script runs them only when it is the
// last token it received.
//
// It also keeps whether the frame's current document has an opaque origin. The bootstrap reads
// that when the engine creates the document, before any page script exists there, and says so in
// every message; the engine delivers one document's messages in the order they were posted, so
// the bootstrap's word reaches the frame before anything the page could post. A page's own
// message can only add the claim, never take it back: from the new document's arrival on, one
// claim makes the document opaque until the frame has another.
class FrameChannel {
 public:
  explicit FrameChannel(std::function<std::string()> mint = random_token)
      : mint_(std::move(mint)) {}

  // NavigationStarting of this frame: the document may be about to go; its token goes now.
  void navigation_started() { token_.clear(); }
  // ContentLoading of this frame (and the frame's end): a new document has come; nothing of the
  // last one holds. Gives the name of the document that left, empty when it never said hello.
  std::string document_changed() {
    token_.clear();
    last_token_.clear();
    opaque_ = false;
    return std::exchange(document_, {});
  }
  // The answer to a hello: the token of the frame's current document, made when it has none.
  const std::string& token_for_hello() {
    if (token_.empty()) {
      token_ = mint_();
      last_token_ = token_;
      if (document_.empty()) document_ = std::to_string(++documents_);
    }
    return token_;
  }
  bool admits(std::string_view token) const { return !token_.empty() && token == token_; }
  // The current document's name (empty before its first hello) and its last token.
  const std::string& document() const { return document_; }
  const std::string& last_token() const { return last_token_; }

  // What the document's message says of its origin (see PageMessage::opaque_claim).
  void claim(bool opaque) { opaque_ = opaque_ || opaque; }
  bool opaque() const { return opaque_; }

  // The token a reply was made for is still the one of the frame's current document: the
  // answer may go out; the engine posts it to whatever document is current when it arrives.
  bool still_current(std::string_view token) const { return admits(token); }

 private:
  std::function<std::string()> mint_;
  std::string token_;
  std::string last_token_;
  std::string document_;
  bool opaque_ = false;
  std::uint64_t documents_ = 0;  // names are never given twice in one frame
};

}  // namespace trellis::win32
