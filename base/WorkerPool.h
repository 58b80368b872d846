// SPDX-License-Identifier: MIT
#pragma once
// A small pool of worker threads that run tasks in the order they were
// submitted. Work is split so that the thread that submits it can always do
// it itself as well (see reader/detail/BookPipeline): a task that finds nothing left
// to do simply returns, and no caller ever waits on a task that only a busy
// pool could run. A pool of zero threads is valid; its tasks then run only
// where callers do that work themselves.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quarvel {

class WorkerPool {
 public:
  // Starts up to `threads` workers. The calling thread starts the first and
  // the workers start the others, two each, so that a large pool costs its
  // maker no more than one thread: the rest come up while it goes on. Fewer
  // run when the system refuses to start more. Under a limit on the address
  // space the calling thread starts them all, one after the other, while
  // room for their stacks and the work is left (Threads() is then exact
  // once this returns).
  explicit WorkerPool(int threads);
  // Waits for the workers still starting, runs what is still queued, then
  // joins the workers.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // The workers: those running and those still starting, less those the
  // system refused so far. At least one of them runs when it is above 0.
  int Threads() const { return threads_.load(std::memory_order_relaxed); }

  // Queues `task` for the next free worker. A task must not raise; one that
  // does ends the program, as an escaped exception on any thread would.
  void Submit(std::function<void()> task);
  // Queues `task` only when an idle worker will take it at once, and returns
  // true; false, dropping `task`, when every worker is busy or already has a
  // task waiting for it. For work the caller can do itself: such tasks never
  // pile up behind long ones (whole books on every worker), holding what
  // they capture until the end of the run.
  bool TrySubmit(std::function<void()> task);
  // Tasks queued and not yet started.
  size_t Pending();

  // The processor cores this process may run on, at least 1.
  static int Cores();
  // The pool of the process: Cores() - 1 workers, since the thread that asks
  // for work takes a share of it too. Made on first use.
  static const std::shared_ptr<WorkerPool>& Shared();

 private:
  // Starts worker `index`, which starts 2 x index + 1 and 2 x index + 2; when
  // the system refuses, none of those below it runs.
  void Start(int index);
  void Work();

  std::mutex mutex_;
  std::condition_variable wake_;     // a task came, or the pool stops
  std::condition_variable settled_;  // no worker is starting any more
  std::deque<std::function<void()>> queue_;
  int idle_ = 0;  // workers waiting for a task
  bool stopping_ = false;
  std::atomic<int> threads_{0};       // asked for, less those refused
  int unsettled_ = 0;                 // neither started nor refused yet
  std::vector<std::thread> workers_;  // worker i, once started
};

}  // namespace quarvel
