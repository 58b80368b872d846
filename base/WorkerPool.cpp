// SPDX-License-Identifier: MIT
#include "base/WorkerPool.h"

#ifdef __linux__
#include <sched.h>
#endif
#ifndef _WIN32
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>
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

bool AddressSpaceLimited() {
#ifndef _WIN32
  rlimit limit{};
  return getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
#else
  return false;
#endif
}

// False when the address space lacks room for another worker's stack and
// kWorkHeadroom. Stacks are reserved whole, so without this check under a
// limit (ulimit -v) the workers would take the address space to its last
// page, and the work itself would find none.
bool RoomForAnotherWorker() {
#ifndef _WIN32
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

// The workers below `index` (itself included) in a tree of `count` where
// worker i starts 2i + 1 and 2i + 2.
int Below(int index, int count) {
  int n = 0;
  for (int64_t lo = index, hi = index; lo < count; lo = 2 * lo + 1, hi = 2 * hi + 2)
    n += static_cast<int>(std::min<int64_t>(hi, count - 1) - lo + 1);
  return n;
}

}  // namespace

WorkerPool::WorkerPool(int threads) {
  if (threads <= 0) return;
  if (AddressSpaceLimited()) {
    // One at a time, each after a look at the room left: workers starting
    // one another would look at once and together take what each saw free.
    for (int i = 0; i < threads && RoomForAnotherWorker(); ++i) {
      try {
        workers_.emplace_back([this] { Work(); });
      } catch (...) {
        break;  // out of threads or memory: the callers do the work themselves
      }
    }
    threads_ = static_cast<int>(workers_.size());
    return;
  }
  threads_ = threads;
  unsettled_ = threads;
  workers_.resize(static_cast<size_t>(threads));
  Start(0);
}

WorkerPool::~WorkerPool() {
  {
    std::unique_lock lock(mutex_);
    settled_.wait(lock, [this] { return unsettled_ == 0; });
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : workers_)
    if (t.joinable()) t.join();
}

void WorkerPool::Start(int index) {
  std::thread worker;
  bool started = true;
  try {
    worker = std::thread([this, index] {
      const int count = static_cast<int>(workers_.size());
      for (const int next : {2 * index + 1, 2 * index + 2})
        if (next < count) Start(next);
      Work();
    });
  } catch (...) {
    started = false;
  }
  const std::lock_guard lock(mutex_);
  if (!started) {
    // Out of threads, memory or address space: the callers do the work
    // themselves.
    const int refused = Below(index, static_cast<int>(workers_.size()));
    threads_ -= refused;
    unsettled_ -= refused;
    if (unsettled_ == 0) settled_.notify_all();
    return;
  }
  workers_[static_cast<size_t>(index)] = std::move(worker);
  if (--unsettled_ == 0) settled_.notify_all();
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

const std::shared_ptr<WorkerPool>& WorkerPool::Shared() {
  static const std::shared_ptr<WorkerPool> pool = std::make_shared<WorkerPool>(Cores() - 1);
  return pool;
}

}  // namespace quarvel
