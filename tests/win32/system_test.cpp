// What the Win32 backend hands to the system: URLs only, passed so that nothing in them becomes an
// option or a command, to the handler the user chose; local items shown in Explorer, a bounded
// number of folders at a time; monitors and the pointer.
// <windows.h> (through the backend header) comes before the other Windows headers.
// clang-format off
#include "win32/win32_backend.hpp"
#include <shellapi.h>
#include <shlobj.h>
// clang-format on

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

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

TEST(OpenUri, TheShellPicksTheHandlerOfTheUsersChoiceForTheURLItself) {
  // Wine's ShellExecuteEx passes over a UserChoice (measured: the class's handler runs all the
  // same), so it cannot show whose choice opened the URL. The rule: no class of ours stands in for
  // the shell's own lookup, and the URL is the one item (RecordingProtocol: as one argument).
  const ShellOpen target = shell_open_target("https://example.com/a b", any_but_foo).value();
  const SHELLEXECUTEINFOW info = shell_execute_info(target);
  EXPECT_EQ(info.fMask &
                (SEE_MASK_CLASSNAME | SEE_MASK_CLASSKEY | SEE_MASK_IDLIST | SEE_MASK_INVOKEIDLIST),
            0u);
  EXPECT_EQ(info.lpClass, nullptr);
  EXPECT_EQ(info.hkeyClass, nullptr);
  EXPECT_EQ(std::wstring(info.lpFile), L"https://example.com/a%20b");
  EXPECT_EQ(info.lpParameters, nullptr);
  EXPECT_EQ(info.lpDirectory, nullptr);
  EXPECT_NE(info.fMask & SEE_MASK_FLAG_NO_UI, 0u);
}

// Files under the temporary folder named in Chinese, Japanese and with an emoji, made through the
// wide API, so that nothing of ours stands between the test and the file system. Wine has no
// Explorer to show them (SHOpenFolderAndSelectItems answers REGDB_E_CLASSNOTREG): the tests read
// back what reveal_items would hand it.
class RevealNames : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    root_ = std::wstring(temp) + L"trellis-reveal-" + std::to_wstring(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryW(root_.c_str(), nullptr));
    for (const wchar_t* folder : {L"\\\u5f20\u4e09", L"\\\u65e5\u672c\u8a9e"}) {
      ASSERT_TRUE(CreateDirectoryW((root_ + folder).c_str(), nullptr));
    }
    for (const wchar_t* file : {L"\\\u5f20\u4e09\\\u62a5\u544a.txt",
                                L"\\\u65e5\u672c\u8a9e\\\u30d5\u30a1\u30a4\u30eb.txt",
                                L"\\\u5f20\u4e09\\\xd83d\xde00.txt"}) {
      HANDLE made = CreateFileW((root_ + file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
      ASSERT_NE(made, INVALID_HANDLE_VALUE);
      CloseHandle(made);
    }
  }
  void TearDown() override {
    SHFILEOPSTRUCTW remove{};
    const std::wstring from = root_ + L'\0';
    remove.wFunc = FO_DELETE;
    remove.pFrom = from.c_str();
    remove.fFlags = FOF_NO_UI;
    SHFileOperationW(&remove);
  }

  std::string path(const std::wstring& relative) const { return utf8(root_ + relative); }
  static std::string forward(std::string text) {
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
  }
  static std::wstring file_path(const IdList& list) {
    wchar_t text[MAX_PATH] = {};
    return SHGetPathFromIDListW(list.get(), text) ? std::wstring(text) : std::wstring();
  }

  std::wstring root_;
};

TEST_F(RevealNames, ItemsAreFoundWhateverTheirScriptOrSeparatorAndGroupedByFolder) {
  const std::string report = path(L"\\\u5f20\u4e09\\\u62a5\u544a.txt");
  const std::string emoji = path(L"\\\u5f20\u4e09\\\xd83d\xde00.txt");
  const std::string japanese = path(L"\\\u65e5\u672c\u8a9e\\\u30d5\u30a1\u30a4\u30eb.txt");
  const std::string folder = path(L"\\\u5f20\u4e09");
  const std::string paths[] = {report, forward(emoji), japanese, folder + "\\",
                               forward(folder) + "/"};
  auto plan = reveal_plan(paths);
  ASSERT_TRUE(plan) << plan.error().message;
  ASSERT_EQ(plan.value().size(), 3u);
  // 张三's two files, in the order given.
  EXPECT_EQ(file_path(plan.value()[0].folder), root_ + L"\\\u5f20\u4e09");
  ASSERT_EQ(plan.value()[0].items.size(), 2u);
  EXPECT_EQ(file_path(plan.value()[0].items[0]), utf16(report));
  EXPECT_EQ(file_path(plan.value()[0].items[1]), utf16(emoji));
  EXPECT_EQ(file_path(plan.value()[1].folder), root_ + L"\\\u65e5\u672c\u8a9e");
  // The folder 张三 named with a trailing separator, twice: shown in the folder that holds it.
  EXPECT_EQ(file_path(plan.value()[2].folder), root_);
  ASSERT_EQ(plan.value()[2].items.size(), 2u);
  EXPECT_EQ(file_path(plan.value()[2].items[0]), utf16(folder));
  EXPECT_EQ(file_path(plan.value()[2].items[1]), utf16(folder));
}

TEST_F(RevealNames, ADriveRootIsShownAmongTheDrivesOfThisPC) {
  for (const char* root : {"C:\\", "C:/", "c:\\\\"}) {
    SCOPED_TRACE(root);
    auto plan = reveal_plan(std::vector<std::string>{root});
    ASSERT_TRUE(plan) << plan.error().message;
    ASSERT_EQ(plan.value().size(), 1u);
    PIDLIST_ABSOLUTE computer = nullptr;
    ASSERT_EQ(SHGetSpecialFolderLocation(nullptr, CSIDL_DRIVES, &computer), S_OK);
    EXPECT_TRUE(ILIsEqual(plan.value()[0].folder.get(), computer));
    ILFree(computer);
    EXPECT_EQ(file_path(plan.value()[0].items[0]), L"C:\\");
  }
}

TEST_F(RevealNames, SharesDevicesMissingItemsAndTooManyFoldersAreRefused) {
  const std::string missing = path(L"\\\u5f20\u4e09\\missing.txt");
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {"\\\\server\\share\\x.txt",
       "cannot reveal \\\\server\\share\\x.txt: path must not name a network share or a device"},
      {"//server/share",
       "cannot reveal //server/share: path must not name a network share or a "
       "device"},
      {"\\\\?\\C:\\windows",
       "cannot reveal \\\\?\\C:\\windows: path must not name a network "
       "share or a device"},
      {"\\\\.\\PhysicalDrive0",
       "cannot reveal \\\\.\\PhysicalDrive0: path must not name a "
       "network share or a device"},
      {"relative.txt", "cannot reveal relative.txt: path must be absolute"},
      {missing, "cannot reveal " + missing + ": no such file or folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto plan = reveal_plan(std::vector<std::string>{c.path});
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().message, c.error);
  }
  // Items of eight folders are shown; a ninth folder is refused before any window opens.
  std::vector<std::string> items;
  for (int i = 0; i < 9; ++i) {
    const std::wstring folder = root_ + L"\\f" + std::to_wstring(i);
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    HANDLE made = CreateFileW((folder + L"\\a.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(made, INVALID_HANDLE_VALUE);
    CloseHandle(made);
    items.push_back(utf8(folder) + "\\a.txt");
  }
  auto eight = reveal_plan(std::span(items).first(8));
  ASSERT_TRUE(eight) << eight.error().message;
  EXPECT_EQ(eight.value().size(), 8u);
  auto nine = reveal_plan(items);
  ASSERT_FALSE(nine);
  EXPECT_EQ(nine.error().message,
            "cannot reveal items of more than 8 folders at once (Explorer opens a window for "
            "each)");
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
