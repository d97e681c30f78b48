// Where the system keeps a user's per-application data: the homes under which the runtime places
// the folders named after the application's identifier.
#pragma once

#include <string>
#include <string_view>

namespace trellis::detail {

struct DataHomes {
  std::string data;   // empty when the system names none
  std::string cache;  // empty when the engine keeps its cache with the data
};

// XDG_DATA_HOME / XDG_CACHE_HOME (or their defaults under HOME) on Linux; the user's local
// application data folder on Windows, where WebView2 keeps its cache inside the data folder.
DataHomes data_homes();

// Whether `path` names a folder by itself rather than relative to the application's data folder.
bool is_absolute_path(std::string_view path);

// `name` (relative, "/"-separated) inside the folder `base`, in the system's own form.
std::string join_path(std::string_view base, std::string_view name);

}  // namespace trellis::detail
