// Reading command arguments from the page's argument object.
#include <cmath>

#include "runtime/plugins/core.hpp"

namespace trellis::detail {

namespace {

// Null for a non-object payload as well as for an absent key, so the readers report both as a
// missing key.
const Json* member(const Json& payload, std::string_view name) {
  if (!payload.is_object()) return nullptr;
  auto it = payload.find(name);
  return it == payload.end() ? nullptr : &*it;
}

}  // namespace

Result<std::string> string_arg(const Json& payload, std::string_view name) {
  const Json* value = member(payload, name);
  if (!value) return err("missing required key " + std::string(name));
  if (!value->is_string())
    return err("invalid type for key " + std::string(name) + ": expected a string");
  return value->get<std::string>();
}

Result<std::optional<std::string>> optional_string_arg(const Json& payload, std::string_view name) {
  const Json* value = member(payload, name);
  // A null value counts as absent; only a non-null value that is not a string is an error.
  if (!value || value->is_null()) return std::optional<std::string>();
  if (!value->is_string())
    return err("invalid type for key " + std::string(name) + ": expected a string");
  return std::optional<std::string>(value->get<std::string>());
}

Result<std::uint32_t> u32_arg(const Json& payload, std::string_view name) {
  const Json* value = member(payload, name);
  if (!value) return err("missing required key " + std::string(name));
  // Only JSON unsigned integers up to 0xFFFFFFFF pass; negative numbers, floats such as 3.0, and
  // 4294967296 are all refused with the same type message.
  if (!value->is_number_unsigned() || value->get<std::uint64_t>() > 0xFFFFFFFFu) {
    return err("invalid type for key " + std::string(name) +
               ": expected a 32-bit unsigned integer");
  }
  return static_cast<std::uint32_t>(value->get<std::uint64_t>());
}

Result<double> number_arg(const Json& payload, std::string_view name) {
  const Json* value = member(payload, name);
  if (!value) return err("missing required key " + std::string(name));
  // Any JSON number passes, integer or float, as long as its value read as a double is finite.
  if (!value->is_number() || !std::isfinite(value->get<double>())) {
    return err("invalid type for key " + std::string(name) + ": expected a number");
  }
  return value->get<double>();
}

// Builds the text, e.g. "close" gives "close is not supported on this platform".
std::string not_supported(std::string_view command) {
  return std::string(command) + " is not supported on this platform";
}

}  // namespace trellis::detail
