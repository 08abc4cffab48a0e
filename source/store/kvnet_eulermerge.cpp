#include "store/kvnet_eulermerge.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <limits>
#include <queue>

#include "foundation/kvnet_exceptions.h"

namespace kvnet {

namespace {

constexpr std::int32_t kNone = -1;
// Labels lie below this bound, which leaves room after the last entry of a walk.
constexpr std::uint64_t kLabelBound = std::uint64_t{1} << 62;

struct TEntry {
  std::int32_t link;
  std::int32_t node;
  std::int32_t next;  // the following entry of the same walk, kNone after the last
  std::uint64_t label;
};

class TCycleMerger {
 public:
  TCycleMerger(std::vector<TEulerCycle>& cycles, std::int32_t nodeCount)
      : FCycles(cycles),
        FNodes(static_cast<std::size_t>(nodeCount) + 1),
        FHead(cycles.size()),
        FTail(cycles.size()),
        FLength(cycles.size()),
        FDeleted(cycles.size(), false),
        FOwner(FNodes, kNone),
        FFirst(FNodes, kNone) {
    BuildEntries();
    BuildNodeCycles();
  }

  void Run() {
    for (std::size_t i = 0; i < FCycles.size(); ++i) {
      if (FDeleted[i]) continue;
      const auto walk = static_cast<std::int32_t>(i);
      Relabel(walk);
      for (std::int32_t e = FHead[i]; e != kNone; e = Entry(e).next)
        Note(walk, e);
      while (!FQueue.empty()) {
        const std::int32_t other = FQueue.top();
        FQueue.pop();
        if (!FDeleted[static_cast<std::size_t>(other)]) Splice(walk, other);
      }
    }
    Write();
  }

 private:
  TEntry& Entry(std::int32_t e) { return FEntries[static_cast<std::size_t>(e)]; }

  void BuildEntries() {
    std::size_t total = 0;
    for (const TEulerCycle& c : FCycles) {
      if (c.links.size() != c.nodes.size() || c.nodes.empty()) {
        throw Exception("A closed walk needs one node for each link");
      }
      total += c.nodes.size();
    }
    if (total >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
      throw Exception("Closed walks hold too many entries to merge");
    }
    FEntries.reserve(total);
    for (std::size_t c = 0; c < FCycles.size(); ++c) {
      FHead[c] = static_cast<std::int32_t>(FEntries.size());
      const TEulerCycle& cycle = FCycles[c];
      for (std::size_t p = 0; p < cycle.nodes.size(); ++p) {
        const std::int32_t node = cycle.nodes[p];
        if (node < 1 || static_cast<std::size_t>(node) >= FNodes) {
          throw Exception("A closed walk holds a node outside the network");
        }
        const auto next = static_cast<std::int32_t>(FEntries.size() + 1);
        FEntries.push_back({cycle.links[p], node, p + 1 < cycle.nodes.size() ? next : kNone, 0});
      }
      FTail[c] = static_cast<std::int32_t>(FEntries.size()) - 1;
      FLength[c] = cycle.nodes.size();
    }
  }

  // For every node, the walks it lies on, each once and in list order.
  void BuildNodeCycles() {
    FNodeStart.assign(FNodes + 1, 0);
    std::vector<std::int32_t> seenIn(FNodes, kNone);
    const auto forEachNodeOnce = [&](const auto& visit) {
      std::fill(seenIn.begin(), seenIn.end(), kNone);
      for (std::size_t c = 0; c < FCycles.size(); ++c) {
        for (const std::int32_t node : FCycles[c].nodes) {
          const auto n = static_cast<std::size_t>(node);
          if (seenIn[n] == static_cast<std::int32_t>(c)) continue;
          seenIn[n] = static_cast<std::int32_t>(c);
          visit(n, static_cast<std::int32_t>(c));
        }
      }
    };
    forEachNodeOnce([&](std::size_t n, std::int32_t) { ++FNodeStart[n + 1]; });
    for (std::size_t n = 1; n <= FNodes; ++n)
      FNodeStart[n] += FNodeStart[n - 1];
    FNodeCycles.resize(FNodeStart[FNodes]);
    std::vector<std::size_t> fill(FNodeStart.begin(), FNodeStart.end() - 1);
    forEachNodeOnce([&](std::size_t n, std::int32_t c) { FNodeCycles[fill[n]++] = c; });
  }

  // Labels in walk order, evenly spread below the bound.
  void Relabel(std::int32_t walk) {
    const auto w = static_cast<std::size_t>(walk);
    const std::uint64_t step = kLabelBound / (FLength[w] + 1);
    std::uint64_t label = 0;
    for (std::int32_t e = FHead[w]; e != kNone; e = Entry(e).next)
      Entry(e).label = label += step;
  }

  // Entry e now lies on walk: keep its node's first position, and on the node's first visit queue
  // the later walks that pass through it (a node joins at most one walk in this way: every later
  // walk through it is merged into that one).
  void Note(std::int32_t walk, std::int32_t e) {
    const auto n = static_cast<std::size_t>(Entry(e).node);
    if (FOwner[n] == walk) {
      if (Entry(e).label < Entry(FFirst[n]).label) FFirst[n] = e;
      return;
    }
    FOwner[n] = walk;
    FFirst[n] = e;
    for (std::size_t k = FNodeStart[n]; k < FNodeStart[n + 1]; ++k) {
      const std::int32_t c = FNodeCycles[k];
      if (c > walk && !FDeleted[static_cast<std::size_t>(c)]) FQueue.push(c);
    }
  }

  void Splice(std::int32_t walk, std::int32_t other) {
    const auto w = static_cast<std::size_t>(walk);
    const auto o = static_cast<std::size_t>(other);
    // j: the first position of the walk whose node lies on the other walk.
    std::int32_t at = kNone;
    for (std::int32_t e = FHead[o]; e != kNone; e = Entry(e).next) {
      const auto n = static_cast<std::size_t>(Entry(e).node);
      if (FOwner[n] != walk) continue;
      if (at == kNone || Entry(FFirst[n]).label < Entry(at).label) at = FFirst[n];
    }
    if (at == kNone) throw Exception("Closed walks queued for merging share no node");
    // k: the first position of that node on the other walk.
    std::int32_t cut = FHead[o];
    while (Entry(cut).node != Entry(at).node)
      cut = Entry(cut).next;
    // The other walk from k + 1 round to k goes in after j.
    const std::int32_t first = cut == FTail[o] ? FHead[o] : Entry(cut).next;
    Entry(FTail[o]).next = FHead[o];
    const std::int32_t after = Entry(at).next;
    Entry(at).next = first;
    Entry(cut).next = after;
    if (after == kNone) FTail[w] = cut;
    const std::size_t added = FLength[o];
    FLength[w] += added;
    FDeleted[o] = true;
    const std::uint64_t low = Entry(at).label;
    const std::uint64_t high = after == kNone ? kLabelBound : Entry(after).label;
    if (high - low > added) {
      const std::uint64_t step = (high - low) / (added + 1);
      std::uint64_t label = low;
      for (std::int32_t e = first;; e = Entry(e).next) {
        Entry(e).label = label += step;
        if (e == cut) break;
      }
    } else {
      Relabel(walk);
    }
    for (std::int32_t e = first;; e = Entry(e).next) {
      Note(walk, e);
      if (e == cut) break;
    }
  }

  void Write() {
    std::vector<TEulerCycle> merged;
    for (std::size_t c = 0; c < FCycles.size(); ++c) {
      if (FDeleted[c]) continue;
      TEulerCycle cycle;
      cycle.links.reserve(FLength[c]);
      cycle.nodes.reserve(FLength[c]);
      for (std::int32_t e = FHead[c]; e != kNone; e = Entry(e).next) {
        cycle.links.push_back(Entry(e).link);
        cycle.nodes.push_back(Entry(e).node);
      }
      merged.push_back(std::move(cycle));
    }
    FCycles = std::move(merged);
  }

  std::vector<TEulerCycle>& FCycles;
  std::size_t FNodes;  // node count + 1
  std::vector<TEntry> FEntries;
  std::vector<std::int32_t> FHead;
  std::vector<std::int32_t> FTail;
  std::vector<std::size_t> FLength;
  std::vector<bool> FDeleted;
  std::vector<std::size_t> FNodeStart;  // by node: where its walks start in FNodeCycles
  std::vector<std::int32_t> FNodeCycles;
  std::vector<std::int32_t> FOwner;  // by node: the walk being merged into, once it holds the node
  std::vector<std::int32_t> FFirst;  // by node: its first entry on that walk
  std::priority_queue<std::int32_t, std::vector<std::int32_t>, std::greater<>> FQueue;
};

}  // namespace

void MergeEulerCycles(std::vector<TEulerCycle>& cycles, std::int32_t nodeCount) {
  if (cycles.size() < 2) return;
  TCycleMerger(cycles, nodeCount).Run();
}

}  // namespace kvnet
