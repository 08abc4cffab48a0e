// TDrivingDirections: checks, legs, start time, clock texts and the choice of street sides. The
// table itself is written by kvnet_drivingdirections_writer.cpp.
#include "routes/kvnet_drivingdirections.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "foundation/kvnet_exceptions.h"
#include "foundation/kvnet_format.h"
#include "gisout/kvnet_giswriter.h"
#include "routes/kvnet_drivingdirections_writer.h"
#include "routes/kvnet_routecalc.h"
#include "store/kvnet_network.h"

namespace kvnet {

namespace {

// Kilometres per statute mile; distances kept in km are divided by it for duMiles.
constexpr double kKmPerMile = 1.609344;
// Legs shorter than this (km, straight line) keep the calculator's smart initialisation.
constexpr double kSmartInitDistance = 50;

// Restores the calculator's SmartInit and Hierarchy when a call ends, also by an exception.
class TCalcSettingsRestore {
 public:
  // Both settings are read here, so the guard must exist before anything changes them; Run creates
  // it first.
  explicit TCalcSettingsRestore(TRouteCalc& calc)
      : FCalc(calc), FSmartInit(calc.SmartInit()), FHierarchy(calc.Hierarchy) {}
  // Writes both values back however the scope ends, including a Hierarchy that RouteLegs left off
  // after a failed retry.
  ~TCalcSettingsRestore() {
    FCalc.SetSmartInit(FSmartInit);
    FCalc.Hierarchy = FHierarchy;
  }
  // Not copyable: a copy would restore the same calculator a second time.
  TCalcSettingsRestore(const TCalcSettingsRestore&) = delete;
  TCalcSettingsRestore& operator=(const TCalcSettingsRestore&) = delete;
  bool SmartInit() const { return FSmartInit; }

 private:
  TRouteCalc& FCalc;
  bool FSmartInit;
  bool FHierarchy;
};

// Whether the calculator can evaluate costs (times) of its criterion's arrays: RouteCost and
// RouteTime of a one-link route raise exactly when they cannot.
template <class TEval>
bool ArraysValid(const TNetwork& net, TEval eval) {
  // An empty network has no link 1 to probe, so the arrays are taken as usable.
  if (net.LinkCount() < 1) return true;
  // A route over link 1 in its forward direction; only whether evaluating it raises counts, and
  // its value is dropped.
  const TRoute probe{{0, 0}, {1}, 0, 0};
  try {
    eval(probe);
  } catch (const Exception&) {
    return false;
  }
  return true;
}

// (0, 0) means "no point", so a stop lying exactly at the origin is treated as having none.
bool HasPoint(const TFloatPoint& p) {
  return p.x != 0 || p.y != 0;
}

}  // namespace

TDrivingDirections::TDrivingDirections(TRouteCalc& calc) : FRouteCalc(calc), FNW(calc.Network()) {}

// With RoundTrip on (the default) the two nodes give two legs, there and back.
void TDrivingDirections::Route(TGISWriter* output, std::int32_t node1, std::int32_t node2) {
  TIntegerList nl;
  nl.Add(node1);
  nl.Add(node2);
  RouteList(output, nl);
}

void TDrivingDirections::RouteDyn(TGISWriter* output, const TLocation& loc1,
                                  const TLocation& loc2) {
  // Rejected before the list is built; RouteListDyn on its own accepts a positive speed.
  if (FOffRoadSpeed != 0) throw Exception("OffRoadSpeed must be 0 in RouteDyn");
  TLocationList ll;
  ll.Add1(loc1);
  ll.Add1(loc2);
  RouteListDyn(output, ll);
}

void TDrivingDirections::CheckSettings(TGISWriter* output) {
  FNW.CheckOpen();
  if (output == nullptr) throw Exception("Output object need to be instantiated");
  if (FRoadFileID == 0 && FConcatenationMode == cmDrivingDirections) {
    throw Exception("RoadFileID need to be defined for DrivingDirections mode");
  }
  if (FRoadFileID != 0 && FConcatenationMode != cmVeryCompact) FNW.CheckRoadNameFile(FRoadFileID);
  // The enums are unsigned bytes, so one comparison against the last enumerator rejects every
  // value out of range.
  if (FConcatenationMode > cmSeparate) throw Exception("Invalid concatenation mode");
  if (FTimeStampFormat > tfString) throw Exception("Invalid time stamp format");
  if (FDistanceUnit > duMiles) throw Exception("Invalid distance unit");
  // A NaN or infinite time would otherwise pass into the start-time arithmetic in Run.
  if (!std::isfinite(FStarttime) || !std::isfinite(FStoptime)) {
    throw Exception("Starttime and Stoptime need to be finite");
  }
  // Instead of raising, a criterion without usable cost arrays turns the cost fields off, and one
  // without time arrays turns time, speed and time stamps off; these members stay changed after
  // the call.
  if (!ArraysValid(FNW, [&](const TRoute& r) { FRouteCalc.RouteCost(r); })) {
    FCost = false;
    FTotalCost = false;
  }
  if (!ArraysValid(FNW, [&](const TRoute& r) { FRouteCalc.RouteTime(r); })) {
    FTime = false;
    FTotalTime = false;
    FSpeed = false;
    FTimeStampFormat = tfSkip;
  }
}

void TDrivingDirections::RouteList(TGISWriter* output, const TIntegerList& NL) {
  CheckSettings(output);
  FNW.CheckNodeList(NL);
  const auto n = static_cast<std::size_t>(NL.Count());
  if (!FViaList.empty() && FViaList.size() != n) {
    throw Exception("ViaList and list of nodes need to be of the same length");
  }
  if (!FSortedIndex.empty() && FSortedIndex.size() != n) {
    throw Exception("SortedIndex and list of nodes need to be of the same length");
  }
  // Node tours have no off-road parts, so any nonzero OffRoadSpeed is rejected rather than
  // ignored.
  if (FOffRoadSpeed != 0) throw Exception("Offroadspeed do not apply to node based routing");
  // Every entry must index the list; duplicate or missing stops are not checked.
  for (const std::int32_t i : FSortedIndex) {
    if (i < 0 || static_cast<std::size_t>(i) >= n) {
      throw EOutOfRange(Format("SortedIndex entry must be from 0 to %d: %d", NL.Count() - 1, i));
    }
  }
  Run(*output, &NL, nullptr);
}

void TDrivingDirections::RouteListDyn(TGISWriter* output, const TLocationList& LL) {
  CheckSettings(output);
  FNW.CheckLocationList(LL);
  const auto n = static_cast<std::size_t>(LL.Count());
  if (!FViaList.empty() && FViaList.size() != n) {
    throw Exception("ViaList and list of locations need to be of the same length");
  }
  if (!FSortedIndex.empty() && FSortedIndex.size() != n) {
    throw Exception("SortedIndex and list of locations need to be of the same length");
  }
  // Written as !(x >= 0) so that NaN, for which every comparison is false, fails too.
  if (!(FOffRoadSpeed >= 0) || !std::isfinite(FOffRoadSpeed)) {
    throw Exception("OffRoadSpeed should be >=0");
  }
  if (FOffRoadSpeed > 0) {
    // With a positive speed at least one stop must carry a point; stops without one simply get no
    // off-road part.
    bool any = false;
    for (std::int32_t i = 0; i < LL.Count(); ++i)
      any = any || HasPoint(LL[i].P);
    if (!any) throw Exception("When Offroadspeed is set, LL need to contain coordinates");
  }
  if (!FSideIn.empty() && FSideIn.size() != n) {
    throw Exception("SideIn and list of locations need to be of the same length");
  }
  if (!FSideOut.empty() && FSideOut.size() != n) {
    throw Exception("SideOut and list of locations need to be of the same length");
  }
  if (FSideIn.empty() != FSideOut.empty()) {
    throw Exception("SideIn and SideOut both need to be defined or undefined");
  }
  for (const std::int32_t i : FSortedIndex) {
    if (i < 0 || static_cast<std::size_t>(i) >= n) {
      throw EOutOfRange(Format("SortedIndex entry must be from 0 to %d: %d", LL.Count() - 1, i));
    }
  }
  // The tour runs on the member copy FLL.
  FLL = LL;
  Run(*output, nullptr, &FLL);
}

void TDrivingDirections::RouteLegs(const TIntegerList* nl, const TLocationList* ll) {
  // Callers pass one of the two lists and null for the other.
  const std::int32_t n = nl != nullptr ? nl->Count() : ll->Count();
  // Example: 3 stops give 2 legs, or 3 with RoundTrip (0→1, 1→2, 2→0); one stop with RoundTrip
  // gives one leg from the stop to itself; an empty list gives none.
  const std::int32_t legs = n - 1 + (FRoundTrip && n > 0 ? 1 : 0);
  // Read once: SmartInit is switched per leg only when it was on at the start, and the guard in
  // Run puts it back.
  const bool smartInit = FRouteCalc.SmartInit();
  fCalcDirectDist = 0;
  FRoutes.clear();
  FRoutes.reserve(static_cast<std::size_t>(std::max(legs, 0)));
  // Maps a tour position to a list index through SortedIndex; the leg below turns the position
  // after the last into 0, so a round trip closes on its first stop.
  const auto stop = [&](std::int32_t i) {
    return FSortedIndex.empty() ? i : FSortedIndex[static_cast<std::size_t>(i)];
  };
  for (std::int32_t i = 0; i < legs; ++i) {
    TRouteEx leg;
    leg.index1 = stop(i);
    leg.index2 = stop(i + 1 == n ? 0 : i + 1);
    double direct = 0;
    if (nl != nullptr) {
      direct = FNW.DistanceBetweenNodes((*nl)[leg.index1], (*nl)[leg.index2]);
    } else {
      direct = FNW.DistanceBetweenPoints(FNW.Location2Coordinate((*ll)[leg.index1].loc, 0),
                                         FNW.Location2Coordinate((*ll)[leg.index2].loc, 0));
    }
    fCalcDirectDist += direct;
    // Straight-line km: a 30 km leg keeps smart initialisation, an 80 km leg runs without it.
    if (smartInit) FRouteCalc.SetSmartInit(direct < kSmartInitDistance);
    // Returns -1 when there is no route; for nodes the route is read back with RouteFind only
    // after Route succeeded.
    const auto route = [&](TRoute& r) -> float {
      if (nl != nullptr) {
        const std::int32_t to = (*nl)[leg.index2];
        const float d = FRouteCalc.Route((*nl)[leg.index1], to);
        if (d != -1) r = FRouteCalc.RouteFind(to);
        return d;
      }
      const TApproach out =
          FSideOut.empty() ? apIgnore : FSideOut[static_cast<std::size_t>(leg.index1)];
      const TApproach in =
          FSideIn.empty() ? apIgnore : FSideIn[static_cast<std::size_t>(leg.index2)];
      const TLocation& a = (*ll)[leg.index1].loc;
      const TLocation& b = (*ll)[leg.index2].loc;
      if (out == apIgnore && in == apIgnore) return FRouteCalc.RouteDynEx(a, b, r);
      return FRouteCalc.RouteDynApproachEx(a, b, out, in, r);
    };
    float d = route(leg.route);
    // A leg that fails with hierarchy is retried without it; on success hierarchy is switched back
    // on for the following legs, otherwise it stays off until the guard restores it.
    if (d == -1 && FRouteCalc.Hierarchy) {
      FRouteCalc.Hierarchy = false;
      d = route(leg.route);
      if (d != -1) FRouteCalc.Hierarchy = true;
    }
    // The first leg without a route ends the call before anything is written; Run's cleanup
    // empties FRoutes.
    if (d == -1) {
      if (nl != nullptr) {
        throw ENoRoute(
            Format("No route found between node %d and %d", (*nl)[leg.index1], (*nl)[leg.index2]));
      }
      throw ENoRoute(Format("No route found between item %d and %d", leg.index1, leg.index2));
    }
    FRoutes.push_back(std::move(leg));
  }
  // The sum is kept in km during the loop and converted once.
  if (FDistanceUnit == duMiles) fCalcDirectDist /= kKmPerMile;
}

void TDrivingDirections::Run(TGISWriter& output, const TIntegerList* nl, const TLocationList* ll) {
  // Declared before clearRoutes, so it is destroyed after it: on every exit, exceptions included,
  // FRoutes is emptied first and the calculator settings are restored after.
  TCalcSettingsRestore restore(FRouteCalc);
  struct TClearRoutes {
    TRouteExArray& routes;
    ~TClearRoutes() { routes.clear(); }
  } clearRoutes{FRoutes};
  RouteLegs(nl, ll);

  // The clock time of the start.
  FStarttime2 = FStarttime;
  // A start time is derived only when time stamps are written, Starttime is 0 and Stoptime is set;
  // otherwise Starttime is used as given.
  if (FTimeStampFormat != tfSkip && FStarttime == 0 && FStoptime != 0) {
    double minutes = 0;
    for (const TRouteEx& leg : FRoutes) {
      minutes += FRouteCalc.RouteTime(leg.route);
      // Off-road minutes use straight lines from each stop's point to the first and last point of
      // the leg's polyline; a leg with no polyline adds none.
      if (ll != nullptr && FOffRoadSpeed > 0) {
        const TFloatPointArrayEx line = FNW.GetGISSectionRoute(leg.route);
        if (line.Count > 0) {
          double off = 0;
          const TFloatPoint& p1 = (*ll)[leg.index1].P;
          const TFloatPoint& p2 = (*ll)[leg.index2].P;
          if (HasPoint(p1)) off += FNW.DistanceBetweenPoints(p1, line.Pnt[0]);
          if (HasPoint(p2)) {
            off +=
                FNW.DistanceBetweenPoints(line.Pnt[static_cast<std::size_t>(line.Count) - 1], p2);
          }
          if (FDistanceUnit == duMiles) off /= kKmPerMile;
          // Example: 2 km off the road at 30 per hour adds 4 minutes.
          minutes += off / FOffRoadSpeed * 60;
        }
      }
    }
    // Each via time counts once; a round trip adds the first stop's time again for its return.
    for (const TVia& via : FViaList)
      minutes += via.Time;
    if (FRoundTrip && !FViaList.empty()) {
      minutes +=
          FViaList[static_cast<std::size_t>(FSortedIndex.empty() ? 0 : FSortedIndex[0])].Time;
    }
    // 1440 minutes per day. Example: Stoptime 0.75 (18:00) and 120 minutes give 0.6667, i.e.
    // 16:00; Stoptime 0.05 and 180 minutes give -0.075, which wraps to 0.925.
    const double start = static_cast<double>(FStoptime) - minutes / 1440;
    // Floored modulo: into [0, 1) in one step, whatever the size of the value.
    FStarttime2 = start - std::floor(start);
    // A start just below zero, such as -1e-17, gives 1 - 1e-17, which rounds to exactly 1; it is
    // folded to 0.
    if (FStarttime2 >= 1) FStarttime2 = 0;
  }
  WriteDirectionsTable(*this, output, ll);
}

// ---- clock texts

std::string TDrivingDirections::MinutesText(double x) {
  // Seconds come from the fraction and are truncated, not rounded. Example: 75.5 gives "1h 15m
  // 30s", 5 gives "5m 00s", 0.25 gives "15s"; hours are not padded.
  const double whole = std::trunc(x);
  const auto s = static_cast<std::int64_t>(std::trunc((x - whole) * 60));
  const auto m = static_cast<std::int64_t>(whole);
  // Pads 0..9 with a leading zero.
  const auto two = [](std::int64_t v) { return (v < 10 ? "0" : "") + std::to_string(v); };
  if (m / 60 > 0) return std::to_string(m / 60) + "h " + two(m % 60) + "m " + two(s) + "s";
  // Reached only below one hour, so this is the case of zero whole minutes.
  if (m % 60 == 0) return std::to_string(s) + "s";
  return std::to_string(m % 60) + "m " + two(s) + "s";
}

std::string TDrivingDirections::ClockText(double days, bool twelveHour) {
  // Only the fraction of the day counts, so 1.5 and -0.5 both give noon; floor keeps negative
  // values in range.
  const double h = (days - std::floor(days)) * 24;
  auto hour = static_cast<std::int32_t>(std::trunc(h));
  // Minutes are rounded to the nearest: 0.9999 days is 23:59.86, which rounds to 60 and rolls over
  // to 0:00 below.
  auto minute = static_cast<std::int32_t>(std::nearbyint((h - hour) * 60));
  if (minute == 60) {
    minute = 0;
    hour = (hour + 1) % 24;
  }
  const std::string mm = (minute < 10 ? "0" : "") + std::to_string(minute);
  std::string text;
  // Example: hour 0 gives "12:05 AM", 12 gives "12:05 PM", 13 gives "1:05 PM".
  if (!twelveHour) {
    text = std::to_string(hour) + ":" + mm;
  } else if (hour == 0) {
    text = "12:" + mm + " AM";
  } else if (hour < 12) {
    text = std::to_string(hour) + ":" + mm + " AM";
  } else if (hour == 12) {
    text = "12:" + mm + " PM";
  } else {
    text = std::to_string(hour - 12) + ":" + mm + " PM";
  }
  // The text carries its own double quotes.
  return "\"" + text + "\"";
}

// ---- sides of the street

double ChooseSides(const std::vector<std::array<std::array<double, 2>, 2>>& legCost,
                   const std::vector<bool>& fixed, TApproachArray& sideIn,
                   TApproachArray& sideOut) {
  const std::size_t legs = legCost.size();
  // Both outputs hold one entry per position and start as apIgnore, so a stretch without a route
  // leaves its positions unset.
  sideIn.assign(legs + 1, apIgnore);
  sideOut.assign(legs + 1, apIgnore);
  if (legs == 0) return 0;
  // Checked only after the empty case, which accepts any flags.
  if (fixed.size() != legs + 1) throw EInvalidParameter("ChooseSides: one flag per position");
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // Index 0 stands for apForward, 1 for apReverse.
  const auto side = [](std::size_t s) { return s == 0 ? apForward : apReverse; };
  double total = 0;
  bool feasible = true;
  std::vector<std::array<double, 2>> best(legs + 1);
  // f0 is position 0 or the end of the previous stretch; f1 becomes the next fixed position or the
  // last one.
  std::size_t f0 = 0;
  while (f0 < legs) {
    std::size_t f1 = f0 + 1;
    while (f1 < legs && !fixed[f1])
      ++f1;
    // best[p][s]: the cheapest completion of the stretch from position p left on side s.
    best[f1] = {0, 0};
    // Walks the stretch backwards; "p-- > f0" visits f1-1 down to f0 without unsigned wrap-around.
    // The side t a leg arrives with is also the side the next leg leaves with, so an unfixed stop
    // keeps one side; best[f1] = 0 on both sides lets the next stretch start from either.
    for (std::size_t p = f1; p-- > f0;) {
      for (std::size_t s = 0; s < 2; ++s) {
        double m = kInf;
        for (std::size_t t = 0; t < 2; ++t)
          m = std::min(m, legCost[p][s][t] + best[p + 1][t]);
        best[p][s] = m;
      }
    }
    // The first side reaching the minimum at every position, the earliest position first: the
    // order in which trying every combination finds its first minimum.
    std::size_t s = best[f0][1] < best[f0][0] ? 1 : 0;
    // Both sides infinite: the stretch has no route, its cost is not added and the call ends with
    // -1.
    if (best[f0][s] == kInf) {
      feasible = false;
    } else {
      total += best[f0][s];
      // Walks forward taking side 0 for the next position unless that fails to reach the stored
      // minimum; the sums repeat the expressions of the pass above, so the equality holds exactly.
      // Example, one leg with costs {5, 3} leaving forward and {4, 9} leaving reverse: best is {3,
      // 4}, so out forward, 5 ≠ 3 picks reverse in, total 3.
      for (std::size_t p = f0; p < f1; ++p) {
        sideOut[p] = side(s);
        std::size_t t = 0;
        if (legCost[p][s][0] + best[p + 1][0] != best[p][s]) t = 1;
        sideIn[p + 1] = side(t);
        s = t;
      }
    }
    f0 = f1;
  }
  // Stretches with a route are still filled when another has none.
  return feasible ? total : -1;
}

float TDrivingDirections::CalcSideInOutArray(const TLocationList& LL) {
  FNW.CheckOpen();
  FNW.CheckLocationList(LL);
  const std::int32_t n = LL.Count();
  // The same leg count as RouteLegs, but stops are taken in list order; SortedIndex is not used.
  const std::int32_t legs = n - 1 + (FRoundTrip && n > 0 ? 1 : 0);
  // Zero stops, or one without RoundTrip: no legs, every side apIgnore, cost 0.
  if (legs <= 0) {
    FSideIn.assign(static_cast<std::size_t>(n), apIgnore);
    FSideOut.assign(static_cast<std::size_t>(n), apIgnore);
    return 0;
  }
  std::vector<std::array<std::array<double, 2>, 2>> cost(static_cast<std::size_t>(legs));
  const TApproach sides[2] = {apForward, apReverse};
  // Four routings per leg, one per pair of leaving and arriving sides; -1 (no route) becomes
  // infinity.
  for (std::int32_t j = 0; j < legs; ++j) {
    const TLocation& a = LL[j].loc;
    const TLocation& b = LL[j + 1 == n ? 0 : j + 1].loc;
    for (std::size_t s = 0; s < 2; ++s) {
      for (std::size_t t = 0; t < 2; ++t) {
        const float c = FRouteCalc.RouteDynApproach(a, b, sides[s], sides[t]);
        cost[static_cast<std::size_t>(j)][s][t] =
            c == -1 ? std::numeric_limits<double>::infinity() : static_cast<double>(c);
      }
    }
  }
  std::vector<bool> fixed(static_cast<std::size_t>(legs) + 1, false);
  // The ends are always free; an inner stop may arrive and leave on different sides only when its
  // link is a dead end or one-way.
  fixed.front() = true;
  fixed.back() = true;
  for (std::int32_t p = 1; p < legs; ++p) {
    const std::int32_t link = LL[p].loc.link;
    fixed[static_cast<std::size_t>(p)] = FNW.GetCulDeSac(link) || FNW.OneWayGet(link) != 0;
  }
  TApproachArray in;
  TApproachArray out;
  const double total = ChooseSides(cost, fixed, in, out);
  FSideIn.assign(static_cast<std::size_t>(n), apIgnore);
  FSideOut.assign(static_cast<std::size_t>(n), apIgnore);
  for (std::int32_t p = 0; p <= legs; ++p) {
    // Position n exists only on a round trip and is stop 0 again, so stop 0 gets its arrival side
    // from the return leg; without RoundTrip the first stop's SideIn and the last stop's SideOut
    // stay apIgnore.
    const auto stop = static_cast<std::size_t>(p == n ? 0 : p);
    if (p > 0) FSideIn[stop] = in[static_cast<std::size_t>(p)];
    if (p < legs) FSideOut[stop] = out[static_cast<std::size_t>(p)];
  }
  // The -1 of ChooseSides is passed on as -1.
  return total < 0 ? -1.0f : static_cast<float>(total);
}

}  // namespace kvnet
