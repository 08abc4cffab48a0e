// TWorkerPool: the workers take items from one atomic counter; the caller's thread waits on a
// condition variable between polls.
#include "foundation/kvnet_threadpool.h"

#include <chrono>
#include <thread>
#include <vector>

#include "foundation/kvnet_exceptions.h"
#include "foundation/kvnet_format.h"

namespace kvnet {

TWorkerPool::TWorkerPool(std::int32_t threads) : FThreads(threads) {
  if (threads < 1 || threads > 255) {
    throw EOutOfRange(Format("Threads must be from 1 to 255: %d", threads));
  }
}

// Each fetch_add hands out a different item, so no item runs twice. A worker ends when the counter
// passes count or the job is stopped. It counts itself finished under the lock and notifies, so
// Run's wait sees the change.
void TWorkerPool::Worker(std::int32_t index, std::int32_t count, const TWorkEvent& work) {
  try {
    while (!Stopped()) {
      const std::int32_t item = FNext.fetch_add(1, std::memory_order_relaxed);
      if (item >= count) break;
      work(index, item);
      FDone.fetch_add(1, std::memory_order_relaxed);
    }
  } catch (...) {
    Stop();
    std::lock_guard<std::mutex> guard(FLock);
    if (!FError) FError = std::current_exception();
  }
  std::lock_guard<std::mutex> guard(FLock);
  ++FFinished;
  FWake.notify_one();
}

// The counters are reset on each call, so one pool runs its jobs one after another, never two at
// once. A count of 0 or less returns true without calling poll.
bool TWorkerPool::Run(std::int32_t count, const TWorkEvent& work, const TPollEvent& poll) {
  FNext.store(0);
  FDone.store(0);
  FStop.store(false);
  FFinished = 0;
  FError = nullptr;
  if (count <= 0) return true;
  if (FThreads == 1) {
    for (std::int32_t item = 0; item < count; ++item) {
      if (Stopped() || (poll && !poll(item))) {
        Stop();
        return false;
      }
      work(0, item);
    }
    if (poll) poll(count);
    return !Stopped();
  }
  // A job cancelled before it starts runs nothing.
  if (poll && !poll(0)) {
    Stop();
    return false;
  }
  // Never more threads than items: 8 threads with 3 items start 3 workers.
  const std::int32_t workers = std::min(FThreads, count);
  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(workers));
  try {
    for (std::int32_t i = 0; i < workers; ++i)
      threads.emplace_back(&TWorkerPool::Worker, this, i, count, std::cref(work));
  } catch (...) {
    // A thread that could not be started: stop the others and report it.
    Stop();
    for (std::thread& t : threads)
      t.join();
    throw Exception("A worker thread could not be started");
  }
  {
    std::unique_lock<std::mutex> lock(FLock);
    while (FFinished < workers) {
      // The timeout sets the poll interval; a notify from a finishing worker ends the wait early.
      FWake.wait_for(lock, std::chrono::milliseconds(FPollInterval));
      if (!poll || FFinished == workers) continue;
      // The lock is released while poll runs, so that workers can still finish and record errors
      // meanwhile.
      lock.unlock();
      bool goOn = true;
      try {
        goOn = poll(FDone.load(std::memory_order_relaxed));
      } catch (...) {
        Stop();
        lock.lock();
        if (!FError) FError = std::current_exception();
        continue;
      }
      if (!goOn) Stop();
      lock.lock();
    }
  }
  for (std::thread& t : threads)
    t.join();
  // Raised only after every thread has been joined, so no worker is still using work or this pool.
  if (FError) std::rethrow_exception(FError);
  if (poll && !Stopped()) poll(count);
  return !Stopped();
}

}  // namespace kvnet
