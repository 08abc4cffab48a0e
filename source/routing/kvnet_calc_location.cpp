// TCalc: searches that start part-way along a link (node mode and turn mode), and the cost and
// route from such a start to a position on a link.
//
// Node mode seeds the two end nodes of the start link with the cost of the part of the link that
// leads to them. Turn mode keeps the start link travelled from the start position in two labels
// of its own (StartLabel), apart from the labels of entering the link in full, so that a route
// that leaves the link and comes back to it is charged correctly.
#include <algorithm>
#include <cmath>
#include <limits>

#include "foundation/kvnet_exceptions.h"
#include "foundation/kvnet_format.h"
#include "routing/kvnet_calc.h"
#include "store/kvnet_arealist.h"
#include "store/kvnet_locationlist.h"
#include "store/kvnet_network.h"

namespace kvnet {

namespace {

constexpr std::int64_t kProgressInterval = 1 << 16;
constexpr std::uint16_t kMaxLocationsPerLink = 65535;

}  // namespace

// ---- bound extension

float TCalc::LargestLinkCost(std::int32_t link) const {
  switch (FRouteCriteria) {
    case rcDist:
      return FNW.LengthOf(link);
    case rcTime: {
      float largest = 0;
      for (std::int32_t i = 0; i < FNW.TimeCount(); ++i)
        largest = std::max(largest, ModifiedTime(i, link));
      return largest;
    }
    default: {
      float largest = 0;
      for (std::int32_t i = 0; i < FNW.CostCount(); ++i)
        largest = std::max(largest, FNW.CostArray(i)[link]);
      return largest;
    }
  }
}

float TCalc::ExtraCost(float largest) const {
  return MaxCostExt != 0 ? std::min(MaxCostExt, largest) : largest;
}

float TCalc::ExtraCost() {
  if (FMaxICost == 0) {
    for (std::int32_t link = 1; link <= FNW.LinkCount(); ++link) {
      if (FNW.LengthOf(link) != 0) FMaxICost = std::max(FMaxICost, LargestLinkCost(link));
    }
  }
  return ExtraCost(FMaxICost);
}

void TCalc::TouchTargetLink(std::int32_t link, std::int64_t& remaining) {
  std::uint16_t& count = FLinkOnOff[static_cast<std::size_t>(link)];
  remaining -= count;
  count = 0;
}

// ---- the search

void TCalc::CalcTreeDyn(const TLocation& loc, TApproach approach, TSearchMode mode, std::int32_t n,
                        const TLocationList* ll, float bound) {
  FNW.CheckLocation(loc);
  const std::int32_t startLink = loc.link;
  const double p = loc.percent;
  if (approach != apIgnore && FNW.FromNodeOf(startLink) == FNW.ToNodeOf(startLink)) {
    throw Exception("Loop links can not be starting point");
  }
  // Target locations per link, counted before anything changes; cleared again however the
  // search ends.
  const bool targeted = mode == smList || mode == smListN || mode == smNearest;
  if (FLinkOnOff.size() != static_cast<std::size_t>(FNW.LinkCount()) + 1) {
    FLinkOnOff.assign(static_cast<std::size_t>(FNW.LinkCount()) + 1, 0);
  }
  struct TClearTargets {
    std::vector<std::uint16_t>& counts;
    const TLocationList* list;
    ~TClearTargets() {
      if (list == nullptr) return;
      for (const TLocationListItem& item : *list)
        counts[static_cast<std::size_t>(item.loc.link)] = 0;
    }
  } clearTargets{FLinkOnOff, targeted ? ll : nullptr};
  std::int64_t remaining = 0;
  float targetLargest = 0;
  if (targeted) {
    for (const TLocationListItem& item : *ll) {
      std::uint16_t& count = FLinkOnOff[static_cast<std::size_t>(item.loc.link)];
      if (count == kMaxLocationsPerLink) {
        throw Exception(Format("Too many locations for link %d in LL", item.loc.link));
      }
      ++count;
    }
    remaining = mode == smListN ? n : mode == smNearest ? 1 : ll->Count();
  }
  PrepareSearch(0);
  if (targeted) {
    for (const TLocationListItem& item : *ll)
      targetLargest = std::max(targetLargest, LargestLinkCost(item.loc.link));
  }
  Flinkdyn = startLink;
  Fpercentdyn = p;
  Fapproachdyn = approach;
  // The directions in which the start link may be left.
  const bool usable = (FSkipLinkList == nullptr || !FSkipLinkList->GetBit(startLink)) &&
                      (!Fanylimit || LinkPassesLimits(startLink));
  FStartFT = usable && approach != apReverse &&
             (IgnoreOneway || FNW.SlotAt(FNW.EndSlot(startLink, false)).entry > 0);
  FStartTF = usable && approach != apForward &&
             (IgnoreOneway || FNW.SlotAt(FNW.EndSlot(startLink, true)).entry > 0);
  int noDriveThrough = 0;
  if (NoDriveThrough) {
    const std::int32_t area = FNW.AreaList().GetArea(startLink);
    if (FTurnMode) {
      PrepareNoDriveThroughAreas(area, area);
    } else {
      PrepareNoDriveThroughExits(area);
    }
    noDriveThrough = 2;
  }
  // A bounded search runs on by the extension, so that links starting within it are complete.
  bool bounded = bound != 0;
  double limit = bounded ? static_cast<double>(bound) + ExtraCost() : 0;
  const auto touched = [&](float cost) {
    const double extended = static_cast<double>(cost) + ExtraCost(targetLargest);
    if (mode == smNearest) {
      if (!bounded) limit = extended;
      bounded = true;
    } else if (remaining <= 0) {
      limit = bounded ? std::min(limit, extended) : extended;
      bounded = true;
    }
  };
  // Targets on the start link count as reached when the search arrives on the link in a
  // direction in which they may be reached (the one-way code, and the start side, which targets on
  // the start link share): in turn mode when the label of entering the link in full that way is
  // settled, in node mode when the end node it is entered from is settled (by its start cost or
  // by a detour). So a target behind the start on a one-way link, or one that the start side
  // cannot reach directly, is still found. From then on, the extension of the bound covers the
  // link itself: an arrival settled later cannot give a cheaper cost to a target on it.
  const bool startTargets = targeted && FLinkOnOff[static_cast<std::size_t>(startLink)] != 0;
  const auto arrivesOnStart = [&](bool forward) {
    return usable && approach != (forward ? apReverse : apForward) &&
           (IgnoreOneway || FNW.SlotAt(FNW.EndSlot(startLink, !forward)).entry > 0);
  };
  const bool startArriveFT = arrivesOnStart(true);
  const bool startArriveTF = arrivesOnStart(false);
  const auto touchStart = [&](float cost) {
    if (!startTargets || FLinkOnOff[static_cast<std::size_t>(startLink)] == 0) return;
    TouchTargetLink(startLink, remaining);
    touched(cost);
  };
  if (!startArriveFT && !startArriveTF) touchStart(0);  // nothing reaches them
  const float ftCost = static_cast<float>((1 - p) * EdgeCost(startLink, true, 0));
  const float tfCost = static_cast<float>(p * EdgeCost(startLink, false, 0));
  const std::int32_t fromNode = FNW.SearchNode(FNW.FromNodeOf(startLink));
  const std::int32_t toNode = FNW.SearchNode(FNW.ToNodeOf(startLink));
  const bool fromFirst = p <= 0.5;  // the nearer end starts first
  SetProgressMaxValue(FTurnMode ? 2.0 * FNW.LinkCount() : FNW.NodeCount());
  std::int64_t settled = 0;
  const TFloatPoint noTarget{};
  const auto step = [&] {
    if (++settled % kProgressInterval == 0) ProgressExecute(static_cast<double>(settled));
    return !Cancelled();
  };
  if (!FTurnMode) {
    PQ1.Clear();
    const auto seed = [&](bool from) {
      if (from && FStartTF) PQ1.Enq(TTreeItem{tfCost, fromNode, 0});
      if (!from && FStartFT) PQ1.Enq(TTreeItem{ftCost, toNode, 0});
    };
    seed(fromFirst);
    seed(!fromFirst);
    TTreeItem item{};
    while (NextUnsettled(PQ1, item)) {
      if (bounded && item.sortvar > limit) break;
      Settle(item.node, item.sortvar, item.link);
      const std::int32_t link = std::abs(item.link);
      if (targeted && link != 0 && link != startLink &&
          FLinkOnOff[static_cast<std::size_t>(link)] != 0) {
        TouchTargetLink(link, remaining);
        touched(item.sortvar);
      }
      if ((item.node == fromNode && startArriveFT) || (item.node == toNode && startArriveTF)) {
        touchStart(item.sortvar);
      }
      ExpandNode(PQ1, item.node, noTarget, false, cdsAlways, noDriveThrough);
      if (!step()) break;
    }
  } else {
    PQT.Clear();
    const auto startSlotFT = static_cast<std::int32_t>(FNW.EndSlot(startLink, false));
    const auto startSlotTF = static_cast<std::int32_t>(FNW.EndSlot(startLink, true));
    if (FStartFT) Settle(StartLabel(true), ftCost, kNoLabel);
    if (FStartTF) Settle(StartLabel(false), tfCost, kNoLabel);
    const auto seed = [&](bool from) {
      if (from && FStartTF) {
        ExpandTurn(PQT, StartLabel(false), fromNode, tfCost, false, cdsAlways, noDriveThrough,
                   noTarget, 0);
      }
      if (!from && FStartFT) {
        ExpandTurn(PQT, StartLabel(true), toNode, ftCost, false, cdsAlways, noDriveThrough,
                   noTarget, 0);
      }
    };
    seed(fromFirst);
    seed(!fromFirst);
    TTurnTreeItem item{};
    while (NextUnsettledTurn(PQT, item)) {
      if (bounded && item.sortvar > limit) break;
      const auto label = static_cast<std::int32_t>(item.toSlot);
      Settle(label, item.sortvar, item.from);
      std::int32_t u = 0;
      const std::int32_t link = std::abs(LabelLink(label, u));
      if (link == startLink) {
        if ((label == startSlotFT && startArriveFT) || (label == startSlotTF && startArriveTF)) {
          touchStart(item.sortvar);
        }
      } else if (targeted && FLinkOnOff[static_cast<std::size_t>(link)] != 0) {
        TouchTargetLink(link, remaining);
        touched(item.sortvar);
      }
      ExpandTurn(PQT, label, u, item.sortvar, false, cdsAlways, noDriveThrough, noTarget, 0);
      if (!step()) break;
    }
  }
  ProgressExecuteZero();
}

// ---- cost and route to a location

float TCalc::CostToLocation(const TLocation& loc, TApproach approach, TRoute* route,
                            const TBitArray* skipNodes, bool sameLinkApproach) {
  FNW.CheckLocation(loc);
  if (route != nullptr) *route = {};
  if (!LabelsCurrent() || Flinkdyn == 0) return InfiniteCost;  // no location search
  const std::int32_t target = loc.link;
  const double q = loc.percent;
  const double p = Fpercentdyn;
  if ((FSkipLinkList != nullptr && FSkipLinkList->GetBit(target)) ||
      (Fanylimit && !LinkPassesLimits(target))) {
    return InfiniteCost;
  }
  const bool sameLink = target == Flinkdyn;
  if (sameLink && sameLinkApproach && approach != Fapproachdyn) {
    throw Exception("RouteFindDyn do not support different approach on the same link");
  }
  const double ft = EdgeCost(target, true, 0);
  const double tf = EdgeCost(target, false, 0);
  // Arriving on the target travelling from-to (entering at its from-node) or to-from.
  const bool arriveFT =
      approach != apReverse && (IgnoreOneway || FNW.SlotAt(FNW.EndSlot(target, false)).entry > 0);
  const bool arriveTF =
      approach != apForward && (IgnoreOneway || FNW.SlotAt(FNW.EndSlot(target, true)).entry > 0);
  const auto blocked = [&](std::int32_t node) {
    return skipNodes != nullptr && skipNodes->GetBit(node);
  };
  const bool throughFrom = arriveFT && !blocked(FNW.FromNodeOf(target));
  const bool throughTo = arriveTF && !blocked(FNW.ToNodeOf(target));

  // The arrivals through the network: node mode from the end nodes' labels, turn mode from the
  // labels of entering the target link in full.
  double costFT = InfiniteCost;
  double costTF = InfiniteCost;
  std::int32_t labelFT = kNoLabel;
  std::int32_t labelTF = kNoLabel;
  if (!FTurnMode) {
    const std::int32_t from = FNW.SearchNode(FNW.FromNodeOf(target));
    const std::int32_t to = FNW.SearchNode(FNW.ToNodeOf(target));
    if (throughFrom && Settled(from)) {
      costFT = FLabels[static_cast<std::size_t>(from)].cost + q * ft;
      labelFT = from;
    }
    if (throughTo && Settled(to)) {
      costTF = FLabels[static_cast<std::size_t>(to)].cost + (1 - q) * tf;
      labelTF = to;
    }
  } else {
    const auto slotFT = static_cast<std::int32_t>(FNW.EndSlot(target, false));
    const auto slotTF = static_cast<std::int32_t>(FNW.EndSlot(target, true));
    if (throughFrom && Settled(slotFT)) {
      costFT = FLabels[static_cast<std::size_t>(slotFT)].cost - (1 - q) * ft;
      labelFT = slotFT;
    }
    if (throughTo && Settled(slotTF)) {
      costTF = FLabels[static_cast<std::size_t>(slotTF)].cost - q * tf;
      labelTF = slotTF;
    }
  }
  // To-from wins ties.
  const bool viaTF = costTF <= costFT;
  double best = viaTF ? costTF : costFT;
  const std::int32_t bestLabel = viaTF ? labelTF : labelFT;
  std::int32_t direct = 0;  // the start link travelled directly: +1 from-to, -1 to-from
  if (sameLink) {
    // Along the link from the start position to the target, when the start may be left that way;
    // the direct travel wins ties.
    double directCost = InfiniteCost;
    if (q >= p && FStartFT && arriveFT) {
      directCost = (q - p) * ft;
      direct = 1;
    } else if (q <= p && FStartTF && arriveTF) {
      directCost = (p - q) * tf;
      direct = -1;
    }
    if (direct != 0 && directCost <= best) {
      best = directCost;
    } else {
      direct = 0;
    }
  }
  if (!(best < InfiniteCost)) return InfiniteCost;
  if (route != nullptr) {
    route->percent1 = p;
    route->percent2 = q;
    if (direct != 0) {
      route->links = {direct * target};
    } else if (!FTurnMode) {
      // The node route to the end of the target used; its first node is the end of the start
      // link where the route leaves it.
      const TRoute nodes = RouteFind(FNW.NetworkNode(bestLabel));
      if (nodes.nodes.empty()) return InfiniteCost;
      const std::int32_t first = nodes.nodes.front();
      route->links.push_back(first == FNW.ToNodeOf(Flinkdyn) ? Flinkdyn : -Flinkdyn);
      route->links.insert(route->links.end(), nodes.links.begin(), nodes.links.end());
      route->links.push_back(viaTF ? -target : target);
      route->nodes = nodes.nodes;
    } else {
      // Back along the labels to the start link.
      std::vector<std::int32_t> links;
      std::vector<std::int32_t> heads;
      std::int32_t current = bestLabel;
      for (std::size_t steps = 0; steps <= FLabels.size() && current != kNoLabel; ++steps) {
        if (!Settled(current)) return InfiniteCost;  // never follow a stale label
        std::int32_t head = 0;
        links.push_back(LabelLink(current, head));
        heads.push_back(FNW.NetworkNode(head));
        if (current >= static_cast<std::int32_t>(FNW.SlotCount())) break;  // the start link
        current = FLabels[static_cast<std::size_t>(current)].pred;
      }
      std::reverse(links.begin(), links.end());
      std::reverse(heads.begin(), heads.end());
      route->links = links;
      route->nodes.assign(heads.begin(), heads.end() - 1);
    }
  }
  return CostToSingle(best);
}

// ---- operations

void TCalc::IsoCostDyn(const TLocation& loc) {
  CalcTreeDyn(loc, apIgnore, smAll, 0, nullptr, MaxCost);
}

void TCalc::IsoCostListDyn(const TLocation& loc, const TLocationList& ll) {
  FNW.CheckLocationList(ll);
  CalcTreeDyn(loc, apIgnore, smList, 0, &ll, 0);
}

void TCalc::IsoCostListNDyn(const TLocation& loc, const TLocationList& ll, TIntegerList& il,
                            std::int32_t n) {
  FNW.CheckLocationList(ll);
  if (n < 1 || n > ll.Count()) {
    throw EOutOfRange(Format("N (%d) should be between 1 and %d", n, ll.Count()));
  }
  CalcTreeDyn(loc, apIgnore, smListN, n, &ll, MaxCost);
  SelectNearestN(
      ll.Count(), [&](std::int32_t i) { return CostToLocation(ll[i].loc, apIgnore, nullptr); }, il,
      n);
}

std::int32_t TCalc::NearestDyn(const TLocation& loc, const TLocationList& ll) {
  FNW.CheckLocationList(ll);
  CalcTreeDyn(loc, apIgnore, smNearest, 0, &ll, 0);
  std::int32_t best = -1;
  float bestCost = InfiniteCost;
  for (std::int32_t i = 0; i < ll.Count(); ++i) {
    const float cost = CostToLocation(ll[i].loc, apIgnore, nullptr);
    if (cost < bestCost) {
      bestCost = cost;
      best = i;
    }
  }
  return best;
}

void TCalc::NearestOpenDyn(const TLocation& loc, std::int32_t& nearestNode,
                           std::int32_t& nearestLink, float& cost) {
  FNW.CheckLocation(loc);
  const std::int32_t link = loc.link;
  const bool closed = !IgnoreOneway && (FNW.AttributeOf(link) & kAttrOneway) == kAttrOneway;
  if (!closed && (FSkipLinkList == nullptr || !FSkipLinkList->GetBit(link)) &&
      (!Fanylimit || LinkPassesLimits(link))) {
    nearestLink = link;
    nearestNode = loc.percent <= 0.5 ? FNW.FromNodeOf(link) : FNW.ToNodeOf(link);
    cost = 0;
    return;
  }
  // From each end, plus the part of the start link to that end; the to-node side wins ties.
  std::int32_t fromNode = 0;
  std::int32_t fromLink = 0;
  float fromCost = 0;
  NearestOpen(FNW.FromNodeOf(link), fromNode, fromLink, fromCost);
  std::int32_t toNode = 0;
  std::int32_t toLink = 0;
  float toCost = 0;
  NearestOpen(FNW.ToNodeOf(link), toNode, toLink, toCost);
  const double viaFrom =
      fromLink != 0 ? fromCost + loc.percent * EdgeCost(link, false, 0) : HUGE_VAL;
  const double viaTo =
      toLink != 0 ? toCost + (1 - loc.percent) * EdgeCost(link, true, 0) : HUGE_VAL;
  if (fromLink == 0 && toLink == 0) {
    nearestNode = 0;
    nearestLink = 0;
    cost = 0;
  } else if (viaTo <= viaFrom) {
    nearestNode = toNode;
    nearestLink = toLink;
    cost = CostToSingle(viaTo);
  } else {
    nearestNode = fromNode;
    nearestLink = fromLink;
    cost = CostToSingle(viaFrom);
  }
}

float TCalc::LinkCostDyn(const TLocation& loc) {
  return CostToLocation(loc, apIgnore, nullptr);
}

float TCalc::RouteFindDyn(const TLocation& loc, TRoute& route) {
  return CostToLocation(loc, apIgnore, &route);
}

void TCalc::IsoCostDynApproach(const TLocation& loc, TApproach approach) {
  if (!FTurnMode) throw Exception("IsoCostDynApproach is only possible in turnmode");
  CalcTreeDyn(loc, approach, smAll, 0, nullptr, MaxCost);
}

void TCalc::IsoCostListDynApproach(const TLocation& loc, const TLocationList& ll,
                                   TApproach approach) {
  if (!FTurnMode) throw Exception("Only possible in turnmode");
  FNW.CheckLocationList(ll);
  CalcTreeDyn(loc, approach, smList, 0, &ll, 0);
}

float TCalc::LinkCostDynApproach(const TLocation& loc, TApproach approach) {
  if (!FTurnMode) throw Exception("Only possible in turnmode");
  FNW.CheckLocation(loc);
  if (loc.link == Flinkdyn) throw Exception("Not implemented");
  return CostToLocation(loc, approach, nullptr);
}

float TCalc::RouteFindDynApproach(const TLocation& loc, TApproach approach, TRoute& route) {
  if (!FTurnMode) throw Exception("Only possible in turnmode");
  return CostToLocation(loc, approach, &route);
}

}  // namespace kvnet
