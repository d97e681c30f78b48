// Where a window first opens on its monitor: the size it asks for where that fits the monitor's
// work area, else as much as fits, centred. Pure arithmetic in the backend's own pixels (logical
// on GTK, physical on Windows), shared by the backends; no toolkit here. Internal to Trellis.
#pragma once

namespace trellis::placement {

struct Extent {
  int width = 0;
  int height = 0;
  friend bool operator==(const Extent&, const Extent&) = default;
};

struct Point {
  int x = 0;
  int y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// A monitor's work area: the monitor less the taskbar, panels and docks.
struct Area {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The smallest size of a window that may not be made smaller than `minimum` on `work`: the
// minimum, or the work area where that is smaller (a window larger than its screen could never
// be made to fit it). An empty work area (none known) leaves the minimum as it is.
Extent effective_minimum(Extent minimum, const Area& work);

// The size a window opens at on `work`: `wanted` (at least the minimum) where it fits the work
// area; where it does not, shrunk to the work area, never below `minimum` unless the work area is
// smaller. Each direction on its own; an empty work area (none known) leaves the size as asked.
Extent fit_size(Extent wanted, Extent minimum, const Area& work);

// The top-left corner that centres a `size` window on `work`; a window larger than the work area
// keeps to its top-left corner. Odd leftovers go right and down.
Point centred(const Area& work, Extent size);

}  // namespace trellis::placement
