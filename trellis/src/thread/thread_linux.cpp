// Thread creation over pthreads (Linux): the stack size is set explicitly on every thread, so
// neither RLIMIT_STACK nor anything else in the environment decides it.
#include "trellis/thread.hpp"

#include <pthread.h>

#include <cerrno>
#include <cstring>

#include "base/os.hpp"

namespace trellis::thread {

// The text comes from os::error_text for the pthread return code or errno value held in code.
std::string OsError::display() const { return os::error_text(code); }

namespace detail {
namespace {

// Heap bundle handed to the new thread through pthread's single void* argument; the thread frees
// it.
struct Start {
  std::optional<std::string> name;
  std::unique_ptr<Body> body;
};

// Takes ownership first, so the name and the body are freed when the thread function returns. The
// name is set from inside the new thread, and the overflow report is armed only around the body's
// run.
extern "C" void* thread_start(void* arg) {
  std::unique_ptr<Start> start(static_cast<Start*>(arg));
  if (start->name) set_current_thread_name(std::move(*start->name));
  void* overflow_report = os::arm_overflow_report_thread();
  start->body->run();
  os::disarm_overflow_report_thread(overflow_report);
  return nullptr;
}

// pthread_attr_t released on every path.
class Attributes {
 public:
  // Keeps pthread_attr_init's result, so the destructor destroys the attributes only when
  // initialisation succeeded and spawn_native can report the failure.
  Attributes() { status_ = ::pthread_attr_init(&attr_); }
  ~Attributes() {
    if (status_ == 0) ::pthread_attr_destroy(&attr_);
  }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  int status() const { return status_; }
  pthread_attr_t* get() { return &attr_; }

 private:
  pthread_attr_t attr_{};
  int status_ = 0;
};

}  // namespace

// Initialises attributes, sets the stack size, then creates the thread, returning the first
// nonzero code as OsError. pthread_attr_setstacksize fails for sizes below PTHREAD_STACK_MIN.
// Until pthread_create succeeds, start still owns the bundle, so every error path frees the name
// and the body.
Result<NativeThread, OsError> spawn_native(std::optional<std::string> name, std::size_t stack_size,
                                           std::unique_ptr<Body> body) {
  Attributes attr;
  if (attr.status() != 0) return Err{OsError{attr.status()}};
  if (int rc = ::pthread_attr_setstacksize(attr.get(), stack_size); rc != 0) {
    return Err{OsError{rc}};
  }
  auto start = std::make_unique<Start>(Start{std::move(name), std::move(body)});
  pthread_t id{};
  if (int rc = ::pthread_create(&id, attr.get(), thread_start, start.get()); rc != 0) {
    return Err{OsError{rc}};
  }
  start.release();  // the thread owns it now
  return NativeThread{static_cast<std::uintptr_t>(id)};
}

// A failed join is fatal rather than reported to the caller.
void join_native(NativeThread thread) {
  int rc = ::pthread_join(static_cast<pthread_t>(thread.handle), nullptr);
  if (rc != 0) panic("failed to join thread: " + OsError{rc}.display());
}

// The pthread_detach result is not checked.
void detach_native(NativeThread thread) { ::pthread_detach(static_cast<pthread_t>(thread.handle)); }

}  // namespace detail

}  // namespace trellis::thread
