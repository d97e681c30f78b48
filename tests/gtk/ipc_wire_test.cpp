// The command bridge's call message between the web process and the application: what the
// extension writes reads back field for field, and bytes that are not exactly a call are refused
// (the application reads what another process wrote).
#include "ipc_wire.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

using trellis::gtk::wire::call_size;
using trellis::gtk::wire::CallFields;
using trellis::gtk::wire::read_call;
using trellis::gtk::wire::write_call;

std::string written(const CallFields& fields) {
  std::string bytes(call_size(fields), '\0');
  write_call(fields, bytes.data());
  return bytes;
}

std::string length(std::uint32_t n) {
  std::string bytes(sizeof n, '\0');
  std::memcpy(bytes.data(), &n, sizeof n);
  return bytes;
}

TEST(CallMessage, ReadsBackWhatWasWrittenIncludingEmptyFieldsAndZeroBytes) {
  const std::string zeros("a\0b", 3);
  const CallFields cases[] = {
      {"trellis://localhost/index.html", "plugin:window|minimize", "", R"({"label":"main"})", "0",
       "1", "4f2a-3-1"},
      {"", "", "", "", "", "", ""},
      {"https://x.example/", "cmd", R"({"h":"1"})", zeros, "1", "0", zeros},
  };
  for (const auto& fields : cases) {
    const std::string bytes = written(fields);
    const auto read = read_call(bytes.data(), bytes.size());
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, fields);
  }
}

TEST(CallMessage, BytesThatAreNotExactlyACallAreRefused) {
  const std::string good = written({"u", "c", "", "{}", "0", "1", "d"});
  const std::string cases[] = {
      "",
      good.substr(0, good.size() - 1),                // the last field cut short
      good + "x",                                     // bytes after the last field
      length(1) + "u" + length(1) + "c" + length(0),  // a field missing
      length(0xffffffff) + "u",                       // a length past the end
      length(2) + "u",                                // a length one past the end
      std::string(3, '\0'),                           // not even one length
  };
  for (const auto& bytes : cases) {
    SCOPED_TRACE(bytes.size());
    EXPECT_FALSE(read_call(bytes.data(), bytes.size()).has_value());
  }
  EXPECT_FALSE(read_call(nullptr, 0).has_value());
}

}  // namespace
