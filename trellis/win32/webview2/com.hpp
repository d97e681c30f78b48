// COM glue of the WebView2 host: hand-written handler objects (the SDK's WRL helpers need headers
// that mingw-w64 does not have) and QueryInterface by IID (the SDK's header declares no __uuidof
// for its interfaces under mingw-w64). Only the host's own files include it.
#pragma once

#include <windows.h>
// <windows.h> first: the COM headers need its types.
#include <wrl/client.h>

#include <atomic>
#include <functional>
#include <utility>

#include "WebView2.h"
#include "webview2_host.hpp"

namespace trellis::win32 {

using Microsoft::WRL::ComPtr;

// Invoke runs `body` under the backend's guard, so nothing it throws reaches the engine.
template <class Interface, class Method = decltype(&Interface::Invoke)>
class Callback;

// COM interfaces have no virtual destructor by design: an object ends through its own Release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

template <class Interface, class Owner, class... Args>
class Callback<Interface, HRESULT (STDMETHODCALLTYPE Owner::*)(Args...)> final : public Interface {
 public:
  Callback(const IID& iid, std::function<void(Args...)> body) : iid_(iid), body_(std::move(body)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
      *object = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++count_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --count_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
    guard([&] { body_(args...); });
    return S_OK;
  }

 private:
  ~Callback() = default;

  const IID& iid_;
  std::function<void(Args...)> body_;
  std::atomic<ULONG> count_{1};
};
#pragma GCC diagnostic pop

template <class Interface, class Body>
ComPtr<Interface> callback(const IID& iid, Body body) {
  ComPtr<Interface> made;
  made.Attach(new Callback<Interface>(iid, std::move(body)));
  return made;
}

template <class From, class To>
HRESULT query(const ComPtr<From>& from, const IID& iid, ComPtr<To>& to) {
  return from->QueryInterface(iid, reinterpret_cast<void**>(to.ReleaseAndGetAddressOf()));
}

}  // namespace trellis::win32
