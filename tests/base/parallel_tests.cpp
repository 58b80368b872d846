// SPDX-License-Identifier: MIT
// Work made ahead on a pool's idle workers and taken in order, and tasks run
// on idle workers or by the caller: the same results whatever the pool, an
// error raised where the item is taken, nothing left running at the end.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/ReadAhead.h"
#include "base/TaskGroup.h"
#include "base/WorkerPool.h"

namespace quarvel {
namespace {

struct PoolCase {
  const char* name;
  int threads;  // -1: no pool
};

class ReadAheadTest : public testing::TestWithParam<PoolCase> {
 protected:
  std::shared_ptr<WorkerPool> Pool() const {
    return GetParam().threads < 0 ? nullptr : std::make_shared<WorkerPool>(GetParam().threads);
  }
};

TEST_P(ReadAheadTest, GivesEveryItemInOrderAndRaisesWhereTheBadOneIsTaken) {
  const auto pool = Pool();
  std::atomic<int> made{0};
  ReadAhead<std::string> items(pool, 40, 4, [&](size_t i) {
    ++made;
    if (i == 30) throw std::runtime_error("item 30 is damaged");
    return "item " + std::to_string(i);
  });
  for (size_t i = 0; i < 30; ++i) EXPECT_EQ(items.Take(i), "item " + std::to_string(i));
  EXPECT_THROW(
      {
        try {
          items.Take(30);
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "item 30 is damaged");
          throw;
        }
      },
      std::runtime_error);
  EXPECT_EQ(items.Take(31), "item 31");
  // Made once each, and never far beyond what was taken.
  EXPECT_LE(made.load(), 32 + 4);
}

TEST_P(ReadAheadTest, LeftEarlyItWaitsForTheWorkersAndDropsTheRest) {
  const auto pool = Pool();
  auto alive = std::make_shared<std::atomic<int>>(0);
  {
    ReadAhead<int> items(pool, 1000, 8, [alive](size_t i) {
      ++*alive;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      --*alive;
      return static_cast<int>(i);
    });
    EXPECT_EQ(items.Take(0), 0);
    EXPECT_EQ(items.Take(1), 1);
  }
  EXPECT_EQ(alive->load(), 0);
}

TEST_P(ReadAheadTest, ATaskGroupRunsEveryTaskBeforeWaitReturns) {
  const auto pool = Pool();
  std::vector<int> slots(200, 0);
  {
    TaskGroup group(pool);
    for (size_t i = 0; i < slots.size(); ++i) group.Run([&slots, i] { slots[i] = static_cast<int>(i) * 2; });
    group.Wait();
    for (size_t i = 0; i < slots.size(); ++i) ASSERT_EQ(slots[i], static_cast<int>(i) * 2);
    group.Run([&slots] { slots[0] = -1; });
  }  // the destructor waits too
  EXPECT_EQ(slots[0], -1);
}

INSTANTIATE_TEST_SUITE_P(Pools, ReadAheadTest,
                         testing::Values(PoolCase{"NoPool", -1}, PoolCase{"NoWorkers", 0}, PoolCase{"OneWorker", 1},
                                         PoolCase{"FourWorkers", 4}),
                         [](const testing::TestParamInfo<PoolCase>& info) { return info.param.name; });

}  // namespace
}  // namespace quarvel
