// The application's own origin on WebView2 and the engine's form of the asset server's answers.
#pragma once

#include <string>
#include <string_view>

#include "runtime/backend.hpp"
#include "trellis/assets.hpp"

namespace trellis::win32 {

// An https host under a name reserved never to resolve: the engine has no scheme of ours before
// runtime 110, and a request that the handler missed goes nowhere instead of to a server.
inline constexpr std::string_view kWebview2AppOrigin = "https://trellis.invalid";

// The WebResourceRequested filter for every request to the origin (its glob covers the whole URI).
std::wstring app_request_filter(std::string_view origin);

// The raw header block of CreateWebResourceResponse: "Name: value" lines joined by CR LF, with
// Content-Type from the answer unless its headers carry one. Lines that would break the block
// (a CR or LF in a name or value) are left out.
std::wstring response_headers(const AssetResponse& response);

// The status line's reason phrase for the statuses the asset server gives.
std::wstring_view reason_phrase(int status);

// The engine's user data folder for the set-up's data directory ("" for the engine's default), with
// the system's separators.
std::wstring user_data_folder(const backend::WebviewSetup& setup);

}  // namespace trellis::win32
