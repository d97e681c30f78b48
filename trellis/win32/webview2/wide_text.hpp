// UTF-8 (ours) to and from UTF-16 (the engine's and the system's).
#pragma once

#include <string>
#include <string_view>

namespace trellis::win32 {

std::wstring widen(std::string_view text);
std::string narrow(std::wstring_view text);
// Takes a string the engine allocated (CoTaskMemAlloc), frees it; null reads as "".
std::string take_engine_string(wchar_t* text);

}  // namespace trellis::win32
