// TRouteCalc: matrices by one route search per pair, in memory and as tables, on the caller's
// thread.
#include <algorithm>

#include "foundation/kvnet_exceptions.h"
#include "routes/kvnet_matrix_table.h"
#include "routes/kvnet_routecalc.h"
#include "store/kvnet_network.h"

namespace kvnet {

using matrix::TMatrixStops;
using matrix::TMatrixTableOptions;

float TRouteCalc::PairRoute(const TMatrixStops& from, const TMatrixStops& to, std::int32_t i,
                            std::int32_t j, TRoute* route) {
  const auto search = [&]() {
    if (from.nl != nullptr) {
      const float v = Route((*from.nl)[i], (*to.nl)[j]);
      if (route != nullptr) *route = v == -1 ? TRoute{} : RouteFind((*to.nl)[j]);
      return v;
    }
    TRoute found;
    const float v = RouteDynEx((*from.ll)[i].loc, (*to.ll)[j].loc, found);
    if (route != nullptr) *route = std::move(found);
    return v;
  };
  float v = search();
  if (v == -1 && Hierarchy) {
    struct TRestore {
      bool& value;
      ~TRestore() { value = true; }
    } restore{Hierarchy};
    Hierarchy = false;
    v = search();
  }
  return v;
}

TMatrix TRouteCalc::PairMatrix(const TMatrixStops& from, const TMatrixStops& to, bool sameList,
                               bool extra, bool symmetric) {
  const std::int32_t m = from.Count();
  const std::int32_t n = to.Count();
  const std::int32_t e = extra ? 1 : 0;
  TMatrix result(static_cast<std::size_t>(m + e),
                 std::vector<float>(static_cast<std::size_t>(n + e), 0.0f));
  std::vector<TFloatPoint> points;
  for (const TMatrixStops* stops : {&from, &to}) {
    for (std::int32_t k = 0; k < stops->Count(); ++k)
      points.push_back(stops->NetworkPoint(FNW, k));
  }
  const std::unique_ptr<TBitArray> filter = matrix::NodeFilter(FNW, MatrixBuffer, points);
  const TBitArray* saved = fIncludeNodes;
  struct TRestore {
    const TBitArray*& value;
    const TBitArray* saved;
    ~TRestore() { value = saved; }
  } restore{fIncludeNodes, saved};
  fIncludeNodes = filter.get();
  const bool mirror = sameList && symmetric;
  ResetCancelled();
  SetProgressStart(0);
  SetProgressStop(100);
  SetProgressMaxValue(m);
  for (std::int32_t i = 0; i < m; ++i) {
    ProgressExecute(i);
    if (Cancelled()) break;
    for (std::int32_t j = mirror ? i + 1 : 0; j < n; ++j) {
      if (sameList && i == j) continue;
      const float v = PairRoute(from, to, i, j, nullptr);
      result[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] = v;
      if (mirror) result[static_cast<std::size_t>(j)][static_cast<std::size_t>(i)] = v;
    }
  }
  ProgressExecuteZero();
  return result;
}

TMatrix TRouteCalc::RMatrix(const TIntegerList& NL, bool extra, bool symmetric) {
  FNW.CheckNodeList(NL);
  const TMatrixStops stops{&NL, nullptr, nullptr, {}};
  return PairMatrix(stops, stops, true, extra, symmetric);
}

TMatrix TRouteCalc::RMatrix2(const TIntegerList& NL1, const TIntegerList& NL2) {
  FNW.CheckNodeList(NL1);
  FNW.CheckNodeList(NL2);
  const TMatrixStops from{&NL1, nullptr, nullptr, {}};
  const TMatrixStops to{&NL2, nullptr, nullptr, {}};
  return PairMatrix(from, to, false, false, false);
}

TMatrix TRouteCalc::RMatrixDyn(const TLocationList& LL, bool extra, bool symmetric) {
  FNW.CheckLocationList(LL);
  const TMatrixStops stops{nullptr, &LL, nullptr, {}};
  return PairMatrix(stops, stops, true, extra, symmetric);
}

TMatrix TRouteCalc::RMatrixDyn2(const TLocationList& LL1, const TLocationList& LL2) {
  FNW.CheckLocationList(LL1);
  FNW.CheckLocationList(LL2);
  const TMatrixStops from{nullptr, &LL1, nullptr, {}};
  const TMatrixStops to{nullptr, &LL2, nullptr, {}};
  return PairMatrix(from, to, false, false, false);
}

// ---- tables

void TRouteCalc::PairTable(const std::string& filename, TGISFormat GF, const TMatrixStops& from,
                           const TMatrixStops& to, bool sameList, bool symmetric,
                           const TMatrixTableOptions& options) {
  matrix::TMatrixTable table(*this, from, to, options, GF, FGeoJSON);
  table.Open(filename);
  std::vector<TFloatPoint> points;
  for (const TMatrixStops* stops : {&from, &to}) {
    for (std::int32_t k = 0; k < stops->Count(); ++k)
      points.push_back(stops->NetworkPoint(FNW, k));
  }
  const std::unique_ptr<TBitArray> filter = matrix::NodeFilter(FNW, MatrixBuffer, points);
  const TBitArray* saved = fIncludeNodes;
  struct TRestore {
    const TBitArray*& value;
    const TBitArray* saved;
    ~TRestore() { value = saved; }
  } restore{fIncludeNodes, saved};
  fIncludeNodes = filter.get();
  const std::int64_t m = from.Count();
  const std::int64_t n = to.Count();
  const bool upper = sameList && symmetric;
  const std::int64_t pairs = upper ? n * (n - 1) / 2 : m * n - (sameList ? n : 0);
  ResetCancelled();
  SetProgressStart(0);
  SetProgressStop(100);
  SetProgressMaxValue(static_cast<double>(pairs));
  std::int64_t done = 0;
  TRoute route;
  matrix::TMatrixRecord record;
  bool stop = false;
  for (std::int32_t i = 0; i < m && !stop; ++i) {
    for (std::int32_t j = upper ? i + 1 : 0; j < n; ++j) {
      if (sameList && !upper && i == j) continue;
      ProgressExecute(static_cast<double>(done++));
      if (Cancelled()) {
        stop = true;
        break;
      }
      const float v = PairRoute(from, to, i, j, table.Trace() ? &route : nullptr);
      if (table.MakeRecord(*this, i, j, v, &route, 0, record)) table.Write(record);
      if (table.FileIsFull()) {
        stop = true;
        break;
      }
    }
  }
  fIncludeNodes = saved;
  table.Close();
  ProgressExecuteZero();
}

namespace {

void CheckNames(const std::vector<std::string>* sl, std::int32_t count, const char* message) {
  if (sl != nullptr && static_cast<std::int32_t>(sl->size()) != count) throw Exception(message);
}

}  // namespace

void TRouteCalc::RMatrixOut(const std::string& filename, TGISFormat GF, const TIntegerList& NL1,
                            const TIntegerList& NL2, const std::vector<std::string>* SL1,
                            const std::vector<std::string>* SL2, bool dist, bool time, bool cost,
                            bool directdist, bool symmetric, bool routeobject) {
  FNW.CheckNodeList(NL1);
  FNW.CheckNodeList(NL2);
  CheckNames(SL1, NL1.Count(), "NL1 and SL1 need to have same length");
  CheckNames(SL2, NL2.Count(), "NL2 and SL2 need to have same length");
  if (symmetric && &NL1 != &NL2) {
    throw Exception("Symmetric is not possible when NL1 and NL2 are different");
  }
  if (time && !RouteTimeOK()) throw Exception("Time arrays has not been setup");
  if (cost && !RouteCostOK()) throw Exception("Cost arrays has not been setup");
  CheckCriterionArrays();
  const TMatrixStops from{&NL1, nullptr, SL1, {}};
  const TMatrixStops to{&NL2, nullptr, SL2, {}};
  TMatrixTableOptions options;
  options.dist = dist;
  options.time = time;
  options.cost = cost;
  options.directdist = directdist;
  options.routeobject = routeobject;
  options.pairFamily = true;
  PairTable(filename, GF, from, to, &NL1 == &NL2, symmetric, options);
}

void TRouteCalc::RMatrixDynOut(const std::string& filename, TGISFormat GF, TLocationList& LL1,
                               TLocationList& LL2, const std::vector<std::string>* SL1,
                               const std::vector<std::string>* SL2, bool dist, bool time, bool cost,
                               bool directdist, bool symmetric, bool routeobject,
                               bool nearestOpen) {
  FNW.CheckLocationList(LL1);
  FNW.CheckLocationList(LL2);
  CheckNames(SL1, LL1.Count(), "LL1 and SL1 need to have same length");
  CheckNames(SL2, LL2.Count(), "LL2 and SL2 need to have same length");
  if (symmetric && &LL1 != &LL2) {
    throw Exception("Symmetric is not possible when LL1 and LL2 are different");
  }
  if (time && !RouteTimeOK()) throw Exception("Time arrays has not been setup");
  if (cost && !RouteCostOK()) throw Exception("Cost arrays has not been setup");
  CheckCriterionArrays();
  if (nearestOpen) {
    matrix::MoveToNearestOpen(*this, LL1);
    if (&LL2 != &LL1) matrix::MoveToNearestOpen(*this, LL2);
  }
  const TMatrixStops from{nullptr, &LL1, SL1, {}};
  const TMatrixStops to{nullptr, &LL2, SL2, {}};
  TMatrixTableOptions options;
  options.dist = dist;
  options.time = time;
  options.cost = cost;
  options.directdist = directdist;
  options.routeobject = routeobject;
  options.pairFamily = true;
  options.applyMaxCost = false;
  PairTable(filename, GF, from, to, &LL1 == &LL2, symmetric, options);
}

void TRouteCalc::RMatrixPOut(const std::string& filename, TGISFormat GF, TLocationList& LL1,
                             TLocationList& LL2, const std::vector<std::string>* SL1,
                             const std::vector<std::string>* SL2, bool dist, bool time, bool cost,
                             bool directdist, bool symmetric, bool routeobject, bool nearestOpen,
                             double offroadspeed, bool skiplinkbit) {
  FNW.CheckLocationListP(LL1);
  FNW.CheckLocationListP(LL2);
  CheckNames(SL1, LL1.Count(), "LL1 and SL1 need to have same length");
  CheckNames(SL2, LL2.Count(), "LL2 and SL2 need to have same length");
  if (symmetric && &LL1 != &LL2) {
    throw Exception("Symmetric is not possible when LL1 and LL2 are different");
  }
  if (time && !RouteTimeOK()) throw Exception("Time arrays has not been setup");
  if (cost && !RouteCostOK()) throw Exception("Cost arrays has not been setup");
  if (offroadspeed < 0) throw Exception("Offroadspeed must be >= 0");
  CheckCriterionArrays();
  TMatrixStops from{nullptr, &LL1, SL1, {}};
  TMatrixStops to{nullptr, &LL2, SL2, {}};
  const bool same = &LL1 == &LL2;
  matrix::SnapPoints(FNW, LL1, skiplinkbit, offroadspeed != 0 ? &from.offroad : nullptr);
  if (!same) matrix::SnapPoints(FNW, LL2, skiplinkbit, offroadspeed != 0 ? &to.offroad : nullptr);
  if (same) to.offroad = from.offroad;
  if (nearestOpen) {
    matrix::MoveToNearestOpen(*this, LL1);
    if (!same) matrix::MoveToNearestOpen(*this, LL2);
  }
  TMatrixTableOptions options;
  options.dist = dist;
  options.time = time;
  options.cost = cost;
  options.directdist = directdist;
  options.routeobject = routeobject;
  options.pairFamily = true;
  options.offroadspeed = offroadspeed;
  options.mergeSections = offroadspeed != 0;
  PairTable(filename, GF, from, to, same, symmetric, options);
}

}  // namespace kvnet
