// The command bridge's two messages between the web-process extension and the application. Each
// is one byte string ("ay"), so that neither side walks, validates or copies GVariant fields one
// by one:
//   call  "trellis:ipc":   the fields document URL, command, headers, payload, origin flag ("1"
//                          when the calling document's origin is opaque, else "0") and top flag
//                          ("1" when the document is the page's main frame's, else "0"), in this
//                          order, each as its byte length (a native-endian uint32: both ends run on
//                          one machine) followed by its bytes, and nothing after the last field;
//   reply "trellis:reply": the answer's JSON text, a zero byte (the page receives the text in place,
//                          as a C string) and one byte, 1 when the call succeeded and 0 when it
//                          failed.
// Header-only: the extension is a module of its own that links nothing of Trellis.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

namespace trellis::gtk::wire {

inline constexpr const char* kCallMessage = "trellis:ipc";
inline constexpr const char* kReplyMessage = "trellis:reply";

inline constexpr std::size_t kCallFields = 6;
using CallFields = std::array<std::string_view, kCallFields>;

inline std::size_t call_size(const CallFields& fields) {
  std::size_t size = 0;
  for (const auto& field : fields) size += sizeof(std::uint32_t) + field.size();
  return size;
}

// Writes the call into `out`, which holds call_size(fields) bytes; every field is shorter than
// 4 GiB (the caller's size limit is far below).
inline void write_call(const CallFields& fields, char* out) {
  for (const auto& field : fields) {
    const auto length = static_cast<std::uint32_t>(field.size());
    std::memcpy(out, &length, sizeof length);
    out += sizeof length;
    if (!field.empty()) std::memcpy(out, field.data(), field.size());
    out += field.size();
  }
}

// The fields of a call, viewing `data`; nothing when the bytes are not exactly such a call.
inline std::optional<CallFields> read_call(const char* data, std::size_t size) {
  CallFields fields;
  std::size_t at = 0;
  for (auto& field : fields) {
    std::uint32_t length = 0;
    if (size - at < sizeof length) return std::nullopt;
    std::memcpy(&length, data + at, sizeof length);
    at += sizeof length;
    if (size - at < length) return std::nullopt;
    field = std::string_view(data + at, length);
    at += length;
  }
  if (at != size) return std::nullopt;
  return fields;
}

}  // namespace trellis::gtk::wire
