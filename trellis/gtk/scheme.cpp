// The application's own origin: requests of a web view to it are answered by that web view's
// asset server, with the status, headers and body it gives; a page of it that a frame loads stops
// before anything of it runs.
#include <webkit2/webkit2.h>

#include <string>
#include <utility>

#include "compat.hpp"
#include "gtk_backend.hpp"

namespace trellis::gtk {

// The engine takes neither X-Frame-Options nor a frame-ancestors policy from a response of a
// scheme of the application's own, so the application's pages stop themselves: this script runs
// at the start of every document, before the document's own scripts, and a document at a URL of
// `origin` that is not the web view's top document stops loading there and leaves an empty
// document. The page that framed it cannot reach into it (it is of another origin, or the
// application's own page) to prevent that.
std::string app_page_frame_guard(const std::string& origin) {
  std::string quoted = "'";
  for (const char c : origin) {
    if (c == '\\' || c == '\'') quoted += '\\';
    quoted += c;
  }
  quoted += "'";
  // Stopped, the document would keep its frame loading for good: an empty document takes its place.
  // The URL, not the origin, decides: that empty document may inherit the application's origin.
  return "if (window !== window.top && location.protocol + '//' + location.host === " + quoted +
         ") { window.stop(); location.replace('about:blank'); }";
}

void serve_scheme_request(WebKitURISchemeRequest* request) {
  WindowRecord* record = find_window_by_view(webkit_uri_scheme_request_get_web_view(request));
  if (record == nullptr || !record->setup.serve) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND,
                                        "no web view of this application made the request");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  AssetResponse answer;
  const bool served = guard([&] { answer = record->setup.serve(uri ? uri : ""); });
  if (!served) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "the asset server failed");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* body = new std::vector<std::uint8_t>(std::move(answer.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(),
      [](gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, gint64(g_bytes_get_size(bytes)));
  compat::set_response_headers(response, answer.status, answer.content_type, answer.headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace trellis::gtk
