// Semantic versions (SemVer 2.0.0), parsed strictly: no leading zeros, no prefix, no padding.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "trellis/result.hpp"

namespace trellis {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // the pre-release identifiers after '-', dot-separated; empty when absent
  std::string build;  // the build metadata after '+', dot-separated; empty when absent

  static Result<SemVer> parse(std::string_view text);

  // The canonical text, "1.0.0-rc.1+build.5".
  std::string to_string() const;

  friend bool operator==(const SemVer&, const SemVer&) = default;
};

}  // namespace trellis
