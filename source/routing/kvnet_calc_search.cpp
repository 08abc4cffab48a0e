// TCalc: the node-mode searches, the route trace and the evaluation of routes.
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <type_traits>

#include "foundation/kvnet_baselist.h"
#include "foundation/kvnet_exceptions.h"
#include "foundation/kvnet_format.h"
#include "routing/kvnet_calc.h"
#include "store/kvnet_arealist.h"
#include "store/kvnet_network.h"

namespace kvnet {

namespace {

// Positions in a node list with the cost of their node, ordered by cost only (the quicksort of
// the lists leaves equal costs in its own order).
struct TPositionCost {
  std::int32_t position = 0;
  float cost = 0;
};

class TPositionCostList : public TBaseListSort<TPositionCost> {
 public:
  // The sort compares positions by cost alone, so two entries with the same cost count as equal
  // whatever their positions.
  bool IsEqual(const TPositionCost& a, const TPositionCost& b) const override {
    return a.cost == b.cost;
  }
  bool IsLess(const TPositionCost& a, const TPositionCost& b) const override {
    return a.cost < b.cost;
  }
  bool IsGreater(const TPositionCost& a, const TPositionCost& b) const override {
    return a.cost > b.cost;
  }
};

// Settled nodes between progress reports and cancel checks.
constexpr std::int64_t kProgressInterval = 1 << 16;

// The largest estimate a queue item can carry (a float); larger ones are ordered last.
constexpr double kMaxSortvar = std::numeric_limits<float>::max();

}  // namespace

// Run before every search. It checks that the network is open, rejects loop links and checks the
// criterion arrays. It then picks the weight arrays ExpandNode can read directly and resets the
// labels. When FWeightFT stays null, ExpandNode calls EdgeCost for each link instead.
void TCalc::PrepareSearch(std::int32_t startNode) {
  FNW.CheckOpen();
  if (startNode != 0) FNW.CheckNode(startNode);
  if (FNW.LoopLinks()) throw Exception("Loop links are not allowed in the network");
  CheckCriterionArrays();
  // The weights of the common cases come straight from the network's arrays.
  FWeightFT = nullptr;
  FWeightTF = nullptr;
  switch (FRouteCriteria) {
    case rcDist:
      FWeightFT = FWeightTF = FNW.LengthArray();
      break;
    case rcTime:
      // The time array is read as stored only with a single time slot, no speed cap (FMaxSpeed 0)
      // and relative speed 1. In every other case the pointers stay null, so times go through
      // EdgeCost.
      if (FTimeSingleSlot != -1 && FMaxSpeed == 0 && FRelativeSpeed == 1) {
        FWeightFT = FWeightTF = FNW.TimeArray(FTimeSingleSlot);
      }
      break;
    case rcCost:
      FWeightFT = FNW.CostArray(FCostFT);
      FWeightTF = FNW.CostArray(FCostTF);
      break;
  }
  // A turn set is kept only in turn mode with turn costs and a single turn slot; otherwise it is
  // null.
  FTurnSet =
      FTurnMode && FTurnCosts && FTurnSingleSlot != -1 ? &FNW.TurnList(FTurnSingleSlot) : nullptr;
  // ResetLabels also clears Flinkdyn and Fpercentdyn. A location search must therefore set them
  // after this call, as CalcTreeDyn does.
  ResetLabels(startNode);
  ResetCancelled();
}

// Labels are not cleared per search. FSettled holds the generation in which each entry was
// settled, so raising FGeneration forgets every label at once. In node mode nodes count from 1, so
// index 0 is unused.
void TCalc::ResetLabels(std::int32_t startNode) {
  // Turn mode: one label per adjacency slot and two for the start link of a location search.
  const auto size = FTurnMode ? FNW.SlotCount() + 2 : static_cast<std::size_t>(FNW.NodeCount()) + 1;
  // The arrays are rebuilt only when the size changes. FGeneration goes back to 0, so the
  // increment below makes this search generation 1.
  if (FLabels.size() != size) {
    FLabels.assign(size, TLabel{InfiniteCost, 0});
    FSettled.assign(size, 0);
    FGeneration = 0;
  }
  if (++FGeneration == 0) {  // after 2^32 searches: forget every old label once
    std::fill(FSettled.begin(), FSettled.end(), 0);
    FGeneration = 1;
  }
  // The network's open serial is recorded, so LabelsCurrent turns false once the network is
  // reopened.
  FLabelsSerial = FNW.OpenSerial();
  FStartNode = startNode;
  Flinkdyn = 0;
  Fpercentdyn = 0;
}

// This is false before the first search and after a reopen. Result methods such as NodeCost then
// return InfiniteCost.
bool TCalc::LabelsCurrent() const {
  return FGeneration != 0 && FLabelsSerial == FNW.OpenSerial();
}

// Relaxes every adjacency slot of u. It skips directions the link cannot be travelled in, applies
// the restriction filters and skips settled nodes. It then enqueues any neighbour whose new cost
// is finite and cheaper. Labels are not written here: Settle writes them when an item leaves the
// queue.
template <class TQueue>
void TCalc::ExpandNode(TQueue& queue, std::int32_t u, const TFloatPoint& target,
                       bool ignoreRestrictions, TCulDeSacUse culDeSac, int noDriveThrough) {
  // This is chosen at compile time. An estimate queue gets A* items with a sort estimate; a tree
  // queue gets plain cost items.
  constexpr bool kEstimate = std::is_same_v<TQueue, TEstimateQueue>;
  const auto slots = FNW.SearchAdjacency(u);
  const double cu = FLabels[static_cast<std::size_t>(u)].cost;
  std::int32_t level = 0;
  // Links whose hierarchy value exceeds the level allowed between u and the target are skipped
  // below.
  if (Hierarchy && !ignoreRestrictions) level = HierarchyLevel(Point(u), target);
  // Only negative costs can improve a settled node.
  const bool mayImproveSettled = FNW.AllowNegativeCost() && FRouteCriteria == rcCost;
  // Computed once, so the per-slot filters are skipped entirely when no restriction is active.
  const bool checks =
      !ignoreRestrictions && (noDriveThrough != 0 || culDeSac == cdsUnused || Hierarchy ||
                              FSkipLinkList != nullptr || fIncludeNodes != nullptr || Fanylimit);
  // A node outside the include set expands nothing.
  if (checks && fIncludeNodes != nullptr && !fIncludeNodes->GetBit(FNW.NetworkNode(u))) return;
  const bool anyDirection = IgnoreOneway || ignoreRestrictions;
  const float* weightFT = FWeightFT;
  const float* weightTF = FWeightTF;
  const TLabel* labels = FLabels.data();
  const std::uint32_t* settledGeneration = FSettled.data();
  const bool slotLengths = FRouteCriteria == rcDist;
  // Start loading what the relaxations read of every neighbour, so that their cache misses
  // overlap instead of following one another.
  for (const TAdjacency& slot : slots) {
    // The target's sign gives the direction of travel; its magnitude is the search node.
    const std::int32_t v = slot.target > 0 ? slot.target : -slot.target;
    __builtin_prefetch(settledGeneration + v);
    if constexpr (kEstimate) {
      const auto* point = reinterpret_cast<const char*>(FSearchPoints.data() + v);
      __builtin_prefetch(point);
      __builtin_prefetch(point + sizeof(TSearchPoint) - 1);
    }
  }
  for (const TAdjacency& slot : slots) {
    std::int32_t link = slot.entry;
    // A negative entry marks a direction closed by one-way rules. It is used only when one-way is
    // ignored or restrictions are off.
    if (link < 0) {
      if (!anyDirection) continue;
      link = -link;
    }
    const std::int32_t signedTarget = slot.target;
    const bool ft = signedTarget > 0;
    if (checks) {
      // Mode 1 admits only links in the no-drive-through set. Mode 2 admits only links marked as
      // exits in the direction travelled, using the FT or TF bits.
      if (noDriveThrough == 1 && !FNoDriveThroughBits.GetBit(link)) continue;
      if (noDriveThrough == 2 &&
          !(ft ? FExitLinkFTBits.GetBit(link) : FExitLinkTFBits.GetBit(link))) {
        continue;
      }
      if (culDeSac == cdsUnused && FNW.CulDeSacOf(link)) continue;
      if (Hierarchy && FNW.HierarchyOf(link) > level) continue;
      if (FSkipLinkList != nullptr && FSkipLinkList->GetBit(link)) continue;
      if (Fanylimit && !LinkPassesLimits(link)) continue;
    }
    const std::int32_t v = ft ? signedTarget : -signedTarget;
    // A node counts as settled only if it was settled in the current generation. Older entries in
    // FSettled mean nothing.
    const bool settled = settledGeneration[v] == FGeneration;
    if (settled && !mayImproveSettled) continue;
    // For distance, the slot's own length is used. Otherwise the prepared array for the direction
    // is read, or else EdgeCost, which is given u's cost cu.
    const float w = slotLengths           ? slot.length
                    : weightFT != nullptr ? (ft ? weightFT : weightTF)[link]
                                          : EdgeCost(link, ft, cu);
    const double sum = cu + w;
    if (!(sum < InfiniteCost)) continue;  // beyond the float range v stays unreached
    const auto nc = static_cast<float>(sum);
    // An unsettled neighbour is not compared with its queued cost. Each finite arrival is
    // enqueued, so a node can sit in the queue several times: reached at 10 and then at 7, both
    // items are queued and 7 leaves first. A settled node can only be re-queued by a strictly
    // lower cost.
    if (!(nc < (settled ? labels[v].cost : InfiniteCost))) continue;
    const std::int32_t signedLink = ft ? link : -link;
    if constexpr (kEstimate) {
      // The A* sort key is cost plus Falpha times the straight-line distance, for example 100 +
      // 1.2 × 50 = 160. It is clamped to the float range.
      const double estimate = nc + Falpha * TargetDistance(v);
      const auto sortvar = static_cast<float>(std::min(estimate, kMaxSortvar));
      queue.Enq(TEstimateItem{sortvar, nc, v, signedLink});
    } else {
      queue.Enq(TTreeItem{nc, v, signedLink});
    }
    // The node's adjacency is read when it is settled: start loading it now.
    __builtin_prefetch(FNW.SearchAdjacency(v).data());
  }
}

// Both queue types are instantiated here because the template is defined only in this file.
template void TCalc::ExpandNode(TTreeQueue&, std::int32_t, const TFloatPoint&, bool, TCulDeSacUse,
                                int);
template void TCalc::ExpandNode(TEstimateQueue&, std::int32_t, const TFloatPoint&, bool,
                                TCulDeSacUse, int);

// pred is the signed link that settled u. A positive link was travelled from-to, so the
// predecessor is its from-node; a negative one gives the to-node of -link. The start has pred 0
// and yields 0.
std::int32_t TCalc::Predecessor(std::int32_t u) const {
  const std::int32_t link = FLabels[static_cast<std::size_t>(u)].pred;
  if (link == 0) return 0;
  return FNW.SearchNode(link > 0 ? FNW.FromNodeOf(link) : FNW.ToNodeOf(-link));
}

// Maps the search node to its network node before reading the coordinate arrays.
TFloatPoint TCalc::Point(std::int32_t u) const {
  const std::int32_t node = FNW.NetworkNode(u);
  return {FNW.XArray()[node], FNW.YArray()[node]};
}

// The per-node points and latitude cosines are cached. They are rebuilt only after a reopen or a
// change in node count; only the target is refreshed on each call. This must run before
// TargetDistance is used.
void TCalc::PrepareEstimate(const TFloatPoint& target) {
  const auto nodes = static_cast<std::size_t>(FNW.NodeCount()) + 1;
  FEstimateUnit = FNW.CoordinateUnit();
  FEstimateDistFactor = FNW.DistFactor();
  if (FSearchPointsSerial != FNW.OpenSerial() || FSearchPoints.size() != nodes) {
    FSearchPoints.assign(nodes, TSearchPoint{});
    for (std::size_t u = 1; u < nodes; ++u) {
      const TFloatPoint p = Point(static_cast<std::int32_t>(u));
      FSearchPoints[u] = {p, LatitudeCosine(FEstimateUnit, p.y)};
    }
    FSearchPointsSerial = FNW.OpenSerial();
  }
  FEstimateTarget = {target, LatitudeCosine(FEstimateUnit, target.y)};
}

// Distance in the network's coordinate unit, scaled by its distance factor into cost units.
double TCalc::TargetDistance(std::int32_t u) const {
  const TSearchPoint& p = FSearchPoints[static_cast<std::size_t>(u)];
  return UnitDistance(FEstimateUnit, p.point, p.cosY, FEstimateTarget.point, FEstimateTarget.cosY) *
         FEstimateDistFactor;
}

// Node-mode Dijkstra from s; turn mode is passed on to CalcTreeTurn. Each round expands the
// current node and then takes the next unsettled item. The loop stops on the bound, on cancel,
// when the targets are used up, or when the nearest target or open link is found.
void TCalc::CalcTree(std::int32_t s, TSearchMode mode, std::int32_t n, const TIntegerList* nl,
                     float bound) {
  if (FTurnMode) {
    CalcTreeTurn(s, mode, n, nl, bound);
    return;
  }
  PrepareSearch(s);
  const std::int32_t start = FNW.SearchNode(s);
  // Targets, by search number. The loop expands before it tests the count, so a list that
  // holds only the start still settles one node, and a count that drops below zero (the start
  // counted in) never turns the search into a full tree.
  const bool targeted = mode == smList || mode == smListN || mode == smNearest;
  std::int64_t remaining = 0;
  if (targeted) {
    // Targets are kept as bits, so duplicates collapse. For example, nl {5,5,8} gives remaining 2,
    // and smListN with n 3 keeps min(3,2) = 2. If the start is node 8, remaining becomes 1.
    FNodeOnOff.SetSize(static_cast<std::int64_t>(FNW.NodeCount()) + 1);
    FNodeOnOff.SetAllFalse();
    for (const std::int32_t node : *nl)
      FNodeOnOff.SetBit2(FNW.SearchNode(node), true);
    remaining = FNodeOnOff.CountTrue();
    if (mode == smListN) remaining = std::min<std::int64_t>(n, remaining);
    if (FNodeOnOff.GetBit(start)) --remaining;
  }
  int noDriveThrough = 0;
  if (NoDriveThrough) {
    PrepareNoDriveThroughExits(NodeArea(s));
    noDriveThrough = 2;
  }
  // A zero here means nothing was found; Nearest and NearestOpen read these fields.
  FNearLink = 0;
  FNearNode = 0;
  // The start gets cost 0 and pred 0, and that pred of 0 is where RouteFind's trace stops.
  Settle(start, 0, 0);
  PQ1.Clear();
  SetProgressMaxValue(FNW.NodeCount());
  std::int64_t settled = 1;
  const TFloatPoint noTarget{};
  std::int32_t u = start;
  TTreeItem item{};
  for (;;) {
    // In smNearestOpen restrictions are ignored, so the search crosses closed and skipped links
    // while looking for an open one.
    ExpandNode(PQ1, u, noTarget, mode == smNearestOpen, cdsAlways, noDriveThrough);
    if (!NextUnsettled(PQ1, item)) break;
    // The queue is ordered by cost, so the first item beyond a positive bound ends the search.
    if (bound > 0 && item.sortvar > bound) break;
    Settle(item.node, item.sortvar, item.link);
    u = item.node;
    // The first target settled is the cheapest one.
    if (mode == smNearest && FNodeOnOff.GetBit(u)) {
      FNearNode = FNW.NetworkNode(u);
      break;
    }
    if ((mode == smList || mode == smListN) && FNodeOnOff.GetBit(u)) {
      --remaining;
      FNodeOnOff.SetBit2(u, false);
    }
    // The link just used is tested from its predecessor end first, then from u's end.
    if (mode == smNearestOpen) {
      const std::int32_t link = std::abs(item.link);
      const std::int32_t from = FNW.NetworkNode(Predecessor(u));
      const std::int32_t to = FNW.NetworkNode(u);
      if (LinkIsOpen(link, from)) {
        FNearLink = link;
        FNearNode = from;
        break;
      }
      if (LinkIsOpen(link, to)) {
        FNearLink = link;
        FNearNode = to;
        break;
      }
    }
    // Progress and cancel are checked only once every 65536 settled nodes.
    if (++settled % kProgressInterval == 0) {
      ProgressExecute(static_cast<double>(settled));
      if (Cancelled()) break;
    }
    if (targeted && remaining <= 0) break;
  }
  ProgressExecuteZero();
}

// ---- searches

void TCalc::IsoCost(std::int32_t node) {
  CalcTree(node, smAll, 0, nullptr, MaxCost);
}

void TCalc::IsoCostList(std::int32_t node, const TIntegerList& nl) {
  FNW.CheckNodeList(nl);
  CalcTree(node, smList, 0, &nl, 0);
}

void TCalc::IsoCostListN(std::int32_t node, const TIntegerList& nl, TIntegerList& il,
                         std::int32_t n) {
  FNW.CheckNodeList(nl);
  if (n < 1 || n > nl.Count()) {
    throw EOutOfRange(Format("N (%d) should be between 1 and %d", n, nl.Count()));
  }
  CalcTree(node, smListN, n, &nl, MaxCost);
  SelectNearestN(
      nl.Count(), [&](std::int32_t i) { return NodeCost(nl[i]); }, il, n);
}

// Collects each entry's cost and drops unreached ones (above 1e36) and, when MaxCost is set, those
// above it. It sorts by cost and returns up to n positions, so il can hold fewer than n.
void TCalc::SelectNearestN(std::int32_t count, const std::function<float(std::int32_t)>& cost,
                           TIntegerList& il, std::int32_t n) const {
  // The reached entries, cheapest first.
  TPositionCostList list;
  for (std::int32_t i = 0; i < count; ++i) {
    const float c = cost(i);
    if (c > 1e36f || (MaxCost > 0 && c > MaxCost)) continue;
    list.Add(TPositionCost{i, c});
  }
  list.Sort();
  il.Clear();
  for (std::int32_t i = 0; i < list.Count() && i < n; ++i)
    il.Add(list[i].position);
}

std::int32_t TCalc::Nearest(std::int32_t node, const TIntegerList& nl) {
  FNW.CheckNodeList(nl);
  CalcTree(node, smNearest, 0, &nl, 0);
  // With duplicates in nl, the first index holding the found node is returned.
  if (FNearNode == 0) return -1;
  for (std::int32_t i = 0; i < nl.Count(); ++i) {
    if (nl[i] == FNearNode) return i;
  }
  return -1;
}

void TCalc::NearestOpen(std::int32_t node, std::int32_t& nearestNode, std::int32_t& nearestLink,
                        float& cost) {
  CalcTree(node, smNearestOpen, 0, nullptr, 0);
  nearestNode = FNearNode;
  nearestLink = FNearLink;
  // When no open link is found, node, link and cost are all zero.
  cost = FNearNode != 0 ? NodeCost(FNearNode) : 0;
}

// ---- results

float TCalc::NodeCost(std::int32_t node) const {
  FNW.CheckNode(node);
  if (!LabelsCurrent()) return InfiniteCost;
  // In turn mode a node's cost is the cheapest settled arrival label; the start node costs 0.
  if (FTurnMode) {
    if (node == FStartNode) return 0;
    const std::int32_t arrival = BestArrival(node);
    return arrival != kNoLabel ? FLabels[static_cast<std::size_t>(arrival)].cost : InfiniteCost;
  }
  const auto u = static_cast<std::size_t>(FNW.SearchNode(node));
  return Settled(static_cast<std::int32_t>(u)) ? FLabels[u].cost : InfiniteCost;
}

float TCalc::LinkCost(std::int32_t link) const {
  FNW.CheckOpen();
  const std::int32_t id = std::abs(link);
  // A negative link selects a direction and is accepted only in turn mode.
  if (id < 1 || id > FNW.LinkCount() || (!FTurnMode && link < 0)) {
    throw EOutOfRange(Format("Link-ID must be between 1 and %d: %d", FNW.LinkCount(), link));
  }
  if (FSkipLinkList != nullptr && FSkipLinkList->GetBit(id)) return InfiniteCost;
  if (FTurnMode) return LinkSettled(link) ? LinkLabel(link).cost : InfiniteCost;
  if (FNW.LengthOf(link) == 0) return InfiniteCost;
  const float c1 = NodeCost(FNW.FromNodeOf(link));
  const float c2 = NodeCost(FNW.ToNodeOf(link));
  // If both ends are reached, the link is reached in full at the larger end cost: ends at 5 and 8
  // give 8. If only one end is reached, min returns that end's cost.
  if (c1 < InfiniteCost && c2 < InfiniteCost) return std::max(c1, c2);
  return std::min(c1, c2);
}

// Walks pred links from node back to the start, then reverses both lists. The step limit of
// NodeCount + 1 makes a cyclic chain return an empty route.
TRoute TCalc::RouteFind(std::int32_t node) const {
  FNW.CheckNode(node);
  if (FTurnMode) return RouteFindTurn(node);
  TRoute route;
  if (NodeCost(node) >= InfiniteCost) return route;
  CheckCriterionArrays();  // the trace compares link costs under the current criterion
  route.nodes.push_back(node);
  std::int32_t n = FNW.SearchNode(node);
  for (std::int32_t steps = 0; steps <= FNW.NodeCount(); ++steps) {
    const TLabel& label = FLabels[static_cast<std::size_t>(n)];
    if (label.pred == 0) {
      std::reverse(route.nodes.begin(), route.nodes.end());
      std::reverse(route.links.begin(), route.links.end());
      return route;
    }
    const std::int32_t p = Predecessor(n);
    if (!Settled(p)) break;  // cannot happen within one search; never follow a stale label
    // The link that settled n, or the first link in n's order that the search could have used
    // from p at the same cost.
    std::int32_t chosen = label.pred;
    const float recordedCost = EdgeCost(std::abs(chosen), chosen > 0, 0);
    // Among parallel links between p and n, the first in n's adjacency that is open in that
    // direction, passes the filters and costs the same as the recorded link is reported.
    for (const TAdjacency& slot : FNW.SearchAdjacency(n)) {
      if (std::abs(slot.target) != p) continue;
      const std::int32_t link = std::abs(slot.entry);
      const bool ft = slot.target < 0;  // n is the to-node: travelled from the from-node p
      const std::uint16_t word = FNW.AttributeOf(link);
      const bool allowed = IgnoreOneway || (ft ? (word & (1U << kBitOnewayTF)) == 0
                                               : (word & (1U << kBitOnewayFT)) == 0);
      if (!allowed || (FSkipLinkList != nullptr && FSkipLinkList->GetBit(link)) ||
          (Fanylimit && !LinkPassesLimits(link)) || EdgeCost(link, ft, 0) != recordedCost) {
        continue;
      }
      chosen = ft ? link : -link;
      break;
    }
    route.links.push_back(chosen);
    route.nodes.push_back(FNW.NetworkNode(p));
    n = p;
  }
  return {};
}

// Always priced with the FCostFT/FCostTF arrays, whatever the search criterion. A node route (one
// more node than links) sums whole links. A location route prices only the travelled parts of its
// first and last links.
float TCalc::RouteCost(const TRoute& route) const {
  if (route.links.empty()) return 0;
  FNW.CheckOpen();
  if (!RouteCostOK()) throw Exception("Call SetCostFT and SetCostTF to define Cost-Array");
  const float* ft = FNW.CostArray(FCostFT);
  const float* tf = FNW.CostArray(FCostTF);
  const auto value = [&](std::int32_t signedLink) {
    const std::int32_t link = std::abs(signedLink);
    if (link < 1 || link > FNW.LinkCount()) {
      throw EOutOfRange(Format("Link-ID must be between 1 and %d: %d", FNW.LinkCount(), link));
    }
    return static_cast<double>(signedLink > 0 ? ft[link] : tf[link]);
  };
  const std::size_t n = route.links.size();
  if (route.nodes.size() == n + 1) {
    float sum = 0;  // accumulated as the search does
    for (const std::int32_t link : route.links)
      sum = CostToSingle(sum + value(link));
    return sum;
  }
  // On a single link, the direction comes from the percent order, not the link's sign: percent1
  // 0.2 and percent2 0.7 give 0.5 × ft.
  if (n == 1) {
    const double p1 = route.percent1;
    const double p2 = route.percent2;
    return CostToSingle(p1 < p2 ? (p2 - p1) * value(std::abs(route.links[0]))
                                : (p1 - p2) * value(-std::abs(route.links[0])));
  }
  // First and last links count only the part travelled. Link +7 with percent1 0.25 gives 0.75 ×
  // ft[7]. Link -9 as last with percent2 0.4 gives 0.6 × tf[9].
  double sum = route.links[0] > 0 ? (1 - route.percent1) * value(route.links[0])
                                  : route.percent1 * value(route.links[0]);
  for (std::size_t i = 1; i + 1 < n; ++i)
    sum += value(route.links[i]);
  sum += route.links[n - 1] > 0 ? route.percent2 * value(route.links[n - 1])
                                : (1 - route.percent2) * value(route.links[n - 1]);
  return CostToSingle(sum);
}

// Works like RouteCost but with travel times.
float TCalc::RouteTime(const TRoute& route) const {
  if (route.links.empty()) return 0;
  FNW.CheckOpen();
  if (!RouteTimeOK()) throw Exception("One or more timeslots points to a non-valid Time-Array");
  // With one time array for the whole week every link takes its GetTime; with time slots each
  // link takes the array of the minute at which it is entered. Sums are kept in double and
  // stored as floats as the search does.
  float sum = 0;
  const auto time = [&](std::int32_t signedLink) {
    const std::int32_t link = std::abs(signedLink);
    if (link < 1 || link > FNW.LinkCount()) {
      throw EOutOfRange(Format("Link-ID must be between 1 and %d: %d", FNW.LinkCount(), link));
    }
    if (FTimeSingleSlot != -1) return static_cast<double>(ModifiedTime(FTimeSingleSlot, link));
    // With time slots, each link's array is picked by the week minute of start time plus the time
    // summed so far. The links must therefore be added in route order.
    const std::size_t m = WeekMinute(static_cast<double>(FStarttime) + sum);
    return static_cast<double>(FNW.TimeArray(signedLink > 0 ? FTimeFT[m] : FTimeTF[m])[link]);
  };
  const auto add = [&sum](double value) { sum = CostToSingle(sum + CostToSingle(value)); };
  const std::size_t n = route.links.size();
  if (route.nodes.size() == n + 1) {
    for (const std::int32_t link : route.links)
      add(time(link));
    return sum;
  }
  if (n == 1)
    return CostToSingle(std::fabs(route.percent2 - route.percent1) * time(route.links[0]));
  add((route.links[0] > 0 ? 1 - route.percent1 : route.percent1) * time(route.links[0]));
  for (std::size_t i = 1; i + 1 < n; ++i)
    add(time(route.links[i]));
  add((route.links[n - 1] > 0 ? route.percent2 : 1 - route.percent2) * time(route.links[n - 1]));
  return sum;
}

}  // namespace kvnet
