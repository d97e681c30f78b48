// Paths between UTF-8 text and the system (see trellis/native_path.hpp).
#include "trellis/native_path.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <climits>

namespace trellis::native_path {

#ifdef _WIN32

namespace {

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool is_drive_letter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

}  // namespace

// Refuses embedded NUL and lengths above INT_MAX, which the conversion's int count cannot hold.
// Empty text gives an empty path rather than nullopt.
std::optional<std::filesystem::path> from_utf8(std::string_view text) {
  if (text.find('\0') != std::string_view::npos || text.size() > INT_MAX) return std::nullopt;
  if (text.empty()) return std::filesystem::path();
  // Strict: a malformed sequence is refused rather than turned into U+FFFD, which would name
  // another file.
  const int size = static_cast<int>(text.size());
  // The call with a null buffer only measures the output; the second call fills a buffer of
  // exactly that size.
  const int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), n);
  // "C:/a/b" becomes "C:\a\b", so local_item's checks only need to look for backslashes.
  std::replace(wide.begin(), wide.end(), L'/', L'\\');
  return std::filesystem::path(std::move(wide));
}

// An empty, oversized or unconvertible path all give the same empty string.
std::string to_utf8(const std::filesystem::path& path) {
  const std::wstring& wide = path.native();
  if (wide.empty() || wide.size() > INT_MAX) return {};
  const int size = static_cast<int>(wide.size());
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, out.data(), n, nullptr, nullptr);
  return out;
}

Result<std::filesystem::path> local_item(std::string_view text) {
  // NUL is checked here so that it gets its own message instead of the UTF-8 one.
  if (text.find('\0') != std::string_view::npos) return err("path must not hold a NUL character");
  auto path = from_utf8(text);
  if (!path) return err("path must be UTF-8 text");
  std::wstring wide = std::move(*path).native();
  // Two separators first: "\\server\share", "//server/share", "\\?\..." and "\\.\..." alike.
  if (wide.size() >= 2 && is_separator(wide[0]) && is_separator(wide[1])) {
    return err("path must not name a network share or a device");
  }
  // Only drive-rooted paths pass. Trailing backslashes are then trimmed but the root is kept:
  // "C:/x/" gives "C:\x", "C:\" stays as it is, and "C:x" or "x\y" are refused.
  if (wide.size() < 3 || !is_drive_letter(wide[0]) || wide[1] != L':' || wide[2] != L'\\') {
    return err("path must be absolute");
  }
  while (wide.size() > 3 && wide.back() == L'\\') wide.pop_back();
  return std::filesystem::path(std::move(wide));
}

#else

// The bytes are taken as they are, with no check that they are UTF-8; only NUL is refused.
std::optional<std::filesystem::path> from_utf8(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  return std::filesystem::path(std::string(text));
}

std::string to_utf8(const std::filesystem::path& path) { return path.native(); }

Result<std::filesystem::path> local_item(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return err("path must not hold a NUL character");
  // Trailing slashes are trimmed down to a lone "/": "/a//" gives "/a" and "/" stays.
  if (text.empty() || text.front() != '/') return err("path must be absolute");
  while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
  return std::filesystem::path(std::string(text));
}

#endif

// The folder holding the item: "/a/b" gives "/a". A root, which has no relative part, gives an
// empty path.
std::filesystem::path shown_in(const std::filesystem::path& item) {
  if (!item.has_relative_path()) return {};
  return item.parent_path();
}

}  // namespace trellis::native_path
