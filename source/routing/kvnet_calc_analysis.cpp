// TCalc: structural analyses of the network built from searches: sub-networks with and without
// vehicle limits, links that no shortest-path tree uses, the tree of routes to a set of nodes, a
// heuristic Steiner tree, the weighted centre node, an approximate centre location and a minimum
// spanning tree.
//
// Where a search would only tell which nodes can be reached (the sub-networks in node mode), a
// breadth-first pass over the adjacency gives the same numbering in one pass over the network.
#include <algorithm>
#include <cmath>
#include <limits>
#include <queue>
#include <set>
#include <utility>

#include "foundation/kvnet_exceptions.h"
#include "foundation/kvnet_format.h"
#include "gisout/kvnet_giswriter.h"
#include "routing/kvnet_calc.h"
#include "store/kvnet_network.h"
#include "store/kvnet_network_checks.h"

namespace kvnet {

namespace {

// Runs its function when the scope ends, also on an exception.
template <class F>
class TScopeExit {
 public:
  explicit TScopeExit(F f) : FF(std::move(f)) {}
  ~TScopeExit() { FF(); }
  TScopeExit(const TScopeExit&) = delete;
  TScopeExit& operator=(const TScopeExit&) = delete;

 private:
  F FF;
};

// Link labels of the sub-network passes.
constexpr std::int32_t kUnlabelled = -1;
constexpr std::int32_t kFailsLimits = -2;

// Gives the largest sub-network (most links; the lowest number among equally large ones) the
// number 0 by exchanging it with 0.
void LargestToZero(TIntegerArray& ia, std::int32_t k) {
  if (k <= 0) return;
  std::vector<std::int64_t> count(static_cast<std::size_t>(k) + 1, 0);
  for (std::size_t link = 1; link < ia.size(); ++link) {
    if (ia[link] >= 0 && ia[link] <= k) ++count[static_cast<std::size_t>(ia[link])];
  }
  std::int32_t largest = 0;
  for (std::int32_t s = 1; s <= k; ++s) {
    if (count[static_cast<std::size_t>(s)] > count[static_cast<std::size_t>(largest)]) largest = s;
  }
  if (largest == 0) return;
  for (std::size_t link = 1; link < ia.size(); ++link) {
    if (ia[link] == largest) {
      ia[link] = 0;
    } else if (ia[link] == 0) {
      ia[link] = largest;
    }
  }
}

}  // namespace

// ---- sub-networks

bool TCalc::SubNetSimple() {
  FNW.CheckOpen();
  const bool savedIgnore = IgnoreOneway;
  const auto savedLimits = FLimits;
  const bool savedAnyLimit = Fanylimit;
  const TRouteCriteria savedCriteria = FRouteCriteria;
  TScopeExit restore([&] {
    IgnoreOneway = savedIgnore;
    FLimits = savedLimits;
    Fanylimit = savedAnyLimit;
    FRouteCriteria = savedCriteria;
  });
  IgnoreOneway = true;
  FLimits.fill(0);
  Fanylimit = false;
  FRouteCriteria = rcDist;
  if (!FTurnMode) {
    if (FNW.NodeCount() == 0) return false;
    CalcTree(1, smAll, 0, nullptr, 0);
    for (std::int32_t node = 1; node <= FNW.NodeCount(); ++node) {
      if (NodeCost(node) >= InfiniteCost) return true;
    }
    return false;
  }
  std::int32_t start = 0;
  for (std::int32_t link = 1; link <= FNW.LinkCount() && start == 0; ++link) {
    if (FNW.FromNodeOf(link) != 0) start = link;
  }
  if (start == 0) return false;
  CalcTreeDyn(TLocation{start, 0.5}, apIgnore, smAll, 0, nullptr, 0);
  for (std::int32_t link = 1; link <= FNW.LinkCount(); ++link) {
    if (link == start || FNW.FromNodeOf(link) == 0) continue;
    if (!LinkSettled(link) && !LinkSettled(-link)) return true;
  }
  return false;
}

std::int32_t TCalc::SubNet(TIntegerArray& ia) {
  FNW.CheckOpen();
  if (FNW.LoopLinks()) throw Exception("Loop links are not allowed in the network");
  const auto savedLimits = FLimits;
  const bool savedAnyLimit = Fanylimit;
  TScopeExit restore([&] {
    FLimits = savedLimits;
    Fanylimit = savedAnyLimit;
  });
  FLimits.fill(0);
  Fanylimit = false;
  return SubNetLimits(ia);
}

// Node mode labels the nodes by breadth-first passes over the links the searches would use
// (either direction, the skip list, the limits), starting each at the lowest unlabelled node, as
// the repeated searches number them; turn mode runs the location searches.
std::int32_t TCalc::SubNetLimits(TIntegerArray& ia) {
  FNW.CheckOpen();
  if (FNW.LoopLinks()) throw Exception("Loop links are not allowed in the network");
  const bool savedIgnore = IgnoreOneway;
  TScopeExit restoreIgnore([&] { IgnoreOneway = savedIgnore; });
  IgnoreOneway = true;
  const std::int32_t linkCount = FNW.LinkCount();
  TIntegerArray labels(static_cast<std::size_t>(linkCount) + 1, kUnlabelled);
  labels[0] = 0;
  for (std::int32_t link = 1; link <= linkCount; ++link) {
    if (FNW.LengthOf(link) == 0) {
      labels[static_cast<std::size_t>(link)] = 0;
    } else if (Fanylimit && !LinkPassesLimits(link)) {
      labels[static_cast<std::size_t>(link)] = kFailsLimits;
    }
  }
  std::int32_t k = -1;
  if (!FTurnMode) {
    // One breadth-first pass per sub-network over search numbers, in the order of the network's
    // node numbers.
    const std::int32_t nodeCount = FNW.NodeCount();
    std::vector<std::int32_t> nodeLabel(static_cast<std::size_t>(nodeCount) + 1, kUnlabelled);
    std::vector<std::int32_t> queue;
    queue.reserve(static_cast<std::size_t>(nodeCount));
    const TBitArray* skip = FSkipLinkList;
    const bool limits = Fanylimit;
    for (std::int32_t node = 1; node <= nodeCount; ++node) {
      const std::int32_t s = FNW.SearchNode(node);
      if (nodeLabel[static_cast<std::size_t>(s)] != kUnlabelled) continue;
      ++k;
      nodeLabel[static_cast<std::size_t>(s)] = k;
      queue.clear();
      queue.push_back(s);
      for (std::size_t head = 0; head < queue.size(); ++head) {
        for (const TAdjacency& slot : FNW.SearchAdjacency(queue[head])) {
          const std::int32_t v = std::abs(slot.target);
          if (nodeLabel[static_cast<std::size_t>(v)] != kUnlabelled) continue;
          const std::int32_t link = std::abs(slot.entry);
          if (!IgnoreOneway && slot.entry < 0) continue;
          if (skip != nullptr && skip->GetBit(link)) continue;
          if (limits && !LinkPassesLimits(link)) continue;
          nodeLabel[static_cast<std::size_t>(v)] = k;
          queue.push_back(v);
        }
      }
    }
    for (std::int32_t link = 1; link <= linkCount; ++link) {
      std::int32_t& label = labels[static_cast<std::size_t>(link)];
      if (label == kUnlabelled) {
        label = nodeLabel[static_cast<std::size_t>(FNW.SearchNode(FNW.FromNodeOf(link)))];
      }
    }
  } else {
    // Turn mode: a location search from the middle of the lowest unlabelled link labels every
    // link it reaches in at least one direction; the first start is the first link at node 1.
    const float savedMaxCost = MaxCost;
    TScopeExit restoreMaxCost([&] { MaxCost = savedMaxCost; });
    std::int32_t next = 0;
    if (FNW.NodeCount() >= 1) {
      for (const std::int32_t entry : FNW.NodeSlots(1)) {
        const std::int32_t link = std::abs(entry);
        if (labels[static_cast<std::size_t>(link)] == kUnlabelled) {
          next = link;
          break;
        }
      }
    }
    std::int32_t scan = 1;
    SetProgressMaxValue(linkCount);
    for (;;) {
      if (next == 0) {
        while (scan <= linkCount && labels[static_cast<std::size_t>(scan)] != kUnlabelled)
          ++scan;
        if (scan > linkCount) break;
        next = scan;
      }
      ++k;
      CalcTreeDyn(TLocation{next, 0.5}, apIgnore, smAll, 0, nullptr, 0);
      if (Cancelled()) break;
      labels[static_cast<std::size_t>(next)] = k;
      for (std::int32_t link = 1; link <= linkCount; ++link) {
        std::int32_t& label = labels[static_cast<std::size_t>(link)];
        if (label == kUnlabelled && (LinkSettled(link) || LinkSettled(-link))) label = k;
      }
      ProgressExecute(scan);
      next = 0;
    }
    ProgressExecuteZero();
  }
  // Links that fail the limits (and any a cancelled run left) become sub-networks of their own.
  for (std::int32_t link = 1; link <= linkCount; ++link) {
    std::int32_t& label = labels[static_cast<std::size_t>(link)];
    if (label < 0) label = ++k;
  }
  k = std::max(k, 0);
  LargestToZero(labels, k);
  ia = std::move(labels);
  return k;
}

// ---- links no shortest-path tree uses

void TCalc::UnusedLinks(TBitArray& ba) {
  FNW.CheckOpen();
  if (FTurnMode) throw Exception("UnusedLinks is not possible in turnmode");
  if (FNW.LoopLinks()) throw Exception("Loop links are not allowed in the network");
  CheckCriterionArrays();
  const std::int32_t linkCount = FNW.LinkCount();
  ba.SetSize(static_cast<std::int64_t>(linkCount) + 1);
  ba.SetAllTrue();
  ba.SetBit2(0, false);
  for (std::int32_t link = 1; link <= linkCount; ++link) {
    if (FNW.LengthOf(link) == 0 || FNW.FromNodeOf(link) == FNW.ToNodeOf(link)) {
      ba.SetBit2(link, false);
    }
  }
  MaxCost = 0;
  TBitArray rootUsed(static_cast<std::int64_t>(FNW.NodeCount()) + 1);
  SetProgressMaxValue(linkCount);
  // Links before the scan position are clear or have a used from-node, and stay so.
  for (std::int32_t link = 1; link <= linkCount; ++link) {
    if (!ba.GetBit(link)) continue;
    const std::int32_t root = FNW.FromNodeOf(link);
    if (rootUsed.GetBit(root)) continue;
    CalcTree(root, smAll, 0, nullptr, 0);
    if (Cancelled()) break;
    rootUsed.SetBit2(root, true);
    for (std::int32_t u = 1; u <= FNW.NodeCount(); ++u) {
      if (!Settled(u)) continue;
      const std::int32_t pred = FLabels[static_cast<std::size_t>(u)].pred;
      if (pred != 0) ba.SetBit2(std::abs(pred), false);
    }
    ProgressExecute(link);
  }
  ProgressExecuteZero();
}

// ---- the tree of routes to a set of nodes

void TCalc::Tree(const std::string& filename, TGISFormat GF, std::int32_t node,
                 const TIntegerList& nl) {
  FNW.CheckOpen();
  FNW.CheckNode(node);
  IsoCostList(node, nl);
  if (Cancelled()) return;  // targets not reached yet would be missing from the layer
  TBitArray used(static_cast<std::int64_t>(FNW.LinkCount()) + 1);
  for (const std::int32_t target : nl) {
    const TRoute route = RouteFind(target);
    for (const std::int32_t link : route.links)
      used.SetBit2(std::abs(link), true);
  }
  std::unique_ptr<TGISWriter> writer = FNW.GISoutputInit(filename, GF);
  if (GF == gfArray) writer->GISarray = &FNW.GISarray();
  writer->StartHeader(1, otPline);
  writer->AddField("LinkID", gfInteger, 9, 0);
  TFloatPointArrayEx line;
  for (std::int32_t link = 1; link <= FNW.LinkCount(); ++link) {
    if (!used.GetBit(link)) continue;
    FNW.GetGISSection(link, line);
    RequireRoom(*writer);
    writer->AddObject(1, false, std::to_string(link));
    writer->AddSection(0, line);
  }
  CloseLayer(*writer, GF);
}

// ---- Steiner tree

void TCalc::SteinerTree(const TIntegerList& nodes, TBitArray& links) {
  FNW.CheckOpen();
  FNW.CheckNodeList(nodes);
  const bool savedIgnore = IgnoreOneway;
  TScopeExit restore([&] { IgnoreOneway = savedIgnore; });
  IgnoreOneway = true;
  links.SetSize(static_cast<std::int64_t>(FNW.LinkCount()) + 1);
  links.SetAllFalse();
  // The terminals still to connect, each once, in the order given.
  TIntegerList r;
  {
    std::set<std::int32_t> seen;
    for (const std::int32_t node : nodes) {
      if (seen.insert(node).second) r.Add(node);
    }
  }
  std::set<std::int32_t> tree;  // the tree's nodes
  TIntegerList treeList;
  const std::int32_t steps = r.Count() - 1;
  SetProgressMaxValue(std::max(steps - 1, 1));
  for (std::int32_t step = 0; step < steps; ++step) {
    std::int32_t best = -1;
    float bestCost = InfiniteCost;
    TRoute bestRoute;
    for (std::int32_t i = 0; i < r.Count(); ++i) {
      const std::int32_t terminal = r[i];
      if (step > 0 && tree.count(terminal) != 0) {
        // Already joined through an earlier route's junction: nothing more to connect.
        if (bestCost > 0) {
          best = i;
          bestCost = 0;
          bestRoute = TRoute{{terminal}, {}, 0, 0};
        }
        continue;
      }
      TIntegerList targets;
      if (step == 0) {
        for (std::int32_t j = 0; j < r.Count(); ++j) {
          if (j != i) targets.Add(r[j]);
        }
      } else {
        targets = treeList;
      }
      const std::int32_t found = Nearest(terminal, targets);
      if (found < 0) {
        throw Exception(Format("Element %d is not connected", i));
      }
      const float cost = NodeCost(targets[found]);
      if (cost < bestCost) {
        best = i;
        bestCost = cost;
        bestRoute = RouteFind(targets[found]);
      }
    }
    const std::int32_t terminal = r[best];
    const std::int32_t end = bestRoute.nodes.back();
    tree.insert(terminal);
    tree.insert(end);
    r.Delete(best);
    if (step == 0) {
      for (std::int32_t j = 0; j < r.Count(); ++j) {
        if (r[j] == end) {
          r.Delete(j);
          break;
        }
      }
    }
    for (std::size_t i = 1; i + 1 < bestRoute.nodes.size(); ++i) {
      if (FNW.Degree(bestRoute.nodes[i]) > 2) tree.insert(bestRoute.nodes[i]);
    }
    for (const std::int32_t link : bestRoute.links)
      links.SetBit2(std::abs(link), true);
    treeList.Clear();
    for (const std::int32_t node : tree)
      treeList.Add(node);
    ProgressExecute(step);
  }
  ProgressExecuteZero();
}

// ---- centres

std::int32_t TCalc::CenterNode(const TCostArray& nodeweights) {
  FNW.CheckOpen();
  const std::int32_t nodeCount = FNW.NodeCount();
  if (nodeweights.size() != static_cast<std::size_t>(nodeCount) + 1) {
    throw Exception("Length of nodeweights must match TNetwork.NodeCount+1");
  }
  for (std::int32_t node = 1; node <= nodeCount; ++node) {
    const float w = nodeweights[static_cast<std::size_t>(node)];
    if (!std::isfinite(w)) {
      throw EInvalidParameter(Format("Weight of node %d must be a finite number", node));
    }
  }
  std::vector<double> total(static_cast<std::size_t>(nodeCount) + 1, 0);
  std::vector<std::int32_t> reachedBy(static_cast<std::size_t>(nodeCount) + 1, 0);
  std::int32_t weighted = 0;
  SetProgressMaxValue(nodeCount);
  for (std::int32_t i = 1; i <= nodeCount; ++i) {
    const float w = nodeweights[static_cast<std::size_t>(i)];
    if (!(w > 0)) continue;
    ++weighted;
    CalcTree(i, smAll, 0, nullptr, 0);
    if (Cancelled()) return 0;
    for (std::int32_t d = 1; d <= nodeCount; ++d) {
      const float c = NodeCost(d);
      if (c < 1e35f) {
        total[static_cast<std::size_t>(d)] += static_cast<double>(c) * w;
        ++reachedBy[static_cast<std::size_t>(d)];
      }
    }
    ProgressExecute(i);
  }
  ProgressExecuteZero();
  if (weighted == 0) return 0;
  // Only a node that every weighted node reaches can serve them all.
  std::int32_t best = 0;
  for (std::int32_t d = 1; d <= nodeCount; ++d) {
    if (reachedBy[static_cast<std::size_t>(d)] != weighted) continue;
    if (best == 0 || total[static_cast<std::size_t>(d)] < total[static_cast<std::size_t>(best)]) {
      best = d;
    }
  }
  return best;
}

TLocation TCalc::CenterLocation1() {
  FNW.CheckOpen();
  const std::int32_t nodeCount = FNW.NodeCount();
  if (nodeCount == 0) return {};
  const auto farthest = [&]() {
    std::int32_t node = 0;
    float cost = -1;
    for (std::int32_t d = 1; d <= nodeCount; ++d) {
      const float c = NodeCost(d);
      if (c < InfiniteCost && c > cost) {
        cost = c;
        node = d;
      }
    }
    return std::make_pair(node, cost);
  };
  CalcTree(1, smAll, 0, nullptr, 0);
  const std::int32_t a = farthest().first;
  CalcTree(a, smAll, 0, nullptr, 0);
  const auto [b, d] = farthest();
  const TRoute route = RouteFind(b);
  const double half = static_cast<double>(d) / 2;
  double sum = 0;
  for (const std::int32_t entry : route.links) {
    const std::int32_t link = std::abs(entry);
    const double c = EdgeCost(link, entry > 0, sum);
    if (sum + c > half && c > 0) {
      const double fraction = std::clamp((half - sum) / c, 0.0, 1.0);
      return TLocation{link, entry > 0 ? fraction : 1 - fraction};
    }
    sum += c;
  }
  return {};
}

// ---- minimum spanning tree

void TCalc::MST(TBitArray& links) {
  FNW.CheckOpen();
  CheckCriterionArrays();
  const std::int32_t linkCount = FNW.LinkCount();
  links.SetSize(static_cast<std::int64_t>(linkCount) + 1);
  links.SetAllFalse();
  // The candidates sorted by cost with the list's own tie order; a link is then known by its
  // position in that order.
  TMSTList list;
  list.SetCapacity(linkCount);
  for (std::int32_t link = 1; link <= linkCount; ++link) {
    const std::int32_t from = FNW.FromNodeOf(link);
    if (from == 0) continue;  // a non-valid link joins nothing
    list.Add(TMST{link, from, FNW.ToNodeOf(link), EdgeCost(link, true, 0)});
  }
  if (list.Count() == 0) return;
  list.Sort();
  std::vector<std::int32_t> position(static_cast<std::size_t>(linkCount) + 1, -1);
  for (std::int32_t i = 0; i < list.Count(); ++i)
    position[static_cast<std::size_t>(list[i].link)] = i;
  // Lazy Prim: the candidate of lowest position with exactly one marked end is the one the
  // scan from the start of the list would take.
  TBitArray marked(static_cast<std::int64_t>(FNW.NodeCount()) + 1);
  std::priority_queue<std::int32_t, std::vector<std::int32_t>, std::greater<>> heap;
  const auto mark = [&](std::int32_t node) {
    marked.SetBit2(node, true);
    for (const std::int32_t entry : FNW.NodeSlots(node)) {
      const std::int32_t p = position[static_cast<std::size_t>(std::abs(entry))];
      if (p >= 0) heap.push(p);
    }
  };
  links.SetBit2(list[0].link, true);
  mark(list[0].node1);
  if (!marked.GetBit(list[0].node2)) mark(list[0].node2);
  while (!heap.empty()) {
    const TMST& item = list[heap.top()];
    heap.pop();
    const bool m1 = marked.GetBit(item.node1);
    const bool m2 = marked.GetBit(item.node2);
    if (m1 && m2) continue;
    links.SetBit2(item.link, true);
    mark(m1 ? item.node2 : item.node1);
  }
}

}  // namespace kvnet
