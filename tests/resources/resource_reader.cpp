// Bounds-checked reading of COFF objects, resource trees and version blocks.
#include "resource_reader.hpp"

#include <map>
#include <set>

namespace quillet::resources {
namespace {

using Bytes = std::span<const std::uint8_t>;

// Field reads go through u16 and u32, which call need first, so a short or overrunning structure
// becomes a FormatError naming it, its offset and its container's size. read_coff and read_pe turn
// a file's headers into section, relocation, symbol and data-directory lists. read_resources then
// hands the resource bytes to TreeReader, which walks the three directory levels and copies out
// each data entry with its type, name and language keys. Object files reach resource data through
// relocations against symbols; images reach it through addresses taken relative to the resource
// directory's own address. read_imports follows the import and delay-load tables, and
// read_version_info parses the nested version nodes whose text values text_value decodes.
std::string narrow(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out.push_back(c < 0x80 ? char(c) : '?');
  return out;
}

// Digits are prepended, most significant last, and the do-while makes 0 print as 0x0.
std::string hex(std::uint64_t v) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  do {
    out.insert(out.begin(), digits[v & 15]);
    v >>= 4;
  } while (v);
  return "0x" + out;
}

// At is tested first, so size - at cannot underflow, and comparing count with it avoids the
// wraparound that at + count could hit.
void need(Bytes b, std::uint64_t at, std::uint64_t count, const std::string& what) {
  if (at > b.size() || count > b.size() - at)
    throw FormatError(what + " (" + std::to_string(count) + " bytes at " + hex(at) +
                      ") lies beyond the end of its " + std::to_string(b.size()) + "-byte container");
}

std::uint16_t u16(Bytes b, std::uint64_t at, const std::string& what) {
  need(b, at, 2, what);
  // Little-endian; each byte is promoted to int before the shift.
  return std::uint16_t(b[at] | b[at + 1] << 8);
}

std::uint32_t u32(Bytes b, std::uint64_t at, const std::string& what) {
  // Both halves are bounds-checked on their own, and each reports the same `what`.
  return std::uint32_t(u16(b, at, what)) | std::uint32_t(u16(b, at + 2, what)) << 16;
}

constexpr std::uint16_t kAmd64 = 0x8664;
constexpr std::uint16_t kRelAddr32Nb = 3;
// In a resource directory entry, this bit marks a named key in the name field and a subdirectory
// in the target field.
constexpr std::uint32_t kHighBit = 0x80000000u;

}  // namespace

CoffObject read_coff(Bytes file) {
  CoffObject obj;
  // File header fields: machine at 0, section count at 2, symbol table offset at 8, symbol count
  // at 12, optional header size at 16.
  obj.machine = u16(file, 0, "the COFF file header");
  const std::uint16_t section_count = u16(file, 2, "the COFF file header");
  const std::uint32_t symbol_table = u32(file, 8, "the COFF file header");
  const std::uint32_t symbol_count = u32(file, 12, "the COFF file header");
  const std::uint16_t optional_size = u16(file, 16, "the COFF file header");
  // Checked only after all header fields are read, so a file shorter than 20 bytes reports the
  // header instead.
  if (obj.machine != kAmd64) throw FormatError("machine " + hex(obj.machine) + " is not x86-64 (0x8664)");
  if (optional_size != 0) throw FormatError("an object file has no optional header, this one has " +
                                            std::to_string(optional_size) + " bytes");
  const std::uint64_t headers = 20;
  // Section headers follow the 20-byte file header directly, at 40 bytes each.
  for (std::uint32_t i = 0; i < section_count; ++i) {
    const std::uint64_t at = headers + 40ull * i;
    const std::string what = "section header " + std::to_string(i + 1);
    need(file, at, 40, what);
    CoffSection s;
    // Up to 8 name bytes, stopping at the first zero; an 8-byte name has no terminator.
    for (std::size_t k = 0; k < 8 && file[at + k] != 0; ++k) s.name.push_back(char(file[at + k]));
    // Raw size at +16, raw data offset at +20, relocation offset at +24, relocation count at +32.
    s.raw_size = u32(file, at + 16, what);
    s.raw_offset = u32(file, at + 20, what);
    const std::uint32_t reloc_at = s.relocations_at = u32(file, at + 24, what);
    const std::uint16_t reloc_count = u16(file, at + 32, what);
    // Only the raw data's place in the file is checked here; read_resources checks it again
    // against the bytes it is given.
    need(file, s.raw_offset, s.raw_size, "the raw data of section " + s.name);
    // Each relocation is 10 bytes: the offset it patches, a symbol index and a type.
    need(file, reloc_at, 10ull * reloc_count, "the relocations of section " + s.name);
    for (std::uint32_t r = 0; r < reloc_count; ++r) {
      const std::uint64_t rat = reloc_at + 10ull * r;
      s.relocations.push_back({u32(file, rat, "a relocation"), u32(file, rat + 4, "a relocation"),
                               u16(file, rat + 8, "a relocation")});
    }
    obj.sections.push_back(std::move(s));
  }
  // Symbols are 18 bytes each; only the value at +8 and the section number at +12 are kept.
  need(file, symbol_table, 18ull * symbol_count, "the symbol table");
  for (std::uint32_t i = 0; i < symbol_count; ++i) {
    const std::uint64_t at = symbol_table + 18ull * i;
    // The section number is 1-based, and the signed cast keeps values above 0x7fff negative.
    obj.symbols.push_back({u32(file, at + 8, "a symbol"), std::int16_t(u16(file, at + 12, "a symbol"))});
  }
  // The string table follows the symbols and starts with its own size, that size included.
  const std::uint64_t strings = symbol_table + 18ull * symbol_count;
  // The table's content is not read, but its size field must exist and count at least itself.
  const std::uint32_t strings_size = u32(file, strings, "the string table's size");
  if (strings_size < 4) throw FormatError("the string table's size " + std::to_string(strings_size) +
                                          " is less than the 4 bytes of the size itself");
  need(file, strings, strings_size, "the string table");
  return obj;
}

namespace {

// Walks one resource tree in rsrc_, where every offset counts from the tree's start. visited_
// holds each directory and data-entry offset already read, so a cycle or a shared subtree throws
// instead of recursing without end. visited_ is never cleared, so a second read() on the same
// reader finds offset 0 taken.
class TreeReader {
 public:
  // A linked image: data entries hold image addresses; `base` is that of the tree's start.
  TreeReader(Bytes tree, std::uint32_t base) : rsrc_(tree), image_base_(base) {}

  // Object mode: image_base_ stays empty, and each relocation of the section becomes a base_ entry
  // keyed by the offset it patches, after type, symbol range, owning section and uniqueness are
  // checked.
  TreeReader(Bytes section, const CoffObject& obj, std::size_t section_index) : rsrc_(section) {
    for (const CoffRelocation& r : obj.sections[section_index].relocations) {
      if (r.type != kRelAddr32Nb)
        throw FormatError("relocation at " + hex(r.offset) + " has type " + hex(r.type) +
                          ", not IMAGE_REL_AMD64_ADDR32NB");
      if (r.symbol >= obj.symbols.size())
        throw FormatError("relocation at " + hex(r.offset) + " names symbol " +
                          std::to_string(r.symbol) + ", beyond the symbol table");
      const CoffSymbol& sym = obj.symbols[r.symbol];
      // Symbol section numbers are 1-based, hence section_index + 1.
      if (sym.section != std::int16_t(section_index + 1))
        throw FormatError("relocation at " + hex(r.offset) + " refers outside the .rsrc section");
      if (!relocated_.insert(r.offset).second)
        throw FormatError("two relocations apply to offset " + hex(r.offset));
      base_[r.offset] = sym.value;
    }
  }

  std::vector<Resource> read() {
    std::vector<Resource> out;
    // path holds the key of each level on the way down; each data entry copies it.
    Resource path;
    // The root directory sits at offset 0, level 0.
    directory(0, 0, path, out);
    return out;
  }

 private:
  ResourceKey key(std::uint32_t raw) const {
    ResourceKey k;
    // A named key's low 31 bits give the offset of a 16-bit unit count followed by that many
    // UTF-16 units.
    if (raw & kHighBit) {
      const std::uint32_t at = raw & ~kHighBit;
      const std::uint16_t n = u16(rsrc_, at, "a resource name");
      // The whole name is checked before the per-unit reads.
      need(rsrc_, at + 2ull, 2ull * n, "a resource name");
      k.named = true;
      for (std::uint32_t i = 0; i < n; ++i) k.name.push_back(char16_t(u16(rsrc_, at + 2ull + 2 * i, "a resource name")));
    } else {
      k.id = raw;
    }
    return k;
  }

  void directory(std::uint32_t at, int level, Resource& path, std::vector<Resource>& out) {
    static const char* const kLevels[] = {"type", "name", "language"};
    // Checked first, so an entry that leads back to itself or an ancestor stops here; a target of
    // 0x80000000 names offset 0, the root.
    if (!visited_.insert(at).second)
      throw FormatError("the resource directory at " + hex(at) + " is reached twice");
    const std::string what = std::string("the ") + kLevels[level] + " directory at " + hex(at);
    need(rsrc_, at, 16, what);
    // The named-entry count at +12, then the numbered-entry count at +14.
    const std::uint16_t named = u16(rsrc_, at + 12, what), ids = u16(rsrc_, at + 14, what);
    // All 8-byte entries are checked at once; both counts widen before the sum, so it cannot wrap.
    need(rsrc_, at + 16ull, 8ull * (named + ids), "the entries of " + what);
    for (std::uint32_t i = 0; i < std::uint32_t(named) + ids; ++i) {
      const std::uint64_t e = at + 16ull + 8ull * i;
      const std::uint32_t name = u32(rsrc_, e, what), target = u32(rsrc_, e + 4, what);
      // Named entries precede numbered ones, so entry i must be named exactly when i < named. With
      // named 1, ids 3, a numbered first entry is refused.
      if (bool(name & kHighBit) != (i < named))
        throw FormatError("entry " + std::to_string(i + 1) + " of " + what +
                          (i < named ? " should be named but carries a number"
                                     : " should carry a number but is named"));
      ResourceKey k = key(name);
      (level == 0 ? path.type : level == 1 ? path.name : path.language) = k;
      const bool subdirectory = target & kHighBit;
      // Levels 0 and 1 must point to subdirectories, and level 2 must point to data entries.
      if (level < 2) {
        if (!subdirectory)
          throw FormatError("entry " + std::to_string(i + 1) + " of " + what +
                            " points to data, not to a directory");
        directory(target & ~kHighBit, level + 1, path, out);
      } else {
        if (subdirectory)
          throw FormatError("entry " + std::to_string(i + 1) + " of " + what +
                            " points to a fourth directory level");
        out.push_back(data_entry(target, path));
      }
    }
  }

  Resource data_entry(std::uint32_t at, const Resource& path) {
    const std::string what = "the data entry at " + hex(at);
    // The same set as for directories, so a data entry at a directory's offset, or one named by
    // two entries, is refused.
    if (!visited_.insert(at).second) throw FormatError(what + " is used twice");
    need(rsrc_, at, 16, what);
    std::uint64_t offset = 0;
    if (image_base_) {
      const std::uint32_t rva = u32(rsrc_, at, what);
      if (rva < *image_base_)
        throw FormatError(what + " points to " + hex(rva) + ", before the resource directory at " +
                          hex(*image_base_));
      // The entry's image address minus the tree's own address gives its offset in the tree.
      offset = rva - *image_base_;
    } else {
      const auto reloc = base_.find(at);
      if (reloc == base_.end()) throw FormatError(what + " has no relocation for its data address");
      // The stored field is an addend to the relocated symbol's value: symbol value 0x100 plus a
      // stored 0x20 gives offset 0x120.
      offset = std::uint64_t(reloc->second) + u32(rsrc_, at, what);
    }
    // Size at +4, code page at +8.
    const std::uint32_t size = u32(rsrc_, at + 4, what);
    // The data must lie wholly inside the tree's span before it is copied.
    need(rsrc_, offset, size, "the data of " + what);
    Resource r = path;
    r.code_page = u32(rsrc_, at + 8, what);
    r.data_entry_offset = at;
    r.data.assign(rsrc_.begin() + std::ptrdiff_t(offset), rsrc_.begin() + std::ptrdiff_t(offset + size));
    return r;
  }

  Bytes rsrc_;
  std::optional<std::uint32_t> image_base_;
  std::set<std::uint32_t> relocated_;
  std::map<std::uint32_t, std::uint32_t> base_;  // data-entry offset -> symbol value it adds
  std::set<std::uint32_t> visited_;
};

}  // namespace

// Takes the object's one resource section and reads the tree in it.
std::vector<Resource> read_resources(Bytes file, const CoffObject& object) {
  std::optional<std::size_t> index;
  for (std::size_t i = 0; i < object.sections.size(); ++i) {
    // Sections that start with .rsrc count; anything longer than .rsrc, or a second one, is
    // refused.
    if (object.sections[i].name.rfind(".rsrc", 0) != 0) continue;
    if (object.sections[i].name != ".rsrc" || index)
      throw FormatError("the resources are split over sections (" + object.sections[i].name +
                        "); this reader expects one .rsrc section");
    index = i;
  }
  if (!index) throw FormatError("the object has no .rsrc section");
  const CoffSection& s = object.sections[*index];
  // The bounds are checked against `file` itself, since the section list arrives separately.
  need(file, s.raw_offset, s.raw_size, "the .rsrc section");
  // Relocation offsets count from the section start, matching the subspan.
  return TreeReader(file.subspan(s.raw_offset, s.raw_size), object, *index).read();
}

PeImage read_pe(Bytes file) {
  if (u16(file, 0, "the DOS header") != 0x5A4D) throw FormatError("no MZ signature: not an executable");
  // The 32-bit value at 0x3C gives the file offset of the PE signature.
  const std::uint32_t pe = u32(file, 0x3C, "the DOS header");
  if (u32(file, pe, "the PE signature") != 0x00004550) throw FormatError("no PE signature at " + hex(pe));
  PeImage image;
  // The COFF file header follows the 4-byte signature.
  const std::uint64_t header = pe + 4ull;
  image.machine = u16(file, header, "the COFF file header");
  const std::uint16_t section_count = u16(file, header + 2, "the COFF file header");
  const std::uint16_t optional_size = u16(file, header + 16, "the COFF file header");
  image.characteristics = u16(file, header + 18, "the COFF file header");
  if (image.machine != kAmd64) throw FormatError("machine " + hex(image.machine) + " is not x86-64 (0x8664)");
  const std::uint64_t optional = header + 20;
  need(file, optional, optional_size, "the optional header");
  // The magic is read again only to put it in the message.
  if (u16(file, optional, "the optional header") != 0x20B)
    throw FormatError("the optional header is not PE32+ (magic " + hex(u16(file, optional, "the optional header")) + ")");
  // Subsystem at +68, the directory count at +108, and the 8-byte directories (address, size) from
  // +112.
  image.subsystem = u16(file, optional + 68, "the optional header");
  const std::uint32_t directory_count = u32(file, optional + 108, "the optional header");
  // 16 directories need 112 + 128 = 240 bytes; widening avoids overflow on a huge count.
  if (112ull + 8ull * directory_count > optional_size)
    throw FormatError(std::to_string(directory_count) + " data directories do not fit the " +
                      std::to_string(optional_size) + "-byte optional header");
  for (std::uint32_t i = 0; i < directory_count; ++i) {
    image.directories.push_back({u32(file, optional + 112 + 8ull * i, "a data directory"),
                                 u32(file, optional + 116 + 8ull * i, "a data directory")});
  }
  // The section table follows the optional header at its declared size.
  const std::uint64_t sections = optional + optional_size;
  for (std::uint32_t i = 0; i < section_count; ++i) {
    const std::uint64_t at = sections + 40ull * i;
    const std::string what = "section header " + std::to_string(i + 1);
    need(file, at, 40, what);
    PeSection s;
    for (std::size_t k = 0; k < 8 && file[at + k] != 0; ++k) s.name.push_back(char(file[at + k]));
    s.virtual_size = u32(file, at + 8, what);
    s.virtual_address = u32(file, at + 12, what);
    s.raw_size = u32(file, at + 16, what);
    s.raw_offset = u32(file, at + 20, what);
    // at_address takes subspans of this raw data, so it must lie in the file.
    need(file, s.raw_offset, s.raw_size, "the raw data of section " + s.name);
    image.sections.push_back(std::move(s));
  }
  return image;
}

namespace {

// The file bytes from image address `rva` to the end of the section's raw data that holds it.
Bytes at_address(Bytes file, const PeImage& image, std::uint32_t rva, const std::string& what) {
  for (const PeSection& s : image.sections) {
    // Written as a difference so that rva near 2^32 cannot overflow; addresses past the raw data
    // in a section's virtual-only tail match no section.
    if (rva >= s.virtual_address && rva - s.virtual_address < s.raw_size) {
      return file.subspan(s.raw_offset + (rva - s.virtual_address), s.raw_size - (rva - s.virtual_address));
    }
  }
  throw FormatError(what + " at image address " + hex(rva) + " lies in no section's raw data");
}

std::string c_string(Bytes b, const std::string& what) {
  std::string out;
  for (std::size_t i = 0;; ++i) {
    // A name with no zero before the section data ends throws.
    if (i >= b.size()) throw FormatError(what + " runs past the end of its section");
    if (b[i] == 0) return out;
    out.push_back(char(b[i]));
  }
}

std::uint64_t u64(Bytes b, std::uint64_t at, const std::string& what) {
  return std::uint64_t(u32(b, at, what)) | std::uint64_t(u32(b, at + 4, what)) << 32;
}

// The names that a 64-bit lookup table at `rva` lists, up to its zero entry.
std::vector<std::string> lookup_names(Bytes file, const PeImage& image, std::uint32_t rva,
                                      const std::string& dll) {
  std::vector<std::string> names;
  const Bytes table = at_address(file, image, rva, "the lookup table of " + dll);
  for (std::uint64_t i = 0;; ++i) {
    // Entries are 8 bytes; a table with no zero entry ends in a FormatError at the end of its
    // section's raw data.
    const std::uint64_t entry = u64(table, 8 * i, "the lookup table of " + dll);
    if (entry == 0) return names;
    // Top bit set: the low 16 bits are an ordinal, listed as #n.
    if (entry >> 63) {
      names.push_back("#" + std::to_string(entry & 0xFFFF));
    } else {
      // Otherwise an address of a 2-byte hint followed by a zero-terminated name.
      const Bytes hint = at_address(file, image, std::uint32_t(entry), "an import name of " + dll);
      need(hint, 0, 2, "an import name of " + dll);
      names.push_back(c_string(hint.subspan(2), "an import name of " + dll));
    }
  }
}

}  // namespace

std::vector<Resource> read_resources(Bytes file, const PeImage& image) {
  // Data directory 2 gives the resource directory's address.
  if (image.directories.size() <= 2 || image.directories[2].rva == 0)
    throw FormatError("the image has no resource directory");
  const std::uint32_t rva = image.directories[2].rva;
  // That address becomes the base, so the data addresses become offsets within the returned span.
  return TreeReader(at_address(file, image, rva, "the resource directory"), rva).read();
}

std::vector<ImportedDll> read_imports(Bytes file, const PeImage& image) {
  std::vector<ImportedDll> out;
  // Data directory 1: 20-byte descriptors with the lookup table at +0, the name at +12 and the
  // address table at +16.
  if (image.directories.size() > 1 && image.directories[1].rva != 0) {
    const Bytes table = at_address(file, image, image.directories[1].rva, "the import table");
    for (std::uint64_t at = 0;; at += 20) {
      const std::uint32_t lookup = u32(table, at, "an import descriptor");
      const std::uint32_t name = u32(table, at + 12, "an import descriptor");
      const std::uint32_t thunks = u32(table, at + 16, "an import descriptor");
      // An all-zero descriptor ends the list; without one, the read past the section's data
      // throws.
      if (lookup == 0 && name == 0 && thunks == 0) break;
      ImportedDll dll;
      dll.dll = c_string(at_address(file, image, name, "an imported DLL's name"), "an imported DLL's name");
      // When the lookup table address is 0, the names are read from the address table instead.
      dll.functions = lookup_names(file, image, lookup != 0 ? lookup : thunks, dll.dll);
      out.push_back(std::move(dll));
    }
  }
  // Data directory 13: 32-byte descriptors with the name at +4 and the name table at +16; a zero
  // name ends the list.
  if (image.directories.size() > 13 && image.directories[13].rva != 0) {
    const Bytes table = at_address(file, image, image.directories[13].rva, "the delay-load table");
    for (std::uint64_t at = 0;; at += 32) {
      const std::uint32_t name = u32(table, at + 4, "a delay-load descriptor");
      const std::uint32_t names = u32(table, at + 16, "a delay-load descriptor");
      if (name == 0) break;
      ImportedDll dll;
      dll.delayed = true;
      dll.dll = c_string(at_address(file, image, name, "a delay-loaded DLL's name"), "a delay-loaded DLL's name");
      dll.functions = lookup_names(file, image, names, dll.dll);
      out.push_back(std::move(dll));
    }
  }
  return out;
}

namespace {

// Bounds recursion on blocks nested without end.
constexpr int kMaxVersionDepth = 8;

// Rounds up to a multiple of 4: 38 becomes 40 and 40 stays 40.
std::uint64_t align4(std::uint64_t v) { return (v + 3) & ~std::uint64_t(3); }

VersionNode version_node(Bytes b, std::uint64_t at, std::uint64_t end, int depth) {
  if (depth > kMaxVersionDepth) throw FormatError("version block nested deeper than " +
                                                  std::to_string(kMaxVersionDepth) + " levels");
  const std::string what = "the version node at " + hex(at);
  VersionNode n;
  // The 6-byte header: total length, value length and type.
  const std::uint16_t length = u16(b, at, what);
  n.value_length = u16(b, at + 2, what);
  n.type = u16(b, at + 4, what);
  // A length must cover at least its own header and fit what remains of the parent: a child at 92
  // claiming the whole block fails here.
  if (length < 6 || at + length > end)
    throw FormatError(what + " claims " + std::to_string(length) + " bytes, but " +
                      std::to_string(end - at) + " remain in its parent");
  // Key and value reads are limited to this node's claimed length, with offsets still counted from
  // the block's start.
  const Bytes node = b.first(at + length);
  std::uint64_t p = at + 6;
  // The key runs to its zero unit, and a key with no zero throws at the node's end.
  for (;;) {
    const std::uint16_t c = u16(node, p, "the key of " + what);
    p += 2;
    if (c == 0) break;
    n.key.push_back(char16_t(c));
  }
  if (n.type > 1) throw FormatError(what + " has type " + std::to_string(n.type) + ", not 0 or 1");
  // Text values count 16-bit units: a value length of 3 with type 1 means 6 bytes.
  const std::uint64_t value_bytes = n.type == 1 ? 2ull * n.value_length : n.value_length;
  // The value, like each child, starts on a 4-byte boundary after the key.
  p = align4(p);
  if (value_bytes) {
    need(node, p, value_bytes, "the value of " + what);
    n.value.assign(node.begin() + std::ptrdiff_t(p), node.begin() + std::ptrdiff_t(p + value_bytes));
    p = align4(p + value_bytes);
  }
  const std::uint64_t stop = at + length;
  // Each child's own check keeps it inside stop and at least 6 bytes long, so p, already aligned,
  // advances by at least 8 and the loop ends.
  while (p < stop) {
    n.children.push_back(version_node(b, p, stop, depth + 1));
    p = align4(p + u16(b, p, what));
  }
  return n;
}

}  // namespace

VersionNode read_version_info(Bytes block) {
  VersionNode root = version_node(block, 0, block.size(), 0);
  // Only padding to a 4-byte boundary may follow the root: a 92-byte root in a 96-byte block
  // leaves 4 bytes and is refused.
  if (align4(u16(block, 0, "the version block")) < block.size())
    throw FormatError("the version block has " +
                      std::to_string(block.size() - u16(block, 0, "the version block")) +
                      " bytes after its root node");
  return root;
}

std::u16string text_value(const VersionNode& node) {
  if (node.type != 1) throw FormatError("the value of \"" + narrow(node.key) +
                                        "\" is binary, not text");
  // An odd byte count cannot form UTF-16 units.
  if (node.value.size() % 2) throw FormatError("a text value has an odd number of bytes");
  std::u16string s;
  // Each pair is a little-endian unit.
  for (std::size_t i = 0; i < node.value.size(); i += 2)
    s.push_back(char16_t(node.value[i] | node.value[i + 1] << 8));
  // An empty value has no terminator either, so it is refused here.
  if (s.empty() || s.back() != 0)
    throw FormatError("the text value of \"" + narrow(node.key) +
                      "\" has no terminating zero");
  s.pop_back();
  // With the terminator removed, any remaining zero unit is refused; a then zero then b then zero
  // fails at position 1.
  if (s.find(char16_t(0)) != std::u16string::npos)
    throw FormatError("the text value of \"" + narrow(node.key) +
                      "\" holds a zero before its end");
  return s;
}

}  // namespace quillet::resources
