// What the Win32 backend hands to the system: URLs only, passed so that nothing in them becomes an
// option or a command; monitors and the pointer.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "win32/win32_backend.hpp"

namespace trellis::win32 {
namespace {

bool any_but_foo(std::wstring_view scheme) { return scheme != L"foo"; }

TEST(OpenUri, OnlyUrlsOfRegisteredProtocolsReachTheShell) {
  const struct {
    const char* uri;
    const wchar_t* url;  // nullptr: refused
    const char* what;
  } cases[] = {
      {"https://example.com/a?b=c&d=e#f", L"https://example.com/a?b=c&d=e#f", "a plain URL"},
      {"HTTPS://Example.COM", L"https://example.com/", "written in capitals"},
      {"https://example.com/a b\"c", L"https://example.com/a%20b%22c", "space and quote in a path"},
      {"mailto:a@example.com?subject=x\" /evil \"y",
       L"mailto:a@example.com?subject=x%22%20/evil%20%22y", "a quote meant to end the argument"},
      {"tel:+49 30 1234", L"tel:+49%2030%201234", "spaces in an opaque URL"},
      {"https://example.com/^|<>`{}\\x", L"https://example.com/%5E%7C%3C%3E%60%7B%7D/x",
       "characters the command line reads"},
      {"mailto:a@example.com\t-x", L"mailto:a@example.com-x", "a tab the parser drops"},
      {"C:\\Windows\\System32\\calc.exe", nullptr, "a program by its path"},
      {"c:/windows/notepad.exe", nullptr, "a drive letter read as a scheme"},
      {"file:///C:/Windows/System32/calc.exe", nullptr, "a file URL"},
      {"FILE://server/share/x.exe", nullptr, "a file URL to a share"},
      {"\\\\server\\share\\x.exe", nullptr, "a share path"},
      {"calc.exe", nullptr, "a program name"},
      {"/etc/passwd", nullptr, "a relative path"},
      {"-o https://x", nullptr, "an option"},
      {"foo:bar", nullptr, "a scheme nothing is registered for"},
      {"", nullptr, "nothing"},
  };
  for (const auto& c : cases) {
    auto target = shell_open_target(c.uri, any_but_foo);
    if (c.url == nullptr) {
      EXPECT_FALSE(target) << c.what << ": " << c.uri;
      continue;
    }
    ASSERT_TRUE(target) << c.what << ": " << target.error().message;
    EXPECT_EQ(target.value().url, c.url) << c.what;
    EXPECT_EQ(target.value().url.find_first_of(L" \"\t\r\n"), std::wstring::npos) << c.what;
  }
  EXPECT_EQ(shell_open_target("https://example.com", any_but_foo).value().scheme, L"https");
}

TEST(OpenUri, TheDownloadLinkOfTheErrorDialogOpens) {
  auto target = shell_open_target(kWebview2DownloadUrl, is_registered_url_protocol);
  ASSERT_TRUE(target) << target.error().message;
  EXPECT_EQ(target.value().url, utf16(kWebview2DownloadUrl));
}

TEST(OpenUri, RegisteredProtocolsAreReadFromTheRegistry) {
  EXPECT_TRUE(is_registered_url_protocol(L"https"));
  EXPECT_TRUE(is_registered_url_protocol(L"mailto"));
  EXPECT_FALSE(is_registered_url_protocol(L"trellis-unregistered"));
  // A file type is a class of its own but no URL protocol.
  EXPECT_FALSE(is_registered_url_protocol(L"exefile"));
  EXPECT_FALSE(is_registered_url_protocol(L".exe"));
}

// A protocol registered for the test whose handler writes the command line it was given.
class RecordingProtocol : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    output_ = std::wstring(temp) + L"trellis-open-uri-" + std::to_wstring(GetCurrentProcessId());
    DeleteFileW(output_.c_str());
    // The build names the recorder by its path on the build machine; the system wants a full one.
    wchar_t recorder[MAX_PATH] = {};
    GetFullPathNameW(utf16(TRELLIS_ARGV_RECORDER).c_str(), MAX_PATH, recorder, nullptr);
    const std::wstring command = L"\"" + std::wstring(recorder) + L"\" \"" + output_ + L"\" \"%1\"";
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, kScheme, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, L"URL Protocol", 0, REG_SZ, reinterpret_cast<const BYTE*>(L""), 2);
    RegCloseKey(key);
    const std::wstring command_key = std::wstring(kScheme) + L"\\shell\\open\\command";
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, command_key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                   DWORD((command.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
  }

  void TearDown() override {
    RegDeleteTreeW(HKEY_CLASSES_ROOT, kScheme);
    DeleteFileW(output_.c_str());
  }

  // The arguments the handler received, one a line; empty when it did not run.
  std::string recorded() {
    for (int i = 0; i < 100; ++i) {
      std::ifstream in(utf8(output_), std::ios::binary);
      std::string text{std::istreambuf_iterator<char>(in), {}};
      if (!text.empty() && text.back() == '\n') return text;
      Sleep(100);
    }
    return {};
  }

  static constexpr const wchar_t* kScheme = L"trellis-test";
  std::wstring output_;
};

TEST_F(RecordingProtocol, TheHandlerGetsTheUrlAsOneArgument) {
  ASSERT_TRUE(backend::init());
  auto opened = backend::open_uri("trellis-test:hello world\" --flag \"&calc");
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_EQ(recorded(), "trellis-test:hello%20world%22%20--flag%20%22&calc\n");
}

TEST_F(RecordingProtocol, APathOrAnUnregisteredSchemeIsNeverHandedOver) {
  ASSERT_TRUE(backend::init());
  EXPECT_FALSE(backend::open_uri(utf8(L"C:\\windows\\system32\\notepad.exe")));
  EXPECT_FALSE(backend::open_uri("trellis-test-unregistered:x"));
  EXPECT_FALSE(backend::open_uri("file:///C:/windows/system32/notepad.exe"));
  Sleep(300);
  std::ifstream in(utf8(output_));
  EXPECT_FALSE(in.good()) << "the recorder ran";
}

TEST(Monitors, ThePrimaryMonitorAndItsWorkArea) {
  const auto all = backend::monitors();
  ASSERT_FALSE(all.empty());
  const auto primary = backend::primary_monitor();
  ASSERT_TRUE(primary);
  EXPECT_EQ(primary->position, (PhysicalPosition{0, 0}));
  EXPECT_EQ(primary->size.width, std::uint32_t(GetSystemMetrics(SM_CXSCREEN)));
  EXPECT_EQ(primary->size.height, std::uint32_t(GetSystemMetrics(SM_CYSCREEN)));
  EXPECT_FALSE(primary->name.empty());
  EXPECT_GE(primary->work_area_position.x, primary->position.x);
  EXPECT_LE(primary->work_area_size.width, primary->size.width);
  EXPECT_LE(primary->work_area_size.height, primary->size.height);
  EXPECT_GE(primary->scale_factor, 1.0);
  bool listed = false;
  for (const auto& m : all) listed = listed || m.name == primary->name;
  EXPECT_TRUE(listed);
}

TEST(Monitors, CursorPositionIsWhereThePointerWasPut) {
  ASSERT_TRUE(SetCursorPos(123, 456));
  const auto at = backend::cursor_position();
  ASSERT_TRUE(at);
  EXPECT_EQ(*at, (PhysicalPosition{123, 456}));
}

}  // namespace
}  // namespace trellis::win32
