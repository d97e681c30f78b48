// The browser's keys, as the web view reports them before it acts on them.
#include "browser_keys.hpp"

namespace trellis::win32 {

bool is_zoom_key(const KeyPress& press) {
  if (!press.ctrl || press.alt) return false;
  switch (press.key) {
    case VK_OEM_PLUS:
    case VK_OEM_MINUS:
    case VK_ADD:
    case VK_SUBTRACT:
    case '0':
    case VK_NUMPAD0:
      return true;
    default:
      return false;
  }
}

// The fixed browser keys match whatever modifiers are held. The zoom test runs before the
// Ctrl-letter checks, so a zoom press returns false here when zoom_keys allows it.
bool is_browser_key(const KeyPress& press, bool zoom_keys) {
  switch (press.key) {
    case VK_F5:
    case VK_F3:
    case VK_F12:
    case VK_BROWSER_BACK:
    case VK_BROWSER_FORWARD:
    case VK_BROWSER_REFRESH:
    case VK_BROWSER_STOP:
    case VK_BROWSER_SEARCH:
    case VK_BROWSER_FAVORITES:
    case VK_BROWSER_HOME:
      return true;
    case VK_LEFT:
    case VK_RIGHT:
      // Back and forward take Alt alone; a plain or shifted arrow stays the page's.
      return press.alt && !press.ctrl && !press.shift;
    default:
      break;
  }
  if (is_zoom_key(press)) return !zoom_keys;
  // Shift is not tested for R to G, so Ctrl+Shift+R is taken as well.
  if (!press.ctrl || press.alt) return false;
  switch (press.key) {
    case 'R':
    case 'P':
    case 'F':
    case 'S':
    case 'U':
    case 'G':
      return true;
    case 'I':
    case 'J':
    case 'C':
      return press.shift;  // Ctrl+C alone copies
    default:
      return false;
  }
}

}  // namespace trellis::win32
