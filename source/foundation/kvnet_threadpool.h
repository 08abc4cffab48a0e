// TWorkerPool: runs the items 0 .. count - 1 of one job on several worker threads.
//
// Each worker takes the next item from an atomic counter until every item is taken or the job is
// stopped. The caller's thread only waits: it calls the poll function now and then (progress and
// cancel live there, never on a worker), and a poll that returns false stops the job. An
// exception thrown by a worker stops the job as well; it is raised on the caller's thread once
// every worker has finished. With one thread the items run on the caller's thread, in order, with
// a poll before each item.
//
// TOrderedOutput hands results to a writer in item order, whichever worker finished them, so a
// threaded job writes exactly what the single-thread run writes. The write runs under the
// output's lock, one result at a time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

namespace kvnet {

class TWorkerPool {
 public:
  // work(worker, item): worker is 0 .. threads - 1, the index of a per-worker state.
  using TWorkEvent = std::function<void(std::int32_t worker, std::int32_t item)>;
  // poll(done): done items so far; false stops the job.
  using TPollEvent = std::function<bool(std::int32_t done)>;

  // threads: 1 .. 255; other values raise EOutOfRange.
  explicit TWorkerPool(std::int32_t threads);
  TWorkerPool(const TWorkerPool&) = delete;
  TWorkerPool& operator=(const TWorkerPool&) = delete;

  std::int32_t Threads() const { return FThreads; }
  // Milliseconds between two polls while the caller waits (default 50).
  void SetPollInterval(std::int32_t ms) { FPollInterval = ms; }

  // Runs the job and returns when every worker has finished; true when every item ran, false
  // when the job was stopped. Rethrows the first exception of a worker.
  bool Run(std::int32_t count, const TWorkEvent& work, const TPollEvent& poll = {});
  // Hands out no further item; items already running finish. Callable from any thread.
  void Stop() { FStop.store(true, std::memory_order_relaxed); }
  bool Stopped() const { return FStop.load(std::memory_order_relaxed); }

 private:
  void Worker(std::int32_t index, std::int32_t count, const TWorkEvent& work);

  std::int32_t FThreads;
  std::int32_t FPollInterval = 50;
  std::atomic<std::int32_t> FNext{0};
  std::atomic<std::int32_t> FDone{0};
  std::atomic<bool> FStop{false};
  std::mutex FLock;  // guards FFinished and FError
  std::condition_variable FWake;
  std::int32_t FFinished = 0;
  std::exception_ptr FError;
};

// Results of type T written in item order: Put(item, result) stores the result and writes every
// stored result whose turn has come. An item that is never put holds back the ones after it.
template <class T>
class TOrderedOutput {
 public:
  using TWriteEvent = std::function<void(std::int32_t item, T& result)>;
  explicit TOrderedOutput(TWriteEvent write) : FWrite(std::move(write)) {}

  void Put(std::int32_t item, T result) {
    std::lock_guard<std::mutex> guard(FLock);
    if (item != FNextItem) {
      FWaiting.emplace(item, std::move(result));
      return;
    }
    FWrite(item, result);
    ++FNextItem;
    for (auto it = FWaiting.begin(); it != FWaiting.end() && it->first == FNextItem;
         it = FWaiting.erase(it)) {
      FWrite(it->first, it->second);
      ++FNextItem;
    }
  }
  // Items written so far (0 .. WrittenItems() - 1).
  std::int32_t WrittenItems() {
    std::lock_guard<std::mutex> guard(FLock);
    return FNextItem;
  }

 private:
  TWriteEvent FWrite;
  std::mutex FLock;
  std::int32_t FNextItem = 0;
  std::map<std::int32_t, T> FWaiting;
};

}  // namespace kvnet
