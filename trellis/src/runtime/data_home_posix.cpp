// The XDG base directories of the user's data and cache.
#include <cstdlib>

#include "runtime/data_home.hpp"

namespace trellis::detail {
namespace {

// Takes the variable only when it holds an absolute path; otherwise it falls back to HOME plus the
// relative default, and to an empty string when HOME is unset or not absolute either.
std::string xdg_home(const char* variable, const char* fallback) {
  if (const char* set = std::getenv(variable); set && set[0] == '/') return set;
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    return std::string(home) + "/" + fallback;
  }
  return {};
}

}  // namespace

DataHomes data_homes() {
  return {xdg_home("XDG_DATA_HOME", ".local/share"), xdg_home("XDG_CACHE_HOME", ".cache")};
}

// Only a leading '/' counts, so an empty path is relative.
bool is_absolute_path(std::string_view path) { return path.starts_with('/'); }

std::string join_path(std::string_view base, std::string_view name) {
  return std::string(base) + "/" + std::string(name);
}

}  // namespace trellis::detail
