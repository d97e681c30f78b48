// paint-probe: starts a program and measures, from outside and the same way for any program, the
// time from its start until a given pixel of its window shows a given colour, and the resident
// memory of that process (its own, not its children's) a while later.
//
// Usage: paint-probe X Y RRGGBB TOLERANCE SETTLE_MS -- COMMAND [ARGS...]
//   X, Y       window-relative pixel to watch (a negative X counts from the window's right edge)
//   RRGGBB     the colour that pixel shows once the page is painted
//   TOLERANCE  largest difference per channel still counted as that colour
//   SETTLE_MS  how long after the paint to wait before reading the resident memory
// Prints one line: "paint_ms=<float> rss_kib=<int> rss_at_paint_kib=<int> anon_kib=<int>
// file_kib=<int> shmem_kib=<int>" (the last three: the settled resident memory split into anonymous
// memory, mapped files and shared memory such as X or WebKit segments), then ends the program
// (SIGTERM, then SIGKILL). Exit code 0 on success, 1 when the program ended first or 30 s passed.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/wait.h>
#include <ctime>
#include <unistd.h>

extern char** environ;

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec * 1e3 + (double)ts.tv_nsec / 1e6;
}

// A window that goes away between the look-up and the read must not end the probe.
static int ignore_x_errors(Display*, XErrorEvent*) {
    return 0;
}

static long property_cardinal(Display* d, Window w, Atom property, unsigned long** items) {
  Atom type;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = NULL;
  if (XGetWindowProperty(d, w, property, 0, 4096, False, AnyPropertyType, &type, &format, &count,
                         &after, &data) != Success ||
      data == NULL) {
    return 0;
  }
  *items = (unsigned long*)data;
  return (long)count;
}

// The managed client window whose _NET_WM_PID is `pid`, or None.
static Window window_of(Display* d, pid_t pid) {
  Atom client_list = XInternAtom(d, "_NET_CLIENT_LIST", False);
  Atom wm_pid = XInternAtom(d, "_NET_WM_PID", False);
  unsigned long* clients = NULL;
  long n = property_cardinal(d, DefaultRootWindow(d), client_list, &clients);
  Window found = None;
  for (long i = 0; i < n && found == None; ++i) {
    unsigned long* owner = NULL;
    if (property_cardinal(d, (Window)clients[i], wm_pid, &owner) == 1 && (pid_t)owner[0] == pid) {
      found = (Window)clients[i];
    }
    if (owner) XFree(owner);
  }
  if (clients) XFree(clients);
  return found;
}

// The KiB figure of the line of /proc/PID/status that starts with `field` (e.g. "VmRSS:"); -1 when
// there is none.
static long status_kib(pid_t pid, const char* field) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
  FILE* f = fopen(path, "r");
  if (!f) return -1;
  char line[256];
  long kib = -1;
  const size_t length = strlen(field);
  while (fgets(line, sizeof line, f)) {
    if (strncmp(line, field, length) == 0) {
      kib = strtol(line + length, NULL, 10);
      break;
    }
  }
  fclose(f);
  return kib;
}

static void end_program(pid_t pid) {
  kill(pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid, NULL, WNOHANG) == pid) return;
    usleep(20000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, NULL, 0);
}

int main(int argc, char** argv) {
  if (argc < 8 || strcmp(argv[6], "--") != 0) {
    fprintf(stderr, "usage: paint-probe X Y RRGGBB TOLERANCE SETTLE_MS -- COMMAND [ARGS...]\n");
    return 2;
  }
  const int px = atoi(argv[1]), py = atoi(argv[2]);
  const unsigned long rgb = strtoul(argv[3], NULL, 16);
  const int want[3] = {(int)(rgb >> 16) & 0xff, (int)(rgb >> 8) & 0xff, (int)rgb & 0xff};
  const int tolerance = atoi(argv[4]);
  const int settle_ms = atoi(argv[5]);

  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "paint-probe: cannot open the display\n");
    return 2;
  }
  XSetErrorHandler(ignore_x_errors);

  pid_t pid;
  const double start = now_ms();
  // The program's own output would mix with the probe's line.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  int rc = posix_spawnp(&pid, argv[7], &actions, NULL, argv + 7, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    fprintf(stderr, "paint-probe: cannot start %s: %s\n", argv[7], strerror(rc));
    return 2;
  }

  Window w = None;
  double painted = -1;
  while (now_ms() - start < 30000) {
    if (waitpid(pid, NULL, WNOHANG) == pid) {
      fprintf(stderr, "paint-probe: %s ended before painting\n", argv[7]);
      return 1;
    }
    if (w == None) w = window_of(d, pid);
    if (w != None) {
      XWindowAttributes attrs;
      if (XGetWindowAttributes(d, w, &attrs) && attrs.map_state == IsViewable) {
        int x = px < 0 ? attrs.width + px : px;
        XImage* image = XGetImage(d, w, x, py, 1, 1, AllPlanes, ZPixmap);
        if (image) {
          unsigned long p = XGetPixel(image, 0, 0);
          XDestroyImage(image);
          int got[3] = {(int)((p & attrs.visual->red_mask) >> 16),
                        (int)((p & attrs.visual->green_mask) >> 8),
                        (int)(p & attrs.visual->blue_mask)};
          if (abs(got[0] - want[0]) <= tolerance && abs(got[1] - want[1]) <= tolerance &&
              abs(got[2] - want[2]) <= tolerance) {
            painted = now_ms();
            break;
          }
        }
      }
    }
    usleep(1000);
  }
  if (painted < 0) {
    fprintf(stderr, "paint-probe: no paint within 30 s\n");
    end_program(pid);
    return 1;
  }
  const long at_paint = status_kib(pid, "VmRSS:");
  usleep((useconds_t)settle_ms * 1000);
  const long settled = status_kib(pid, "VmRSS:");
  printf("paint_ms=%.1f rss_kib=%ld rss_at_paint_kib=%ld anon_kib=%ld file_kib=%ld shmem_kib=%ld\n",
         painted - start, settled, at_paint, status_kib(pid, "RssAnon:"),
         status_kib(pid, "RssFile:"), status_kib(pid, "RssShmem:"));
  fflush(stdout);
  end_program(pid);
  XCloseDisplay(d);
  return 0;
}
