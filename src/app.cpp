// The start-up routine: builder, opener plugin, command handler, context step, build, run — in
// this order, and nothing else configured on the builder.
#include "app.hpp"

#include <string>
#include <utility>

#include "asset_table.hpp"
#include "context_thread.hpp"
#include "dispatcher.hpp"
#include "trellis/app.hpp"
#include "trellis/opener.hpp"
#include "trellis/panic.hpp"

namespace quillet {

void app_main() { run(); }

void run() {
  trellis::Builder builder;
  builder.plugin(trellis::opener::init(trellis::opener::OpenerOptions{
      .open_js_links_on_click = true,
  }));
  builder.invoke_handler(dispatch_window_command);

  trellis::ApplicationContext context = build_context_on_thread(embedded_asset_table());

  auto app = std::move(builder).build(std::move(context));
  if (!app) {
    trellis::panic("error while running trellis application: " + trellis::describe(app.error()));
  }
  std::move(app).value().run([](trellis::AppHandle&, const trellis::RunEvent&) {});
}

}  // namespace quillet
