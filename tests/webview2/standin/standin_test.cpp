// The stand-in runtime's own checks catch what they are there for: a call from another thread, a
// reference kept or released twice, a string not freed; events come later, from the loop; and
// interfaces are answered by the runtime version it reports. Driven in process through its
// exports, the way a host test would.
#include <gtest/gtest.h>
#include <windows.h>
// <windows.h> first: the COM headers need its types.
#include <objbase.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "WebView2.h"

namespace {

using Json = nlohmann::json;

struct Standin {
  HMODULE module = nullptr;
  HRESULT(STDAPICALLTYPE* create)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                  ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*) =
      nullptr;
  const char*(__cdecl* command)(const char*) = nullptr;

  Json run(const Json& op) const { return Json::parse(command(op.dump().c_str())); }
  Json report() const { return run({{"op", "report"}}); }
};

const Standin& standin() {
  static Standin loaded = [] {
    Standin s;
    // Runtime 98: frames with their own channel, no ICoreWebView2_22.
    SetEnvironmentVariableW(L"TRELLIS_STANDIN_CONFIG", L"version=98.0.1108.44");
    s.module = LoadLibraryW(L"WebView2Loader.dll");
    if (s.module == nullptr) return s;
    s.create = reinterpret_cast<decltype(s.create)>(reinterpret_cast<void*>(
        GetProcAddress(s.module, "CreateCoreWebView2EnvironmentWithOptions")));
    s.command = reinterpret_cast<decltype(s.command)>(
        reinterpret_cast<void*>(GetProcAddress(s.module, "StandinCommand")));
    return s;
  }();
  return loaded;
}

// A completion handler made of a function.
template <class Interface, class... Args>
class Handler final : public Interface {
 public:
  Handler(const IID& iid, std::function<void(Args...)> body) : iid_(iid), body_(std::move(body)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
      *out = this;
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++count_; }
  ULONG STDMETHODCALLTYPE Release() override { return --count_; }  // lives on the stack
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
    body_(args...);
    return S_OK;
  }

 private:
  const IID& iid_;
  std::function<void(Args...)> body_;
  ULONG count_ = 1;
};

void pump_until(const std::function<bool()>& done) {
  const DWORD start = GetTickCount();
  MSG message;
  while (!done() && GetTickCount() - start < 10000) {
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    Sleep(5);
  }
}

TEST(Standin, RefusesAThreadWithoutASingleThreadedApartment) {
  ASSERT_NE(standin().create, nullptr);
  HRESULT result = S_OK;
  std::thread([&] {
    Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
            ICoreWebView2Environment*>
        h(IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
          [](HRESULT, ICoreWebView2Environment*) {});
    result = standin().create(nullptr, nullptr, nullptr, &h);
  }).join();
  EXPECT_EQ(result, CO_E_NOTINITIALIZED);
}

TEST(Standin, ItsLedgerCatchesLeaksDoubleReleasesUnfreedStringsAndForeignThreads) {
  ASSERT_NE(standin().command, nullptr);
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  ICoreWebView2Environment* environment = nullptr;
  Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
          ICoreWebView2Environment*>
      made(IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
           [&](HRESULT result, ICoreWebView2Environment* e) {
             ASSERT_EQ(result, S_OK);
             environment = e;
             e->AddRef();
           });
  ASSERT_EQ(standin().create(nullptr, nullptr, nullptr, &made), S_OK);
  // Completion comes later, from the loop, never inside the call.
  EXPECT_EQ(environment, nullptr);
  pump_until([&] { return environment != nullptr; });
  ASSERT_NE(environment, nullptr);

  HWND parent = CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr,
                                nullptr, nullptr, nullptr);
  ICoreWebView2Controller* controller = nullptr;
  Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
          ICoreWebView2Controller*>
      created(IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
              [&](HRESULT, ICoreWebView2Controller* c) {
                controller = c;
                if (c != nullptr) c->AddRef();
              });
  ASSERT_EQ(environment->CreateCoreWebView2Controller(parent, &created), S_OK);
  pump_until([&] { return controller != nullptr; });
  ASSERT_NE(controller, nullptr);
  ICoreWebView2* webview = nullptr;
  ASSERT_EQ(controller->get_CoreWebView2(&webview), S_OK);

  // Interfaces by the version reported: 98 has ICoreWebView2_4 and frames' Frame2, not _22.
  void* asked = nullptr;
  EXPECT_EQ(webview->QueryInterface(IID_ICoreWebView2_4, &asked), S_OK);
  if (asked != nullptr) static_cast<IUnknown*>(asked)->Release();
  EXPECT_EQ(webview->QueryInterface(IID_ICoreWebView2_22, &asked), E_NOINTERFACE);

  // The bounds reach the real child window.
  const RECT bounds{10, 20, 210, 170};
  ASSERT_EQ(controller->put_Bounds(bounds), S_OK);
  const Json state = standin().run({{"op", "state"}});
  POINT origin{0, 0};
  ClientToScreen(parent, &origin);
  EXPECT_EQ(state["view"]["rect"], Json::array({origin.x + 10, origin.y + 20, origin.x + 210,
                                                origin.y + 170}));

  // A string not freed is counted until it is.
  LPWSTR source = nullptr;
  ASSERT_EQ(webview->get_Source(&source), S_OK);
  Json report = standin().report();
  EXPECT_EQ(report["strings_made"].get<int>() - report["strings_freed"].get<int>(), 1);
  CoTaskMemFree(source);
  report = standin().report();
  EXPECT_EQ(report["strings_made"], report["strings_freed"]);

  // A call from another thread is refused and written down.
  HRESULT foreign = S_OK;
  std::thread([&] { foreign = webview->Navigate(L"https://example.invalid/"); }).join();
  EXPECT_EQ(foreign, RPC_E_WRONG_THREAD);
  EXPECT_EQ(standin().report()["wrong_thread"], Json::array({"ICoreWebView2::Navigate"}));

  // Objects still referenced are listed; one released twice is counted, not freed.
  controller->Close();
  controller->Release();
  environment->Release();
  report = standin().report();
  EXPECT_EQ(report["objects_live"], Json::array({"WebView"}));
  webview->Release();
  EXPECT_EQ(standin().report()["objects_live"], Json::array());
  EXPECT_EQ(standin().report()["over_released"], 0);
  webview->Release();
  EXPECT_EQ(standin().report()["over_released"], 1);
  EXPECT_EQ(standin().report()["unmodelled"], Json::array());
  DestroyWindow(parent);
}

}  // namespace
