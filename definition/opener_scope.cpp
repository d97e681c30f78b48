// The opener's global scope: the four default URL patterns, four times over. Equal entries stay
// separate: the list holds all sixteen.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "definition/tables.hpp"

namespace quillet::definition {
namespace {

constexpr std::string_view kUrlRow[] = {"mailto:*", "tel:*", "http://*", "https://*"};
constexpr int kRowCopies = 4;

}  // namespace

trellis::OrderedMap<trellis::PluginScope> global_scopes() {
  std::vector<trellis::Json> allow;
  allow.reserve(kRowCopies * std::size(kUrlRow));
  for (int copy = 0; copy < kRowCopies; ++copy) {
    for (std::string_view pattern : kUrlRow) {
      trellis::Json entry = trellis::Json::object();
      entry[std::string("url")] = std::string(pattern);
      allow.push_back(std::move(entry));
    }
  }
  trellis::OrderedMap<trellis::PluginScope> scopes;
  scopes.insert(std::string("opener"), trellis::PluginScope{.allow = std::move(allow), .deny = {}});
  return scopes;
}

}  // namespace quillet::definition
