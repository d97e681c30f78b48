// One page call as the command bridge hands it to a handler: the message, the reply channel and
// the grants that admitted it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "trellis/acl.hpp"
#include "trellis/json.hpp"
#include "trellis/result.hpp"
#include "trellis/window.hpp"

namespace trellis {

namespace detail {
class Responder;
}

using InvokeHeaders = std::vector<std::pair<std::string, std::string>>;

struct InvokeMessage {
  Webview webview;      // the calling web view
  std::string command;  // for a plugin: the command's own name, without "plugin:<name>|"
  Json payload;         // the page's argument object
  InvokeHeaders headers;
  // The calling document as the backend names it (IpcRequest::document); empty for a call that
  // no page made.
  std::string document;
};

// The reply channel of one call. Copies share one responder: the first answer goes to the page,
// later ones are dropped. When the last copy goes without an answer, the page's call is rejected
// with "Command <name> was not answered" rather than left pending.
class InvokeResolver {
 public:
  void resolve(Json value) const;
  void reject(Json value) const;
  void respond(Result<Json, Json> reply) const;

  // Whether some copy has answered already.
  bool answered() const;
  // The full command key as the page sent it.
  const std::string& command() const { return command_; }
  std::uint32_t callback() const { return callback_; }
  std::uint32_t error() const { return error_; }

 private:
  friend class detail::Runtime;
  InvokeResolver(std::shared_ptr<detail::Responder> responder, std::string command,
                 std::uint32_t callback, std::uint32_t error);

  std::shared_ptr<detail::Responder> responder_;
  std::string command_;
  std::uint32_t callback_ = 0;
  std::uint32_t error_ = 0;
};

struct Invoke {
  InvokeMessage message;
  InvokeResolver resolver;
  // The grants that admitted the call; absent when the call was admitted without the table.
  std::optional<std::vector<ResolvedGrant>> acl;
};

// The application's command handler: gets every admitted call whose name has no "plugin:" prefix;
// returns true when the name is its own (and it has answered or will answer), false otherwise.
using InvokeHandler = std::function<bool(Invoke)>;

// What a command asks the bridge for when it takes one of its arguments from the call.
struct CommandItem {
  std::optional<std::string_view> plugin;
  std::string_view name;
  std::string_view key;
  const InvokeMessage& message;
  const std::optional<std::vector<ResolvedGrant>>& acl;
};

}  // namespace trellis
