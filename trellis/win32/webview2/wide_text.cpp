// UTF-8 / UTF-16 conversion; invalid sequences become U+FFFD, as the system's converter makes them.
#include "wide_text.hpp"

#include <windows.h>

namespace trellis::win32 {

std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  // Called first with no buffer to get the UTF-16 length; a result of 0 (failure) leaves the
  // output empty.
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
  // Sized to exactly that count; the length of the input is given, so no terminator is counted or
  // written.
  std::wstring out(std::size_t(size > 0 ? size : 0), L'\0');
  if (size > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), out.data(), size);
  return out;
}

std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(std::size_t(size > 0 ? size : 0), '\0');
  if (size > 0) {
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), size, nullptr,
                        nullptr);
  }
  return out;
}

std::string take_engine_string(wchar_t* text) {
  if (text == nullptr) return {};
  // Converted before the buffer is freed, since narrow reads it up to its terminator; a null
  // pointer returns early and is never freed.
  std::string out = narrow(text);
  CoTaskMemFree(text);
  return out;
}

}  // namespace trellis::win32
