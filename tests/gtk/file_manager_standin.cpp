// A stand-in file manager on the session bus that DBUS_SESSION_BUS_ADDRESS names: it owns
// org.freedesktop.FileManager1 and holds every ShowItems call until the test says how to answer.
// Prints "ready" once it owns the name, "ShowItems <uri> <uri>..." for each call it gets and
// "shown <uri>" for each of its items; takes one request a line on standard input: "answer"
// replies to the oldest call held, "refuse" replies to it with an error. A call it is never told
// to answer stays unanswered. With --answer it answers every call at once instead.
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>

namespace {

constexpr char kInterface[] =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' name='URIs' direction='in'/>"
    "<arg type='s' name='StartupId' direction='in'/></method>"
    "</interface></node>";

std::deque<GDBusMethodInvocation*> g_held;
bool g_answer_at_once = false;

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
  std::string line = method;
  if (g_str_equal(method, "ShowItems")) {
    GVariantIter* uris = nullptr;
    const gchar* startup = nullptr;
    g_variant_get(parameters, "(as&s)", &uris, &startup);
    const gchar* uri = nullptr;
    std::string items;
    while (g_variant_iter_next(uris, "&s", &uri)) {
      line += std::string(" ") + uri;
      items += std::string("\nshown ") + uri;
    }
    g_variant_iter_free(uris);
    line += items;
  }
  say(line);
  if (g_answer_at_once) {
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else {
    g_held.push_back(invocation);
  }
}

gboolean on_stdin(GIOChannel* channel, GIOCondition condition, gpointer loop) {
  gchar* text = nullptr;
  if ((condition & G_IO_IN) == 0 ||
      g_io_channel_read_line(channel, &text, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
  }
  const std::string request = g_strstrip(text);
  g_free(text);
  if (g_held.empty()) {
    say("nothing held");
    return G_SOURCE_CONTINUE;
  }
  GDBusMethodInvocation* call = g_held.front();
  g_held.pop_front();
  if (request == "answer") {
    g_dbus_method_invocation_return_value(call, nullptr);
  } else {
    g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.Failed",
                                               "the stand-in refuses");
  }
  say("answered " + request);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  g_answer_at_once = argc > 1 && std::string(argv[1]) == "--answer";
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    say(std::string("no bus: ") + error->message);
    return 1;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
  static const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
  g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0],
                                    &vtable, nullptr, nullptr, nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_bus_own_name_on_connection(
      bus, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer) { say("ready"); },
      [](GDBusConnection*, const gchar*, gpointer) {
        say("lost the name");
        std::exit(1);
      },
      nullptr, nullptr);
  if (!g_answer_at_once) {
    GIOChannel* input = g_io_channel_unix_new(0);
    g_io_add_watch(input, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_stdin, loop);
  }
  g_main_loop_run(loop);
  return 0;
}
