// Prints the X server's current cursor as "<width>x<height>+<xhot>+<yhot> <checksum> <name>", so
// that tests can tell cursors apart (XFixes).
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <cstdint>
#include <cstdio>

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "cursor_probe: cannot open display\n");
    return 1;
  }
  XFixesCursorImage* image = XFixesGetCursorImage(display);
  if (image == nullptr) {
    std::fprintf(stderr, "cursor_probe: no cursor image\n");
    return 1;
  }
  std::uint64_t sum = 1469598103934665603ull;  // FNV-1a over the pixels
  const unsigned long count = static_cast<unsigned long>(image->width) * image->height;
  for (unsigned long i = 0; i < count; ++i) {
    sum = (sum ^ std::uint64_t(image->pixels[i] & 0xffffffffu)) * 1099511628211ull;
  }
  std::printf("%ux%u+%u+%u %016llx %s\n", image->width, image->height, image->xhot, image->yhot,
              static_cast<unsigned long long>(sum), image->name ? image->name : "");
  XFree(image);
  XCloseDisplay(display);
  return 0;
}
