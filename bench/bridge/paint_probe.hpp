// First-paint timing shared by the bridge benchmarks: the moment a web view first draws a given
// colour at a given point, measured from the start of the process.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bench {

// "X,Y,RRGGBB[,exit]": the point in the web view (CSS pixels from its top-left corner), the colour
// that means the page has been painted there, and whether to end the process once it has.
struct ProbeSpec {
  int x = 0;
  int y = 0;
  std::uint32_t rgb = 0;
  bool exit_after = false;
};
std::optional<ProbeSpec> parse_probe(std::string_view text);

// Milliseconds since the process started: since the CLOCK_MONOTONIC nanoseconds in
// TRELLIS_BENCH_START_NS when a launcher recorded its exec there, else since the kernel's record
// of the process start (10 ms resolution).
double ms_since_process_start();

// Watches `view`'s draws; at the first one that shows the colour at the point it prints
// "first-paint-ms <ms>" on standard output (and exits when the spec says so).
void watch_first_paint(GtkWidget* view, const ProbeSpec& spec);

}  // namespace bench
