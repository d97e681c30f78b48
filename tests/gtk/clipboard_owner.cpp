// Puts a text on the X clipboard as another program would, says "owned", and keeps it there until
// its standard input closes. Usage: trellis-clipboard-owner TEXT
#include <gtk/gtk.h>

#include <cstdio>

namespace {

gboolean on_stdin(GIOChannel*, GIOCondition, gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || !gtk_init_check(&argc, &argv)) return 2;
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), argv[1], -1);
  std::puts("owned");
  std::fflush(stdout);
  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_stdin, nullptr);
  g_io_channel_unref(input);
  gtk_main();
  return 0;
}
