// The command bridge's messages between the web-process extension and the application. Each is
// one byte string ("ay"), so that neither side walks, validates or copies GVariant fields one by
// one; most are a row of fields, each as its byte length (a native-endian uint32: both ends run on
// one machine) followed by its bytes, and nothing after the last field:
//   call  "trellis:ipc":   the fields document URL, command, headers, payload, origin flag ("1"
//                          when the calling document's origin is opaque, else "0"), top flag ("1"
//                          when the document is the page's main frame's, else "0") and document
//                          (the extension's name for the calling document), in this order;
//   reply "trellis:reply": the answer's JSON text, a zero byte (the page receives the text in
//   place,
//                          as a C string) and one byte, 1 when the call succeeded and 0 when it
//                          failed;
//   event "trellis:event": to the web process, the fields document and script: the script runs in
//                          that document while it is its frame's current one, else it is dropped;
//   gone  "trellis:gone":  to the application, the field document: that document has left its
//                          frame (or its frame has left the page), and nothing reaches it any more.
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

inline constexpr const char* kEventMessage = "trellis:event";
inline constexpr const char* kGoneMessage = "trellis:gone";

template <std::size_t N>
using Fields = std::array<std::string_view, N>;

inline constexpr std::size_t kCallFields = 7;
using CallFields = Fields<kCallFields>;
using EventFields = Fields<2>;

template <std::size_t N>
std::size_t fields_size(const Fields<N>& fields) {
  std::size_t size = 0;
  for (const auto& field : fields) size += sizeof(std::uint32_t) + field.size();
  return size;
}

// Writes the fields into `out`, which holds fields_size(fields) bytes; every field is shorter than
// 4 GiB (the callers' size limits are far below).
template <std::size_t N>
void write_fields(const Fields<N>& fields, char* out) {
  for (const auto& field : fields) {
    const auto length = static_cast<std::uint32_t>(field.size());
    std::memcpy(out, &length, sizeof length);
    out += sizeof length;
    if (!field.empty()) std::memcpy(out, field.data(), field.size());
    out += field.size();
  }
}

// The N fields, viewing `data`; nothing when the bytes are not exactly N fields.
template <std::size_t N>
std::optional<Fields<N>> read_fields(const char* data, std::size_t size) {
  Fields<N> fields;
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

inline std::size_t call_size(const CallFields& fields) { return fields_size(fields); }
inline void write_call(const CallFields& fields, char* out) { write_fields(fields, out); }
inline std::optional<CallFields> read_call(const char* data, std::size_t size) {
  return read_fields<kCallFields>(data, size);
}

}  // namespace trellis::gtk::wire
