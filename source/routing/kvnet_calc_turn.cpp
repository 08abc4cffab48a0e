// TCalc: the turn-mode searches over directed links, with turn costs, prohibited link sequences
// and U-turn rules; the best arrival at a node and the route trace from the link labels.
//
// A directed link is a link id signed by the direction of travel (> 0 from-to, reaching the
// to-node). Its label, at the adjacency position through which it leaves its node, holds the
// cost at its far end and the label position of the directed link the search came from.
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

std::int32_t TCalc::StartLabel(bool ft) const {
  return static_cast<std::int32_t>(FNW.SlotCount()) + (ft ? 0 : 1);
}

std::int32_t TCalc::LabelLink(std::int32_t label, std::int32_t& head) const {
  const auto slots = static_cast<std::int32_t>(FNW.SlotCount());
  if (label >= slots) {  // the start link of a location search, from the start position
    const bool ft = label == slots;
    head = FNW.SearchNode(ft ? FNW.ToNodeOf(Flinkdyn) : FNW.FromNodeOf(Flinkdyn));
    return ft ? Flinkdyn : -Flinkdyn;
  }
  const TAdjacency& a = FNW.SlotAt(static_cast<std::uint32_t>(label));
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

bool TCalc::SequenceDriven(std::int32_t from, const TIntegerList& links) const {
  // Walk back the predecessors of the directions actually travelled: a label, once settled,
  // keeps its predecessor, and the other direction of a link has a label of its own.
  std::int32_t current = from;
  for (std::int32_t k = links.Count() - 3; k >= 0; --k) {
    current = FLabels[static_cast<std::size_t>(current)].pred;
    if (current == kNoLabel) return false;
    std::int32_t head = 0;
    if (std::abs(LabelLink(current, head)) != links[k]) return false;
  }
  return true;
}

// Several rules may apply to one move: a two-link rule and longer ones whose earlier links were
// driven. A prohibition among them forbids the move, whatever the others cost, so that the cost
// of a turn never lifts the prohibition of a longer sequence through it. Among costs, that of the
// two-link rule counts; without one, that of the applicable longer sequence examined last.
float TCalc::TurnCostFor(std::int32_t from, std::int32_t arrival, std::int32_t link, double x) {
  const TTurnRestrictions& turns =
      FTurnSet != nullptr ? *FTurnSet
                          : FNW.TurnList(FTurn[WeekMinute(static_cast<double>(FStarttime) + x)]);
  if (!turns.GetList(link, FListOfTurns)) return 0;
  const std::int32_t arrivalLink = std::abs(arrival);
  bool paired = false;
  float pair = 0;
  float longer = 0;
  for (const std::int32_t position : FListOfTurns) {
    const TTurnRestriction& tr = turns.GetTR(position);
    const std::int32_t n = tr.links.Count();
    if (tr.links[n - 2] != arrivalLink) continue;
    const bool prohibits = tr.value < 0;
    if (n == 2) {
      if (prohibits) return tr.value;
      paired = true;
      pair = tr.value;
      continue;
    }
    if (!prohibits && paired) continue;  // a cost that cannot count needs no walk back
    if (!SequenceDriven(from, tr.links)) continue;
    if (prohibits) return tr.value;
    longer = tr.value;
  }
  return paired ? pair : longer;
}

template <class TQueue>
void TCalc::ExpandTurn(TQueue& queue, std::int32_t from, std::int32_t u, double x,
                       bool ignoreRestrictions, TCulDeSacUse culDeSac, int noDriveThrough,
                       const TFloatPoint& target, std::int32_t noEstimateLink) {
  constexpr bool kEstimate = std::is_same_v<TQueue, TTurnQueue>;
  std::int32_t head = 0;
  const std::int32_t arrival = from == kNoLabel ? 0 : LabelLink(from, head);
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
                   ? TurnCostFor(from, arrival, link, x)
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
        const double withEstimate = cost + Falpha * TargetDistance(v);
        sortvar = static_cast<float>(std::min(withEstimate, kMaxSortvar));
      }
      queue.Enq(TTurnItem{sortvar, cost, from, toSlot});
    } else {
      queue.Enq(TTurnTreeItem{cost, from, toSlot});
    }
    // The far node's slots and their labels are read when this link is settled: load them now.
    const std::int32_t far = ft ? slot.target : -slot.target;
    __builtin_prefetch(FNW.SearchAdjacency(far).data());
    __builtin_prefetch(&FSettled[FNW.SearchOffset(far)]);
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
  std::int32_t from = kNoLabel;
  std::int32_t u = start;
  double x = 0;
  TTurnTreeItem item{};
  for (;;) {
    ExpandTurn(PQT, from, u, x, mode == smNearestOpen, cdsAlways, noDriveThrough, noTarget, 0);
    if (!NextUnsettledTurn(PQT, item)) break;
    if (bound > 0 && item.sortvar > bound) break;
    from = static_cast<std::int32_t>(item.toSlot);
    Settle(from, item.sortvar, item.from);
    const std::int32_t arrival = LabelLink(from, u);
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
        const std::int32_t tail = arrival > 0 ? FNW.FromNodeOf(link) : FNW.ToNodeOf(link);
        if (LinkIsOpen(link, tail)) {
          FNearLink = link;
          FNearNode = tail;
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
  std::int32_t best = kNoLabel;
  float bestCost = InfiniteCost;
  const auto offer = [&](std::int32_t label) {
    if (!Settled(label)) return;
    const float cost = FLabels[static_cast<std::size_t>(label)].cost;
    if (cost < bestCost) {
      bestCost = cost;
      best = label;
    }
  };
  for (const TAdjacency& slot : FNW.SearchAdjacency(FNW.SearchNode(node))) {
    // At the link's from-node one arrives travelling to-from, leaving the to-node's slot.
    const std::uint32_t label = FNW.EndSlot(std::abs(slot.entry), slot.target > 0);
    if (label < FLabels.size()) offer(static_cast<std::int32_t>(label));
  }
  // The start link of a location search reaches its ends from the start position.
  if (Flinkdyn != 0 && FLabels.size() == FNW.SlotCount() + 2) {
    if (node == FNW.ToNodeOf(Flinkdyn)) offer(StartLabel(true));
    if (node == FNW.FromNodeOf(Flinkdyn)) offer(StartLabel(false));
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
  if (current == kNoLabel) return route;
  route.nodes.push_back(node);
  // Back to a link entered at the start node or to the start link of a location search (which
  // is not part of a node route); at most one step per label.
  for (std::size_t steps = 0; steps < FLabels.size(); ++steps) {
    if (current >= static_cast<std::int32_t>(FNW.SlotCount())) break;  // the start link
    std::int32_t head = 0;
    const std::int32_t directed = LabelLink(current, head);
    const std::int32_t link = std::abs(directed);
    route.links.push_back(directed);
    route.nodes.push_back(directed > 0 ? FNW.FromNodeOf(link) : FNW.ToNodeOf(link));
    current = FLabels[static_cast<std::size_t>(current)].pred;
    if (current == kNoLabel) break;
    if (!Settled(current)) return {};  // never follow a stale label
  }
  std::reverse(route.nodes.begin(), route.nodes.end());
  std::reverse(route.links.begin(), route.links.end());
  return route;
}

}  // namespace kvnet
