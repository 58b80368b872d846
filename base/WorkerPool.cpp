// SPDX-License-Identifier: MIT
#include "base/WorkerPool.h"

#ifdef __linux__
#include <sched.h>
#endif

#include <system_error>
#include <utility>

namespace quarvel {

TWorkerPool::TWorkerPool(int threads) {
  for (int i = 0; i < threads; ++i) {
    try {
      workers_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      // Out of threads or address space: the callers do the work themselves.
      break;
    }
  }
}

TWorkerPool::~TWorkerPool() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : workers_) t.join();
}

void TWorkerPool::Submit(std::function<void()> task) {
  {
    const std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
}

bool TWorkerPool::TrySubmit(std::function<void()> task) {
  {
    const std::lock_guard lock(mutex_);
    // A woken worker counts as idle until it takes its task off the queue.
    if (queue_.size() >= static_cast<size_t>(idle_)) return false;
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
  return true;
}

size_t TWorkerPool::Pending() {
  const std::lock_guard lock(mutex_);
  return queue_.size();
}

void TWorkerPool::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty()) return;  // stopping, and nothing left
    std::function<void()> task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    task();
    task = nullptr;  // whatever it holds goes before the lock is taken again
    lock.lock();
  }
}

int TWorkerPool::Cores() {
#ifdef __linux__
  // The cores this process may run on (taskset, a container's share), not
  // all the machine has: threads beyond them only take turns.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    const int n = CPU_COUNT(&allowed);
    if (n > 0) return n;
  }
#endif
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(n);
}

const std::shared_ptr<TWorkerPool>& TWorkerPool::Shared() {
  static const std::shared_ptr<TWorkerPool> pool = std::make_shared<TWorkerPool>(Cores() - 1);
  return pool;
}

}  // namespace quarvel
