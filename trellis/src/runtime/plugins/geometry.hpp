// JSON forms of the platform's geometry records, as the page API reads them.
#pragma once

#include "runtime/backend.hpp"
#include "trellis/json.hpp"

namespace trellis::detail {

inline Json to_json(PhysicalSize size) { return {{"width", size.width}, {"height", size.height}}; }
inline Json to_json(PhysicalPosition position) { return {{"x", position.x}, {"y", position.y}}; }
inline Json to_json(const backend::Monitor& monitor) {
  return {
      {"name", monitor.name},
      {"position", to_json(monitor.position)},
      {"size", to_json(monitor.size)},
      {"workArea",
       {{"position", to_json(monitor.work_area_position)},
        {"size", to_json(monitor.work_area_size)}}},
      {"scaleFactor", monitor.scale_factor},
  };
}

}  // namespace trellis::detail
