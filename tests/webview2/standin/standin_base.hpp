// The stand-in WebView2 runtime's common ground: the one UI thread its objects belong to, the
// ledger of its objects' references and of the strings it hands out, the tasks it runs on the
// UI thread's message loop, the event handlers an object keeps, and the base of every object.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// <windows.h> first: the COM headers need its types.
#include <objidl.h>
#include <wrl/client.h>

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "WebView2.h"

namespace standin {

using Microsoft::WRL::ComPtr;

// A method the stand-in does not model was called: written down for the report (a test fails on
// it), answered E_NOTIMPL.
HRESULT unmodelled(const char* what);

// "The WebView2 environment and all other WebView2 objects are single threaded" (WebView2.idl,
// CreateCoreWebView2EnvironmentWithOptions). A call from another thread is written down and
// refused with RPC_E_WRONG_THREAD (the code is our choice: README.md).
bool on_ui_thread(const char* what);
#define STANDIN_UI(what)                                         \
  do {                                                           \
    if (!::standin::on_ui_thread(what)) return RPC_E_WRONG_THREAD; \
  } while (0)

// The thread that created the environment; 0 before.
DWORD ui_thread();
void set_ui_thread(DWORD thread);

// Runs `task` later on the UI thread, from its message loop: every event the stand-in raises
// goes this way ("The message is delivered asynchronously", and so on).
void post(std::function<void()> task);

// A string for the caller to free "with `CoTaskMemFree`" (WebView2.idl, every LPWSTR out
// parameter). Strings not freed by the time of the report are counted.
LPWSTR give_string(std::wstring_view text);
HRESULT give_string(std::wstring_view text, LPWSTR* out);
void watch_string_frees();  // installs the malloc spy that sees the frees

std::wstring widen(std::string_view text);
// The process's environment variable `name` as it is now (not the C run-time's copy taken at
// start), or null when it is not set. The text stays valid until the next call for `name`.
const char* environment_variable(const char* name);
std::string narrow(std::wstring_view text);

// The ledger: every object the stand-in makes, its reference count and what went wrong.
struct Ledger {
  std::atomic<long> objects_made{0};
  std::atomic<long> objects_ended{0};     // reference count reached 0
  std::atomic<long> references{0};        // AddRef and Release calls counted
  std::atomic<long> over_released{0};     // Release or AddRef on an object already at 0
  std::atomic<long> strings_made{0};
  std::atomic<long> strings_freed{0};
  std::atomic<long> wrong_thread{0};
  std::atomic<bool> frees_watched{false};
};
Ledger& ledger();
std::vector<std::string> unmodelled_calls();
std::vector<std::string> wrong_thread_calls();
// The kinds of the objects whose count is above 0.
std::vector<std::string> live_objects();

class Counted;
void register_object(Counted* object);

// An object's reference count, checked: objects are never freed (a later call on one that
// ended is caught, not a crash), and ending runs `ended()` to let go of what it holds.
class Counted {
 public:
  explicit Counted(const char* kind) : kind_(kind) { register_object(this); }
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;

  ULONG add_ref();
  ULONG release();
  long count() const { return refs_; }
  const char* kind() const { return kind_; }

 protected:
  virtual ~Counted() = default;
  virtual void ended() {}

 private:
  const char* kind_;
  std::atomic<long> refs_{1};
};

// The handlers added to one object's events, under the events' names. "the WebView releases the
// associated references to any associated event handlers when `Close` is run" (Close).
class Events {
 public:
  HRESULT add(const char* event, IUnknown* handler, EventRegistrationToken* token);
  HRESULT remove(const char* event, EventRegistrationToken token);
  void clear();
  std::size_t count(std::string_view event) const;
  std::size_t total() const { return entries_.size(); }
  // Calls `invoke` with each handler of `event` that was there when the event began.
  template <class Handler, class Invoke>
  void raise(std::string_view event, Invoke&& invoke) {
    for (const ComPtr<IUnknown>& handler : snapshot(event)) {
      invoke(static_cast<Handler*>(handler.Get()));
    }
  }

 private:
  std::vector<ComPtr<IUnknown>> snapshot(std::string_view event) const;
  struct Entry {
    std::string event;
    std::int64_t token;
    ComPtr<IUnknown> handler;
  };
  std::vector<Entry> entries_;
  std::int64_t next_ = 1;
};

// A switch of an object (a BOOL property) with its documented default.
struct Switch {
  const char* name;
  BOOL value;
};

// The base of every object: IUnknown over the ledger, the interfaces it answers, its events and
// switches. `Stub` is a generated class (stubs.hpp) for the object's newest interface.
template <class Stub>
class Object : public Stub, public Counted {
 public:
  explicit Object(const char* kind, std::vector<Switch> switches = {})
      : Counted(kind), switches_(std::move(switches)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (IsEqualIID(riid, IID_IUnknown) || answers(riid)) {
      *out = static_cast<Stub*>(this);
      add_ref();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return add_ref(); }
  ULONG STDMETHODCALLTYPE Release() override { return release(); }

  HRESULT standin_add_handler(const char* event, IUnknown* handler,
                              EventRegistrationToken* token) override {
    STANDIN_UI(event);
    if (handler == nullptr || token == nullptr) return E_POINTER;
    if (closed()) return E_FAIL;
    return events_.add(event, handler, token);
  }
  HRESULT standin_remove_handler(const char* event, EventRegistrationToken token) override {
    STANDIN_UI(event);
    return events_.remove(event, token);
  }
  HRESULT standin_get_bool(const char* name, BOOL* value) override {
    STANDIN_UI(name);
    if (value == nullptr) return E_POINTER;
    for (const Switch& s : switches_) {
      if (std::string_view(s.name) == name) {
        *value = s.value;
        return S_OK;
      }
    }
    return unmodelled(name);
  }
  HRESULT standin_put_bool(const char* name, BOOL value) override {
    STANDIN_UI(name);
    for (Switch& s : switches_) {
      if (std::string_view(s.name) == name) {
        s.value = value ? TRUE : FALSE;
        switched(name, s.value);
        return S_OK;
      }
    }
    return unmodelled(name);
  }

  Stub* com() { return this; }
  Events& events() { return events_; }
  const std::vector<Switch>& switches() const { return switches_; }
  BOOL switch_value(std::string_view name) const {
    for (const Switch& s : switches_) {
      if (name == s.name) return s.value;
    }
    return FALSE;
  }

 protected:
  // The interfaces beyond IUnknown that this object answers (QueryInterface).
  virtual bool answers(REFIID riid) const = 0;
  virtual bool closed() const { return false; }
  virtual void switched(const char*, BOOL) {}

  Events events_;
  std::vector<Switch> switches_;
};

// Hands `object` (a fresh object, count 1) to an out parameter.
template <class I, class T>
HRESULT give(T* object, I** out) {
  if (out == nullptr) {
    object->release();
    return E_POINTER;
  }
  *out = object->com();
  return S_OK;
}

}  // namespace standin
