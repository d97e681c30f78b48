// A reader of our own for compiled Windows resources: the resource tree in the .rsrc section of a
// COFF object (as the resource compiler emits it), and the version-information structure.
// Every malformed input ends in a FormatError that says what is wrong.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillet::resources {

struct FormatError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct CoffRelocation {
  std::uint32_t offset;  // within the section's raw data
  std::uint32_t symbol;
  std::uint16_t type;
};

struct CoffSection {
  std::string name;
  std::uint32_t raw_offset;  // within the file
  std::uint32_t raw_size;
  std::uint32_t relocations_at;  // file position of the relocation records
  std::vector<CoffRelocation> relocations;
};

struct CoffSymbol {
  std::uint32_t value;
  std::int16_t section;  // 1-based section number; 0 or negative for none
};

struct CoffObject {
  std::uint16_t machine;
  std::vector<CoffSection> sections;
  std::vector<CoffSymbol> symbols;  // indexed by symbol table index (auxiliary records included)
};

CoffObject read_coff(std::span<const std::uint8_t> file);

// A resource type, name or language: a number, or a name (a UTF-16 string) when `named`.
struct ResourceKey {
  bool named = false;
  std::uint32_t id = 0;
  std::u16string name;
};

struct Resource {
  ResourceKey type, name, language;
  std::uint32_t code_page = 0;
  std::uint32_t data_entry_offset = 0;  // section offset of the IMAGE_RESOURCE_DATA_ENTRY
  std::vector<std::uint8_t> data;
};

// The .rsrc section's three-level tree (type, name, language), flattened in the order in which
// the directories list their entries. Data addresses are resolved through the section's
// relocations; a data entry without one is refused, since its address would be meaningless.
std::vector<Resource> read_resources(std::span<const std::uint8_t> file, const CoffObject& object);

// A linked executable or DLL: the PE headers that locate its resources and imports.
struct PeSection {
  std::string name;
  std::uint32_t virtual_address;
  std::uint32_t virtual_size;
  std::uint32_t raw_offset;
  std::uint32_t raw_size;
};

struct DataDirectory {
  std::uint32_t rva = 0;
  std::uint32_t size = 0;
};

struct PeImage {
  std::uint16_t machine = 0;
  std::uint16_t characteristics = 0;
  std::uint16_t subsystem = 0;  // 2: Windows GUI, 3: console
  std::vector<PeSection> sections;
  std::vector<DataDirectory> directories;  // export, import, resource, ... as the header lists them
};

// Reads a PE32+ (x86-64) image.
PeImage read_pe(std::span<const std::uint8_t> file);

// The resource tree of a linked image, read like that of an object (data addresses are image
// addresses there).
std::vector<Resource> read_resources(std::span<const std::uint8_t> file, const PeImage& image);

// The functions an image imports from one DLL, by name ("#<n>" for an import by ordinal).
struct ImportedDll {
  std::string dll;
  bool delayed = false;  // from the delay-load table
  std::vector<std::string> functions;
};

// The import table and the delay-load import table, in the order the image lists them.
std::vector<ImportedDll> read_imports(std::span<const std::uint8_t> file, const PeImage& image);

// One node of a version-information block (VS_VERSIONINFO, StringFileInfo, String, Var, ...).
struct VersionNode {
  std::u16string key;
  std::uint16_t type = 0;       // 1 text, 0 binary
  std::uint16_t value_length = 0;  // as stored: words for text values, bytes for binary ones
  std::vector<std::uint8_t> value;
  std::vector<VersionNode> children;
};

VersionNode read_version_info(std::span<const std::uint8_t> block);

// A text value without its terminating zero (exactly one is allowed).
std::u16string text_value(const VersionNode& node);

}  // namespace quillet::resources
