// TCalc: matrices by one tree per origin, in memory and as tables, on the caller's thread or on
// worker threads (one clone of the calculator each).
#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#include "foundation/kvnet_exceptions.h"
#include "foundation/kvnet_format.h"
#include "foundation/kvnet_threadpool.h"
#include "routes/kvnet_matrix_table.h"
#include "routing/kvnet_calc.h"
#include "store/kvnet_coord3file.h"
#include "store/kvnet_network.h"

namespace kvnet {

namespace {

using matrix::TMatrixStops;
using matrix::TMatrixTableOptions;

std::vector<TFloatPoint> StopPoints(const TNetwork& nw, const TMatrixStops& a,
                                    const TMatrixStops& b) {
  std::vector<TFloatPoint> points;
  for (const TMatrixStops* stops : {&a, &b}) {
    for (std::int32_t i = 0; i < stops->Count(); ++i)
      points.push_back(stops->NetworkPoint(nw, i));
  }
  return points;
}

TMatrix SizedMatrix(std::int32_t rows, std::int32_t columns) {
  return TMatrix(static_cast<std::size_t>(rows),
                 std::vector<float>(static_cast<std::size_t>(columns), 0.0f));
}

// The stops from position first on, as a list of the same kind.
template <class TList>
TList Rest(const TList& list, std::int32_t first) {
  TList rest;
  for (std::int32_t k = first; k < list.Count(); ++k)
    rest.Add(list[k]);
  return rest;
}

}  // namespace

bool TCalc::RunMatrixOrigins(std::int32_t count, bool threaded, const TBitArray* filter,
                             const std::function<bool(TCalc&, std::int32_t, std::int32_t)>& work) {
  const std::int32_t threads = threaded ? std::max<std::int32_t>(1, std::min(FThreads, count)) : 1;
  // The clones take the filter with the other settings; this calculator's own stays as it was.
  const TBitArray* saved = fIncludeNodes;
  fIncludeNodes = filter;
  std::vector<std::unique_ptr<TCalc>> clones;
  try {
    for (std::int32_t i = 0; i < threads; ++i)
      clones.push_back(CloneCalc());
  } catch (...) {
    fIncludeNodes = saved;
    throw;
  }
  fIncludeNodes = saved;
  ResetCancelled();
  SetProgressStart(0);
  SetProgressStop(100);
  SetProgressMaxValue(count);
  TWorkerPool pool(threads);
  const bool complete = pool.Run(
      count,
      [&](std::int32_t worker, std::int32_t origin) {
        if (!work(*clones[static_cast<std::size_t>(worker)], worker, origin)) pool.Stop();
      },
      [&](std::int32_t done) {
        ProgressExecute(done);
        return !Cancelled();
      });
  ProgressExecuteZero();
  return complete;
}

TMatrix TCalc::MatrixTrees(const TMatrixStops& from, const TMatrixStops& to, bool sameList,
                           bool extra, bool symmetric) {
  const std::int32_t m = from.Count();
  const std::int32_t n = to.Count();
  const std::int32_t e = extra ? 1 : 0;
  TMatrix result = SizedMatrix(m + e, n + e);
  const std::unique_ptr<TBitArray> filter =
      matrix::NodeFilter(FNW, MatrixBuffer, StopPoints(FNW, from, to));
  const bool threaded = FThreads >= 2;
  const bool mirror = sameList && symmetric && !threaded;
  const std::int32_t origins = mirror ? std::max(0, m - 1) : m;
  RunMatrixOrigins(origins, threaded, filter.get(), [&](TCalc& c, std::int32_t, std::int32_t i) {
    std::vector<float>& row = result[static_cast<std::size_t>(i)];
    if (from.nl != nullptr) {
      const std::int32_t origin = (*from.nl)[i];
      if (mirror) {
        const TIntegerList rest = Rest(*to.nl, i + 1);
        c.CalcTree(origin, smList, 0, &rest, 0);
      } else {
        c.CalcTree(origin, smList, 0, to.nl, 0);
      }
      for (std::int32_t j = mirror ? i + 1 : 0; j < n; ++j)
        row[static_cast<std::size_t>(j)] = c.NodeCost((*to.nl)[j]);
    } else {
      const TLocation& origin = (*from.ll)[i].loc;
      if (mirror) {
        const TLocationList rest = Rest(*to.ll, i + 1);
        c.CalcTreeDyn(origin, apIgnore, smList, 0, &rest, 0);
      } else {
        c.CalcTreeDyn(origin, apIgnore, smList, 0, to.ll, 0);
      }
      for (std::int32_t j = mirror ? i + 1 : 0; j < n; ++j)
        row[static_cast<std::size_t>(j)] = c.CostToLocation((*to.ll)[j].loc, apIgnore, nullptr);
    }
    if (sameList) row[static_cast<std::size_t>(i)] = 0;
    return true;
  });
  if (mirror) {
    for (std::int32_t i = 0; i < m; ++i) {
      for (std::int32_t j = i + 1; j < n; ++j)
        result[static_cast<std::size_t>(j)][static_cast<std::size_t>(i)] =
            result[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
    }
  }
  return result;
}

TMatrix TCalc::Matrix(const TIntegerList& NL, bool extra, bool symmetric) {
  FNW.CheckNodeList(NL);
  const TMatrixStops stops{&NL, nullptr, nullptr, {}};
  return MatrixTrees(stops, stops, true, extra, symmetric);
}

TMatrix TCalc::Matrix2(const TIntegerList& NL1, const TIntegerList& NL2) {
  FNW.CheckNodeList(NL1);
  FNW.CheckNodeList(NL2);
  const TMatrixStops from{&NL1, nullptr, nullptr, {}};
  const TMatrixStops to{&NL2, nullptr, nullptr, {}};
  return MatrixTrees(from, to, false, false, false);
}

TMatrix TCalc::MatrixDyn(const TLocationList& LL, bool extra, bool symmetric) {
  FNW.CheckLocationList(LL);
  const TMatrixStops stops{nullptr, &LL, nullptr, {}};
  return MatrixTrees(stops, stops, true, extra, symmetric);
}

TMatrix TCalc::MatrixDyn2(const TLocationList& LL1, const TLocationList& LL2) {
  FNW.CheckLocationList(LL1);
  FNW.CheckLocationList(LL2);
  const TMatrixStops from{nullptr, &LL1, nullptr, {}};
  const TMatrixStops to{nullptr, &LL2, nullptr, {}};
  return MatrixTrees(from, to, false, false, false);
}

// ---- tables

void TCalc::MatrixTreeTable(const std::string& filename, TGISFormat GF, const TMatrixStops& from,
                            const TMatrixStops& to, bool sameList, bool symmetric,
                            const TMatrixTableOptions& options) {
  matrix::TMatrixTable table(*this, from, to, options, GF, FGeoJSON);
  table.Open(filename);
  const std::unique_ptr<TBitArray> filter =
      matrix::NodeFilter(FNW, MatrixBuffer, StopPoints(FNW, from, to));
  // Route geometry is read by the workers only from shape points held in memory.
  const bool threaded = FThreads >= 2 && (!table.Geometry() || FNW.Coord3File().Cached());
  const std::int32_t m = from.Count();
  const std::int32_t n = to.Count();
  const bool upper = sameList && symmetric;
  const std::int32_t origins = upper ? std::max(0, m - 1) : m;
  // Records are written in origin order, under the output's lock; a full file stops the workers.
  std::atomic<bool> full{false};
  TOrderedOutput<std::vector<matrix::TMatrixRecord>> output(
      [&](std::int32_t, std::vector<matrix::TMatrixRecord>& records) {
        for (matrix::TMatrixRecord& record : records) {
          if (table.FileIsFull()) break;
          table.Write(record);
        }
        if (table.FileIsFull()) full.store(true);
      });
  const float bound = MaxCost;
  RunMatrixOrigins(origins, threaded, filter.get(), [&](TCalc& c, std::int32_t, std::int32_t i) {
    const std::int32_t first = upper ? i + 1 : 0;
    if (from.nl != nullptr) {
      if (upper) {
        const TIntegerList rest = Rest(*to.nl, first);
        c.CalcTree((*from.nl)[i], smList, 0, &rest, bound);
      } else {
        c.CalcTree((*from.nl)[i], smList, 0, to.nl, bound);
      }
    } else {
      if (upper) {
        const TLocationList rest = Rest(*to.ll, first);
        c.CalcTreeDyn((*from.ll)[i].loc, apIgnore, smList, 0, &rest, bound);
      } else {
        c.CalcTreeDyn((*from.ll)[i].loc, apIgnore, smList, 0, to.ll, bound);
      }
    }
    std::vector<matrix::TMatrixRecord> records;
    TRoute route;
    for (std::int32_t j = first; j < n; ++j) {
      if (sameList && !upper && j == i) continue;
      float v = 0;
      if (from.nl != nullptr) {
        v = c.NodeCost((*to.nl)[j]);
        if (table.Trace() && v < 1e37f) route = c.RouteFind((*to.nl)[j]);
      } else {
        v = c.CostToLocation((*to.ll)[j].loc, apIgnore, table.Trace() ? &route : nullptr);
      }
      matrix::TMatrixRecord record;
      if (table.MakeRecord(c, i, j, v, &route, 0, record)) records.push_back(std::move(record));
    }
    output.Put(i, std::move(records));
    return !full.load();
  });
  table.Close();
}

namespace {

void CheckNames(const std::vector<std::string>* sl, std::int32_t count, const char* message) {
  if (sl != nullptr && static_cast<std::int32_t>(sl->size()) != count) throw Exception(message);
}

}  // namespace

void TCalc::MatrixOut(const std::string& filename, TGISFormat GF, const TIntegerList& NL1,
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
  if ((time || TimeFormatAsString) && !RouteTimeOK()) {
    throw Exception("Time arrays has not been setup");
  }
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
  MatrixTreeTable(filename, GF, from, to, &NL1 == &NL2, symmetric, options);
}

void TCalc::MatrixDynOut(const std::string& filename, TGISFormat GF, TLocationList& LL1,
                         TLocationList& LL2, const std::vector<std::string>* SL1,
                         const std::vector<std::string>* SL2, bool dist, bool time, bool cost,
                         bool directdist, bool symmetric, bool routeobject, bool nearestOpen) {
  FNW.CheckLocationList(LL1);
  FNW.CheckLocationList(LL2);
  CheckNames(SL1, LL1.Count(), "LL1 and SL1 need to have same length");
  CheckNames(SL2, LL2.Count(), "LL2 and SL2 need to have same length");
  if (symmetric && &LL1 != &LL2) {
    throw Exception("Symmetric is not possible when LL1 and LL2 are different");
  }
  if ((time || TimeFormatAsString) && !RouteTimeOK()) {
    throw Exception("Time arrays has not been setup");
  }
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
  MatrixTreeTable(filename, GF, from, to, &LL1 == &LL2, symmetric, options);
}

void TCalc::MatrixPOut(const std::string& filename, TGISFormat GF, TLocationList& LL1,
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
  if ((time || TimeFormatAsString) && !RouteTimeOK()) {
    throw Exception("Time arrays has not been setup");
  }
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
  options.offroadspeed = offroadspeed;
  options.mergeSections = offroadspeed != 0;
  MatrixTreeTable(filename, GF, from, to, same, symmetric, options);
}

}  // namespace kvnet
