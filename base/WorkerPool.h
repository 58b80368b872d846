// SPDX-License-Identifier: MIT
#pragma once
// A small pool of worker threads that run tasks in the order they were
// submitted. Work is split so that the thread that submits it can always do
// it itself as well (see reader/detail/BookPipeline): a task that finds nothing left
// to do simply returns, and no caller ever waits on a task that only a busy
// pool could run. A pool of zero threads is valid; its tasks then run only
// where callers do that work themselves.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quarvel {

class TWorkerPool {
 public:
  // Starts up to `threads` workers; fewer when the system refuses to start
  // more (Threads() tells how many run).
  explicit TWorkerPool(int threads);
  // Runs what is still queued, then joins the workers.
  ~TWorkerPool();
  TWorkerPool(const TWorkerPool&) = delete;
  TWorkerPool& operator=(const TWorkerPool&) = delete;

  int Threads() const { return static_cast<int>(workers_.size()); }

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
  static const std::shared_ptr<TWorkerPool>& Shared();

 private:
  void Work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  int idle_ = 0;  // workers waiting for a task
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace quarvel
