/*
 * Computes a window's opening size and corner, each axis on its own, treating a non-positive work
 * extent as unknown. fit clamps max(wanted, minimum) down to the work extent, e.g. wanted 1200,
 * minimum 800, work 1000 gives 1000; centre halves the leftover, rounding down.
 */
#include "runtime/placement.hpp"

#include <algorithm>

namespace trellis::placement {
namespace {

int fit(int wanted, int minimum, int work) {
  const int asked = std::max(wanted, minimum);
  return work > 0 ? std::min(asked, work) : asked;
}

int centre(int start, int room, int size) {
  return room > size ? start + (room - size) / 2 : start;
}

}  // namespace

Extent effective_minimum(Extent minimum, const Area& work) {
  return {work.width > 0 ? std::min(minimum.width, work.width) : minimum.width,
          work.height > 0 ? std::min(minimum.height, work.height) : minimum.height};
}

Extent fit_size(Extent wanted, Extent minimum, const Area& work) {
  return {fit(wanted.width, minimum.width, work.width),
          fit(wanted.height, minimum.height, work.height)};
}

Point centred(const Area& work, Extent size) {
  return {centre(work.x, work.width, size.width), centre(work.y, work.height, size.height)};
}

}  // namespace trellis::placement
