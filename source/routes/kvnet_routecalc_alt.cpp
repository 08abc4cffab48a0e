// TRouteCalc: alternative routes between two positions by the penalty method. Every link of an
// accepted route costs Factor times its base value (length or travel time) in the following
// searches; a detour that leaves the earlier routes for a stretch shorter than the straight-line
// distance x SmallDeviationsFactor is not an alternative, so that stretch is penalised as well
// and the search runs again.
#include <cmath>
#include <cstdlib>

#include "foundation/kvnet_bitarray.h"
#include "foundation/kvnet_exceptions.h"
#include "foundation/kvnet_format.h"
#include "routes/kvnet_routecalc.h"
#include "store/kvnet_network.h"

namespace kvnet {

namespace {

// Penalises the independent stretches of route shorter than smallDev (kilometres): maximal runs
// of links not yet penalised. Returns whether any link was penalised.
bool PenaliseShortStretches(const TNetwork& net, const TRoute& route, double smallDev,
                            TBitArray& penalty) {
  bool changed = false;
  const std::size_t n = route.links.size();
  std::size_t first = 0;
  bool open = false;
  for (std::size_t i = 0; i < n; ++i) {
    const std::int32_t link = std::abs(route.links[i]);
    const bool penalised = penalty.GetBit(link);
    if (!open && !penalised) {
      open = true;
      first = i;
    }
    if (!open || (!penalised && i + 1 < n)) continue;
    // The stretch ends before a penalised link or at the route's last link.
    const std::size_t end = penalised ? i : i + 1;
    double length = 0;
    for (std::size_t k = first; k < end; ++k)
      length += static_cast<double>(net.LinkLength(std::abs(route.links[k])));
    if (smallDev > length) {
      for (std::size_t k = first; k < end; ++k)
        penalty.SetBit(std::abs(route.links[k]), true);
      changed = true;
    }
    open = false;
  }
  return changed;
}

}  // namespace

float TRouteCalc::AltRouteTime(const TRoute& route, std::int32_t timeIndex) const {
  if (route.links.empty()) return 0;
  if (timeIndex < 0) {
    // Without a time array of its own the alternative takes the calculator's time, when the
    // network has one.
    return FNW.TimeCount() > 0 && RouteTimeOK() ? RouteTime(route) : 0.0f;
  }
  const std::size_t n = route.links.size();
  const auto time = [&](std::size_t i) {
    return static_cast<double>(GetTime(timeIndex, std::abs(route.links[i])));
  };
  if (route.nodes.size() == n + 1) {
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i)
      sum += time(i);
    return CostToSingle(sum);
  }
  if (n == 1) return CostToSingle(std::fabs(route.percent2 - route.percent1) * time(0));
  double sum = (route.links[0] > 0 ? 1 - route.percent1 : route.percent1) * time(0);
  for (std::size_t i = 1; i + 1 < n; ++i)
    sum += time(i);
  sum += (route.links[n - 1] > 0 ? route.percent2 : 1 - route.percent2) * time(n - 1);
  return CostToSingle(sum);
}

void TRouteCalc::AltRouteDyn(const TLocation& loc1, const TLocation& loc2, std::int32_t timeIndex,
                             std::int32_t tmpCostIndex, std::int32_t numRoutes,
                             double smallDeviationsFactor, double factor, TAltRouteList& arl) {
  FNW.CheckOpen();
  if (timeIndex > FNW.TimeCount() - 1) {
    throw EOutOfRange(
        Format("TimeIndex must be smaller than %d (is %d)", FNW.TimeCount() - 1, timeIndex));
  }
  if (tmpCostIndex < 0 || tmpCostIndex > FNW.CostCount() - 1) {
    throw EOutOfRange(
        Format("TmpCostIndex must be 0 to %d (is %d)", FNW.CostCount() - 1, tmpCostIndex));
  }
  // NaN compares false with everything: the test is written so that it refuses NaN as well.
  if (!(factor > 1) || !std::isfinite(factor)) {
    throw EOutOfRange(Format("Factor must be greater than 1 (is %g)", factor));
  }
  if (FRouteCriteria != rcCost) throw EOutOfRange("Call SetCheapest first");
  // 0 or less switches the check of short stretches off; NaN and infinity have no meaning.
  if (!std::isfinite(smallDeviationsFactor)) {
    throw EOutOfRange(
        Format("SmallDeviationsFactor must be a finite number (is %g)", smallDeviationsFactor));
  }
  // The penalties only act when the searches read the array that is filled.
  if (FCostFT != tmpCostIndex || FCostTF != tmpCostIndex) {
    throw EInvalidParameter(
        Format("The calculator must route on cost array %d (SetCost)", tmpCostIndex));
  }
  FNW.CheckLocation(loc1);
  FNW.CheckLocation(loc2);

  const double smallDev = FNW.DistanceBetweenPoints(FNW.Location2Coordinate(loc1, 0),
                                                    FNW.Location2Coordinate(loc2, 0)) *
                          smallDeviationsFactor;
  arl.Clear();
  const std::int32_t linkCount = FNW.LinkCount();
  TBitArray penalty(static_cast<std::int64_t>(linkCount) + 1);
  SetProgressMaxValue(numRoutes >= 1 ? numRoutes : static_cast<double>(linkCount) + 2);
  bool first = true;
  for (std::int32_t iteration = 1;; ++iteration) {
    TRoute route;
    for (;;) {
      for (std::int32_t link = 1; link <= linkCount; ++link) {
        double base = timeIndex < 0 ? static_cast<double>(FNW.LinkLength(link))
                                    : static_cast<double>(GetTime(timeIndex, link));
        if (penalty.GetBit(link)) base *= factor;
        FNW.SetCost(tmpCostIndex, link, static_cast<float>(base));
      }
      if (first) {
        FNW.UpdateAlphas();
        first = false;
      }
      if (RouteDynEx(loc1, loc2, route) < 0) {
        ProgressExecuteZero();
        return;
      }
      if (iteration == 1 || smallDev <= 0 ||
          !PenaliseShortStretches(FNW, route, smallDev, penalty)) {
        break;
      }
      ProgressExecute(iteration);
      if (Cancelled()) {
        ProgressExecuteZero();
        return;
      }
    }
    TAltRoute alt;
    alt.distance = static_cast<float>(FNW.RouteLength(route));
    alt.time = AltRouteTime(route, timeIndex);
    alt.sortvar = timeIndex >= 0 ? alt.time : alt.distance;
    alt.route = route;
    arl.Add(alt);
    arl.Sort();
    const bool repeated = arl.RemoveDuplicates();
    penalty.SetFromTRoute(route);
    if (repeated || (numRoutes >= 1 && arl.Count() >= numRoutes)) break;
    ProgressExecute(iteration);
    if (Cancelled()) break;
  }
  ProgressExecuteZero();
}

}  // namespace kvnet
