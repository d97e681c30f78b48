// Where a window first opens: the asked size where it fits the monitor's work area, else what
// fits, never below the minimum unless the work area is smaller, centred. In the backend's pixels:
// physical ones on Windows (1280 × 820 at 150 % asks for 1920 × 1230), logical ones on GTK.
#include <gtest/gtest.h>

#include "runtime/placement.hpp"

namespace trellis::placement {
namespace {

// `work` is {x, y, width, height} of the monitor's work area, so a panel of 30 at the top gives
// {0, 30, 1366, 738}. `size` and `at` are the expected results.
struct Case {
  const char* what;
  Area work;
  Extent wanted;
  Extent minimum;
  Extent size;
  Point at;
};

// For example, on {0, 0, 1920, 1040} a 1280 × 820 window fits and is centred at ((1920 − 1280) /
// 2, (1040 − 820) / 2) = (320, 110). On 1366 × 728 the height is cut to 728, and x = 86 / 2 = 43.
// An all-zero area keeps the asked size.
TEST(Placement, FirstSizeAndPlaceOnWorkAreas) {
  constexpr Extent k100{1280, 820};
  constexpr Extent kMin100{960, 640};
  constexpr Extent k150{1920, 1230};
  constexpr Extent kMin150{1440, 960};
  const Case cases[] = {
      {"1920 x 1080, taskbar of 40 at the bottom", {0, 0, 1920, 1040}, k100, kMin100,
       {1280, 820}, {320, 110}},
      {"1920 x 1080 without a panel", {0, 0, 1920, 1080}, k100, kMin100, {1280, 820}, {320, 130}},
      {"1366 x 768, taskbar of 40", {0, 0, 1366, 728}, k100, kMin100, {1280, 728}, {43, 0}},
      {"1366 x 768 without a panel", {0, 0, 1366, 768}, k100, kMin100, {1280, 768}, {43, 0}},
      {"1366 x 768, panel of 30 at the top", {0, 30, 1366, 738}, k100, kMin100, {1280, 738},
       {43, 30}},
      {"1280 x 820 exactly", {0, 0, 1280, 820}, k100, kMin100, {1280, 820}, {0, 0}},
      {"1024 x 600: below the minimum only where the screen is", {0, 0, 1024, 600}, k100, kMin100,
       {1024, 600}, {0, 0}},
      {"1024 x 600, panel of 40", {0, 0, 1024, 560}, k100, kMin100, {1024, 560}, {0, 0}},
      {"800 x 600: smaller than the minimum both ways", {0, 0, 800, 600}, k100, kMin100,
       {800, 600}, {0, 0}},
      {"150 % on 1920 x 1080, taskbar of 72", {0, 0, 1920, 1008}, k150, kMin150, {1920, 1008},
       {0, 0}},
      {"150 % on 1920 x 1200 without a taskbar", {0, 0, 1920, 1200}, k150, kMin150,
       {1920, 1200}, {0, 0}},
      {"150 % on 2560 x 1440, taskbar of 72", {0, 0, 2560, 1368}, k150, kMin150, {1920, 1230},
       {320, 69}},
      {"125 % on 1366 x 768 (1600 x 1025 asked)", {0, 0, 1366, 718}, {1600, 1025}, {1200, 800},
       {1366, 718}, {0, 0}},
      {"a 1366 x 768 monitor left of the primary", {-1366, 0, 1366, 728}, k100, kMin100,
       {1280, 728}, {-1323, 0}},
      {"a second 1024 x 768 monitor below, odd leftovers", {0, 1080, 1023, 767}, k100, kMin100,
       {1023, 767}, {0, 1080}},
      {"no work area known: the size as asked", {0, 0, 0, 0}, k100, kMin100, {1280, 820},
       {0, 0}},
      {"asked smaller than the minimum", {0, 0, 1920, 1040}, {800, 600}, kMin100, {960, 640},
       {480, 200}},
  };
  for (const Case& c : cases) {
    // The size is fitted first, and then the fitted size is centred, never the asked one.
    const Extent size = fit_size(c.wanted, c.minimum, c.work);
    EXPECT_EQ(size.width, c.size.width) << c.what;
    EXPECT_EQ(size.height, c.size.height) << c.what;
    const Point at = centred(c.work, size);
    EXPECT_EQ(at.x, c.at.x) << c.what;
    EXPECT_EQ(at.y, c.at.y) << c.what;
  }
}

// The minimum is taken per axis as the smaller of the minimum and the work area. An all-zero area
// counts as unknown, so the minimum stays as it is. For example, 960 × 640 on 1024 × 600 gives 960
// × 600.
TEST(Placement, TheMinimumGivesWayOnlyToAWorkAreaSmallerThanIt) {
  EXPECT_EQ(effective_minimum({960, 640}, {0, 0, 1920, 1040}), (Extent{960, 640}));
  EXPECT_EQ(effective_minimum({960, 640}, {0, 0, 1024, 600}), (Extent{960, 600}));
  EXPECT_EQ(effective_minimum({960, 640}, {0, 0, 800, 560}), (Extent{800, 560}));
  EXPECT_EQ(effective_minimum({960, 640}, {0, 0, 0, 0}), (Extent{960, 640}));
  EXPECT_EQ(effective_minimum({0, 0}, {0, 0, 800, 600}), (Extent{0, 0}));
}

// A window larger than the work area keeps to its top-left corner, odd sizes centre down-right.
TEST(Placement, CentringKeepsALargerWindowAtTheTopLeft) {
  // The width 1280 exceeds 1024, so x stays at the area's left, 100. The height fits, so y = 50 +
  // (768 − 700) / 2 = 84.
  EXPECT_EQ(centred({100, 50, 1024, 768}, {1280, 700}), (Point{100, 84}));
  // The leftovers are 279 and 223. Halving drops the half pixel, so x = −1280 + 139 = −1141 and y
  // = 0 + 111 = 111.
  EXPECT_EQ(centred({-1280, 0, 1280, 1024}, {1001, 801}), (Point{-1141, 111}));
}

}  // namespace
}  // namespace trellis::placement
