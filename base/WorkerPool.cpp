// SPDX-License-Identifier: MIT
#include "base/WorkerPool.h"

#ifndef _WIN32
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#endif

#include <cstddef>
#include <system_error>
#include <utility>

namespace quarvel {

namespace {

// What the address space must still have free once a worker's stack is
// reserved: room for the work.
constexpr size_t kWorkHeadroom = size_t{16} << 20;
// A thread's stack when the system does not say (glibc's is RLIMIT_STACK's,
// 8 MiB on most systems).
constexpr size_t kAssumedStackSize = size_t{8} << 20;

// False when the address space is limited and lacks room for another
// worker's stack and kWorkHeadroom. Stacks are reserved whole, so without
// this check under a limit (ulimit -v) the workers would take the address
// space to its last page, and the work itself would find none.
bool RoomForAnotherWorker() {
#ifndef _WIN32
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return true;
  size_t stack = kAssumedStackSize;
#ifdef __GLIBC__
  pthread_attr_t attr;
  if (pthread_getattr_default_np(&attr) == 0) {
    size_t size = 0;
    if (pthread_attr_getstacksize(&attr, &size) == 0 && size > 0) stack = size;
    pthread_attr_destroy(&attr);
  }
#endif
  const size_t needed = stack + kWorkHeadroom;
  void* probe = mmap(nullptr, needed, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (probe == MAP_FAILED) return false;
  munmap(probe, needed);
#endif
  return true;
}

}  // namespace

WorkerPool::WorkerPool(int threads) {
  for (int i = 0; i < threads; ++i) {
    if (!RoomForAnotherWorker()) break;  // the callers do the work themselves
    try {
      workers_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      // Out of threads or address space: the callers do the work themselves.
      break;
    }
  }
}

WorkerPool::~WorkerPool() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : workers_) t.join();
}

void WorkerPool::Submit(std::function<void()> task) {
  {
    const std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
}

bool WorkerPool::TrySubmit(std::function<void()> task) {
  {
    const std::lock_guard lock(mutex_);
    // A woken worker counts as idle until it takes its task off the queue.
    if (queue_.size() >= static_cast<size_t>(idle_)) return false;
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
  return true;
}

size_t WorkerPool::Pending() {
  const std::lock_guard lock(mutex_);
  return queue_.size();
}

void WorkerPool::Work() {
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

int WorkerPool::Cores() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(n);
}

const std::shared_ptr<WorkerPool>& WorkerPool::Shared() {
  static const std::shared_ptr<WorkerPool> pool = std::make_shared<WorkerPool>(Cores() - 1);
  return pool;
}

}  // namespace quarvel
