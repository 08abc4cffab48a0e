// TCalc: the turn-mode searches over directed links, with turn costs, prohibited link sequences
// and U-turn rules; the best arrival at a node and the route trace from the link labels.
//
// A directed link is a link id signed by the direction of travel (> 0 from-to, reaching the
// to-node). Its label holds the cost at its far end and the directed link the search came from
// (0 for a link entered at the start node).
#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

#include "foundation/kvnet_exceptions.h"
#include "routing/kvnet_calc.h"
#include "store/kvnet_arealist.h"
#include "store/kvnet_network.h"
#include "store/kvnet_turn.h"

namespace kvnet {

namespace {

constexpr std::int64_t kProgressInterval = 1 << 16;
constexpr double kMaxSortvar = std::numeric_limits<float>::max();

}  // namespace

std::uint32_t TCalc::TurnSlot(std::int32_t link) const {
  return FNW.EndSlot(std::abs(link), link < 0);
}

std::int32_t TCalc::SlotLink(std::uint32_t slot, std::int32_t& head) const {
  const TAdjacency& a = FNW.SlotAt(slot);
  const std::int32_t link = std::abs(a.entry);
  head = std::abs(a.target);
  return a.target > 0 ? link : -link;  // leaving the from-node: from-to
}

bool TCalc::LinkSettled(std::int32_t link) const {
  // Labels of an earlier opening of the network answer nothing.
  if (!LabelsCurrent()) return false;
  const std::uint32_t slot = TurnSlot(link);
  return slot < FLabels.size() && Settled(static_cast<std::int32_t>(slot));
}

bool TCalc::UTurnPermitted(std::int32_t arrival, bool atToNode) const {
  const std::int32_t link = std::abs(arrival);
  if (FNW.CulDeSacOf(link)) return true;
  if (!UTurnAllowed) return false;
  const std::uint16_t word = FNW.AttributeOf(link);
  return (word & (1U << (atToNode ? kBitUturnTo : kBitUturnFrom))) == 0;
}

float TCalc::TurnCostFor(std::int32_t arrival, std::int32_t link, double x) {
  const TTurnRestrictions& turns =
      FTurnSet != nullptr ? *FTurnSet
                          : FNW.TurnList(FTurn[WeekMinute(static_cast<double>(FStarttime) + x)]);
  if (!turns.GetList(link, FListOfTurns)) return 0;
  const std::int32_t from = std::abs(arrival);
  float t = 0;
  for (const std::int32_t position : FListOfTurns) {
    const TTurnRestriction& tr = turns.GetTR(position);
    const std::int32_t n = tr.links.Count();
    if (tr.links[n - 2] != from) continue;
    if (n == 2) return tr.value;  // a two-link rule ends the scan
    // The links before: walk back the predecessors of the directions actually travelled.
    std::int32_t current = arrival;
    bool match = true;
    for (std::int32_t k = n - 3; k >= 0 && match; --k) {
      current = LinkLabel(current).link;
      match = current != 0 && std::abs(current) == tr.links[k];
    }
    if (match) t = tr.value;  // a later match replaces it
  }
  return t;
}

template <class TQueue>
void TCalc::ExpandTurn(TQueue& queue, std::int32_t arrival, std::int32_t u, double x,
                       bool ignoreRestrictions, TCulDeSacUse culDeSac, int noDriveThrough,
                       const TFloatPoint& target, std::int32_t noEstimateLink) {
  constexpr bool kEstimate = std::is_same_v<TQueue, TTurnQueue>;
  std::int32_t level = 0;
  if (Hierarchy && !ignoreRestrictions) level = HierarchyLevel(Point(u), target);
  if (!ignoreRestrictions && fIncludeNodes != nullptr &&
      !fIncludeNodes->GetBit(FNW.NetworkNode(u))) {
    return;
  }
  const bool anyDirection = IgnoreOneway || ignoreRestrictions;
  const bool turnCosts = FTurnCosts && !ignoreRestrictions;
  const bool slotLengths = FRouteCriteria == rcDist;
  const std::int32_t arrivalLink = std::abs(arrival);
  // In a foreign no-through-traffic area a route may go on only inside it.
  const bool leaveForbidden =
      noDriveThrough == 2 && arrival != 0 && !FNoDriveThroughBits.GetBit(arrivalLink);
  std::uint32_t position = FNW.SearchOffset(u);
  for (const TAdjacency& slot : FNW.SearchAdjacency(u)) {
    const std::uint32_t toSlot = position++;
    std::int32_t link = slot.entry;
    if (link < 0) {
      if (!anyDirection) continue;
      link = -link;
    }
    if (Settled(static_cast<std::int32_t>(toSlot))) continue;
    const bool ft = slot.target > 0;  // u is the from-node: the link is travelled from-to
    if (!ignoreRestrictions) {
      if (noDriveThrough == 1 && !FNoDriveThroughBits.GetBit(link)) continue;
      if (culDeSac == cdsUnused && !SkipCulDeSacOptimization && FNW.CulDeSacOf(link)) continue;
      if (Hierarchy && FNW.HierarchyOf(link) > level) continue;
      if (FSkipLinkList != nullptr && FSkipLinkList->GetBit(link)) continue;
      if (link == arrivalLink && !UTurnPermitted(arrival, arrival > 0)) continue;
      if (Fanylimit && !LinkPassesLimits(link)) continue;
    }
    // With one set for the week its bit test is made here; the scan only where a rule ends.
    double t = turnCosts && (FTurnSet == nullptr || FTurnSet->EndsWith(link))
                   ? TurnCostFor(arrival, link, x)
                   : 0;
    if (leaveForbidden && FNoDriveThroughBits.GetBit(link)) continue;
    if (t > 0 && FRouteCriteria == rcDist) t = 0;
    if (t < 0) continue;  // prohibited
    const double w = slotLengths            ? slot.length
                     : FWeightFT != nullptr ? (ft ? FWeightFT : FWeightTF)[link]
                                            : EdgeCost(link, ft, x);
    const double sum = x + w + t;
    if (!(sum < InfiniteCost)) continue;  // beyond the float range the link stays unreached
    const auto cost = static_cast<float>(sum);
    if constexpr (kEstimate) {
      const std::int32_t v = ft ? slot.target : -slot.target;
      float sortvar = cost;
      if (link != noEstimateLink) {
        const double withEstimate = cost + Falpha * FNW.DistanceBetweenPoints(Point(v), target);
        sortvar = static_cast<float>(std::min(withEstimate, kMaxSortvar));
      }
      queue.Enq(TTurnItem{sortvar, cost, arrival, toSlot});
    } else {
      queue.Enq(TTurnTreeItem{cost, arrival, toSlot});
    }
  }
}

template void TCalc::ExpandTurn(TTurnTreeQueue&, std::int32_t, std::int32_t, double, bool,
                                TCulDeSacUse, int, const TFloatPoint&, std::int32_t);
template void TCalc::ExpandTurn(TTurnQueue&, std::int32_t, std::int32_t, double, bool, TCulDeSacUse,
                                int, const TFloatPoint&, std::int32_t);

void TCalc::CalcTreeTurn(std::int32_t s, TSearchMode mode, std::int32_t n, const TIntegerList* nl,
                         float bound) {
  PrepareSearch(s);
  const std::int32_t start = FNW.SearchNode(s);
  // Targets by network node; unlike node mode the start counts as a target still to reach.
  const bool targeted = mode == smList || mode == smListN || mode == smNearest;
  std::int64_t remaining = 0;
  if (targeted) {
    FNodeOnOff.SetSize(static_cast<std::int64_t>(FNW.NodeCount()) + 1);
    FNodeOnOff.SetAllFalse();
    for (const std::int32_t node : *nl)
      FNodeOnOff.SetBit2(node, true);
    remaining = FNodeOnOff.CountTrue();
    if (mode == smListN) remaining = std::min<std::int64_t>(n, remaining);
  }
  int noDriveThrough = 0;
  if (NoDriveThrough) {
    const std::int32_t area = NodeArea(s);
    PrepareNoDriveThroughAreas(area, area);
    noDriveThrough = 2;
  }
  FNearLink = 0;
  FNearNode = 0;
  PQT.Clear();
  SetProgressMaxValue(2.0 * FNW.LinkCount());
  std::int64_t settled = 0;
  const TFloatPoint noTarget{};
  std::int32_t arrival = 0;
  std::int32_t u = start;
  double x = 0;
  TTurnTreeItem item{};
  for (;;) {
    ExpandTurn(PQT, arrival, u, x, mode == smNearestOpen, cdsAlways, noDriveThrough, noTarget, 0);
    if (!NextUnsettledTurn(PQT, item)) break;
    if (bound > 0 && item.sortvar > bound) break;
    Settle(static_cast<std::int32_t>(item.toSlot), item.sortvar, item.fromLink);
    arrival = SlotLink(item.toSlot, u);
    x = item.sortvar;
    if (targeted || mode == smNearestOpen) {
      const std::int32_t node = FNW.NetworkNode(u);
      if (mode == smNearest && node != s && FNodeOnOff.GetBit(node)) {
        FNearNode = node;
        break;
      }
      if ((mode == smList || mode == smListN) && FNodeOnOff.GetBit(node)) {
        --remaining;
        FNodeOnOff.SetBit2(node, false);
      }
      if (mode == smNearestOpen) {
        const std::int32_t link = std::abs(arrival);
        const std::int32_t from = arrival > 0 ? FNW.FromNodeOf(link) : FNW.ToNodeOf(link);
        if (LinkIsOpen(link, from)) {
          FNearLink = link;
          FNearNode = from;
          break;
        }
        if (LinkIsOpen(link, node)) {
          FNearLink = link;
          FNearNode = node;
          break;
        }
      }
    }
    if (++settled % kProgressInterval == 0) {
      ProgressExecute(static_cast<double>(settled));
      if (Cancelled()) break;
    }
    if (targeted && remaining <= 0) break;
  }
  ProgressExecuteZero();
}

std::int32_t TCalc::BestArrival(std::int32_t node) const {
  std::int32_t best = 0;
  float bestCost = InfiniteCost;
  for (const TAdjacency& slot : FNW.SearchAdjacency(FNW.SearchNode(node))) {
    const std::int32_t link = std::abs(slot.entry);
    // At the link's from-node one arrives travelling to-from, at its to-node from-to.
    const std::int32_t directed = slot.target > 0 ? -link : link;
    if (!LinkSettled(directed)) continue;
    const float cost = LinkLabel(directed).cost;
    if (cost < bestCost) {
      bestCost = cost;
      best = directed;
    }
  }
  return best;
}

TRoute TCalc::RouteFindTurn(std::int32_t node) const {
  TRoute route;
  if (!LabelsCurrent()) return route;
  if (node == FStartNode) {
    route.nodes.push_back(node);
    return route;
  }
  std::int32_t current = BestArrival(node);
  if (current == 0) return route;
  route.nodes.push_back(node);
  // A chain of settled labels ends at a link entered at the start; its length is bounded by
  // the number of directed links.
  for (std::size_t steps = 0; steps < FLabels.size(); ++steps) {
    const std::int32_t link = std::abs(current);
    route.links.push_back(current);
    route.nodes.push_back(current > 0 ? FNW.FromNodeOf(link) : FNW.ToNodeOf(link));
    const std::int32_t previous = LinkLabel(current).link;
    if (previous == 0) {
      std::reverse(route.nodes.begin(), route.nodes.end());
      std::reverse(route.links.begin(), route.links.end());
      return route;
    }
    if (!LinkSettled(previous)) break;  // never follow a stale label
    current = previous;
  }
  return {};
}

}  // namespace kvnet
