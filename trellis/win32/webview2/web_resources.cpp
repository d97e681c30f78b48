// The origin filter, response headers and user data folder of the WebView2 host.
#include "web_resources.hpp"

#include "wide_text.hpp"

namespace trellis::win32 {
namespace {

// True when the text holds no CR or LF, either of which would end the header line early and let
// the rest of the text read as a header of its own.
bool fits_header_line(std::string_view text) {
  return text.find_first_of("\r\n") == std::string_view::npos;
}

// Folds only ASCII A to Z, so header names match case-insensitively while any other byte, UTF-8
// included, must match exactly.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::wstring app_request_filter(std::string_view origin) {
  while (origin.ends_with('/')) origin.remove_suffix(1);
  return widen(origin) + L"/*";
}

std::wstring response_headers(const AssetResponse& response) {
  std::string block;
  const auto add = [&block](std::string_view name, std::string_view value) {
    // A header with an empty name, or a CR or LF in its name or value, is skipped without an
    // error; lines are only joined by CR LF, so the block has no trailing separator.
    if (name.empty() || !fits_header_line(name) || !fits_header_line(value)) return;
    if (!block.empty()) block += "\r\n";
    block.append(name).append(": ").append(value);
  };
  // The first pass only looks for a Content-Type header, ignoring case, so that the answer's
  // content_type goes first only when no header already names one.
  bool has_type = false;
  for (const auto& [name, value] : response.headers) {
    if (equal_ignoring_case(name, "Content-Type")) has_type = true;
  }
  if (!has_type && !response.content_type.empty()) add("Content-Type", response.content_type);
  for (const auto& [name, value] : response.headers) add(name, value);
  return widen(block);
}

std::wstring_view reason_phrase(int status) {
  switch (status) {
    case 200:
      return L"OK";
    case 204:
      return L"No Content";
    case 301:
      return L"Moved Permanently";
    case 302:
      return L"Found";
    case 304:
      return L"Not Modified";
    case 400:
      return L"Bad Request";
    case 403:
      return L"Forbidden";
    case 404:
      return L"Not Found";
    case 405:
      return L"Method Not Allowed";
    case 500:
      return L"Internal Server Error";
    // Any status outside this list gets an empty reason phrase.
    default:
      return L"";
  }
}

std::wstring user_data_folder(const backend::WebviewSetup& setup) {
  std::wstring folder = widen(setup.data_directory);
  // Only forward slashes become backslashes; an empty data directory stays empty.
  for (wchar_t& c : folder) {
    if (c == L'/') c = L'\\';
  }
  return folder;
}

}  // namespace trellis::win32
