// Download file names: made safe, then numbered.
#include "download_name.hpp"

#include <glib.h>

#include <cstddef>

namespace trellis::gtk {
namespace {

constexpr std::size_t kMaxName = 200;  // leaves room for " (NNNN)" and the engine's ".wkdownload"
constexpr std::size_t kMaxExtension = 16;

// Characters that are invisible, move the text around or end a line: none belongs in a name a
// person reads in a file manager.
bool is_hidden(gunichar c) {
  if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) return true;
  if (c == 0x061c || c == 0x180e || c == 0xfeff || (c >= 0xfff9 && c <= 0xfffb)) return true;
  if ((c >= 0x200b && c <= 0x200f) || (c >= 0x2028 && c <= 0x202e) || (c >= 0x2060 && c <= 0x206f))
    return true;
  const GUnicodeType type = g_unichar_type(c);
  return type == G_UNICODE_CONTROL || type == G_UNICODE_FORMAT || type == G_UNICODE_UNASSIGNED ||
         type == G_UNICODE_SURROGATE || type == G_UNICODE_LINE_SEPARATOR ||
         type == G_UNICODE_PARAGRAPH_SEPARATOR;
}

bool is_space(char c) { return c == ' '; }

// Where the extension begins ("." included), or npos: the last dot that is neither the first
// character nor followed by nothing, with ".tar" of a compressed tarball taken along.
std::size_t extension_start(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size() ||
      name.size() - dot > kMaxExtension) {
    return std::string::npos;
  }
  if (dot >= 5 && name.compare(dot - 4, 4, ".tar") == 0) return dot - 4;
  return dot;
}

// The longest prefix of `text` of at most `bytes` bytes that ends between two characters.
std::string utf8_prefix(const std::string& text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  const char* start = text.c_str();
  const char* end = start;
  while (*end != '\0') {
    const char* next = g_utf8_next_char(end);
    if (std::size_t(next - start) > bytes) break;
    end = next;
  }
  return std::string(start, end);
}

}  // namespace

std::string sanitize_download_name(std::string_view suggested) {
  gchar* valid = g_utf8_make_valid(suggested.data(), gssize(suggested.size()));
  std::string name;
  for (const gchar* p = valid; *p != '\0'; p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char(p);
    if (c == '/' || c == '\\') {
      name += '_';
    } else if (c == '\t' || c == 0x00a0 || c == 0x3000 ||
               g_unichar_type(c) == G_UNICODE_SPACE_SEPARATOR) {
      name += ' ';
    } else if (!is_hidden(c)) {
      name.append(p, std::size_t(g_utf8_next_char(p) - p));
    }
  }
  g_free(valid);

  std::size_t begin = 0;
  while (begin < name.size() && (is_space(name[begin]) || name[begin] == '.')) ++begin;
  std::size_t end = name.size();
  while (end > begin && (is_space(name[end - 1]) || name[end - 1] == '.')) --end;
  name = name.substr(begin, end - begin);
  if (name.empty()) return "download";

  if (name.size() > kMaxName) {
    const std::size_t ext = extension_start(name);
    const std::string extension = ext == std::string::npos ? std::string() : name.substr(ext);
    std::string stem =
        utf8_prefix(name.substr(0, name.size() - extension.size()), kMaxName - extension.size());
    while (!stem.empty() && (is_space(stem.back()) || stem.back() == '.')) stem.pop_back();
    name = (stem.empty() ? std::string("download") : stem) + extension;
  }
  return name;
}

std::string numbered_download_name(const std::string& name, unsigned n) {
  if (n == 0) return name;
  const std::size_t ext = extension_start(name);
  const std::string number = " (" + std::to_string(n) + ")";
  if (ext == std::string::npos) return name + number;
  return name.substr(0, ext) + number + name.substr(ext);
}

}  // namespace trellis::gtk
