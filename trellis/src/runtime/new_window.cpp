// Requests of a page for another window. The application's windows are its own to make: a page
// that asks for one gets its URL handed to the system's handler, as a clicked link aimed at a new
// browsing context is, when the opener is part of the application and its URL scope admits the
// URL; otherwise nothing opens.
#include "runtime/runtime.hpp"
#include "trellis/opener_scope.hpp"

namespace trellis::detail {

Result<std::string, std::string> Runtime::admit_new_window(std::string_view url) const {
  if (find_plugin("opener") == nullptr) {
    return Err{"no opener is part of the application to open " + std::string(url)};
  }
  return admit_open_url(context_.access_policy.global_scope("opener"), {}, url, std::nullopt);
}

void Runtime::open_new_window(std::string_view url) const {
  auto admitted = admit_new_window(url);
  if (!admitted) return;
  // What the system's handler gets is the URL that was judged, as the opener's own command does.
  (void)backend::open_uri(admitted.value());
}

}  // namespace trellis::detail
