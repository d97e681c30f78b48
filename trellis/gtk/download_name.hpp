// The names that downloads are saved under: what a page suggests, made safe to use as one file
// name in the download folder, and the numbered names tried when that one is taken.
#pragma once

#include <string>
#include <string_view>

namespace trellis::gtk {

// `suggested` (UTF-8, from the page or the server) as a plain file name: no path separator, no
// control, format or bidirectional character, no leading dot (so neither hidden nor "." or ".."),
// no surrounding spaces or trailing dots, at most 200 bytes with its extension kept, and
// "download" when nothing is left.
std::string sanitize_download_name(std::string_view suggested);

// The `n`th name to try for `name`: the name itself for 0, else the number before the extension,
// "report (1).csv", "archive (2).tar.gz", "README (3)".
std::string numbered_download_name(const std::string& name, unsigned n);

}  // namespace trellis::gtk
