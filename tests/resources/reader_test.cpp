// The readers refuse malformed input with an error that names the fault, and never read out of
// bounds or loop: the real compiled block and icon files, damaged in the ways that matter.
#include <gtest/gtest.h>

#include <zlib.h>

#include <functional>
#include <string>
#include <vector>

#include "image_formats.hpp"
#include "test_support.hpp"

namespace quillet::resources {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::read_file;

// Each test takes an intact fixture (the compiled resource object, one of its resources, or an
// icon file) and pairs named in-place mutations with a fragment of the message the reader must
// throw. put16, put32 and get32 use bounds-checked at(), so a mutation aimed past the buffer
// throws std::out_of_range instead of FormatError, which expect_refusals does not catch, and the
// test fails. expect_refusals checks that the intact bytes read before it damages a fresh copy for
// each case. expect_every_prefix_refused demands a FormatError from every truncation. Offsets that
// mutations need are computed from the intact bytes first and captured by reference in the
// lambdas.
void put16(Bytes& b, std::size_t at, std::uint16_t v) {
  b.at(at) = std::uint8_t(v);
  b.at(at + 1) = std::uint8_t(v >> 8);
}

// The low half is written first, so 0x80000000 lands as the bytes 00 00 00 80, matching the
// little-endian fields the readers expect.
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  put16(b, at, std::uint16_t(v));
  put16(b, at + 2, std::uint16_t(v >> 16));
}

std::uint32_t get32(const Bytes& b, std::size_t at) {
  return std::uint32_t(b.at(at)) | std::uint32_t(b.at(at + 1)) << 8 | std::uint32_t(b.at(at + 2)) << 16 |
         std::uint32_t(b.at(at + 3)) << 24;
}

// One mutation of an intact buffer: `what` labels the failure trace and `apply` edits the copy in
// place.
struct Damage {
  const char* what;
  std::function<void(Bytes&)> apply;
  const char* expected;  // part of the error message
};

// Runs each damage on a fresh copy and expects `read` to refuse it with the named fault.
void expect_refusals(const Bytes& intact, const std::vector<Damage>& cases,
                     const std::function<void(const Bytes&)>& read) {
  // An ASSERT here returns only from this helper, so a rejected intact buffer skips the cases
  // while the calling test still goes on to its prefix check.
  ASSERT_NO_THROW(read(intact));
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.what);
    // A fresh copy for each case keeps one mutation from masking or enabling another.
    Bytes b = intact;
    d.apply(b);
    try {
      read(b);
      // Reached only when read returned normally; an exception other than FormatError propagates
      // and fails the test.
      ADD_FAILURE() << "accepted";
    } catch (const FormatError& e) {
      // The expected text only needs to appear somewhere in the message, so offsets and sizes
      // printed around it do not matter.
      EXPECT_NE(std::string(e.what()).find(d.expected), std::string::npos) << e.what();
    }
  }
}

void expect_every_prefix_refused(const Bytes& intact, const std::function<void(const Bytes&)>& read) {
  // n runs from 0, the empty buffer, to size - 1; the full size is the intact buffer, which
  // expect_refusals accepts in every test that calls both.
  for (std::size_t n = 0; n < intact.size(); ++n) {
    const Bytes prefix(intact.begin(), intact.begin() + std::ptrdiff_t(n));
    try {
      read(prefix);
      // The first accepted prefix ends the loop, so one fault reports once instead of once for
      // every longer prefix.
      ADD_FAILURE() << "a prefix of " << n << " bytes was accepted";
      return;
    } catch (const FormatError&) {
    }
  }
}

// The headers and the tree are parsed from the same bytes, so damage to either part reaches a
// reader.
void read_tree(const Bytes& b) { read_resources(b, read_coff(b)); }

TEST(ResourceReader, RefusesDamagedObjects) {
  const Bytes& intact = testing::resource_object();
  const CoffObject obj = read_coff(intact);
  // With a single section, rsrc is the one that holds the tree, and its relocations are what the
  // last cases damage.
  ASSERT_EQ(obj.sections.size(), 1u);
  const CoffSection& rsrc = obj.sections.front();
  // Directory and data-entry offsets inside the tree count from the section's start, so adding
  // root turns them into file offsets.
  const std::size_t root = rsrc.raw_offset;
  const std::size_t reloc = rsrc.relocations_at;
  // The first type's first name's language directory, three levels down the first entries.
  const Bytes& f = intact;
  // +20 of a directory is the first entry's target: 16 header bytes, then the entry's 4-byte name.
  // Masking the high bit turns a subdirectory target into an offset.
  const std::size_t type_dir = root + (get32(f, root + 20) & 0x7fffffff);
  const std::size_t lang_dir = root + (get32(f, type_dir + 20) & 0x7fffffff);
  // A language entry's target carries no high bit; it is the data entry's offset as it stands.
  const std::size_t data_entry = root + get32(f, lang_dir + 20);
  // Most cases rewrite the root's first entry at root + 16 (name) and root + 20 (target). Setting
  // named to 1 and ids to 3 keeps the four-type total but counts the numbered first entry as
  // named. In the section header at byte 20, byte 21 is the second letter of .rsrc and byte 44 the
  // relocation pointer.
  const std::vector<Damage> cases = {
      {"another machine", [](Bytes& b) { put16(b, 0, 0x14c); }, "not x86-64"},
      {"no .rsrc section", [](Bytes& b) { b.at(20 + 1) = 't'; }, "no .rsrc section"},
      {"a directory that contains itself", [&](Bytes& b) { put32(b, root + 20, 0x80000000); }, "reached twice"},
      {"a type that points to data", [&](Bytes& b) { put32(b, root + 20, get32(b, lang_dir + 20)); },
       "points to data, not to a directory"},
      {"a directory beyond the section", [&](Bytes& b) { put32(b, root + 20, 0xfffffff0); }, "lies beyond"},
      {"a named entry among the numbered", [&](Bytes& b) { put32(b, root + 16, 0x80000000); },
       "should carry a number but is named"},
      {"a numbered entry counted as named", [&](Bytes& b) { put16(b, root + 12, 1); put16(b, root + 14, 3); },
       "should be named but carries a number"},
      {"a fourth level", [&](Bytes& b) { put32(b, lang_dir + 20, 0x80000000 | get32(b, lang_dir + 20)); },
       "fourth directory level"},
      {"data beyond the section", [&](Bytes& b) { put32(b, data_entry + 4, 0xffffff00); }, "lies beyond"},
      {"a data entry without relocation", [&](Bytes& b) { put32(b, reloc, 0); }, "has no relocation"},
      {"a relocation of another kind", [&](Bytes& b) { put16(b, reloc + 8, 1); }, "not IMAGE_REL_AMD64_ADDR32NB"},
      {"a relocation to a missing symbol", [&](Bytes& b) { put32(b, reloc + 4, 0xffff); }, "beyond the symbol table"},
      {"relocations beyond the file", [&](Bytes& b) { put32(b, 20 + 24, 0xfffffff0); }, "lies beyond"},
  };
  expect_refusals(intact, cases, read_tree);
  expect_every_prefix_refused(intact, read_tree);
}

TEST(ResourceReader, RefusesDamagedVersionBlocks) {
  // The version resource, type 16 with id 1, taken from the compiled block.
  const Bytes intact = testing::resource(16, 1).data;
  // The first child of the root (StringFileInfo) follows the 52-byte fixed information.
  const std::size_t first_child = 92;
  // The cases write the child's length at +0 and its type at +4, so the bytes must reach past
  // both.
  ASSERT_GT(intact.size(), first_child + 6);
  // A child at 92 that claims the whole block's size exceeds what remains in its parent.
  const auto size = std::uint16_t(intact.size());
  // Offset 2 is the root's value length, and with type 0 it counts bytes, so 0xfff0 runs past the
  // node. Four appended zeros are more than the 4-byte padding after the root allows.
  const std::vector<Damage> cases = {
      {"a root of zero bytes", [](Bytes& b) { put16(b, 0, 0); }, "claims 0 bytes"},
      {"a root longer than the block", [&](Bytes& b) { put16(b, 0, std::uint16_t(size + 8)); }, "claims"},
      {"a child longer than its parent", [&](Bytes& b) { put16(b, first_child, size); }, "claims"},
      {"a child of zero bytes", [&](Bytes& b) { put16(b, first_child, 0); }, "claims 0 bytes"},
      {"an unknown value type", [&](Bytes& b) { put16(b, first_child + 4, 7); }, "has type 7"},
      {"a fixed value beyond its node", [](Bytes& b) { put16(b, 2, 0xfff0); }, "lies beyond"},
      {"bytes after the root", [](Bytes& b) { b.insert(b.end(), 4, 0); }, "4 bytes after its root node"},
  };
  expect_refusals(intact, cases, [](const Bytes& b) { read_version_info(b); });
  expect_every_prefix_refused(intact, [](const Bytes& b) { read_version_info(b); });
}

TEST(ResourceReader, TextValuesNeedOneTerminatingZero) {
  // Type 0 marks a binary value and type 1 text in little-endian UTF-16; text_value reads only the
  // type, the value bytes and the key.
  const struct {
    const char* what;
    std::uint16_t type;
    Bytes value;
    const char* expected;
  } cases[] = {
      {"binary", 0, {'a', 0, 0, 0}, "binary, not text"},
      {"odd length", 1, {'a', 0, 0}, "odd number of bytes"},
      {"unterminated", 1, {'a', 0, 'b', 0}, "no terminating zero"},
      {"empty", 1, {}, "no terminating zero"},
      {"zero inside", 1, {'a', 0, 0, 0, 'b', 0, 0, 0}, "holds a zero before its end"},
  };
  // Each node here is built by hand with a key, a type and raw value bytes, and no reading from a
  // block.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VersionNode n;
    n.key = u"Key";
    n.type = c.type;
    n.value = c.value;
    try {
      text_value(n);
      ADD_FAILURE() << "accepted";
    } catch (const FormatError& e) {
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
    }
  }
  // Three UTF-16 units: o, k and the terminator, which text_value strips from its result.
  VersionNode ok;
  ok.type = 1;
  ok.value = {'o', 0, 'k', 0, 0, 0};
  EXPECT_EQ(text_value(ok), u"ok");
}

TEST(ImageReaders, RefuseDamagedPngs) {
  const Bytes intact = read_file(testing::icon_path("32x32.png"));
  // The 25-byte IHDR chunk is a 4-byte length, a 4-byte type, 13 data bytes and a 4-byte CRC.
  const std::size_t idat_data = 8 + 25 + 8;  // signature, IHDR chunk, IDAT's length and type
  // Byte 8 is the high byte of IHDR's big-endian length, so 0x10 claims at least 2^28 bytes and
  // 0x80 at least 2^31. Byte 19 lies inside the width, which IHDR's CRC covers.
  const std::vector<Damage> cases = {
      {"another signature", [](Bytes& b) { b.at(1) = 'Q'; }, "PNG signature"},
      {"a changed IHDR", [](Bytes& b) { b.at(8 + 8 + 3) ^= 1; }, "CRC"},
      {"a changed IDAT", [&](Bytes& b) { b.at(idat_data + 5) ^= 0x40; }, "CRC"},
      {"a chunk type with a space", [](Bytes& b) { b.at(8 + 4) = ' '; }, "four letters or digits"},
      {"a chunk beyond the file", [](Bytes& b) { b.at(8) = 0x10; }, "lies beyond"},
      {"a chunk of more than 2^31-1 bytes", [](Bytes& b) { b.at(8) = 0x80; }, "2^31-1"},
      {"bytes after IEND", [](Bytes& b) { b.push_back(0); }, "follow the IEND"},
  };
  expect_refusals(intact, cases, [](const Bytes& b) { read_png_chunks(b); });
  expect_every_prefix_refused(intact, [](const Bytes& b) { read_png_chunks(b); });
  // IHDR's data is 13 bytes, so 12 is too short, and the right length under another chunk type is
  // refused too.
  const PngChunk short_ihdr{"IHDR", Bytes(12)};
  EXPECT_THROW(read_ihdr(short_ihdr), FormatError);
  const PngChunk not_ihdr{"IDAT", Bytes(13)};
  EXPECT_THROW(read_ihdr(not_ihdr), FormatError);
  Bytes undecodable = intact;
  // 40 bytes keep the signature, the 25-byte IHDR and only 7 bytes of IDAT's 8-byte length and
  // type, with no image data.
  undecodable.resize(40);
  EXPECT_THROW(decode_png(undecodable), FormatError);
}

TEST(ImageReaders, RefuseDamagedIconDirectories) {
  const Bytes ico = read_file(testing::icon_path("icon.ico"));
  // Entries follow the 6-byte header; in the first entry, +8 is the image's size and +12 its file
  // offset. A count of 0xffff at byte 4 asks for far more entries than the file holds.
  const std::vector<Damage> ico_cases = {
      {"an image beyond the file", [](Bytes& b) { put32(b, 6 + 12, 0xfffffff0); }, "lies beyond"},
      {"an image longer than the file", [](Bytes& b) { put32(b, 6 + 8, 0x7fffffff); }, "lies beyond"},
      {"more entries than the file holds", [](Bytes& b) { put16(b, 4, 0xffff); }, "lies beyond"},
  };
  expect_refusals(ico, ico_cases, [](const Bytes& b) { read_ico_file(b); });

  // The icon group, type 14 with name 32512, from the compiled block.
  const Bytes group = testing::resource(14, 32512).data;
  const std::vector<Damage> group_cases = {
      {"a count that does not fit the size", [](Bytes& b) { put16(b, 4, 7); }, "has 104 bytes, this one 90"},
      {"a trailing byte", [](Bytes& b) { b.push_back(0); }, "this one 91"},
  };
  expect_refusals(group, group_cases, [](const Bytes& b) { read_icon_group(b); });
  expect_every_prefix_refused(group, [](const Bytes& b) { read_icon_group(b); });

  const Bytes icns = read_file(testing::icon_path("icon.icns"));
  // Bytes 4 to 7 hold the big-endian total, so flipping byte 7 changes it by one. The first
  // entry's length at bytes 12 to 15 set to 4 is below its 8-byte header, and 0x7f at byte 12
  // claims more than 2^30 bytes.
  const std::vector<Damage> icns_cases = {
      {"another magic", [](Bytes& b) { b.at(0) = 'x'; }, "not an icns file"},
      {"a total that is not the file's size", [](Bytes& b) { b.at(7) ^= 1; }, "the file has"},
      {"an entry shorter than its header", [](Bytes& b) { b.at(12) = b.at(13) = b.at(14) = 0; b.at(15) = 4; },
       "less than its header"},
      {"an entry beyond the file", [](Bytes& b) { b.at(12) = 0x7f; }, "lies beyond"},
  };
  expect_refusals(icns, icns_cases, [](const Bytes& b) { read_icns(b); });
}

}  // namespace
}  // namespace quillet::resources
