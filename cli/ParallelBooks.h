// SPDX-License-Identifier: MIT
#pragma once
// Working on a list of books with a number of threads: whole books side by
// side, and the threads left over lent to the books that run (the pages of
// their compressed entries). Results are handed back in list order.

#include <cstddef>
#include <functional>
#include <memory>

namespace quarvel {
class WorkerPool;
}

namespace quarvel::cli {

// A pool for `jobs` threads in all, the calling one included: jobs - 1
// workers, or none for one job.
std::shared_ptr<WorkerPool> PoolForJobs(int jobs);

// Calls work(i) for every i in 0 .. count - 1, as many at a time as `pool`
// has threads plus the calling one (never more than `count`), and
// report(i) once per i in order, as soon as i and every one before it are
// done; `report` is never called from two threads at once. `work` must not
// raise. Returns when every report has been made.
void ForEachBook(size_t count, const std::shared_ptr<WorkerPool>& pool, const std::function<void(size_t)>& work,
                 const std::function<void(size_t)>& report);

}  // namespace quarvel::cli
