// The worker pool: every item runs once, polls run on the caller's thread, a stop ends the job,
// and a worker's exception reaches the caller after every worker has finished.
#include "foundation/kvnet_threadpool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "foundation/kvnet_exceptions.h"

namespace kvnet {
namespace {

TEST(WorkerPool, EveryItemRunsOnceOnEveryThreadCount) {
  for (const std::int32_t threads : {1, 2, 4, 255}) {
    TWorkerPool pool(threads);
    std::vector<std::atomic<int>> runs(1000);
    std::vector<std::atomic<int>> workers(static_cast<std::size_t>(threads));
    EXPECT_TRUE(pool.Run(1000, [&](std::int32_t worker, std::int32_t item) {
      runs[static_cast<std::size_t>(item)].fetch_add(1);
      workers[static_cast<std::size_t>(worker)].fetch_add(1);
    }));
    for (std::size_t i = 0; i < runs.size(); ++i)
      ASSERT_EQ(runs[i].load(), 1) << "item " << i << ", threads " << threads;
    int total = 0;
    for (auto& w : workers)
      total += w.load();
    EXPECT_EQ(total, 1000);
  }
}

TEST(WorkerPool, ThreadCountOutsideOneTo255Raises) {
  EXPECT_THROW(TWorkerPool(0), EOutOfRange);
  EXPECT_THROW(TWorkerPool(256), EOutOfRange);
}

// Items from 20 on wait until the pool is stopped, so that how far the workers get hardly
// depends on the threads' timing: once a poll has stopped the job no item starts, and every
// worker ends with the item it holds (at most one from 20 on; an item started after the stop
// would not wait and let its worker take the next).
TEST(WorkerPool, PollsRunOnTheCallersThreadAndStopTheJob) {
  for (const std::int32_t threads : {1, 2, 4}) {
    TWorkerPool pool(threads);
    pool.SetPollInterval(1);
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> ran{0};
    bool pollOnCaller = true;
    int polls = 0;
    const bool complete = pool.Run(
        100000,
        [&](std::int32_t, std::int32_t item) {
          ran.fetch_add(1);
          while (item >= 20 && !pool.Stopped())
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        },
        [&](std::int32_t done) {
          pollOnCaller = pollOnCaller && std::this_thread::get_id() == caller;
          ++polls;
          return done < 20;
        });
    EXPECT_FALSE(complete);
    EXPECT_TRUE(pollOnCaller);
    EXPECT_GT(polls, 0);
    // One thread polls before each item: items 0..19. Several: 20 done and at most one held per
    // worker (a worker that finished item 19 may meet the stop before it takes another).
    if (threads == 1) {
      EXPECT_EQ(ran.load(), 20);
    } else {
      EXPECT_GE(ran.load(), 20) << threads;
      EXPECT_LE(ran.load(), 20 + threads) << threads;
    }
  }
}

TEST(WorkerPool, AWorkersExceptionIsRaisedAfterAllWorkersStopped) {
  TWorkerPool pool(4);
  std::atomic<int> running{0};
  std::atomic<int> afterThrow{0};
  std::atomic<bool> thrown{false};
  try {
    pool.Run(10000, [&](std::int32_t, std::int32_t item) {
      running.fetch_add(1);
      if (thrown.load()) {
        // Started after the fault but before the pool stopped: held until it has.
        afterThrow.fetch_add(1);
        while (!pool.Stopped())
          std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
      std::this_thread::sleep_for(std::chrono::microseconds(100));
      running.fetch_sub(1);
      if (item == 50) {
        thrown.store(true);
        throw std::runtime_error("item 50 failed");
      }
    });
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "item 50 failed");
  }
  // No worker is still inside an item when Run returns, and each of the other three workers
  // started at most one item after the fault.
  EXPECT_EQ(running.load(), 0);
  EXPECT_LE(afterThrow.load(), 3);
}

TEST(WorkerPool, OneThreadRunsItemsInOrderOnTheCaller) {
  TWorkerPool pool(1);
  std::vector<std::int32_t> order;
  const std::thread::id caller = std::this_thread::get_id();
  bool onCaller = true;
  pool.Run(5, [&](std::int32_t, std::int32_t item) {
    onCaller = onCaller && std::this_thread::get_id() == caller;
    order.push_back(item);
  });
  EXPECT_EQ(order, (std::vector<std::int32_t>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(onCaller);
}

TEST(OrderedOutput, WritesInItemOrderWhateverTheFinishingOrder) {
  std::vector<std::int32_t> written;
  TOrderedOutput<int> output([&](std::int32_t item, int& value) {
    EXPECT_EQ(value, item * 10);
    written.push_back(item);
  });
  for (const std::int32_t item : {3, 1, 0, 4, 2})
    output.Put(item, item * 10);
  EXPECT_EQ(written, (std::vector<std::int32_t>{0, 1, 2, 3, 4}));
  // Under threads: the order still holds.
  written.clear();
  TOrderedOutput<int> threaded([&](std::int32_t item, int&) { written.push_back(item); });
  TWorkerPool pool(4);
  pool.Run(2000, [&](std::int32_t, std::int32_t item) { threaded.Put(item, item * 10); });
  ASSERT_EQ(written.size(), 2000u);
  for (std::size_t i = 0; i < written.size(); ++i)
    ASSERT_EQ(written[i], static_cast<std::int32_t>(i));
}

}  // namespace
}  // namespace kvnet
