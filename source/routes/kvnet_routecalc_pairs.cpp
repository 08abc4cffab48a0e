// TRouteCalc: the N nearest locations of a second list for every location of a first list, and
// the routes of pairs of locations, written as tables like the matrix tables.
#include <algorithm>
#include <vector>

#include "foundation/kvnet_exceptions.h"
#include "routes/kvnet_matrix_table.h"
#include "routes/kvnet_routecalc.h"
#include "spatial/kvnet_spatialsearch.h"
#include "store/kvnet_network.h"

namespace kvnet {

using matrix::TMatrixStops;
using matrix::TMatrixTableOptions;

namespace {

// An empty slot has infinite cost and item -1; readers stop at the first item of -1.
struct TRankSlot {
  float cost = InfiniteCost;
  std::int32_t item = -1;
};

// Inserts (c, item) before the first slot whose cost is strictly above c: equal costs keep the
// earlier item first.
void Rank(std::vector<TRankSlot>& slots, float c, std::int32_t item) {
  auto it =
      std::find_if(slots.begin(), slots.end(), [c](const TRankSlot& s) { return s.cost > c; });
  // Every slot already holds a cost at or below c, or the list has size 0, so c is not ranked.
  if (it == slots.end()) return;
  // Keeps the size fixed at N: the last slot falls off and c takes its place in order. [2, 5, inf]
  // with 4 becomes [2, 4, 5], and [2, 5, 7] with 5 becomes [2, 5, 5].
  slots.pop_back();
  slots.insert(it, TRankSlot{c, item});
}

// Requires exact equality of link and percent.
bool SameLocation(const TLocation& a, const TLocation& b) {
  return a.link == b.link && a.percent == b.percent;
}

// Settings that the nearest output switches off, restored however it ends.
struct TRestoreRouteSettings {
  TRouteCalc& calc;
  float alpha;
  const TBitArray* skipNodes;
  bool noDriveThrough;
  // Puts back alpha, skip nodes and NoDriveThrough on every exit.
  ~TRestoreRouteSettings() {
    calc.SetAlpha(alpha);
    calc.SetSkipNodeList(skipNodes);
    calc.NoDriveThrough = noDriveThrough;
  }
};

}  // namespace

// The lists are copied because NearestTable takes them by non-const reference. The copies are
// distinct objects, so this form never treats LL1 and LL2 as one list.
void TRouteCalc::NearestNDyn(const std::string& filename, TGISFormat GF, const TLocationList& LL1,
                             const TLocationList& LL2, std::int32_t N,
                             const std::vector<std::string>* SL1,
                             const std::vector<std::string>* SL2, bool dist, bool time, bool cost,
                             bool directdist, bool routeobject) {
  TLocationList copy1 = LL1;
  TLocationList copy2 = LL2;
  FNW.CheckLocationList(LL1);
  FNW.CheckLocationList(LL2);
  NearestTable(filename, GF, copy1, copy2, N, SL1, SL2, dist, time, cost, directdist, routeobject,
               false, 0, false);
}

// Point form: the caller's lists are snapped in place, and moved to open links when asked.
void TRouteCalc::NearestNP(const std::string& filename, TGISFormat GF, TLocationList& LL1,
                           TLocationList& LL2, std::int32_t N, const std::vector<std::string>* SL1,
                           const std::vector<std::string>* SL2, bool dist, bool time, bool cost,
                           bool directdist, bool routeobject, bool nearestopen,
                           double offroadspeed) {
  FNW.CheckLocationListP(LL1);
  FNW.CheckLocationListP(LL2);
  NearestTable(filename, GF, LL1, LL2, N, SL1, SL2, dist, time, cost, directdist, routeobject,
               nearestopen, offroadspeed, true);
}

// For each LL1 item, writes up to N LL2 items ordered by cost, with costs computed from the LL2
// item to the LL1 item.
void TRouteCalc::NearestTable(const std::string& filename, TGISFormat GF, TLocationList& LL1,
                              TLocationList& LL2, std::int32_t N,
                              const std::vector<std::string>* SL1,
                              const std::vector<std::string>* SL2, bool dist, bool time, bool cost,
                              bool directdist, bool routeobject, bool nearestopen,
                              double offroadspeed, bool points) {
  matrix::CheckNames(SL1, LL1.Count(), "LL1 and SL1 need to have same length");
  matrix::CheckNames(SL2, LL2.Count(), "LL2 and SL2 need to have same length");
  if (N < 0) throw Exception("N need to be >=0");
  if ((time || TimeFormatAsString) && !RouteTimeOK()) {
    throw Exception("Time arrays has not been setup");
  }
  if (cost && !RouteCostOK()) throw Exception("Cost arrays has not been setup");
  if (points && offroadspeed < 0) throw Exception("Offroadspeed must be >= 0");
  CheckCriterionArrays();
  // N of 0, or more than LL2 holds, ranks all of LL2.
  if (N == 0 || N > LL2.Count()) N = LL2.Count();
  TMatrixStops from{nullptr, &LL1, SL1, {}};
  TMatrixStops to{nullptr, &LL2, SL2, {}};
  const bool same = &LL1 == &LL2;
  // Off-road legs apply only to point lists with a nonzero speed.
  const bool offroad = points && offroadspeed != 0;
  if (points) {
    matrix::SnapPoints(FNW, LL1, false, offroad ? &from.offroad : nullptr);
    if (!same) matrix::SnapPoints(FNW, LL2, false, offroad ? &to.offroad : nullptr);
    if (same) to.offroad = from.offroad;
    if (nearestopen) {
      matrix::MoveToNearestOpen(*this, LL1);
      if (!same) matrix::MoveToNearestOpen(*this, LL2);
    }
  }
  // The off-road part of a ranked cost: kilometres under rcDist, minutes under rcTime.
  const auto offroadCost = [&](double km) {
    if (!offroad) return 0.0;
    if (FRouteCriteria == rcDist) return km;
    if (FRouteCriteria == rcTime) return km / offroadspeed * 60;
    // Any other criterion ranks by network cost alone.
    return 0.0;
  };
  // The tree bound is MaxCost widened by the largest off-road cost any pair could add: MaxCost 10
  // under rcDist, with largest distances 1.5 and 0.5, gives 12.
  float bound = MaxCost;
  if (offroad && MaxCost != 0) {
    const double largest1 = *std::max_element(from.offroad.begin(), from.offroad.end());
    const double largest2 = *std::max_element(to.offroad.begin(), to.offroad.end());
    bound = static_cast<float>(MaxCost + offroadCost(largest1 + largest2));
  }
  // The rankings: a tree from every LL2 item to the LL1 items.
  std::vector<std::vector<TRankSlot>> ranking(static_cast<std::size_t>(LL1.Count()),
                                              std::vector<TRankSlot>(static_cast<std::size_t>(N)));
  // Holds the network cost per (LL1, LL2) pair, infinite until found. Records are written from
  // these values, and MakeRecord adds the off-road legs later.
  std::vector<std::vector<float>> networkCost(
      static_cast<std::size_t>(LL1.Count()),
      std::vector<float>(static_cast<std::size_t>(LL2.Count()), InfiniteCost));
  ResetCancelled();
  SetProgressStart(0);
  SetProgressStop(100);
  // Progress covers both phases: one step per tree, then one per LL1 item.
  SetProgressMaxValue(LL2.Count() + LL1.Count());
  for (std::int32_t j = 0; j < LL2.Count(); ++j) {
    ProgressExecute(j);
    if (Cancelled()) break;
    // One tree is built from LL2 item j, bounded and given LL1 as the locations of interest, and
    // each LL1 item's cost is read from it.
    CalcTreeDyn(LL2[j].loc, apIgnore, smList, 0, &LL1, bound);
    for (std::int32_t i = 0; i < LL1.Count(); ++i) {
      const float c = CostToLocation(LL1[i].loc, apIgnore, nullptr);
      // Skips unreached items, whose cost is 1e37 or more.
      if (!(c < 1e37f)) continue;
      networkCost[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] = c;
      // Ranking adds both off-road legs to every pair, even two stops on one point, which is why
      // the table uses offroadAtSamePoint.
      double ranked = c;
      if (offroad) {
        ranked += offroadCost(from.offroad[static_cast<std::size_t>(i)] +
                              to.offroad[static_cast<std::size_t>(j)]);
      }
      // MaxCost applies to the ranked cost, legs included.
      if (MaxCost != 0 && ranked > MaxCost) continue;
      Rank(ranking[static_cast<std::size_t>(i)], static_cast<float>(ranked), j);
    }
  }
  // The records: LL2 item -> LL1 item, with the route when one is needed.
  TRestoreRouteSettings restore{*this, FXAlpha, FSkipNodeList, NoDriveThrough};
  // Route traces for the records run with alpha 1, no skipped nodes and drive-through allowed. The
  // trees above were built before this change, and the guard restores all three settings on return
  // or throw.
  SetAlpha(1);
  SetSkipNodeList(nullptr);
  NoDriveThrough = false;
  TMatrixTableOptions options = matrix::TableOutputs(dist, time, cost, directdist, routeobject);
  options.unitSuffix = true;
  // A rank column N is written only when more than one item per LL1 item is asked for.
  options.rankField = N != 1;
  // Routes run from the LL2 item to the LL1 item, so the table swaps the ends of the off-road
  // legs.
  options.reversedRoute = true;
  options.offroadspeed = offroad ? offroadspeed : 0;
  options.offroadAtSamePoint = true;  // as ranked
  options.mergeSections = offroad;
  options.applyMaxCost = false;  // the ranking applied it
  matrix::TMatrixTable table(*this, from, to, options, GF, FGeoJSON);
  table.Open(filename);
  TRoute route;
  matrix::TMatrixRecord record;
  // A cancel in the first phase skips every record, though the table is still opened and closed.
  for (std::int32_t i = 0; i < LL1.Count() && !Cancelled(); ++i) {
    ProgressExecute(LL2.Count() + i);
    const std::vector<TRankSlot>& slots = ranking[static_cast<std::size_t>(i)];
    // Filled slots come first, so the first item of -1 ends the list.
    for (std::size_t k = 0; k < slots.size() && slots[k].item >= 0; ++k) {
      const std::int32_t j = slots[k].item;
      // v is the network cost only; MakeRecord adds the legs.
      const float v = networkCost[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
      // Cleared for each pair, so an untraced record never sees the previous route.
      route = {};
      if (table.Trace()) RouteDynEx(LL2[j].loc, LL1[i].loc, route);
      // k + 1 makes the rank start at 1.
      if (table.MakeRecord(*this, i, j, v, &route, static_cast<std::int32_t>(k) + 1, record)) {
        table.Write(record);
      }
      if (table.FileIsFull()) break;
    }
  }
  table.Close();
  ProgressExecuteZero();
}

// Routes item i of LL1 to item i of LL2, one record per pair.
void TRouteCalc::RoutePairs(const std::string& filename, TGISFormat GF, const TLocationList& LL1,
                            const TLocationList& LL2, const std::vector<std::string>* SL1,
                            const std::vector<std::string>* SL2, bool dist, bool time, bool cost,
                            bool directdist, bool routeobject, bool nearestopen) {
  FNW.CheckLocationList(LL1);
  FNW.CheckLocationList(LL2);
  PairsTable(filename, GF, LL1, LL2, SL1, SL2, dist, time, cost, directdist, routeobject,
             nearestopen, 0, false);
}

void TRouteCalc::RoutePairsP(const std::string& filename, TGISFormat GF, const TLocationList& LL1,
                             const TLocationList& LL2, const std::vector<std::string>* SL1,
                             const std::vector<std::string>* SL2, bool dist, bool time, bool cost,
                             bool directdist, bool routeobject, bool nearestopen,
                             double offroadspeed) {
  FNW.CheckLocationListP(LL1);
  FNW.CheckLocationListP(LL2);
  PairsTable(filename, GF, LL1, LL2, SL1, SL2, dist, time, cost, directdist, routeobject,
             nearestopen, offroadspeed, true);
}

void TRouteCalc::PairsTable(const std::string& filename, TGISFormat GF, const TLocationList& LL1,
                            const TLocationList& LL2, const std::vector<std::string>* SL1,
                            const std::vector<std::string>* SL2, bool dist, bool time, bool cost,
                            bool directdist, bool routeobject, bool nearestopen,
                            double offroadspeed, bool points) {
  if (LL1.Count() != LL2.Count()) throw Exception("LL1 and LL2 need to have same length");
  // Both lists are checked as one non-symmetric list, so only names, arrays and criterion are
  // tested; the time arrays are also required when TimeFormatAsString is set.
  CheckMatrixTable("LL", TMatrixStops{nullptr, &LL1, SL1, {}}, TMatrixStops{nullptr, &LL2, SL2, {}},
                   true, false, time || TimeFormatAsString, cost, false, 0);
  // Working copies, so the caller's const lists stay unchanged.
  TLocationList l1 = LL1;
  TLocationList l2 = LL2;
  TMatrixStops from{nullptr, &l1, SL1, {}};
  TMatrixStops to{nullptr, &l2, SL2, {}};
  // Off-road legs need a positive speed.
  const bool offroad = points && offroadspeed > 0;
  if (points) {
    // Each pair on its own: snapped, moved to open links, and without off-road legs when moved.
    TSpatialSearch search(FNW);
    for (std::int32_t i = 0; i < l1.Count(); ++i) {
      TLocationListItem a = l1[i];
      TLocationListItem b = l2[i];
      // Each point is snapped on its own, with no skip links.
      a.loc = search.NearestLocationSimple(a.P);
      b.loc = search.NearestLocationSimple(b.P);
      l1.SetItem(i, a);
      l2.SetItem(i, b);
    }
  }
  // The snapped locations are kept before moving to open links, so it can be told afterwards which
  // ends were moved.
  std::vector<TLocation> snapped1;
  std::vector<TLocation> snapped2;
  for (std::int32_t i = 0; i < l1.Count(); ++i) {
    snapped1.push_back(l1[i].loc);
    snapped2.push_back(l2[i].loc);
  }
  if (nearestopen) {
    matrix::MoveToNearestOpen(*this, l1);
    matrix::MoveToNearestOpen(*this, l2);
  }
  if (offroad) {
    from.offroad.assign(static_cast<std::size_t>(l1.Count()), 0);
    to.offroad.assign(static_cast<std::size_t>(l2.Count()), 0);
    for (std::int32_t i = 0; i < l1.Count(); ++i) {
      const auto k = static_cast<std::size_t>(i);
      // A pair with either end moved gets no off-road legs at all; the others get each point's
      // straight distance to its snapped location.
      if (!SameLocation(l1[i].loc, snapped1[k]) || !SameLocation(l2[i].loc, snapped2[k])) continue;
      from.offroad[k] = FNW.DistanceBetweenPoints(l1[i].P, FNW.Location2Coordinate(l1[i].loc, 0));
      to.offroad[k] = FNW.DistanceBetweenPoints(l2[i].P, FNW.Location2Coordinate(l2[i].loc, 0));
    }
  }
  TMatrixTableOptions options = matrix::TableOutputs(dist, time, cost, directdist, routeobject);
  options.unitSuffix = true;
  // Without any names, one ID column holds the pair index.
  options.singleId = SL1 == nullptr && SL2 == nullptr;
  options.offroadspeed = offroad ? offroadspeed : 0;
  options.offroadAtSamePoint = true;
  options.mergeSections = points;
  options.applyMaxCost = false;
  matrix::TMatrixTable table(*this, from, to, options, GF, FGeoJSON);
  table.Open(filename);
  // Shared trees are used only with a group size of at least 1, drive-through allowed and no point
  // snapping.
  const bool share = RoutePairsGroupSize >= 1 && !NoDriveThrough && !points;
  const std::int32_t count = l1.Count();
  ResetCancelled();
  SetProgressStart(0);
  SetProgressStop(100);
  SetProgressMaxValue(count);
  std::int32_t groupEnd = 0;  // pairs before it read their route from the shared tree
  TRoute route;
  matrix::TMatrixRecord record;
  for (std::int32_t i = 0; i < count; ++i) {
    ProgressExecute(i);
    if (Cancelled()) break;
    const TLocation& start = l1[i].loc;
    // A group is considered only at the first pair of a run of equal starts, and not inside a
    // group already built.
    if (share && i >= groupEnd && (i == 0 || !SameLocation(start, l1[i - 1].loc))) {
      const std::int32_t g = RoutePairsGroupSize;
      // A group needs at least g consecutive pairs with this start from i on, and then takes the
      // whole run. With g = 3 and starts A, A, A, A, B, pairs 0 to 3 share one tree from A and
      // pair 4 is routed alone. A run of two A's is routed pair by pair, and with g = 1 every
      // start forms a group.
      bool group = count - i >= g;
      for (std::int32_t k = i + 1; group && k < i + g; ++k)
        group = SameLocation(l1[k].loc, start);
      if (group) {
        std::int32_t end = i;
        TLocationList targets;
        while (end < count && SameLocation(l1[end].loc, start))
          targets.Add1(l2[end++].loc);
        // SmartInit is off while the shared tree is built and is set back on both the normal and
        // the exception path.
        const bool smart = FSmartInit;
        FSmartInit = false;
        try {
          // One tree is built from start to every target of the run.
          IsoCostListDyn(start, targets);
        } catch (...) {
          FSmartInit = smart;
          throw;
        }
        FSmartInit = smart;
        groupEnd = end;
      }
    }
    float v = 0;
    route = {};
    if (i < groupEnd) {
      // The route is read from the shared tree. A cost of 1e37 or more means the target was not
      // reached, so the pair is written like any unreached one: -1 with an empty route.
      v = RouteFindDyn(l2[i].loc, route);
      if (!(v < 1e37f)) {
        v = -1;
        route = {};
      }
    } else {
      v = RouteDynEx(start, l2[i].loc, route);
    }
    // Both IDs come from index i.
    if (table.MakeRecord(*this, i, i, v, &route, 0, record)) table.Write(record);
    if (table.FileIsFull()) break;
  }
  table.Close();
  ProgressExecuteZero();
}

}  // namespace kvnet
