// Process entry: names the main thread, runs the program, and turns a panic that leaves it into
// exit code 101.
#include "app.hpp"
#include "trellis/panic.hpp"
#include "trellis/process.hpp"

int main() {
  trellis::process::init_main_thread();
  const bool panicked = trellis::catch_panic([] { quillet::app_main(); }).has_value();
  // Ends without running static destructors under the platform's threads, which may still be
  // running after a failed start.
  trellis::process::exit(panicked ? 101 : 0);
}
