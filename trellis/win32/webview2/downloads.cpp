// The free path of a download.
#include "downloads.hpp"

namespace trellis::win32 {

std::wstring free_download_path(std::wstring_view suggested,
                                const std::function<bool(const std::wstring&)>& taken) {
  const std::wstring path(suggested);
  if (!taken(path)) return path;
  const std::size_t slash = path.find_last_of(L"\\/");
  const std::size_t name = slash == std::wstring::npos ? 0 : slash + 1;
  std::size_t dot = path.rfind(L'.');
  // A dot in the folder part, or at the name's first character, gives no extension: ".env" becomes
  // ".env (1)".
  if (dot == std::wstring::npos || dot <= name) dot = path.size();
  const std::wstring stem = path.substr(0, dot);
  const std::wstring extension = path.substr(dot);
  // With "a.txt" taken the tries are "a (1).txt", then "a (2).txt", and so on up to 9999.
  for (int n = 1; n < 10000; ++n) {
    std::wstring candidate = stem + L" (" + std::to_wstring(n) + L")" + extension;
    if (!taken(candidate)) return candidate;
  }
  // Empty when every candidate was taken.
  return {};
}

}  // namespace trellis::win32
