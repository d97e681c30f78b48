// The program's own context for the runtime's tests.
#include "fixtures.hpp"

#include "definition/application.hpp"

namespace fixtures {

trellis::ApplicationContext quillet_context() {
  return quillet::build_application_context(quillet::AssetTable{});
}

}  // namespace fixtures
