// The user's local application data folder (FOLDERID_LocalAppData, "%LOCALAPPDATA%").
#include <windows.h>
// <windows.h> first: the shell header needs its types.
#include <knownfolders.h>
#include <shlobj.h>

#include "runtime/data_home.hpp"

namespace trellis::detail {
namespace {

std::string narrow(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string out(std::size_t(size - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

}  // namespace

DataHomes data_homes() {
  DataHomes homes;
  PWSTR folder = nullptr;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &folder))) {
    homes.data = narrow(folder);
  }
  CoTaskMemFree(folder);
  return homes;
}

// "C:\x", "C:/x" and "\\server\share" stand alone; "\x" would hang on the current drive, and
// "C:x" on that drive's current folder, so neither counts.
bool is_absolute_path(std::string_view path) {
  if (path.size() >= 3 && path[1] == ':' && is_separator(path[2])) {
    const char drive = path[0];
    return (drive >= 'A' && drive <= 'Z') || (drive >= 'a' && drive <= 'z');
  }
  return path.size() >= 2 && is_separator(path[0]) && is_separator(path[1]);
}

std::string join_path(std::string_view base, std::string_view name) {
  std::string joined(base);
  if (!joined.empty() && !is_separator(joined.back())) joined += '\\';
  for (const char c : name) joined += c == '/' ? '\\' : c;
  return joined;
}

}  // namespace trellis::detail
