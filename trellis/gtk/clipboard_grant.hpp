// Reading the clipboard from a page. The engine asks the application before a page reads text
// that another program put on the clipboard, without saying which document asks; the
// web-process extension therefore announces each read just before the engine asks, with its
// verdict on the reading document, which it takes from the engine's frames: a document may read
// when the frame element that holds it grants "clipboard-read" in its `allow` attribute, as the
// attribute's rules read (the document must be of the origin the attribute names, by default
// that of the frame's `src`), in a frame of the web view's top document. No other document
// may, the top document included.
// Header-only apart from bind(): the extension is a module of its own that links nothing of
// Trellis.
#pragma once

#ifdef TRELLIS_WEB_EXTENSION
#include <webkit2/webkit-web-extension.h>
#endif

namespace trellis::gtk::clipboard {

// The announcement: a boolean, whether the document about to read may do so.
inline constexpr const char* kReadMessage = "trellis:clipboard-read";

// The function the extension places on every document's window object, taken away again by the
// page script that wraps the clipboard's read functions.
inline constexpr const char* kAnnounceFunction = "__trellis_clipboard_read";

#ifdef TRELLIS_WEB_EXTENSION
// Places the announcing function on `frame`'s window object in `context` (the page's world).
void bind(WebKitWebPage* page, WebKitFrame* frame, JSCContext* context);
#endif

}  // namespace trellis::gtk::clipboard
