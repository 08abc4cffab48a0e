#include "routes/kvnet_routecalc.h"

#include <cmath>

#include "foundation/kvnet_exceptions.h"
#include "store/kvnet_network.h"

namespace kvnet {

TRouteCalc::TRouteCalc(TNetwork& nw, bool aTurnmode) : TCalc(nw, aTurnmode) {}

void TRouteCalc::SetAlpha(float value) {
  if (std::isfinite(value) && value >= 0) FXAlpha = value;
}

void TRouteCalc::SetHierarchyLevel(double h2, double h3, double h4, double h5) {
  if (h2 >= h3 && h3 >= h4 && h4 >= h5 && h5 > 0) FLevelLimit = {h2, h3, h4, h5};
}

void TRouteCalc::SetSkipNodeList(const TBitArray* list) {
  FNW.CheckOpen();
  if (list != nullptr && list->Size() != static_cast<std::int64_t>(FNW.NodeCount()) + 1) {
    throw Exception("SkipNodeList has wrong size");
  }
  FSkipNodeList = list;
}

float TRouteCalc::EstimateFactor() {
  // Nothing to do unless a time or cost went down since the last time; the network's lock
  // keeps calculators on other threads from computing the factors at the same moment.
  FNW.UpdateAlphas();
  switch (FRouteCriteria) {
    case rcDist:
      return FXAlpha * FNW.LengthAlpha();
    case rcTime:
      return FXAlpha * FNW.TimeAlpha();
    default:
      return FXAlpha * FNW.CostAlpha();
  }
}

bool TRouteCalc::AllCulDeSac(std::int32_t node) const {
  for (const std::int32_t entry : FNW.NodeSlots(node)) {
    if (!FNW.CulDeSacOf(std::abs(entry))) return false;
  }
  return true;
}

bool TRouteCalc::SkippedNode(std::int32_t node) const {
  return FSkipNodeList != nullptr && FSkipNodeList->GetBit(node);
}

float TRouteCalc::Route(std::int32_t node1, std::int32_t node2) {
  FNW.CheckNode(node1);
  FNW.CheckNode(node2);
  // Answers without a search still replace the last search's labels, so that RouteFind gives
  // the empty or the one-node route.
  if (SkippedNode(node1) || SkippedNode(node2)) {
    ResetLabels(0);
    return -1;
  }
  const std::int32_t start = FNW.SearchNode(node1);
  if (node1 == node2) {
    ResetLabels(node1);
    if (!FTurnMode) Settle(start, 0, 0);
    return 0;
  }
  PrepareSearch(node1);
  // Lmax follows the search; the caller's value comes back however the search ends.
  struct TRestoreLmax {
    std::int32_t& value;
    std::int32_t saved;
    ~TRestoreLmax() { value = saved; }
  } restore{Lmax, Lmax};
  Lmax = 5;
  Falpha = EstimateFactor();
  const TFloatPoint target = FNW.Node2Coordinate(node2);
  PrepareEstimate(target);
  int noDriveThrough = 0;
  if (NoDriveThrough) {
    PrepareNoDriveThroughAreas(NodeArea(node1), NodeArea(node2));
    noDriveThrough = 1;
  }
  // Dead ends are left out where they cannot lie on the route. In turn mode they can: turning
  // at the end of a dead end may be the only way to reverse, so there they are always used.
  TCulDeSacUse culDeSac = cdsUnused;
  if (FTurnMode || SkipCulDeSacOptimization || AllCulDeSac(node2)) {
    culDeSac = cdsAlways;
  } else if (AllCulDeSac(node1)) {
    culDeSac = cdsLeaveOrigin;
  }
  const std::int32_t goal = FNW.SearchNode(node2);
  return FTurnMode ? RouteTurn(start, goal, target, culDeSac, noDriveThrough)
                   : RouteNode(start, goal, target, culDeSac, noDriveThrough);
}

float TRouteCalc::RouteNode(std::int32_t start, std::int32_t goal, const TFloatPoint& target,
                            TCulDeSacUse culDeSac, int noDriveThrough) {
  Settle(start, 0, 0);
  PQ2.Clear();
  std::int32_t u = start;
  TEstimateItem item{};
  for (;;) {
    if (!SkippedNode(FNW.NetworkNode(u))) {  // the start is not in the list
      ExpandNode(PQ2, u, target, false, culDeSac, noDriveThrough);
    }
    if (!NextUnsettled(PQ2, item)) return -1;
    const std::int32_t link = std::abs(item.link);
    if (culDeSac == cdsLeaveOrigin && !FNW.CulDeSacOf(link)) culDeSac = cdsUnused;
    if (Hierarchy) Lmax = FNW.HierarchyOf(link);
    Settle(item.node, item.cost, item.link);
    u = item.node;
    if (u == goal) return item.cost;
  }
}

float TRouteCalc::RouteTurn(std::int32_t start, std::int32_t goal, const TFloatPoint& target,
                            TCulDeSacUse culDeSac, int noDriveThrough) {
  // The first directed link that reaches the goal ends the search.
  PQT2.Clear();
  std::int32_t from = kNoLabel;
  std::int32_t u = start;
  double x = 0;
  TTurnItem item{};
  for (;;) {
    if (!SkippedNode(FNW.NetworkNode(u))) {
      ExpandTurn(PQT2, from, u, x, false, culDeSac, noDriveThrough, target, 0);
    }
    if (!NextUnsettledTurn(PQT2, item)) return -1;
    from = static_cast<std::int32_t>(item.toSlot);
    Settle(from, item.cost, item.from);
    const std::int32_t link = std::abs(LabelLink(from, u));
    if (culDeSac == cdsLeaveOrigin && !FNW.CulDeSacOf(link)) culDeSac = cdsUnused;
    if (Hierarchy) Lmax = FNW.HierarchyOf(link);
    if (u == goal) return item.cost;
    x = item.cost;
  }
}

}  // namespace kvnet
