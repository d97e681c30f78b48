// The JSON value of Trellis's records and of the command bridge. Its objects are std::map based,
// so members iterate in byte order of their names.
#pragma once

#include <nlohmann/json.hpp>

namespace trellis {

using Json = nlohmann::json;

}  // namespace trellis
