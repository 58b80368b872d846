// SPDX-License-Identifier: MIT
#pragma once
// Items made ahead of the one a caller takes, on a pool's idle workers, and
// taken in order: chapters read and parsed while the caller writes the one
// before them. As everywhere on a WorkerPool, the caller never waits on work
// only a busy pool could do: an item no worker has started when it is taken
// is made by the caller itself.

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/WorkerPool.h"

namespace quarvel {

template <class T>
class ReadAhead {
 public:
  // Items 0 to count - 1, each made by `make(i)` (on any thread; it may
  // raise), at most `ahead` of them beyond the one taken last. A null pool
  // makes every item on the taking thread.
  ReadAhead(std::shared_ptr<WorkerPool> pool, size_t count, size_t ahead, std::function<T(size_t)> make)
      : pool_(std::move(pool)), ahead_(ahead), state_(std::make_shared<State>()) {
    state_->slots.resize(count);
    state_->make = std::move(make);
  }
  // Waits for the items workers are making; those not started are dropped.
  ~ReadAhead() {
    std::unique_lock lock(state_->mutex);
    state_->cancelled = true;
    state_->changed.wait(lock, [&] { return state_->working == 0; });
  }
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // Item `i`, the first not taken yet; raises what making it raised.
  T Take(size_t i) {
    Offer(i + 1);
    Slot& slot = state_->slots.at(i);
    std::unique_lock lock(state_->mutex);
    if (slot.stage == Stage::Waiting) {
      slot.stage = Stage::Taken;
      lock.unlock();
      return state_->make(i);
    }
    state_->changed.wait(lock, [&] { return slot.stage == Stage::Made; });
    slot.stage = Stage::Taken;
    if (slot.error) std::rethrow_exception(std::exchange(slot.error, nullptr));
    T value = std::move(*slot.value);
    slot.value.reset();
    return value;
  }

 private:
  enum class Stage { Waiting, Making, Made, Taken };
  struct Slot {
    Stage stage = Stage::Waiting;
    std::optional<T> value;
    std::exception_ptr error;
  };
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Slot> slots;
    std::function<T(size_t)> make;
    int working = 0;  // items handed to workers and not yet made
    bool cancelled = false;
  };

  // Hands items `from` .. `from + ahead - 1` to idle workers, as many as
  // will take one now.
  void Offer(size_t from) {
    if (!pool_) return;
    const size_t end = std::min(state_->slots.size(), from + ahead_);
    for (size_t j = std::max(from, offered_); j < end; ++j) {
      {
        std::lock_guard lock(state_->mutex);
        if (state_->slots[j].stage != Stage::Waiting) continue;
        state_->slots[j].stage = Stage::Making;
        ++state_->working;
      }
      const bool taken = pool_->TrySubmit([state = state_, j] { Make(*state, j); });
      if (!taken) {
        std::lock_guard lock(state_->mutex);
        state_->slots[j].stage = Stage::Waiting;
        --state_->working;
        return;
      }
      offered_ = j + 1;
    }
  }

  static void Make(State& state, size_t j) {
    {
      std::lock_guard lock(state.mutex);
      if (state.cancelled) {
        --state.working;
        state.changed.notify_all();
        return;
      }
    }
    std::optional<T> value;
    std::exception_ptr error;
    try {
      value.emplace(state.make(j));
    } catch (...) {
      error = std::current_exception();
    }
    // Nothing of the item stays with this thread once it is handed over.
    std::lock_guard lock(state.mutex);
    Slot& slot = state.slots[j];
    slot.value = std::move(value);
    slot.error = std::move(error);
    slot.stage = Stage::Made;
    --state.working;
    state.changed.notify_all();
  }

  std::shared_ptr<WorkerPool> pool_;
  size_t ahead_;
  size_t offered_ = 0;
  std::shared_ptr<State> state_;
};

}  // namespace quarvel
