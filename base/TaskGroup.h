// SPDX-License-Identifier: MIT
#pragma once
// Tasks handed to a pool's idle workers, or run by the caller where no
// worker is idle, and waited for together: a writer compressing the pages it
// wrote while it writes the next. As everywhere on a WorkerPool, nothing
// waits on work only a busy pool could do.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "base/WorkerPool.h"

namespace quarvel {

class TaskGroup {
 public:
  // A null pool runs every task on the caller's thread.
  explicit TaskGroup(std::shared_ptr<WorkerPool> pool) : pool_(std::move(pool)), state_(std::make_shared<State>()) {}
  // Waits for the tasks still running.
  ~TaskGroup() { Wait(); }
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Runs `task` on an idle worker, else here and now. A task must not raise.
  void Run(std::function<void()> task) {
    if (pool_) {
      {
        std::lock_guard lock(state_->mutex);
        ++state_->running;
      }
      auto wrapped = [state = state_, task] {
        task();
        std::lock_guard lock(state->mutex);
        if (--state->running == 0) state->done.notify_all();
      };
      if (pool_->TrySubmit(std::move(wrapped))) return;
      std::lock_guard lock(state_->mutex);
      --state_->running;
    }
    task();
  }
  // Returns once every task run so far has ended.
  void Wait() {
    std::unique_lock lock(state_->mutex);
    state_->done.wait(lock, [&] { return state_->running == 0; });
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable done;
    int running = 0;
  };
  std::shared_ptr<WorkerPool> pool_;
  std::shared_ptr<State> state_;
};

}  // namespace quarvel
