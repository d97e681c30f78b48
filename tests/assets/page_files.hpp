// The page's files as the tests expect them: read from the source page directory, with the service
// origin written in as the build does, independently of the generator and the table.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <quillet/service_origin.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillet::testing {

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The source file shell/<name> as the build's page directory holds it.
inline std::string expected_page_file(const std::string& name) {
  return replace_all(read_file(std::string(QUILLET_SHELL_DIR) + "/" + name),
                     "@QUILLET_SERVICE_ORIGIN@", std::string(kServiceOrigin));
}

inline std::vector<std::uint8_t> bytes(const std::string& text) {
  return {text.begin(), text.end()};
}

}  // namespace quillet::testing
