// What the desktop offers beyond windows: monitors, the pointer, handing URLs to the handler that
// the user chose for their scheme, and showing files in Explorer.
// <windows.h> (through the backend header) comes before the other Windows headers.
// clang-format off
#include "win32/win32_backend.hpp"
// clang-format on

#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "trellis/native_path.hpp"
#include "trellis/url.hpp"

namespace trellis::win32 {
namespace {

double monitor_scale(HMONITOR monitor) {
  using DpiForMonitor = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
  static const auto for_monitor = [] {
    HMODULE shcore = LoadLibraryW(L"shcore.dll");
    return shcore ? reinterpret_cast<DpiForMonitor>(
                        reinterpret_cast<void*>(GetProcAddress(shcore, "GetDpiForMonitor")))
                  : nullptr;
  }();
  UINT x = 0;
  UINT y = 0;
  if (for_monitor != nullptr && SUCCEEDED(for_monitor(monitor, 0 /* effective */, &x, &y)) &&
      x != 0) {
    return x / 96.0;
  }
  return scale_of(nullptr);
}

std::optional<backend::Monitor> describe(HMONITOR monitor) {
  MONITORINFOEXW info{};
  info.cbSize = sizeof info;
  if (monitor == nullptr || !GetMonitorInfoW(monitor, &info)) return std::nullopt;
  backend::Monitor out;
  out.name = utf8(info.szDevice);
  const RECT& all = info.rcMonitor;
  const RECT& work = info.rcWork;
  out.position = {all.left, all.top};
  out.size = {std::uint32_t(all.right - all.left), std::uint32_t(all.bottom - all.top)};
  out.work_area_position = {work.left, work.top};
  out.work_area_size = {std::uint32_t(work.right - work.left),
                        std::uint32_t(work.bottom - work.top)};
  out.scale_factor = monitor_scale(monitor);
  return out;
}

BOOL CALLBACK collect_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
  auto* found = reinterpret_cast<std::vector<HMONITOR>*>(data);
  try {
    found->push_back(monitor);
    return TRUE;
  } catch (...) {
    return FALSE;  // nothing may unwind through the enumeration
  }
}

// Characters a URL may keep as they are: RFC 3986's unreserved and reserved ones, and '%' of its
// escapes. Everything else (space, quotes, controls, '^', '<', '>', '\\', '`', '{', '|', '}') could
// end or extend an argument on the command line that the handler's registration builds.
bool keeps(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  static constexpr std::string_view kKept = "-._~:/?#[]@!$&'()*+,;=%";
  return kKept.find(char(c)) != std::string_view::npos;
}

std::string escape_for_shell(std::string_view url) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(url.size());
  for (unsigned char c : url) {
    if (keeps(c)) {
      out.push_back(char(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace

std::wstring utf16(std::string_view text) {
  if (text.empty()) return {};
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
  std::wstring out(std::size_t(std::max(length, 0)), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), out.data(), length);
  return out;
}

std::string utf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(std::size_t(std::max(length, 0)), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), length, nullptr,
                      nullptr);
  return out;
}

bool is_registered_url_protocol(std::wstring_view scheme) {
  HKEY key = nullptr;
  const std::wstring name(scheme);
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, name.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
    return false;
  }
  const bool declared =
      RegQueryValueExW(key, L"URL Protocol", nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
  RegCloseKey(key);
  return declared;
}

Result<ShellOpen> shell_open_target(std::string_view uri,
                                    const std::function<bool(std::wstring_view)>& registered) {
  auto parsed = Url::parse(uri);
  if (!parsed) {
    return err("cannot open \"" + std::string(uri) + "\": not a URL (" + parsed.error().message +
               ")");
  }
  const Url& url = parsed.value();
  const std::string& scheme = url.scheme();
  // "C:\..." reads as a URL of scheme "c"; the shell would take it for the path it is.
  if (scheme.size() < 2) {
    return err("cannot open \"" + std::string(uri) + "\": a path, not a URL");
  }
  if (scheme == "file") {
    return err("cannot open \"" + std::string(uri) + "\": file URLs name paths and programs");
  }
  ShellOpen target{utf16(escape_for_shell(url.href())), utf16(scheme)};
  if (!registered(target.scheme)) {
    return err("cannot open \"" + std::string(uri) + "\": no program is registered for " + scheme +
               ": URLs");
  }
  return target;
}

SHELLEXECUTEINFOW shell_execute_info(const ShellOpen& target) {
  // Which program opens the URL is the shell's choice, as for a link the user clicks elsewhere:
  // given the URL as lpFile and no class, ShellExecuteEx reads the scheme from the URL and runs
  // the handler of the user's association, which since Windows 8 is the protocol's UserChoice
  // (HKCU\Software\Microsoft\Windows\Shell\Associations\UrlAssociations\<scheme>\UserChoice,
  // what Settings > Default apps writes). SEE_MASK_CLASSNAME with the scheme as lpClass instead
  // names the class key HKEY_CLASSES_ROOT\<scheme> itself: its shell\open\command is the class
  // registration that installers write (often another browser than the user's choice), and the
  // user's choice is passed over. The URL still reaches only a handler of its own scheme, as one
  // argument: shell_open_target has checked that the scheme is a registered URL protocol, that
  // the text is an absolute URL and no path, program or share, and re-serialised it with
  // everything that could end an argument escaped; no verb or parameters of ours go with it.
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = target.url.c_str();
  info.nShow = SW_SHOWNORMAL;
  return info;
}

void FreeIdList::operator()(ITEMIDLIST_ABSOLUTE* list) const { ILFree(list); }

Result<std::vector<RevealFolder>> reveal_plan(std::span<const std::string> paths) {
  if (paths.empty()) return err("no item to reveal");
  std::vector<RevealFolder> plan;
  for (const std::string& path : paths) {
    auto item = native_path::local_item(path);
    if (!item) return err("cannot reveal " + path + ": " + item.error().message);
    // The shell takes only the native separator ("C:/x" has no ID list) and never a trailing one.
    IdList id(ILCreateFromPathW(item.value().c_str()));
    if (!id) return err("cannot reveal " + path + ": no such file or folder");
    // The item's folder in the shell's namespace, not by text: a drive's folder is This PC.
    IdList folder(static_cast<PIDLIST_ABSOLUTE>(ILClone(id.get())));
    if (!folder || !ILRemoveLastID(folder.get())) {
      return err("cannot reveal " + path + ": it has no folder to be shown in");
    }
    auto same = [&](const RevealFolder& shown) {
      return ILIsEqual(shown.folder.get(), folder.get()) != FALSE;
    };
    auto found = std::find_if(plan.begin(), plan.end(), same);
    if (found == plan.end()) {
      if (plan.size() == backend::kMaxRevealFolders) {
        return err("cannot reveal items of more than " +
                   std::to_string(backend::kMaxRevealFolders) +
                   " folders at once (Explorer opens a window for each)");
      }
      plan.push_back(RevealFolder{std::move(folder), {}});
      found = plan.end() - 1;
    }
    found->items.push_back(std::move(id));
  }
  return plan;
}

}  // namespace trellis::win32

namespace trellis::backend {

std::vector<Monitor> monitors() {
  std::vector<HMONITOR> handles;
  EnumDisplayMonitors(nullptr, nullptr, win32::collect_monitor, reinterpret_cast<LPARAM>(&handles));
  std::vector<Monitor> out;
  for (HMONITOR handle : handles) {
    if (auto monitor = win32::describe(handle)) out.push_back(std::move(*monitor));
  }
  return out;
}

std::optional<Monitor> primary_monitor() {
  return win32::describe(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY));
}

std::optional<Monitor> current_monitor(WindowId window) {
  auto* record = win32::find_window(window);
  if (record == nullptr) return std::nullopt;
  return win32::describe(MonitorFromWindow(record->hwnd, MONITOR_DEFAULTTONEAREST));
}

std::optional<PhysicalPosition> cursor_position() {
  POINT cursor{};
  if (!GetCursorPos(&cursor)) return std::nullopt;
  return PhysicalPosition{cursor.x, cursor.y};
}

Result<void> open_uri(std::string_view uri) {
  auto target = win32::shell_open_target(uri, win32::is_registered_url_protocol);
  if (!target) return Err(std::move(target).error());
  SHELLEXECUTEINFOW info = win32::shell_execute_info(target.value());
  if (!ShellExecuteExW(&info)) {
    return err("failed to open " + std::string(uri) + ": error " + std::to_string(GetLastError()));
  }
  return {};
}

void reveal_items(std::vector<std::string> paths, std::function<void(Result<void>)> done) {
  auto plan = win32::reveal_plan(paths);
  if (!plan) return done(Err(std::move(plan).error()));
  // Synchronous: SHOpenFolderAndSelectItems hands each folder to Explorer and returns; the bound
  // on folders bounds how many such requests one call makes.
  for (const win32::RevealFolder& shown : plan.value()) {
    std::vector<PCUITEMID_CHILD> children;
    children.reserve(shown.items.size());
    for (const win32::IdList& item : shown.items) children.push_back(ILFindLastID(item.get()));
    const HRESULT result =
        SHOpenFolderAndSelectItems(shown.folder.get(), UINT(children.size()), children.data(), 0);
    if (FAILED(result)) {
      wchar_t item[MAX_PATH] = {};
      SHGetPathFromIDListW(shown.items.front().get(), item);
      char code[16] = {};
      std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
      return done(err("cannot reveal " + win32::utf8(item) + ": Explorer failed (" + code + ")"));
    }
  }
  done({});
}

}  // namespace trellis::backend
