// SPDX-License-Identifier: MIT
#include "cli/ParallelBooks.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "base/WorkerPool.h"

namespace quarvel::cli {

std::shared_ptr<WorkerPool> PoolForJobs(int jobs) {
  return jobs > 1 ? std::make_shared<WorkerPool>(jobs - 1) : nullptr;
}

void ForEachBook(size_t count, const std::shared_ptr<WorkerPool>& pool, const std::function<void(size_t)>& work,
                 const std::function<void(size_t)>& report) {
  std::mutex mutex;
  std::condition_variable runnerEnded;
  size_t next = 0, reported = 0;
  std::vector<bool> done(count);
  // Takes books in turn until none is left; reports every book whose turn
  // to be reported has come.
  const auto run = [&] {
    for (;;) {
      size_t i;
      {
        const std::lock_guard lock(mutex);
        if (next == count) return;
        i = next++;
      }
      work(i);
      const std::lock_guard lock(mutex);
      done[i] = true;
      while (reported < count && done[reported]) report(reported++);
    }
  };
  // Whole books side by side while there are enough of them; the threads
  // left over help the books that are running. This thread runs books too.
  const int helpers =
      pool && count > 1 ? static_cast<int>(std::min<size_t>(static_cast<size_t>(pool->Threads()), count - 1)) : 0;
  int running = helpers;
  for (int h = 0; h < helpers; ++h) {
    pool->Submit([&] {
      run();
      const std::lock_guard lock(mutex);
      --running;
      runnerEnded.notify_all();
    });
  }
  run();
  std::unique_lock lock(mutex);
  runnerEnded.wait(lock, [&] { return running == 0; });
}

}  // namespace quarvel::cli
