// Paths between UTF-8 text and the system: one conversion, the native separator, and which texts
// name a local item. On Windows these run under Wine against the real file system.
#include "trellis/native_path.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace {

using trellis::native_path::from_utf8;
using trellis::native_path::local_item;
using trellis::native_path::shown_in;
using trellis::native_path::to_utf8;

// Names in Chinese, Japanese and with an emoji beyond the Basic Multilingual Plane (a surrogate
// pair in UTF-16).
constexpr const char* kNames[] = {"张三", "日本語のファイル名", "レポート 😀.txt"};

// Each name goes from text to a path, onto disk and back to text. The base folder carries a random
// number so that runs do not share it, and remove_all clears it at the end.
TEST(NativePath, NamesBeyondAsciiReachTheFileSystemAndComeBackAsTheyWere) {
  const auto base = std::filesystem::temp_directory_path() /
                    ("trellis-native-path-" + std::to_string(std::random_device{}()));
  for (const char* name : kNames) {
    SCOPED_TRACE(name);
    // The joint is a forward slash on every platform; from_utf8 turns it into the native separator
    // where that differs.
    const std::string text = to_utf8(base) + "/" + name;
    const auto path = from_utf8(text);
    ASSERT_TRUE(path);
    std::filesystem::create_directories(*path);
    // Writing and then finding a file proves that the converted path really opens, not only that
    // the folder call returned.
    std::ofstream(*path / "x.txt") << "x";
    EXPECT_TRUE(std::filesystem::exists(*path / "x.txt"));
    // Listed by the system, the folder bears the name as it was written.
    bool listed = false;
    // The listing checks the name the system stored, not just the path object built here.
    for (const auto& entry : std::filesystem::directory_iterator(base)) {
      listed = listed || to_utf8(entry.path().filename()) == name;
    }
    EXPECT_TRUE(listed);
    EXPECT_EQ(to_utf8(path->filename()), name);
  }
  std::filesystem::remove_all(base);
}

TEST(NativePath, TextThatIsNoPathIsRefused) {
  // Passing length 4 keeps the embedded NUL; from the literal alone, the string would end at it
  // and read "/a".
  EXPECT_FALSE(from_utf8(std::string("/a\0b", 4)));
  auto nul = local_item(std::string("/a\0b", 4));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().message, "path must not hold a NUL character");
}

#ifdef _WIN32

TEST(NativePath, OnWindowsEveryForwardSlashBecomesTheNativeSeparator) {
  EXPECT_EQ(from_utf8("C:/x/张.txt")->native(), L"C:\\x\\\u5f20.txt");
  EXPECT_EQ(from_utf8("C:\\x/y\\z")->native(), L"C:\\x\\y\\z");
  // One four-byte sequence becomes a pair of UTF-16 units, and the following to_utf8 joins such a
  // pair back into one sequence.
  EXPECT_EQ(from_utf8("\xf0\x9f\x98\x80")->native(), L"\xd83d\xde00");
  EXPECT_EQ(to_utf8(std::filesystem::path(L"C:\\\u5f20\\\xd83d\xde00")), "C:\\张\\😀");
  // Malformed UTF-8 names no file: refused rather than guessed.
  EXPECT_FALSE(from_utf8("C:\\\xff.txt"));
  EXPECT_FALSE(from_utf8("C:\\\xed\xa0\x80.txt")) << "an encoded surrogate";
}

TEST(NativePath, OnWindowsOnlyPathsOfADriveAreLocalItems) {
  const struct {
    const char* text;
    const wchar_t* path;  // nullptr: refused with `error`
    const char* error;
  } cases[] = {
      {"C:\\Users\\张三\\报告.txt", L"C:\\Users\\\u5f20\u4e09\\\u62a5\u544a.txt", nullptr},
      {"c:/Users/x/", L"c:\\Users\\x", nullptr},
      {"C:\\Users\\x\\\\/", L"C:\\Users\\x", nullptr},
      {"C:\\", L"C:\\", nullptr},
      {"C:/", L"C:\\", nullptr},
      {"C:\\\\", L"C:\\", nullptr},
      {"\\\\server\\share\\x.txt", nullptr, "path must not name a network share or a device"},
      {"//server/share", nullptr, "path must not name a network share or a device"},
      {"\\/server/share", nullptr, "path must not name a network share or a device"},
      {"\\\\?\\C:\\x.txt", nullptr, "path must not name a network share or a device"},
      {"\\\\?\\UNC\\server\\share", nullptr, "path must not name a network share or a device"},
      {"\\\\.\\pipe\\x", nullptr, "path must not name a network share or a device"},
      {"\\??\\C:\\x", nullptr, "path must be absolute"},
      {"\\Windows", nullptr, "path must be absolute"},
      {"C:Windows", nullptr, "path must be absolute"},
      {"C:", nullptr, "path must be absolute"},
      {"x.txt", nullptr, "path must be absolute"},
      {"1:\\x", nullptr, "path must be absolute"},
      {"", nullptr, "path must be absolute"},
      {"C:\\\xff", nullptr, "path must be UTF-8 text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto item = local_item(c.text);
    if (c.path == nullptr) {
      ASSERT_FALSE(item);
      EXPECT_EQ(item.error().message, c.error);
    } else {
      // The streamed message is evaluated only if the assertion fails, so error() is never read
      // from a success.
      ASSERT_TRUE(item) << item.error().message;
      EXPECT_EQ(item.value().native(), c.path);
    }
  }
}

// shown_in gives the folder holding the item and ignores a trailing separator; a drive root has no
// such folder and gives an empty path.
TEST(NativePath, OnWindowsADriveRootIsShownAmongTheDrives) {
  EXPECT_EQ(shown_in(local_item("C:\\").value()), std::filesystem::path());
  EXPECT_EQ(shown_in(local_item("C:\\x").value()).native(), L"C:\\");
  EXPECT_EQ(shown_in(local_item("C:\\x\\y\\").value()).native(), L"C:\\x");
}

#else

// Here a backslash is an ordinary name byte, so the backslash share form is relative, while a
// forward-slash share keeps its leading pair. A bare "//" becomes "/", and trailing slashes go.
TEST(NativePath, OnLinuxPathsFromTheRootAreLocalItems) {
  const struct {
    const char* text;
    const char* path;  // nullptr: refused as not absolute
  } cases[] = {
      {"/home/张三/报告.txt", "/home/张三/报告.txt"},
      {"/home/x/dir/", "/home/x/dir"},
      {"/home/x//", "/home/x"},
      {"/", "/"},
      {"//", "/"},
      {"//server/share", "//server/share"},
      {"\\\\server\\share", nullptr},
      {"relative/x", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto item = local_item(c.text);
    if (c.path == nullptr) {
      ASSERT_FALSE(item);
      EXPECT_EQ(item.error().message, "path must be absolute");
    } else {
      ASSERT_TRUE(item) << item.error().message;
      EXPECT_EQ(item.value().native(), c.path);
    }
  }
  // The root has no containing folder and gives an empty path, as a drive root does on Windows.
  EXPECT_EQ(shown_in(local_item("/").value()), std::filesystem::path());
  EXPECT_EQ(shown_in(local_item("/x").value()), std::filesystem::path("/"));
  EXPECT_EQ(shown_in(local_item("/x/y/").value()), std::filesystem::path("/x"));
}

#endif

}  // namespace
