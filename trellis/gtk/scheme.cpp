// The application's own origin: requests of a web view to it are answered by that web view's
// asset server, with the status, headers and body it gives.
#include <webkit2/webkit2.h>

#include <string>
#include <utility>

#include "compat.hpp"
#include "gtk_backend.hpp"

namespace trellis::gtk {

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
