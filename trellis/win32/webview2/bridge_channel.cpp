// The bridge's messages over chrome.webview, and the document tokens of frames.
#include "bridge_channel.hpp"

#include <windows.h>
// <windows.h> first: bcrypt.h needs its types.
#include <bcrypt.h>

#include "runtime/runtime.hpp"
#include "trellis/call_limit.hpp"
#include "trellis/json.hpp"
#include "trellis/panic.hpp"

namespace trellis::win32 {
namespace {

std::optional<std::string> string_field(const Json& object, const char* name) {
  const auto found = object.find(name);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::string quoted(std::string_view text) { return Json(std::string(text)).dump(); }

}  // namespace

std::optional<PageMessage> parse_page_message(std::string_view json) {
  // The depth-bounded parse of the bridge's payloads: a page can post any JSON here.
  auto parsed = detail::parse_payload(json);
  if (!parsed) return std::nullopt;
  const Json& message = parsed.value();
  if (!message.is_object()) return std::nullopt;
  const auto kind = string_field(message, "trellis");
  if (!kind) return std::nullopt;
  PageMessage out;
  if (const auto claim = message.find("opaque"); claim != message.end() && claim->is_boolean()) {
    out.opaque_claim = claim->get<bool>();
  }
  if (*kind == "hello") {
    out.kind = PageMessage::Kind::hello;
    return out;
  }
  if (*kind != "call") return std::nullopt;
  out.kind = PageMessage::Kind::call;
  const auto token = string_field(message, "token");
  const auto command = string_field(message, "cmd");
  const auto payload = string_field(message, "payload");
  const auto id = message.find("id");
  if (!token || !command || !payload || id == message.end() || !id->is_number_unsigned()) {
    return std::nullopt;
  }
  out.token = *token;
  out.id = id->get<std::uint64_t>();
  if (out.id == 0) return std::nullopt;
  out.command = *command;
  out.payload = *payload;
  // The runtime reads the headers only once it has admitted the call.
  out.headers = string_field(message, "headers").value_or("");
  return out;
}

bool exceeds_call_limit(std::size_t units) {
  // A call's text is its command, payload and headers inside the envelope of its JSON message;
  // each unit of those strings is at least one byte of UTF-8, and the JSON escapes that lengthen
  // a string (at most six units for one byte) are counted by the units as well. What is left of
  // a message beyond the call's three strings is the envelope: its names, the token and the id.
  constexpr std::size_t kEnvelope = 4096;
  return units > kMaxCallBytes * 6 + kEnvelope;
}

bool url_has_opaque_origin(std::string_view url) {
  auto starts = [&](std::string_view prefix) {
    if (url.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      char c = url[i];
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
      if (c != prefix[i]) return false;
    }
    return true;
  };
  return starts("data:") || starts("blob:null/") || starts("about:") || starts("javascript:");
}

std::string token_message(std::string_view token) {
  return R"({"trellis":"token","token":)" + quoted(token) + "}";
}

std::string reply_message(std::string_view token, std::uint64_t id, bool ok,
                          std::string_view value_json) {
  return R"({"trellis":"reply","token":)" + quoted(token) + R"(,"id":)" + std::to_string(id) +
         R"(,"ok":)" + (ok ? "true" : "false") + R"(,"value":)" +
         (value_json.empty() ? std::string("null") : std::string(value_json)) + "}";
}

std::string stale_message(std::string_view token, std::uint64_t id) {
  return R"({"trellis":"stale","token":)" + quoted(token) + R"(,"id":)" + std::to_string(id) + "}";
}

std::string event_message(std::string_view token, std::string_view event,
                          const std::vector<std::pair<std::uint32_t, std::uint32_t>>& listeners,
                          std::string_view payload_json) {
  std::string message = R"({"trellis":"event","token":)" + quoted(token) + R"(,"event":)" +
                        detail::to_page_json(Json(std::string(event))) + R"(,"listeners":[)";
  for (std::size_t i = 0; i < listeners.size(); ++i) {
    if (i > 0) message += ',';
    message +=
        '[' + std::to_string(listeners[i].first) + ',' + std::to_string(listeners[i].second) + ']';
  }
  message += R"(],"payload":)";
  message += payload_json.empty() ? std::string_view("null") : payload_json;
  message += '}';
  return message;
}

std::string random_token() {
  unsigned char bytes[16];
  if (!BCRYPT_SUCCESS(
          BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    panic("the system's random source failed");
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string token;
  for (const unsigned char b : bytes) {
    token += kDigits[b >> 4];
    token += kDigits[b & 0xF];
  }
  return token;
}

}  // namespace trellis::win32
