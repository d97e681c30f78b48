// Downloads of the web views: each file is saved in the user's download folder under a name
// nobody else holds ("report (1).csv" when "report.csv" exists), never over an existing file, and
// shown in the file manager once it is complete. A failed or cancelled download leaves nothing.
//
// The engine deletes whatever stands at a download's destination when the download fails, and
// fails when the destination exists and may not be replaced: left to itself it destroys the
// person's own file of the same name. So the name is claimed first, by creating the file
// exclusively, and the engine may then replace only that file of ours.
#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "download_name.hpp"
#include "gtk_backend.hpp"

namespace trellis::gtk {
namespace {

constexpr unsigned kMaxNumber = 9999;
// The engine writes a download into this file beside its destination, then moves it there.
constexpr const char* kEngineSuffix = ".wkdownload";

// The file created for a download, known by its identity so that only that file is ever removed.
struct Claim {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
  bool over = false;  // finished or failed
  bool failed = false;
};

std::string download_folder() {
  const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  return folder != nullptr && *folder != '\0' ? folder : g_get_home_dir();
}

bool exists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 || errno != ENOENT;
}

// Creates the first free numbered name of `name` in `folder`; nothing when none can be made.
std::optional<Claim> claim(const std::string& folder, const std::string& name, std::string& why) {
  if (g_mkdir_with_parents(folder.c_str(), 0755) != 0) {
    why = std::string("cannot make the download folder: ") + std::strerror(errno);
    return std::nullopt;
  }
  for (unsigned n = 0; n <= kMaxNumber; ++n) {
    gchar* built =
        g_build_filename(folder.c_str(), numbered_download_name(name, n).c_str(), nullptr);
    const std::string path(built);
    g_free(built);
    if (exists(path + kEngineSuffix)) continue;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      why = path + ": " + std::strerror(errno);
      return std::nullopt;
    }
    struct stat info {};
    const bool known = fstat(fd, &info) == 0;
    close(fd);
    if (!known) {
      unlink(path.c_str());
      why = path + ": " + std::strerror(errno);
      return std::nullopt;
    }
    return Claim{path, info.st_dev, info.st_ino};
  }
  why = "every name for " + name + " is taken";
  return std::nullopt;
}

// Removes the claimed file if it is still the one made for the download (the engine may have
// removed it, or something else may stand there by now).
void release(const Claim& claimed) {
  struct stat info {};
  if (lstat(claimed.path.c_str(), &info) == 0 && info.st_dev == claimed.device &&
      info.st_ino == claimed.inode) {
    unlink(claimed.path.c_str());
  }
}

// What the engine may have written for a download that ended unfinished: it did not exist when
// the name was claimed.
void release_unfinished(const Claim& claimed) {
  release(claimed);
  const std::string partial = claimed.path + kEngineSuffix;
  struct stat info {};
  if (lstat(partial.c_str(), &info) == 0 && S_ISREG(info.st_mode)) unlink(partial.c_str());
}

void say(const std::string& line) { g_printerr("%s\n", line.c_str()); }

void opened_folder(GObject*, GAsyncResult* result, gpointer data) {
  auto* folder_uri = static_cast<std::string*>(data);
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
    say("cannot show the download folder " + *folder_uri + ": " + error->message);
    g_error_free(error);
  }
  delete folder_uri;
}

// Without a file manager that selects files, the folder is opened with the system's handler.
void open_folder(const std::string& path) {
  gchar* folder = g_path_get_dirname(path.c_str());
  gchar* uri = g_filename_to_uri(folder, nullptr, nullptr);
  g_free(folder);
  if (uri == nullptr) return;
  auto* folder_uri = new std::string(uri);
  g_free(uri);
  g_app_info_launch_default_for_uri_async(folder_uri->c_str(), nullptr, nullptr, opened_folder,
                                          folder_uri);
}

void shown(GObject* bus, GAsyncResult* result, gpointer data) {
  auto* path = static_cast<std::string*>(data);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  if (reply != nullptr) {
    g_variant_unref(reply);
  } else {
    g_error_free(error);
    open_folder(*path);
  }
  delete path;
}

void got_bus(GObject*, GAsyncResult* result, gpointer data) {
  auto* path = static_cast<std::string*>(data);
  GDBusConnection* bus = g_bus_get_finish(result, nullptr);
  gchar* uri = g_filename_to_uri(path->c_str(), nullptr, nullptr);
  if (bus == nullptr || uri == nullptr) {
    open_folder(*path);
    delete path;
  } else {
    const gchar* uris[] = {uri, nullptr};
    g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems",
                           g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                           nullptr, shown, path);
  }
  g_free(uri);
  if (bus != nullptr) g_object_unref(bus);
}

// Selects the saved file in the file manager (the freedesktop FileManager1 service), without
// waiting for it on the loop.
void reveal(const std::string& path) {
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, got_bus, new std::string(path));
}

Claim* claim_of(WebKitDownload* download) {
  return static_cast<Claim*>(g_object_get_data(G_OBJECT(download), "trellis-claim"));
}

// The window goes (the program ends, say) while the download runs: the engine would leave its
// files behind.
void on_view_destroyed(WebKitDownload* download, GtkWidget*) {
  Claim* claimed = claim_of(download);
  if (claimed == nullptr || claimed->over) return;
  claimed->over = true;
  claimed->failed = true;
  webkit_download_cancel(download);
  release_unfinished(*claimed);
  say("download cancelled: " + claimed->path + ": the window was closed");
}

gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested, gpointer) {
  const std::string name = sanitize_download_name(suggested != nullptr ? suggested : "");
  std::string why;
  std::optional<Claim> claimed = claim(download_folder(), name, why);
  if (!claimed) {
    say("download of " + name + " not saved: " + why);
    webkit_download_cancel(download);
    return TRUE;
  }
  gchar* uri = g_filename_to_uri(claimed->path.c_str(), nullptr, nullptr);
  auto* kept = new Claim(std::move(*claimed));
  g_object_set_data_full(G_OBJECT(download), "trellis-claim", kept,
                         [](gpointer data) { delete static_cast<Claim*>(data); });
  // The file at the destination is the one just made for this download.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  if (WebKitWebView* view = webkit_download_get_web_view(download)) {
    g_signal_connect_object(view, "destroy", G_CALLBACK(on_view_destroyed), download,
                            G_CONNECT_SWAPPED);
  }
  return TRUE;
}

void on_failed(WebKitDownload* download, GError* error, gpointer) {
  Claim* claimed = claim_of(download);
  const bool cancelled =
      g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER);
  if (claimed != nullptr) {
    if (claimed->over) return;
    claimed->over = true;
    claimed->failed = true;
    release_unfinished(*claimed);
  }
  say(std::string("download ") + (cancelled ? "cancelled" : "failed") + ": " +
      (claimed != nullptr ? claimed->path : std::string("(no file)")) + ": " + error->message);
}

void on_finished(WebKitDownload* download, gpointer) {
  Claim* claimed = claim_of(download);
  if (claimed == nullptr || claimed->failed) return;
  claimed->over = true;
  say("download saved: " + claimed->path);
  reveal(claimed->path);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);
}

}  // namespace

void handle_downloads(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

}  // namespace trellis::gtk
