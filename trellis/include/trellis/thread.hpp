// Named threads with a chosen stack size. A panic on such a thread is reported by the panic
// mechanism and stopped at the thread's boundary; the join hands back the value or the panic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "trellis/panic.hpp"
#include "trellis/result.hpp"

namespace trellis::thread {

// The stack a new thread gets when its builder names no size (2 MiB). No environment setting
// changes it, so a thread's stack depends on its builder alone.
inline constexpr std::size_t kDefaultStackSize = std::size_t{2} << 20;

// An error the OS gave when a thread could not be made: the errno value (Linux) or the
// GetLastError code (Windows), and its text.
struct OsError {
  int code = 0;
  // The OS's text for the code, e.g. "Resource temporarily unavailable".
  std::string display() const;
  friend bool operator==(const OsError&, const OsError&) = default;
};

namespace detail {

// Where the finished thread leaves its result for the join. Shared between the thread and its
// handle; the join reads it only after the thread has ended.
template <class T>
struct Packet {
  using Stored = std::conditional_t<std::is_void_v<T>, Unit, T>;
  std::optional<Stored> value;
  std::optional<PanicPayload> panic;
};

// What a new thread runs; move-only, so a task may own what it is handed.
class Body {
 public:
  virtual ~Body() = default;
  virtual void run() = 0;
};

template <class F>
class BodyOf final : public Body {
 public:
  explicit BodyOf(F f) : f_(std::move(f)) {}
  void run() override { f_(); }

 private:
  F f_;
};

struct NativeThread {
  std::uintptr_t handle = 0;  // pthread_t, or the thread's HANDLE on Windows
};

// The untyped part of a spawn: creates a joinable thread with `stack_size` bytes of stack that
// names itself `name` (when given) and then runs `body` once. `body` is released on failure.
Result<NativeThread, OsError> spawn_native(std::optional<std::string> name, std::size_t stack_size,
                                           std::unique_ptr<Body> body);
// Waits for the thread to end and releases it.
void join_native(NativeThread thread);
// Lets the thread run on alone; its resources go when it ends.
void detach_native(NativeThread thread);

}  // namespace detail

// The owner of a running thread. Consumed by join(); a handle that is never joined leaves the
// thread running on its own (it is detached when the handle goes).
template <class T>
class JoinHandle {
 public:
  JoinHandle(JoinHandle&& other) noexcept
      : thread_(std::exchange(other.thread_, std::nullopt)), packet_(std::move(other.packet_)) {}
  JoinHandle& operator=(JoinHandle&&) = delete;
  JoinHandle(const JoinHandle&) = delete;
  ~JoinHandle();

  // Blocks until the thread has ended. Result: the task's value, or the payload of the panic that
  // ended it.
  Result<T, PanicPayload> join() && {
    detail::join_native(*std::exchange(thread_, std::nullopt));
    auto packet = std::move(packet_);
    if (packet->panic) return Err{std::move(*packet->panic)};
    if constexpr (std::is_void_v<T>) {
      return {};
    } else {
      return std::move(*packet->value);
    }
  }

 private:
  friend class Builder;
  JoinHandle(detail::NativeThread thread, std::shared_ptr<detail::Packet<T>> packet)
      : thread_(thread), packet_(std::move(packet)) {}

  std::optional<detail::NativeThread> thread_;
  std::shared_ptr<detail::Packet<T>> packet_;
};

template <class T>
JoinHandle<T>::~JoinHandle() {
  if (thread_) detail::detach_native(*thread_);
}

// Settings of a thread to be spawned: its name and its stack size; everything else is the OS's
// default.
class Builder {
 public:
  Builder() = default;

  // The full name appears in panic reports about the thread. The OS thread gets it too, before
  // the task starts: its first 15 bytes on Linux, as much as Linux keeps; on Windows the whole
  // name, as its thread description, where the system has thread descriptions.
  Builder& name(std::string name) & {
    name_ = std::move(name);
    return *this;
  }
  Builder&& name(std::string name) && { return std::move(this->name(std::move(name))); }

  // The exact size of the stack reservation in bytes, whatever the process's stack limit says.
  Builder& stack_size(std::size_t bytes) & {
    stack_size_ = bytes;
    return *this;
  }
  Builder&& stack_size(std::size_t bytes) && { return std::move(this->stack_size(bytes)); }

  // Starts the thread with `task`, which runs exactly once there. Result: the handle, or the OS
  // error of the creation; on failure the task has been released and nothing runs.
  template <class F, class T = std::invoke_result_t<std::decay_t<F>&>>
  Result<JoinHandle<T>, OsError> spawn(F&& task) && {
    auto packet = std::make_shared<detail::Packet<T>>();
    auto run = [packet, task = std::forward<F>(task)]() mutable {
      auto panicked = catch_panic([&] {
        if constexpr (std::is_void_v<T>) {
          task();
          packet->value.emplace();
        } else {
          packet->value.emplace(task());
        }
      });
      if (panicked) packet->panic = std::move(*panicked);
    };
    auto body = std::make_unique<detail::BodyOf<decltype(run)>>(std::move(run));
    auto thread = detail::spawn_native(std::move(name_), stack_size_, std::move(body));
    if (!thread) return Err{std::move(thread).error()};
    return JoinHandle<T>(thread.value(), std::move(packet));
  }

 private:
  std::optional<std::string> name_;
  std::size_t stack_size_ = kDefaultStackSize;
};

}  // namespace trellis::thread
