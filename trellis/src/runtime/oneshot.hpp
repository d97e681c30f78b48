// A channel for one value: the sending end travels with a request, the asking side waits on the
// receiving end. Releasing every copy of the sending end without a send ends the wait empty.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace trellis::detail {

template <class T>
class OneShot {
  struct State {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<T> value;
    bool closed = false;
  };

  // Closes the channel when the last copy of the sender goes.
  struct SenderEnd {
    std::shared_ptr<State> state;
    ~SenderEnd() {
      if (!state) return;
      std::lock_guard lock(state->mutex);
      state->closed = true;
      state->ready.notify_all();
    }
  };

 public:
  class Sender {
   public:
    void send(T value) const {
      std::lock_guard lock(end_->state->mutex);
      if (!end_->state->closed && !end_->state->value) end_->state->value = std::move(value);
      end_->state->ready.notify_all();
    }

   private:
    friend class OneShot;
    explicit Sender(std::shared_ptr<SenderEnd> end) : end_(std::move(end)) {}
    std::shared_ptr<SenderEnd> end_;
  };

  class Receiver {
   public:
    // The value, or none once the sender was released without sending.
    std::optional<T> wait() const {
      std::unique_lock lock(state_->mutex);
      state_->ready.wait(lock, [&] { return state_->value.has_value() || state_->closed; });
      return std::move(state_->value);
    }

   private:
    friend class OneShot;
    explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  static std::pair<Sender, Receiver> make() {
    auto state = std::make_shared<State>();
    auto end = std::make_shared<SenderEnd>();
    end->state = state;
    return {Sender(std::move(end)), Receiver(std::move(state))};
  }
};

}  // namespace trellis::detail
