// The keys the engine would take for the browser it is not here: reload, print, find, the
// browser's tools, history and zoom. The window's page is the application; only its editing and
// movement keys stay the engine's.
#pragma once

#include <windows.h>

namespace trellis::win32 {

struct KeyPress {
  UINT key = 0;  // the virtual-key code
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
};

// Ctrl with plus, minus or 0 (main keys or the keypad).
bool is_zoom_key(const KeyPress& press);

// Whether the press is one of the browser's keys that the web view must not act on: reload (F5,
// Ctrl+R), print (Ctrl+P), find (Ctrl+F, F3), save (Ctrl+S), view source (Ctrl+U), the developer
// tools (F12, Ctrl+Shift+I/J/C), back and forward (Alt+Left/Right and the browser keys), and the
// zoom keys unless `zoom_keys` allows them. Editing and movement keys are never among them.
bool is_browser_key(const KeyPress& press, bool zoom_keys);

}  // namespace trellis::win32
