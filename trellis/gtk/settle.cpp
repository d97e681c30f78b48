// What the process gives back once its web views have stopped drawing for a moment: the X
// shared-memory image that cairo keeps after a view's last upload, and, at the first such pause
// (start-up is over by then), the free memory that start-up left in the heap.
#include <gtk/gtk.h>
#include <malloc.h>

#include "gtk_backend.hpp"

namespace trellis::gtk {
namespace {

// Longer than the gap between the frames of an animation, which keep reusing the segment.
constexpr gint64 kSettleDelayUs = 500'000;

GdkDisplay* g_display = nullptr;
gint64 g_last_draw_us = 0;
guint g_settle_source = 0;
bool g_heap_trimmed = false;

// Cairo uploads a view's pixels through an X shared-memory image of the drawn area (4 MiB for a
// full 1280 x 820 window). When the frame's buffer goes before the X server has read that image,
// cairo keeps the segment attached and hands it back only at its next shared-memory allocation,
// which on a still page never comes. After a round trip the server has read every upload; a small
// image then makes cairo take the finished uploads back, and dropping it leaves their pool empty,
// which cairo detaches.
void release_upload_segment(GdkDisplay* display) {
  gdk_display_sync(display);
  GdkWindow* root = gdk_screen_get_root_window(gdk_display_get_default_screen(display));
  cairo_surface_t* image =
      gdk_window_create_similar_image_surface(root, CAIRO_FORMAT_ARGB32, 8, 8, 1);
  cairo_surface_destroy(image);
}

gboolean settle(gpointer) {
  const gint64 due = g_last_draw_us + kSettleDelayUs;
  const gint64 now = g_get_monotonic_time();
  if (now < due) {
    g_settle_source = g_timeout_add(guint((due - now) / 1000 + 1), settle, nullptr);
    return G_SOURCE_REMOVE;
  }
  g_settle_source = 0;
  release_upload_segment(g_display);
#if defined(__GLIBC__)
  if (!g_heap_trimmed) {
    g_heap_trimmed = true;
    malloc_trim(0);
  }
#endif
  return G_SOURCE_REMOVE;
}

}  // namespace

gboolean on_view_drawn(GtkWidget* view, cairo_t*, gpointer) {
  g_display = gtk_widget_get_display(view);
  g_last_draw_us = g_get_monotonic_time();
  if (g_settle_source == 0) {
    g_settle_source = g_timeout_add(guint(kSettleDelayUs / 1000), settle, nullptr);
  }
  return FALSE;
}

}  // namespace trellis::gtk
