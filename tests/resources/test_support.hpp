// Shared by the resource tests: files of the build, and lookups in a read resource tree.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "resource_reader.hpp"

namespace quillet::resources::testing {

inline std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline std::string icon_path(const std::string& name) { return std::string(QUILLET_ICON_DIR) + "/" + name; }

inline const std::vector<std::uint8_t>& resource_object() {
  static const std::vector<std::uint8_t> bytes = read_file(QUILLET_RESOURCE_OBJECT);
  return bytes;
}

inline const std::vector<Resource>& compiled_resources() {
  static const std::vector<Resource> tree = read_resources(resource_object(), read_coff(resource_object()));
  return tree;
}

// The one resource of a numeric type and id; throws when there is none or more than one.
inline const Resource& resource(std::uint32_t type, std::uint32_t id) {
  const Resource* found = nullptr;
  for (const Resource& r : compiled_resources()) {
    if (r.type.named || r.name.named || r.type.id != type || r.name.id != id) continue;
    if (found) throw std::runtime_error("resource " + std::to_string(type) + "/" + std::to_string(id) + " appears twice");
    found = &r;
  }
  if (!found) throw std::runtime_error("no resource " + std::to_string(type) + "/" + std::to_string(id));
  return *found;
}

inline std::string ascii(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out.push_back(c < 0x80 ? char(c) : '?');
  return out;
}

}  // namespace quillet::resources::testing
