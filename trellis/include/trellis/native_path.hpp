// Paths between our UTF-8 text and the system. On Windows a std::filesystem::path made from a
// std::string is widened byte by byte (a Chinese name becomes mojibake) and .string() narrows
// through the C locale, so every path that crosses goes through these functions instead: one
// UTF-8 ↔ UTF-16 conversion and the native separator. On Linux the bytes stay as they are.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "trellis/result.hpp"

namespace trellis::native_path {

// The system's path for UTF-8 text: on Windows decoded into UTF-16 with every '/' made '\'.
// Nothing when the text is no UTF-8 (Windows) or holds a NUL character.
std::optional<std::filesystem::path> from_utf8(std::string_view text);

// The path as UTF-8 text (on Windows from its UTF-16 form, in its native separators).
std::string to_utf8(const std::filesystem::path& path);

// The path of a local file or folder named by `text`, as the system takes it, with trailing
// separators dropped (a root keeps its own): "C:\x\dir\" names the folder dir in C:\x. Refused,
// with the reason as the error: text that is no absolute path; on Windows a drive-relative
// ("C:x") or rooted ("\x") path, a network share ("\\server\share", "//server/share") and a
// device path ("\\?\", "\\.\"): checking or showing those reaches out over the network (SMB), and
// may hand the user's credentials to whoever answers.
Result<std::filesystem::path> local_item(std::string_view text);

// The folder that shows `item` (a local_item): its parent, or the empty path for a root, which
// the file manager shows among the drives (Windows) or opens itself (Linux).
std::filesystem::path shown_in(const std::filesystem::path& item);

}  // namespace trellis::native_path
