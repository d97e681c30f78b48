// The driver: a test that plays the pages. Out of process it listens on a TCP port named by
// TRELLIS_STANDIN_DRIVER ("127.0.0.1:PORT"); the stand-in connects when the environment is
// created and exchanges JSON lines with it (README.md lists the operations and events). In
// process, a test calls StandinCommand and hears the events through StandinSetListener.
#include <winsock2.h>
// <winsock2.h> before <windows.h>, which standin.hpp includes.
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "standin.hpp"

namespace standin {
Json window_state();  // controller.cpp

namespace {

SOCKET g_socket = INVALID_SOCKET;
std::mutex g_send_mutex;
using Listener = void(__cdecl*)(const char* json, void* context);
Listener g_listener = nullptr;
void* g_listener_context = nullptr;

void send_line(const std::string& line) {
  if (g_listener != nullptr) g_listener(line.c_str(), g_listener_context);
  if (g_socket == INVALID_SOCKET) return;
  std::lock_guard lock(g_send_mutex);
  const std::string out = line + "\n";
  std::size_t sent = 0;
  while (sent < out.size()) {
    const int n = send(g_socket, out.data() + sent, int(out.size() - sent), 0);
    if (n <= 0) return;
    sent += std::size_t(n);
  }
}

WebView* current_webview() {
  Controller* controller = current_controller();
  return controller == nullptr ? nullptr : controller->webview();
}

// One operation of the driver, on the UI thread; `reply` answers it (maybe later).
void run_op(const Json& op, const std::function<void(Json)>& reply) {
  const std::string name = op.value("op", "");
  if (name == "report") return reply(report());
  if (name == "state") return reply(window_state());
  if (name == "release-environment") {
    release_held_environment();
    return reply({{"ok", true}});
  }
  if (name == "release-controller") {
    // The environment that holds it is the one that made the held creation.
    if (g_last_environment != nullptr) g_last_environment->release_held_controller();
    return reply({{"ok", true}});
  }
  if (name == "restore") {
    // What a person does from the taskbar: the window comes back from minimised.
    if (Controller* c = current_controller()) ShowWindow(GetAncestor(c->parent(), GA_ROOT), SW_RESTORE);
    return reply({{"ok", true}});
  }
  WebView* webview = current_webview();
  if (webview == nullptr) return reply({{"error", "no web view"}});
  const int frame = op.value("frame", 0);
  if (name == "navigate") {
    return reply(webview->navigate_frame(frame, widen(op.value("uri", "")), op.value("user", true),
                                         op.value("hold", false)));
  }
  if (name == "commit") return reply(webview->commit(frame));
  if (name == "post") {
    std::optional<std::int64_t> document;
    if (op.contains("document")) document = op["document"].get<std::int64_t>();
    return reply(webview->post_from_page(frame, document, op.value("json", ""),
                                         op.value("late", false),
                                         widen(op.value("navigate_after", ""))));
  }
  if (name == "frame-create") return reply(webview->create_frame(widen(op.value("name", ""))));
  if (name == "frame-destroy") return reply(webview->destroy_frame(frame));
  if (name == "request") return webview->request(op, reply);
  if (name == "new-window") return reply(webview->new_window(op));
  if (name == "process-failed") return reply(webview->process_failed(op));
  reply({{"error", "unknown operation " + name}});
}

void handle_line(const std::string& line) {
  const Json op = Json::parse(line, nullptr, false);
  if (op.is_discarded() || !op.is_object()) {
    send_line(Json{{"error", "not a JSON object"}, {"line", line}}.dump());
    return;
  }
  const Json id = op.value("id", Json());
  run_op(op, [id](Json answer) {
    answer["reply"] = id;
    send_line(answer.dump());
  });
}

void read_lines() {
  std::string buffer;
  char chunk[65536];
  for (;;) {
    const int n = recv(g_socket, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    buffer.append(chunk, std::size_t(n));
    std::size_t newline;
    while ((newline = buffer.find('\n')) != std::string::npos) {
      std::string line = buffer.substr(0, newline);
      buffer.erase(0, newline + 1);
      post([line = std::move(line)] { handle_line(line); });
    }
  }
}

}  // namespace

void emit(Json event) {
  if (g_socket == INVALID_SOCKET && g_listener == nullptr) return;
  send_line(event.dump());
}

void connect_driver() {
  const char* address = environment_variable("TRELLIS_STANDIN_DRIVER");
  if (address == nullptr || *address == '\0') return;
  const std::string text(address);
  const auto colon = text.rfind(':');
  if (colon == std::string::npos) return;
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(u_short(std::atoi(text.c_str() + colon + 1)));
  to.sin_addr.s_addr = inet_addr(text.substr(0, colon).c_str());
  if (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    closesocket(s);
    return;
  }
  g_socket = s;
  std::thread(read_lines).detach();
  emit({{"event", "connected"},
        {"version", narrow(config().version)},
        {"pid", GetCurrentProcessId()}});
}

Json report() {
  Ledger& l = ledger();
  return {{"objects_made", l.objects_made.load()},
          {"objects_ended", l.objects_ended.load()},
          {"objects_live", live_objects()},
          {"references_counted", l.references.load()},
          {"over_released", l.over_released.load()},
          {"strings_made", l.strings_made.load()},
          {"strings_freed", l.strings_freed.load()},
          {"frees_watched", l.frees_watched.load()},
          {"wrong_thread", wrong_thread_calls()},
          {"unmodelled", unmodelled_calls()}};
}

void write_report() {
  const char* path = environment_variable("TRELLIS_STANDIN_REPORT");
  if (path == nullptr || *path == '\0' || ui_thread() == 0) return;
  const std::string text = report().dump() + "\n";
  HANDLE file = CreateFileW(widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, text.data(), DWORD(text.size()), &written, nullptr);
  CloseHandle(file);
}

}  // namespace standin

// The in-process driver: operations run at once on the calling (UI) thread; the answer is
// returned (valid until the next call), and events go to the listener.
extern "C" __declspec(dllexport) const char* __cdecl StandinCommand(const char* json) {
  static std::string answer;
  const standin::Json op = standin::Json::parse(json ? json : "", nullptr, false);
  if (op.is_discarded() || !op.is_object()) {
    answer = R"({"error":"not a JSON object"})";
    return answer.c_str();
  }
  answer = R"({"pending":true})";
  standin::run_op(op, [](standin::Json reply) { answer = reply.dump(); });
  return answer.c_str();
}

extern "C" __declspec(dllexport) void __cdecl StandinSetListener(
    void(__cdecl* listener)(const char* json, void* context), void* context) {
  standin::g_listener = listener;
  standin::g_listener_context = context;
}
