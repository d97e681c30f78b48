// The command bridge: every page call is admitted against the access policy before anything runs,
// then routed to a plugin ("plugin:<name>|<command>") or to the application's command handler, and
// answered exactly once.
#include <exception>
#include <string>
#include <utility>

#include "runtime/runtime.hpp"
#include "trellis/call_limit.hpp"
#include "trellis/invoke.hpp"
#include "trellis/panic.hpp"

namespace trellis {

InvokeResolver::InvokeResolver(std::shared_ptr<detail::Responder> responder, std::string command,
                               std::uint32_t callback, std::uint32_t error)
    : responder_(std::move(responder)),
      command_(std::move(command)),
      callback_(callback),
      error_(error) {}

void InvokeResolver::resolve(Json value) const { responder_->answer(true, value); }
void InvokeResolver::reject(Json value) const { responder_->answer(false, value); }
void InvokeResolver::respond(Result<Json, Json> reply) const {
  if (reply) {
    responder_->answer(true, reply.value());
  } else {
    responder_->answer(false, reply.error());
  }
}
bool InvokeResolver::answered() const { return responder_->answered(); }

}  // namespace trellis

namespace trellis::detail {

namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

// The part of a manifest that names a plugin's commands: "core:<name>" for the core plugins,
// "<name>" for the others.
bool manifest_names_command(const AccessPolicy& policy, std::string_view plugin,
                            std::string_view command) {
  for (std::string key : {"core:" + std::string(plugin), std::string(plugin)}) {
    const PermissionManifest* manifest = policy.manifests().find(key);
    if (!manifest) continue;
    for (const auto& [identifier, permission] : manifest->permissions) {
      for (const auto& name : permission.allowed_commands) {
        if (name == command) return true;
      }
      for (const auto& name : permission.denied_commands) {
        if (name == command) return true;
      }
    }
  }
  return false;
}

// Whether the JSON text opens more than kMaxPayloadDepth arrays or objects at once (strings
// skipped). The parser itself keeps its own stack, but copying or writing out the value recurses.
bool nested_too_deep(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxPayloadDepth) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

// The header text of a call: a JSON object whose string values are taken as they are and other
// values as their JSON text. Anything else carries no headers; text nested deeper than a payload
// may be is refused, as such a payload is.
Result<InvokeHeaders> parse_headers(std::string_view text) {
  InvokeHeaders headers;
  if (text.empty()) return headers;
  if (nested_too_deep(text)) {
    return err("invalid headers: nested deeper than " + std::to_string(kMaxPayloadDepth) +
               " levels");
  }
  const Json parsed = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) return headers;
  for (const auto& [name, value] : parsed.items()) {
    headers.emplace_back(name, value.is_string() ? value.get<std::string>() : value.dump());
  }
  return headers;
}

}  // namespace

Responder::~Responder() {
  if (answered_.load()) return;
  try {
    answer(false, Json("Command " + command_ + " was not answered"));
  } catch (...) {
    // A destructor must not throw; the page's call then stays pending.
  }
}

bool Responder::answer(bool ok, const Json& value) {
  if (answered_.exchange(true)) return false;
  if (reply_) {
    auto reply = std::move(reply_);
    reply(ok, to_page_json(value));
  }
  return true;
}

std::string to_page_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Result<Json> parse_payload(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size() && (text[start] == ' ' || text[start] == '\t' || text[start] == '\n' ||
                                 text[start] == '\r')) {
    ++start;
  }
  if (start == text.size()) return Json::object();
  if (nested_too_deep(text.substr(start))) {
    return err("invalid arguments: nested deeper than " + std::to_string(kMaxPayloadDepth) +
               " levels");
  }
  Json value = Json::parse(text.substr(start), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return err("invalid arguments: not a JSON value");
  return value;
}

Invoke Runtime::make_invoke(const Webview& webview, std::string key, std::string command,
                            Json payload, std::optional<std::vector<ResolvedGrant>> acl,
                            Responder::Reply reply) {
  auto responder = std::make_shared<Responder>(std::move(reply), key);
  return Invoke{
      .message = InvokeMessage{webview, std::move(command), std::move(payload), {}, {}},
      .resolver = InvokeResolver(std::move(responder), std::move(key), 0, 0),
      .acl = std::move(acl),
  };
}

void Runtime::on_ipc(const std::string& webview_label, backend::IpcRequest request) {
  auto responder = std::make_shared<Responder>(std::move(request.reply), request.command);
  InvokeResolver resolver(responder, request.command, request.callback, request.error);
  responder.reset();

  std::optional<Webview> webview = webview_by_label(webview_label);
  if (!webview) {
    resolver.reject(Json("webview `" + webview_label + "` not found"));
    return;
  }
  dispatch(*webview, request, std::move(resolver));
}

void Runtime::dispatch(const Webview& webview, backend::IpcRequest& request,
                       InvokeResolver resolver) {
  const std::string& key = request.command;
  const bool is_plugin_call = key.compare(0, kPluginPrefix.size(), kPluginPrefix) == 0;

  // The web process keeps larger calls to itself; one that arrives all the same is not read.
  if (key.size() + request.payload.size() + request.headers.size() > kMaxCallBytes) {
    resolver.reject(Json(kCallTooLargeError));
    return;
  }

  // The caller's origin comes from the engine's record of the calling document, never from the
  // payload. A document of an opaque origin is nobody's, whatever its URL says. A page of the
  // application's own origin is the local page only as the web view's top document: a copy in a
  // frame, which another page may have embedded to steer its buttons, fits no grant either.
  const bool app_page = is_app_origin(request.frame_url);
  const CallerOrigin caller = request.opaque_origin || (app_page && request.child_frame)
                                  ? CallerOrigin::Opaque(request.frame_url)
                              : app_page ? CallerOrigin::Local()
                                         : CallerOrigin::Remote(request.frame_url);
  const AccessPolicy& policy = context_.access_policy;
  std::optional<std::vector<ResolvedGrant>> acl;
  if (!is_plugin_call && !policy.has_app_manifest() && caller.local) {
    // Without a manifest of its own, the application's commands are the local page's to call.
  } else {
    auto admitted = policy.resolve_access(key, webview.window_label(), webview.label(), caller);
    if (!admitted) {
      resolver.reject(Json(std::move(admitted).error()));
      return;
    }
    acl = std::move(admitted).value();
  }

  auto payload = parse_payload(request.payload);
  if (!payload) {
    resolver.reject(Json(std::move(payload).error().message));
    return;
  }

  auto headers = parse_headers(request.headers);
  if (!headers) {
    resolver.reject(Json(std::move(headers).error().message));
    return;
  }

  // The bridge keeps its own copy of the reply channel: whatever the handler does, the call is
  // answered here when nobody else did.
  const InvokeResolver kept = resolver;
  try {
    if (!is_plugin_call) {
      InvokeMessage message{webview, key, std::move(payload).value(), std::move(headers).value(),
                            std::move(request.document)};
      const bool handled =
          handler_ && handler_(Invoke{std::move(message), std::move(resolver), std::move(acl)});
      if (!handled) kept.reject(Json("Command " + key + " not found"));
      return;
    }
    const std::string_view rest = std::string_view(key).substr(kPluginPrefix.size());
    const std::size_t bar = rest.find('|');
    if (bar == std::string_view::npos) {
      kept.reject(Json("Command " + key + " not found"));
      return;
    }
    const std::string_view plugin_name = rest.substr(0, bar);
    const std::string_view command = rest.substr(bar + 1);
    Plugin* plugin = find_plugin(plugin_name);
    if (!plugin) {
      kept.reject(Json("plugin " + std::string(plugin_name) + " not found"));
      return;
    }
    Invoke invoke{InvokeMessage{webview, std::string(command), std::move(payload).value(),
                                std::move(headers).value(), std::move(request.document)},
                  std::move(resolver), std::move(acl)};
    if (!plugin->extend_api(invoke)) {
      if (manifest_names_command(policy, plugin_name, command)) {
        kept.reject(Json(std::string(command) + " is not supported on this platform"));
      } else {
        kept.reject(Json("Command " + key + " not found"));
      }
    }
  } catch (const PanicPayload&) {
    throw;  // a panic ends the loop; it is not a command's failure
  } catch (const std::exception& error) {
    kept.reject(Json(std::string(error.what())));
  } catch (...) {
    kept.reject(Json("Command " + key + " failed with an unknown exception"));
  }
}

}  // namespace trellis::detail
