// The WebView2 host's decisions that need no engine: which keys are the browser's, where a
// download goes, and how often a failed engine is brought back.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "browser_keys.hpp"
#include "downloads.hpp"
#include "recovery.hpp"

namespace trellis::win32 {
namespace {

// Helpers fill KeyPress by position. Going by them, the fields are key, Ctrl, Shift and Alt, so
// the literal {'V', true, true, false} below is Ctrl+Shift+V.
KeyPress ctrl(UINT key, bool shift = false) { return {key, true, shift, false}; }
KeyPress bare(UINT key) { return {key, false, false, false}; }
KeyPress alt(UINT key) { return {key, false, false, true}; }

// Shortcuts claimed for the browser must be claimed for either value of the second argument.
// Editing keys must reach the page, including plain Ctrl+C, even though Ctrl+Shift+C is claimed.
TEST(BrowserKeys, ReloadPrintFindAndTheToolsDoNothingEditingKeysStay) {
  const KeyPress browser[] = {bare(VK_F5),
                              ctrl('R'),
                              ctrl('R', true),
                              ctrl(VK_F5),
                              ctrl('P'),
                              ctrl('P', true),
                              ctrl('F'),
                              bare(VK_F3),
                              bare(VK_F12),
                              ctrl('I', true),
                              ctrl('J', true),
                              ctrl('C', true),
                              ctrl('U'),
                              ctrl('S'),
                              alt(VK_LEFT),
                              alt(VK_RIGHT),
                              bare(VK_BROWSER_BACK),
                              bare(VK_BROWSER_REFRESH)};
  // The second argument only changes the answer for zoom keys, as the next test shows, so each key
  // here is checked with both values.
  for (const KeyPress& press : browser) {
    EXPECT_TRUE(is_browser_key(press, false)) << press.key;
    EXPECT_TRUE(is_browser_key(press, true)) << press.key;
  }
  const KeyPress editing[] = {ctrl('C'),       ctrl('V'),     ctrl('X'),
                              ctrl('A'),       ctrl('Z'),     ctrl('Y'),
                              ctrl('Z', true), bare(VK_HOME), bare(VK_END),
                              bare(VK_PRIOR),  bare(VK_NEXT), bare(VK_LEFT),
                              ctrl(VK_LEFT),   bare(VK_BACK), bare(VK_DELETE),
                              bare('R'),       bare(VK_TAB),  {'V', true, true, false}};
  for (const KeyPress& press : editing) {
    EXPECT_FALSE(is_browser_key(press, false)) << press.key;
  }
}

TEST(BrowserKeys, ZoomKeysFollowTheDefinition) {
  // With Ctrl, each zoom key is a zoom key, and it is a browser key only while the second argument
  // is false. Without Ctrl it is not a zoom key at all.
  for (const UINT key : {UINT(VK_OEM_PLUS), UINT(VK_OEM_MINUS), UINT(VK_ADD), UINT(VK_SUBTRACT),
                         UINT('0'), UINT(VK_NUMPAD0)}) {
    EXPECT_TRUE(is_zoom_key(ctrl(key))) << key;
    EXPECT_TRUE(is_browser_key(ctrl(key), false)) << key;
    EXPECT_FALSE(is_browser_key(ctrl(key), true)) << key;
    EXPECT_FALSE(is_zoom_key(bare(key))) << key;
  }
}

// free_download_path keeps a free suggested path. Otherwise it puts " (n)" before the extension,
// using the lowest free n: report.csv and report (1).csv are taken, so the answer is report
// (2).csv.
TEST(Downloads, NeverOverAFileThatIsThereNorAnotherDownload) {
  std::set<std::wstring> taken{
      L"C:\\Users\\a\\Downloads\\report.csv", L"C:\\Users\\a\\Downloads\\report (1).csv",
      L"C:\\Users\\a\\Downloads\\报告.xlsx",  L"C:\\Users\\a\\Downloads\\archive.tar.gz",
      L"C:\\Users\\a\\Downloads\\.env",       L"C:\\Users\\a\\Downloads\\README",
      L"C:\\Users\\a.b\\Downloads\\notes"};
  const auto is_taken = [&](const std::wstring& path) { return taken.count(path) != 0; };
  // Only the file name's last dot marks an extension. archive.tar.gz becomes archive.tar (1).gz, a
  // name starting with a dot such as .env takes the suffix at its end, and the dot in the folder
  // a.b is ignored.
  const std::pair<const wchar_t*, const wchar_t*> cases[] = {
      {L"C:\\Users\\a\\Downloads\\free.txt", L"C:\\Users\\a\\Downloads\\free.txt"},
      {L"C:\\Users\\a\\Downloads\\report.csv", L"C:\\Users\\a\\Downloads\\report (2).csv"},
      {L"C:\\Users\\a\\Downloads\\报告.xlsx", L"C:\\Users\\a\\Downloads\\报告 (1).xlsx"},
      {L"C:\\Users\\a\\Downloads\\archive.tar.gz", L"C:\\Users\\a\\Downloads\\archive.tar (1).gz"},
      {L"C:\\Users\\a\\Downloads\\.env", L"C:\\Users\\a\\Downloads\\.env (1)"},
      {L"C:\\Users\\a\\Downloads\\README", L"C:\\Users\\a\\Downloads\\README (1)"},
      {L"C:\\Users\\a.b\\Downloads\\notes", L"C:\\Users\\a.b\\Downloads\\notes (1)"},
  };
  for (const auto& [suggested, expected] : cases) {
    EXPECT_EQ(free_download_path(suggested, is_taken), expected);
  }
  // When every candidate is taken, the result is an empty string, so the search gives up instead
  // of running on.
  EXPECT_EQ(free_download_path(L"C:\\x.bin", [](const std::wstring&) { return true; }), L"");
}

// From 1,000,000 ms, kTries calls 1000 ms apart are granted and the next is refused. The call one
// kWindowMs later is beyond a window counted from the first or last granted try, yet it is still
// refused. Only a gap longer than kWindowMs after the last call opens the budget again.
TEST(Recovery, AFewTriesWithinAWhileThenNoMore) {
  RecoveryBudget budget;
  std::uint64_t now = 1'000'000;
  for (int i = 0; i < RecoveryBudget::kTries; ++i) EXPECT_TRUE(budget.take(now += 1000)) << i;
  EXPECT_FALSE(budget.take(now += 1000));
  EXPECT_FALSE(budget.take(now += RecoveryBudget::kWindowMs)) << "a page failing again and again";
  // A long quiet spell: a failure then is a new one.
  EXPECT_TRUE(budget.take(now += RecoveryBudget::kWindowMs + 1));
}

}  // namespace
}  // namespace trellis::win32
