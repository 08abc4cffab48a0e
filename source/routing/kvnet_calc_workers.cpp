// TCalc: the item loop of the operations that grow one tree per item (facility trees, matrix
// origins), on this thread or on worker threads with one clone of the calculator each.
#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "foundation/kvnet_threadpool.h"
#include "routing/kvnet_calc.h"

namespace kvnet {

bool TCalc::RunOnClones(std::int32_t count, bool threaded, bool self, const TBitArray* filter,
                        const std::function<bool(TCalc&, std::int32_t, std::int32_t)>& work) {
  const std::int32_t threads = threaded ? std::max<std::int32_t>(1, std::min(FThreads, count)) : 1;
  // One worker on this calculator itself: its labels, already sized, serve every item.
  const bool onSelf = self && threads == 1 && filter == nullptr;
  // The workers take the filter with the other settings; this calculator's own stays as it was.
  if (!onSelf) {
    const TBitArray* saved = fIncludeNodes;
    fIncludeNodes = filter;
    try {
      for (std::int32_t i = 0; i < threads; ++i) {
        if (static_cast<std::size_t>(i) < FWorkers.size()) {
          CopySettingsTo(*FWorkers[static_cast<std::size_t>(i)]);
        } else {
          FWorkers.push_back(CloneCalc());
        }
      }
    } catch (...) {
      fIncludeNodes = saved;
      throw;
    }
    fIncludeNodes = saved;
  }
  ResetCancelled();
  const auto itemRange = [&] {
    SetProgressStart(0);
    SetProgressStop(100);
    SetProgressMaxValue(count);
  };
  itemRange();
  TWorkerPool pool(threads);
  const bool complete = pool.Run(
      count,
      [&](std::int32_t worker, std::int32_t item) {
        if (!onSelf) {
          if (!work(*FWorkers[static_cast<std::size_t>(worker)], worker, item)) pool.Stop();
          return;
        }
        // On this calculator an item's search would report its own progress to the caller and
        // clear a cancel: the caller hears of items only, between them (as from a clone).
        struct TQuiet {
          TCalc& calc;
          TProgressCancelEvent handler;
          ~TQuiet() { calc.OnProgress = std::move(handler); }
        } quiet{*this, std::move(OnProgress)};
        OnProgress = nullptr;
        if (!work(*this, worker, item)) pool.Stop();
      },
      [&](std::int32_t done) {
        if (onSelf) itemRange();  // the item's search set its own range
        ProgressExecute(done);
        return !Cancelled();
      });
  ProgressExecuteZero();
  return complete;
}

}  // namespace kvnet
