// Where a download goes: the engine's suggested path, unless a file (or another download under
// way) already has it; then the first free "name (n).ext" beside it. A download never writes over
// a file that was there.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace trellis::win32 {

// `taken` says whether a path is in use (an existing file, or a download under way). The answer
// keeps the folder and the extension (the part from the last dot of the file name, none for a
// name that starts with its only dot) and counts from 1; "" if 10000 names are all taken.
std::wstring free_download_path(std::wstring_view suggested,
                                const std::function<bool(const std::wstring&)>& taken);

}  // namespace trellis::win32
