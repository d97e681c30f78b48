// Process entry: names the main thread, runs the program, and turns a panic that leaves it into
// exit code 101.
#include <pthread.h>

#include <array>
#include <cstdio>
#include <cstdlib>

#include "app.hpp"
#include "trellis/panic.hpp"

int main() {
  // On Linux the main thread's OS name is the process's name in ps and top, so it keeps the
  // executable's name; "main" is the name panic reports give the thread.
  std::array<char, 16> process_name{};
  const bool have_name =
      ::pthread_getname_np(::pthread_self(), process_name.data(), process_name.size()) == 0;
  trellis::set_current_thread_name("main");
  if (have_name) ::pthread_setname_np(::pthread_self(), process_name.data());

  const bool panicked = trellis::catch_panic([] { quillet::app_main(); }).has_value();
  // The run-time clean-up: flush what is buffered, then end without running static destructors
  // under the platform's threads, which may still be running after a failed start.
  std::fflush(nullptr);
  std::_Exit(panicked ? 101 : 0);
}
