// The page directory as the table takes it in: the files' bytes (encoding, line ends) and the
// service origin in the page's three URLs, which must be the origin the grants admit.
#include "page_files.hpp"

#include <gtest/gtest.h>

#include <quillet/service_origin.hpp>
#include <regex>
#include <string>
#include <vector>

namespace quillet {
namespace {

using testing::read_file;

const std::vector<std::string> kNames = {"index.html", "chrome.css", "window-chrome.js"};

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + what.size()))
    ++n;
  return n;
}

TEST(PageFiles, AreUtf8WithoutBomAndEndEveryLineWithCrLf) {
  for (const std::string& dir : {std::string(QUILLET_SHELL_DIR), std::string(QUILLET_PAGE_DIR)}) {
    for (const std::string& name : kNames) {
      SCOPED_TRACE(dir + "/" + name);
      const std::string text = read_file(dir + "/" + name);
      ASSERT_GE(text.size(), 2u);
      EXPECT_FALSE(text.starts_with("\xEF\xBB\xBF"));
      EXPECT_TRUE(text.ends_with("\r\n"));
      EXPECT_EQ(count(text, "\n"), count(text, "\r\n")) << "a line ends in LF alone";
      EXPECT_EQ(count(text, "\r"), count(text, "\r\n")) << "a CR without LF";
    }
  }
}

TEST(PageFiles, TheStyleSheetIsPlainAsciiOf1493Bytes) {
  const std::string css = read_file(std::string(QUILLET_SHELL_DIR) + "/chrome.css");
  EXPECT_EQ(css.size(), 1493u);
  for (const char c : css) EXPECT_LT(static_cast<unsigned char>(c), 0x80u);
}

TEST(PageFiles, ThePagesThreeUrlsNameTheServiceOrigin) {
  const std::string origin(kServiceOrigin);
  const std::string source = read_file(std::string(QUILLET_SHELL_DIR) + "/index.html");
  const std::string built = read_file(std::string(QUILLET_PAGE_DIR) + "/index.html");

  // The source names the origin only through the build setting.
  EXPECT_EQ(count(source, "@QUILLET_SERVICE_ORIGIN@"), 3u);
  EXPECT_EQ(count(source, "://"), 0u);
  EXPECT_EQ(count(built, "@QUILLET_SERVICE_ORIGIN@"), 0u);

  // Every absolute URL in the built page, by attribute.
  const std::regex absolute(R"re((href|src)="([a-z][a-z0-9+.-]*://[^"]*)")re");
  std::vector<std::pair<std::string, std::string>> urls;
  for (auto it = std::sregex_iterator(built.begin(), built.end(), absolute);
       it != std::sregex_iterator(); ++it) {
    urls.emplace_back((*it)[1], (*it)[2]);
  }
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"href", origin + "/assets/logo.png"},
      {"src", origin + "/assets/logo.png"},
      {"src", origin + "/?app=desktop&amp;embed=1"},
  };
  EXPECT_EQ(urls, expected);
  for (const auto& [attribute, url] : urls) {
    // The origin is the URL up to the first "/" after "://": nothing may extend the host.
    const std::size_t host = url.find("://") + 3;
    EXPECT_EQ(url.substr(0, url.find('/', host)), origin) << url;
  }
}

}  // namespace
}  // namespace quillet
