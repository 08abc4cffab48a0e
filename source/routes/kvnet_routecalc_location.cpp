// TRouteCalc: goal-directed routes between positions on links, with approach sides and one-way
// twins. The search starts from the ends of the origin link (node mode) or from the origin link
// travelled from the start position (turn mode), steers towards the destination's point, and
// ends once every end of the destination link through which it may be reached is settled; the
// cost and route then come from the location search's own evaluation.
#include <cmath>

#include "foundation/kvnet_exceptions.h"
#include "routes/kvnet_routecalc.h"
#include "store/kvnet_arealist.h"
#include "store/kvnet_network.h"

namespace kvnet {

float TRouteCalc::RouteLocations(const TLocation& loc1, const TLocation& loc2, TApproach approach1,
                                 TApproach approach2, TRoute* route) {
  FNW.CheckLocation(loc1);
  FNW.CheckLocation(loc2);
  if (route != nullptr) *route = {};
  PrepareSearch(0);
  const std::int32_t origin = loc1.link;
  const std::int32_t destination = loc2.link;
  const double p = loc1.percent;
  Flinkdyn = origin;
  Fpercentdyn = p;
  Fapproachdyn = approach1;
  // Departures and arrivals by one-way code and approach.
  const auto mayLeave = [&](std::int32_t link, bool atToNode) {
    return IgnoreOneway || FNW.SlotAt(FNW.EndSlot(link, atToNode)).entry > 0;
  };
  FStartFT = approach1 != apReverse && mayLeave(origin, false);
  FStartTF = approach1 != apForward && mayLeave(origin, true);
  const bool arriveFT = approach2 != apReverse && mayLeave(destination, false);
  const bool arriveTF = approach2 != apForward && mayLeave(destination, true);
  if ((!FStartFT && !FStartTF) || (!arriveFT && !arriveTF)) return -1;
  if (Fanylimit && !LinkPassesLimits(destination)) return -1;
  // A closed origin allows only the travel along it to a destination on the same link.
  const bool search = (!Fanylimit || LinkPassesLimits(origin)) &&
                      (FSkipLinkList == nullptr || !FSkipLinkList->GetBit(origin));

  struct TRestoreLmax {
    std::int32_t& value;
    std::int32_t saved;
    ~TRestoreLmax() { value = saved; }
  } restore{Lmax, Lmax};
  Lmax = 5;
  Falpha = EstimateFactor();
  const TFloatPoint target = FNW.Location2Coordinate(loc2, 0);
  PrepareEstimate(target);
  int noDriveThrough = 0;
  if (NoDriveThrough) {
    PrepareNoDriveThroughAreas(FNW.AreaList().GetArea(origin), FNW.AreaList().GetArea(destination));
    noDriveThrough = 1;
  }
  TCulDeSacUse culDeSac = cdsUnused;
  if (FTurnMode || SkipCulDeSacOptimization || FNW.CulDeSacOf(destination) || Fanylimit ||
      approach2 != apIgnore) {
    culDeSac = cdsAlways;
  } else if (FNW.CulDeSacOf(origin)) {
    culDeSac = cdsLeaveOrigin;
  }
  const float ftCost = static_cast<float>((1 - p) * EdgeCost(origin, true, 0));
  const float tfCost = static_cast<float>(p * EdgeCost(origin, false, 0));
  const std::int32_t fromNode = FNW.SearchNode(FNW.FromNodeOf(origin));
  const std::int32_t toNode = FNW.SearchNode(FNW.ToNodeOf(origin));
  const bool fromFirst = p <= 0.5;
  const auto keepLevel = [&](std::int32_t link) {
    if (culDeSac == cdsLeaveOrigin && !FNW.CulDeSacOf(link)) culDeSac = cdsUnused;
    if (Hierarchy) Lmax = FNW.HierarchyOf(link);
  };
  // The search ends once the ends of the destination that may be used are settled; an end node
  // in the skip list removes the arrival through it (travel along one link to a position on it
  // stays possible).
  bool needFrom = arriveFT && !SkippedNode(FNW.FromNodeOf(destination));
  bool needTo = arriveTF && !SkippedNode(FNW.ToNodeOf(destination));
  if (search && !FTurnMode) {
    const std::int32_t endFrom = FNW.SearchNode(FNW.FromNodeOf(destination));
    const std::int32_t endTo = FNW.SearchNode(FNW.ToNodeOf(destination));
    PQ2.Clear();
    const auto seed = [&](bool from) {
      const std::int32_t node = from ? fromNode : toNode;
      const float cost = from ? tfCost : ftCost;
      if (from ? FStartTF : FStartFT) {
        const auto sortvar = static_cast<float>(cost + Falpha * TargetDistance(node));
        PQ2.Enq(TEstimateItem{sortvar, cost, node, 0});
      }
    };
    seed(fromFirst);
    seed(!fromFirst);
    TEstimateItem item{};
    while ((needFrom || needTo) && NextUnsettled(PQ2, item)) {
      if (item.link != 0) keepLevel(std::abs(item.link));
      Settle(item.node, item.cost, item.link);
      if (item.node == endFrom) needFrom = false;
      if (item.node == endTo) needTo = false;
      if (!SkippedNode(FNW.NetworkNode(item.node))) {
        ExpandNode(PQ2, item.node, target, false, culDeSac, noDriveThrough);
      }
    }
  } else if (search) {
    const auto slotFT = static_cast<std::int32_t>(FNW.EndSlot(destination, false));
    const auto slotTF = static_cast<std::int32_t>(FNW.EndSlot(destination, true));
    PQT2.Clear();
    if (FStartFT) Settle(StartLabel(true), ftCost, kNoLabel);
    if (FStartTF) Settle(StartLabel(false), tfCost, kNoLabel);
    const auto seed = [&](bool from) {
      if (from && FStartTF && !SkippedNode(FNW.FromNodeOf(origin))) {
        ExpandTurn(PQT2, StartLabel(false), fromNode, tfCost, false, culDeSac, noDriveThrough,
                   target, 0);
      }
      if (!from && FStartFT && !SkippedNode(FNW.ToNodeOf(origin))) {
        ExpandTurn(PQT2, StartLabel(true), toNode, ftCost, false, culDeSac, noDriveThrough, target,
                   0);
      }
    };
    seed(fromFirst);
    seed(!fromFirst);
    TTurnItem item{};
    while ((needFrom || needTo) && NextUnsettledTurn(PQT2, item)) {
      const auto label = static_cast<std::int32_t>(item.toSlot);
      Settle(label, item.cost, item.from);
      std::int32_t u = 0;
      keepLevel(std::abs(LabelLink(label, u)));
      if (label == slotFT) needFrom = false;
      if (label == slotTF) needTo = false;
      if (!SkippedNode(FNW.NetworkNode(u))) {
        ExpandTurn(PQT2, label, u, item.cost, false, culDeSac, noDriveThrough, target, 0);
      }
    }
  }
  const float cost = CostToLocation(loc2, approach2, route, SkipNodeList(), false);
  return cost < InfiniteCost ? cost : -1;
}

float TRouteCalc::RouteDynTwins(const TLocation& loc1, const TLocation& loc2, TRoute* route) {
  FNW.CheckLocation(loc1);
  FNW.CheckLocation(loc2);
  const std::int32_t twin1 = FDuplicateLinks ? FNW.GetDuplicateLink(loc1.link) : 0;
  const std::int32_t twin2 = FDuplicateLinks ? FNW.GetDuplicateLink(loc2.link) : 0;
  if (twin1 == 0 && twin2 == 0) return RouteLocations(loc1, loc2, apIgnore, apIgnore, route);
  // Every combination, origins outer; a strictly cheaper result replaces the best so far.
  float best = -1;
  TRoute bestRoute;
  TRoute tried;
  for (const std::int32_t origin : {loc1.link, twin1}) {
    if (origin == 0) continue;
    for (const std::int32_t destination : {loc2.link, twin2}) {
      if (destination == 0) continue;
      const float cost = RouteLocations({origin, loc1.percent}, {destination, loc2.percent},
                                        apIgnore, apIgnore, route != nullptr ? &tried : nullptr);
      if (cost != -1 && (best == -1 || cost < best)) {
        best = cost;
        bestRoute = tried;
      }
    }
  }
  if (route != nullptr) *route = best == -1 ? TRoute{} : bestRoute;
  return best;
}

float TRouteCalc::RouteDyn(const TLocation& loc1, const TLocation& loc2) {
  return RouteDynTwins(loc1, loc2, nullptr);
}

float TRouteCalc::RouteDynEx(const TLocation& loc1, const TLocation& loc2, TRoute& aRoute) {
  return RouteDynTwins(loc1, loc2, &aRoute);
}

float TRouteCalc::RouteDynApproach(const TLocation& loc1, const TLocation& loc2,
                                   TApproach approach1, TApproach approach2) {
  return RouteLocations(loc1, loc2, approach1, approach2, nullptr);
}

float TRouteCalc::RouteDynApproachEx(const TLocation& loc1, const TLocation& loc2,
                                     TApproach approach1, TApproach approach2, TRoute& aRoute) {
  return RouteLocations(loc1, loc2, approach1, approach2, &aRoute);
}

}  // namespace kvnet
