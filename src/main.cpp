// Process entry: names the main thread, runs the program, and turns a panic that leaves it into
// exit code 101.
#include <cstdio>
#include <cstdlib>

#include "app.hpp"
#include "trellis/panic.hpp"

int main() {
  trellis::set_current_thread_name("main");
  const bool panicked = trellis::catch_panic([] { quillet::app_main(); }).has_value();
  // The run-time clean-up: flush what is buffered, then end without running static destructors
  // under the platform's threads, which may still be running after a failed start.
  std::fflush(nullptr);
  std::_Exit(panicked ? 101 : 0);
}
