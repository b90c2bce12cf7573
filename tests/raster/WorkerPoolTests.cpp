// The renderer's worker pool: every item exactly once, failures reach the caller, sleeping workers wake.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <new>
#include <thread>
#include <vector>

#include "raster/worker_pool.h"

namespace {

using platform::raster::WorkerPool;

TEST(WorkerPool, RunsEveryItemOnceInBackToBackJobsOfAnySize) {
  // Jobs smaller than the pool leave workers that notice a job late, as the next one starts: none of them
  // may run an item of the new job with the old one's function, or an item twice.
  WorkerPool pool(6);
  for (int round = 0; round < 2000; ++round) {
    const int count = 1 + round % 13;
    std::vector<std::atomic<int>> runs(count);
    std::atomic<int> wrongWorker{0};
    pool.Run(count, [&](int item, int worker) {
      if (worker < 0 || worker >= pool.Size()) ++wrongWorker;
      ++runs[item];
    });
    for (int i = 0; i < count; ++i) ASSERT_EQ(runs[i].load(), 1) << "round " << round << " item " << i;
    ASSERT_EQ(wrongWorker.load(), 0);
  }
}

TEST(WorkerPool, AFailingItemStopsTheJobAndReachesTheCaller) {
  WorkerPool pool(4);
  std::atomic<int> ran{0};
  EXPECT_THROW(pool.Run(2000,
                        [&](int item, int) {
                          if (item == 10) throw std::bad_alloc();
                          std::this_thread::sleep_for(std::chrono::microseconds(20));
                          ++ran;
                        }),
               std::bad_alloc);
  EXPECT_LT(ran.load(), 1999);
  // The pool is whole afterwards.
  std::atomic<int> after{0};
  pool.Run(100, [&](int, int) { ++after; });
  EXPECT_EQ(after.load(), 100);
}

TEST(WorkerPool, WorkersThatWentToSleepWakeForTheNextJob) {
  WorkerPool pool(4);
  for (int round = 0; round < 3; ++round) {
    // Longer than the workers spin, so that they are asleep when the job comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::atomic<int> total{0};
    pool.Run(64, [&](int, int) {
      ++total;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    });
    EXPECT_EQ(total.load(), 64);
  }
}

}  // namespace
