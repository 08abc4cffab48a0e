// TCalc: matrices by one tree per origin, in memory and as tables, on the caller's thread or on
// worker threads (one clone of the calculator each).
#include <algorithm>
#include <atomic>
#include <functional>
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

// The stops from position first on, as a list of the same kind.
template <class TList>
TList Rest(const TList& list, std::int32_t first) {
  // Copies the items from position first to Count() - 1 in order; a first at or beyond Count()
  // gives an empty list.
  TList rest;
  for (std::int32_t k = first; k < list.Count(); ++k)
    rest.Add(list[k]);
  return rest;
}

}  // namespace

// Fills one row per origin from a single tree grown from that origin toward the target stops only;
// with extra, the matrix gets one more row and column, left as SizedMatrix makes them.
TMatrix TCalc::MatrixTrees(const TMatrixStops& from, const TMatrixStops& to, bool sameList,
                           bool extra, bool symmetric) {
  const std::int32_t m = from.Count();
  const std::int32_t n = to.Count();
  const std::int32_t e = extra ? 1 : 0;
  TMatrix result = matrix::SizedMatrix(m + e, n + e);
  const std::unique_ptr<TBitArray> filter =
      matrix::NodeFilter(FNW, MatrixBuffer, matrix::StopPoints(FNW, from, to));
  const bool threaded = FThreads >= 2;
  // Mirroring computes only the cells right of the diagonal and copies them below it afterwards;
  // it is only used single-threaded, so threaded runs compute every cell.
  const bool mirror = sameList && symmetric && !threaded;
  // With mirroring, the last origin is not run, because its row has no cells right of the
  // diagonal. For m = 4, origins 0 to 2 run and row 3 is filled only by the copy; max keeps m = 0
  // at zero origins.
  const std::int32_t origins = mirror ? std::max(0, m - 1) : m;
  // Each call writes only row i of result, so clones on different threads never write the same
  // cell.
  RunOnClones(origins, threaded, false, filter.get(), [&](TCalc& c, std::int32_t, std::int32_t i) {
    std::vector<float>& row = result[static_cast<std::size_t>(i)];
    if (from.nl != nullptr) {
      const std::int32_t origin = (*from.nl)[i];
      if (mirror) {
        // Targets are only the stops after i: for i = 1 of four nodes, the tree is grown toward
        // nodes 2 and 3.
        const TIntegerList rest = Rest(*to.nl, i + 1);
        c.CalcTree(origin, smList, 0, &rest, 0);
      } else {
        c.CalcTree(origin, smList, 0, to.nl, 0);
      }
      // In mirror mode only the columns after i are read; cells at or left of the diagonal keep
      // their initial value until the copy below.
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
    // For one list, the diagonal is set to zero whatever the tree gave.
    if (sameList) row[static_cast<std::size_t>(i)] = 0;
    return true;
  });
  if (mirror) {
    // Copies each upper cell (i, j) to (j, i), so the cost from 0 to 2 also becomes the cost from
    // 2 to 0, as symmetric requests.
    for (std::int32_t i = 0; i < m; ++i) {
      for (std::int32_t j = i + 1; j < n; ++j)
        result[static_cast<std::size_t>(j)][static_cast<std::size_t>(i)] =
            result[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
    }
  }
  return result;
}

TMatrix TCalc::Matrix(const TIntegerList& NL, bool extra, bool symmetric) {
  // MatrixTrees is passed to the shared helper as a callable bound to this calculator.
  return matrix::OneListMatrix(FNW, NL, extra, symmetric,
                               std::bind_front(&TCalc::MatrixTrees, this));
}

TMatrix TCalc::Matrix2(const TIntegerList& NL1, const TIntegerList& NL2) {
  return matrix::TwoListMatrix(FNW, NL1, NL2, std::bind_front(&TCalc::MatrixTrees, this));
}

TMatrix TCalc::MatrixDyn(const TLocationList& LL, bool extra, bool symmetric) {
  return matrix::OneListMatrix(FNW, LL, extra, symmetric,
                               std::bind_front(&TCalc::MatrixTrees, this));
}

TMatrix TCalc::MatrixDyn2(const TLocationList& LL1, const TLocationList& LL2) {
  return matrix::TwoListMatrix(FNW, LL1, LL2, std::bind_front(&TCalc::MatrixTrees, this));
}

// ---- tables

void TCalc::MatrixTreeTable(const std::string& filename, TGISFormat GF, const TMatrixStops& from,
                            const TMatrixStops& to, bool sameList, bool symmetric,
                            const TMatrixTableOptions& options) {
  matrix::TMatrixTable table(*this, from, to, options, GF, FGeoJSON);
  table.Open(filename);
  const std::unique_ptr<TBitArray> filter =
      matrix::NodeFilter(FNW, MatrixBuffer, matrix::StopPoints(FNW, from, to));
  // Route geometry is read by the workers only from shape points held in memory.
  const bool threaded = FThreads >= 2 && (!table.Geometry() || FNW.Coord3File().Cached());
  const std::int32_t m = from.Count();
  const std::int32_t n = to.Count();
  // For one list with symmetric output, only pairs i < j are written; three stops give the records
  // (0,1), (0,2) and (1,2).
  const bool upper = sameList && symmetric;
  // The last origin has no later stops, so it is not run; max keeps an empty list at zero origins.
  const std::int32_t origins = upper ? std::max(0, m - 1) : m;
  // Records are written in origin order, under the output's lock; a full file stops the workers.
  std::atomic<bool> full{false};
  TOrderedOutput<std::vector<matrix::TMatrixRecord>> output(
      [&](std::int32_t, std::vector<matrix::TMatrixRecord>& records) {
        for (matrix::TMatrixRecord& record : records) {
          // Records that arrive after the file has filled are dropped, and the flag set below
          // makes the workers return false.
          if (table.FileIsFull()) break;
          table.Write(record);
        }
        if (table.FileIsFull()) full.store(true);
      });
  // Trees here are bounded by MaxCost as read at this point, whereas MatrixTrees passes 0 as the
  // bound.
  const float bound = MaxCost;
  RunOnClones(origins, threaded, false, filter.get(), [&](TCalc& c, std::int32_t, std::int32_t i) {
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
      // Without upper, the pair of a stop with itself is left out of a one-list table.
      if (sameList && !upper && j == i) continue;
      float v = 0;
      if (from.nl != nullptr) {
        v = c.NodeCost((*to.nl)[j]);
        // Routes are traced only for node costs below 1e37, which this code counts as reached.
        if (table.Trace() && v < 1e37f) route = c.RouteFind((*to.nl)[j]);
      } else {
        // For locations, the cost and the route come from one evaluation; the route is only
        // requested when the table traces.
        v = c.CostToLocation((*to.ll)[j].loc, apIgnore, table.Trace() ? &route : nullptr);
      }
      matrix::TMatrixRecord record;
      // A row may end up with fewer records than targets when MakeRecord declines one.
      if (table.MakeRecord(c, i, j, v, &route, 0, record)) records.push_back(std::move(record));
    }
    // The row is handed over keyed by its origin index, so it is written in index order whichever
    // worker finishes first.
    output.Put(i, std::move(records));
    // Once the file is full, the worker returns false instead of true.
    return !full.load();
  });
  table.Close();
}

void TCalc::MatrixOut(const std::string& filename, TGISFormat GF, const TIntegerList& NL1,
                      const TIntegerList& NL2, const std::vector<std::string>* SL1,
                      const std::vector<std::string>* SL2, bool dist, bool time, bool cost,
                      bool directdist, bool symmetric, bool routeobject) {
  FNW.CheckNodeList(NL1);
  FNW.CheckNodeList(NL2);
  const TMatrixStops from{&NL1, nullptr, SL1, {}};
  const TMatrixStops to{&NL2, nullptr, SL2, {}};
  // The lists count as the same only when both arguments are one object; two equal lists at
  // different addresses give a full rectangular table.
  const bool same = &NL1 == &NL2;
  CheckMatrixTable("NL", from, to, same, symmetric, time || TimeFormatAsString, cost, false, 0);
  MatrixTreeTable(filename, GF, from, to, same, symmetric,
                  matrix::TableOutputs(dist, time, cost, directdist, routeobject));
}

void TCalc::MatrixDynOut(const std::string& filename, TGISFormat GF, TLocationList& LL1,
                         TLocationList& LL2, const std::vector<std::string>* SL1,
                         const std::vector<std::string>* SL2, bool dist, bool time, bool cost,
                         bool directdist, bool symmetric, bool routeobject, bool nearestOpen) {
  FNW.CheckLocationList(LL1);
  FNW.CheckLocationList(LL2);
  const TMatrixStops from{nullptr, &LL1, SL1, {}};
  const TMatrixStops to{nullptr, &LL2, SL2, {}};
  const bool same = &LL1 == &LL2;
  CheckMatrixTable("LL", from, to, same, symmetric, time || TimeFormatAsString, cost, false, 0);
  // Stops may be moved before the table is built, which is why LL1 and LL2 are taken as non-const.
  if (nearestOpen) matrix::MoveToNearestOpen(*this, LL1, LL2);
  MatrixTreeTable(filename, GF, from, to, same, symmetric,
                  matrix::TableOutputs(dist, time, cost, directdist, routeobject));
}

void TCalc::MatrixPOut(const std::string& filename, TGISFormat GF, TLocationList& LL1,
                       TLocationList& LL2, const std::vector<std::string>* SL1,
                       const std::vector<std::string>* SL2, bool dist, bool time, bool cost,
                       bool directdist, bool symmetric, bool routeobject, bool nearestOpen,
                       double offroadspeed, bool skiplinkbit) {
  FNW.CheckLocationListP(LL1);
  FNW.CheckLocationListP(LL2);
  // from and to are not const here, since PreparePoints receives them together with the lists.
  TMatrixStops from{nullptr, &LL1, SL1, {}};
  TMatrixStops to{nullptr, &LL2, SL2, {}};
  const bool same = &LL1 == &LL2;
  CheckMatrixTable("LL", from, to, same, symmetric, time || TimeFormatAsString, cost, true,
                   offroadspeed);
  matrix::PreparePoints(*this, LL1, LL2, from, to, skiplinkbit, offroadspeed, nearestOpen);
  TMatrixTableOptions options = matrix::TableOutputs(dist, time, cost, directdist, routeobject);
  options.offroadspeed = offroadspeed;
  // A nonzero off-road speed also turns on section merging; zero leaves it off.
  options.mergeSections = offroadspeed != 0;
  MatrixTreeTable(filename, GF, from, to, same, symmetric, options);
}

}  // namespace kvnet
