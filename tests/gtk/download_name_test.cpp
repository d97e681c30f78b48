// The names downloads are saved under: what a page may suggest, and what is left of it.
#include "download_name.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using trellis::gtk::numbered_download_name;
using trellis::gtk::sanitize_download_name;

// what labels a failing case; suggested is the name the page offers; saved is the name expected
// after sanitising.
struct Case {
  const char* what;
  std::string suggested;
  std::string saved;
};

// The table shows the rules. '/' and '\' become '_'. Leading dots and spaces are dropped, so
// ".profile" becomes "profile". A name left empty becomes "download". Control, C1, bidi-override,
// zero-width and byte-order characters are removed. A tab and a no-break space become plain
// spaces. Bytes that are not UTF-8 become U+FFFD.
TEST(DownloadName, IsOnePlainVisibleFileName) {
  const Case cases[] = {
      {"an ordinary name", "report.csv", "report.csv"},
      {"a Chinese name", "季度报告 2026.xlsx", "季度报告 2026.xlsx"},
      {"a path", "../../.bashrc", "_.._.bashrc"},
      {"an absolute path", "/etc/passwd", "_etc_passwd"},
      {"a Windows path", "..\\..\\x.exe", "_.._x.exe"},
      {"dot-dot", "..", "download"},
      {"dot", ".", "download"},
      {"a hidden file", ".profile", "profile"},
      {"leading dots and spaces", " . .config", "config"},
      {"trailing dots and spaces", "name. . ", "name"},
      {"nothing", "", "download"},
      {"control characters", "a\001b\nc\177d.txt", "abcd.txt"},
      {"C1 control", "a\302\205b", "ab"},
      {"a right-to-left override", "invoice\342\200\256fdp.exe", "invoicefdp.exe"},
      {"zero-width and byte-order marks", "\xef\xbb\xbfre\xe2\x80\x8bport.csv", "report.csv"},
      {"a tab and a no-break space", "a\tb\302\240c", "a b c"},
      {"bytes that are not UTF-8", "caf\xe9.txt", "caf\xef\xbf\xbd.txt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sanitize_download_name(c.suggested), c.saved) << c.what;
  }
}

// 100 three-byte characters plus ".pdf" make 304 bytes. The result must fit in 200 bytes, keep
// ".pdf", and have a stem whose length is a multiple of 3, so no character is split.
TEST(DownloadName, ALongNameKeepsItsExtensionAndWholeCharacters) {
  std::string long_name;
  for (int i = 0; i < 100; ++i) long_name += "报";  // 3 bytes each
  const std::string saved = sanitize_download_name(long_name + ".pdf");
  EXPECT_LE(saved.size(), 200u);
  EXPECT_EQ(saved.substr(saved.size() - 4), ".pdf");
  EXPECT_EQ((saved.size() - 4) % 3, 0u) << "a character was cut";
  EXPECT_EQ(saved.substr(0, 6), "报报");
}

// n counts up from 0, and 0 returns the name unchanged. For "archive.tar.gz" the number goes
// before ".tar.gz", while "a.b.", which ends in a dot, gets it at the end.
TEST(DownloadName, NumbersGoBeforeTheExtension) {
  const Case cases[] = {
      {"the name itself first", "report.csv", "report.csv"},
      {"", "report.csv", "report (1).csv"},
      {"", "archive.tar.gz", "archive (2).tar.gz"},
      {"", "README", "README (3)"},
      {"", "报告.docx", "报告 (4).docx"},
      {"a dot at the end", "a.b.", "a.b. (5)"},
  };
  unsigned n = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(numbered_download_name(c.suggested, n), c.saved) << n;
    ++n;
  }
}

}  // namespace
