// The application context as JSON, members in their declared order: what `quillet-inspect context`
// prints, and what the tests read the records through.
#pragma once

#include <nlohmann/json.hpp>

#include "trellis/context.hpp"

namespace quillet::inspect {

using OrderedJson = nlohmann::ordered_json;

// Keys are the settings' names (camelCase); absent optionals are null.
OrderedJson to_json(const trellis::WindowDefinition& window);
OrderedJson to_json(const trellis::AppConfiguration& configuration);
OrderedJson to_json(const trellis::PackageDetails& package);
OrderedJson to_json(const trellis::PermissionManifest& manifest);
// A grant: {"origin": "local" or the pattern text, "windows": [...], "webviews": [...],
// "scopeRef": null or a number}.
OrderedJson to_json(const trellis::ResolvedGrant& grant);
OrderedJson to_json(const trellis::AccessPolicy& policy);
OrderedJson to_json(const trellis::ApplicationContext& context);

}  // namespace quillet::inspect
