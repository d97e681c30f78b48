// The application definition of QuilletAI: everything Trellis needs to run it, built in one call.
#pragma once

#include "asset_table.hpp"
#include "trellis/context.hpp"

namespace quillet {

// Builds the whole context from literals; `assets` is moved, unread, into the context's asset box.
// A compiled-in literal that fails to parse panics; nothing else can fail.
trellis::ApplicationContext build_application_context(AssetTable assets);

}  // namespace quillet
