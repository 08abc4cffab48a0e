// TRouteCalc: matrices by one route search per pair, in memory and as tables, on the caller's
// thread.
#include <algorithm>
#include <functional>
#include <memory>

#include "foundation/kvnet_exceptions.h"
#include "routes/kvnet_matrix_table.h"
#include "routes/kvnet_routecalc.h"
#include "store/kvnet_network.h"

namespace kvnet {

using matrix::TMatrixStops;
using matrix::TMatrixTableOptions;

namespace {

// The node filter around the stops, in place of the calculator's own until the scope ends.
class TFilterScope {
 public:
  // Points the calculator's include-node pointer, passed by reference, at a filter built from the
  // bounding box of every stop in both lists widened by buffer. When matrix::NodeFilter builds no
  // filter, the pointer is null for the scope.
  TFilterScope(const TBitArray*& include, const TNetwork& nw, double buffer,
               const TMatrixStops& from, const TMatrixStops& to)
      : FInclude(include),
        FSaved(include),
        FFilter(matrix::NodeFilter(nw, buffer, matrix::StopPoints(nw, from, to))) {
    // Members initialise in declaration order, so FSaved has already taken the old pointer before
    // it is overwritten here.
    FInclude = FFilter.get();
  }
  // Runs on every exit from the scope, exceptions included. It puts the previous pointer back
  // before FFilter frees the bitarray it pointed at, so the calculator is never left holding a
  // freed filter.
  ~TFilterScope() { FInclude = FSaved; }
  // A copy would restore the same pointer twice and share one filter between two owners, so
  // copying is forbidden.
  TFilterScope(const TFilterScope&) = delete;
  TFilterScope& operator=(const TFilterScope&) = delete;

 private:
  // Refers into the calculator, so the scope must end before the calculator does.
  const TBitArray*& FInclude;
  const TBitArray* FSaved;
  // Owns the filter for the scope's lifetime; null when no filter was built.
  std::unique_ptr<TBitArray> FFilter;
};

}  // namespace

// Cost from stop i of from to stop j of to, or -1 when there is no route; route is filled only
// when one is asked for. Both lists are of the same kind, node numbers or locations, as the
// callers build them.
float TRouteCalc::PairRoute(const TMatrixStops& from, const TMatrixStops& to, std::int32_t i,
                            std::int32_t j, TRoute* route) {
  // The search may run a second time under a changed setting, so it is kept as a lambda capturing
  // everything by reference.
  const auto search = [&]() {
    // A node list selects node-to-node routing; otherwise both lists hold locations and RouteDynEx
    // both searches and returns the route.
    if (from.nl != nullptr) {
      const float v = Route((*from.nl)[i], (*to.nl)[j]);
      // The route to node j is read back after the search only when wanted; an unreached pair gets
      // an empty route rather than a stale one.
      if (route != nullptr) *route = v == -1 ? TRoute{} : RouteFind((*to.nl)[j]);
      return v;
    }
    TRoute found;
    const float v = RouteDynEx((*from.ll)[i].loc, (*to.ll)[j].loc, found);
    if (route != nullptr) *route = std::move(found);
    return v;
  };
  float v = search();
  // When the first search found nothing with the hierarchy on, the pair is searched again without
  // it. The guard sets Hierarchy back to true on return or throw, which is the value it held,
  // since the branch requires it.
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

// Fills an m by n matrix, or (m+1) by (n+1) when extra, whose added row and column stay 0 here.
// The diagonal of a same-list matrix and any rows after a cancel also stay 0.
TMatrix TRouteCalc::PairMatrix(const TMatrixStops& from, const TMatrixStops& to, bool sameList,
                               bool extra, bool symmetric) {
  const std::int32_t m = from.Count();
  const std::int32_t n = to.Count();
  const std::int32_t e = extra ? 1 : 0;
  TMatrix result = matrix::SizedMatrix(m + e, n + e);
  // The filter is built once for the whole matrix and removed when the method returns or throws.
  const TFilterScope filter(fIncludeNodes, FNW, MatrixBuffer, from, to);
  // Mirroring needs one list on both sides. Only pairs with j > i are then searched and copied to
  // [j][i]: for 3 stops that is (0,1), (0,2) and (1,2), three searches instead of six.
  const bool mirror = sameList && symmetric;
  ResetCancelled();
  SetProgressStart(0);
  SetProgressStop(100);
  // Progress counts rows, so it advances once per i.
  SetProgressMaxValue(m);
  for (std::int32_t i = 0; i < m; ++i) {
    ProgressExecute(i);
    if (Cancelled()) break;
    for (std::int32_t j = mirror ? i + 1 : 0; j < n; ++j) {
      // Only reachable when not mirroring, where j starts at 0; a stop paired with itself is
      // skipped and left 0.
      if (sameList && i == j) continue;
      const float v = PairRoute(from, to, i, j, nullptr);
      result[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] = v;
      if (mirror) result[static_cast<std::size_t>(j)][static_cast<std::size_t>(i)] = v;
    }
  }
  ProgressExecuteZero();
  return result;
}

// The list handling is left to matrix::OneListMatrix, which is handed PairMatrix bound to this
// calculator. RMatrixDyn does the same for locations, and the two-list forms use
// matrix::TwoListMatrix.
TMatrix TRouteCalc::RMatrix(const TIntegerList& NL, bool extra, bool symmetric) {
  return matrix::OneListMatrix(FNW, NL, extra, symmetric,
                               std::bind_front(&TRouteCalc::PairMatrix, this));
}

TMatrix TRouteCalc::RMatrix2(const TIntegerList& NL1, const TIntegerList& NL2) {
  return matrix::TwoListMatrix(FNW, NL1, NL2, std::bind_front(&TRouteCalc::PairMatrix, this));
}

TMatrix TRouteCalc::RMatrixDyn(const TLocationList& LL, bool extra, bool symmetric) {
  return matrix::OneListMatrix(FNW, LL, extra, symmetric,
                               std::bind_front(&TRouteCalc::PairMatrix, this));
}

TMatrix TRouteCalc::RMatrixDyn2(const TLocationList& LL1, const TLocationList& LL2) {
  return matrix::TwoListMatrix(FNW, LL1, LL2, std::bind_front(&TRouteCalc::PairMatrix, this));
}

// ---- tables

void TRouteCalc::PairTable(const std::string& filename, TGISFormat GF, const TMatrixStops& from,
                           const TMatrixStops& to, bool sameList, bool symmetric,
                           const TMatrixTableOptions& options) {
  // The table decides from options and the route criterion whether routes must be traced. Open
  // writes the field header before any record.
  matrix::TMatrixTable table(*this, from, to, options, GF, FGeoJSON);
  table.Open(filename);
  const TFilterScope filter(fIncludeNodes, FNW, MatrixBuffer, from, to);
  const std::int64_t m = from.Count();
  const std::int64_t n = to.Count();
  const bool upper = sameList && symmetric;
  // Progress counts pairs, in 64 bits so m*n cannot overflow. With 4 stops in one list, symmetric
  // gives 4*3/2 = 6 and non-symmetric gives 16 - 4 = 12 (diagonal skipped); lists of 3 and 5 give
  // 15.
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
      // A route is traced only when the table needs one for a column or for geometry; otherwise
      // route stays empty.
      const float v = PairRoute(from, to, i, j, table.Trace() ? &route : nullptr);
      if (table.MakeRecord(*this, i, j, v, &route, 0, record)) table.Write(record);
      // A full output file stops both loops through stop; table.Close then throws after closing.
      if (table.FileIsFull()) {
        stop = true;
        break;
      }
    }
  }
  table.Close();
  ProgressExecuteZero();
}

// Writes the node-to-node table. same compares the list objects, not their contents, so two equal
// but distinct lists count as different lists and symmetric is refused for them.
void TRouteCalc::RMatrixOut(const std::string& filename, TGISFormat GF, const TIntegerList& NL1,
                            const TIntegerList& NL2, const std::vector<std::string>* SL1,
                            const std::vector<std::string>* SL2, bool dist, bool time, bool cost,
                            bool directdist, bool symmetric, bool routeobject) {
  FNW.CheckNodeList(NL1);
  FNW.CheckNodeList(NL2);
  const TMatrixStops from{&NL1, nullptr, SL1, {}};
  const TMatrixStops to{&NL2, nullptr, SL2, {}};
  const bool same = &NL1 == &NL2;
  CheckMatrixTable("NL", from, to, same, symmetric, time, cost, false, 0);
  TMatrixTableOptions options = matrix::TableOutputs(dist, time, cost, directdist, routeobject);
  // pairFamily selects the single Time column, as text or number, in the table layout.
  options.pairFamily = true;
  PairTable(filename, GF, from, to, same, symmetric, options);
}

// Location form: nearestOpen moves the locations of the caller's lists in place, after they have
// been checked.
void TRouteCalc::RMatrixDynOut(const std::string& filename, TGISFormat GF, TLocationList& LL1,
                               TLocationList& LL2, const std::vector<std::string>* SL1,
                               const std::vector<std::string>* SL2, bool dist, bool time, bool cost,
                               bool directdist, bool symmetric, bool routeobject,
                               bool nearestOpen) {
  FNW.CheckLocationList(LL1);
  FNW.CheckLocationList(LL2);
  const TMatrixStops from{nullptr, &LL1, SL1, {}};
  const TMatrixStops to{nullptr, &LL2, SL2, {}};
  const bool same = &LL1 == &LL2;
  CheckMatrixTable("LL", from, to, same, symmetric, time, cost, false, 0);
  if (nearestOpen) matrix::MoveToNearestOpen(*this, LL1, LL2);
  TMatrixTableOptions options = matrix::TableOutputs(dist, time, cost, directdist, routeobject);
  options.pairFamily = true;
  // MaxCost drops no record of this table.
  options.applyMaxCost = false;
  PairTable(filename, GF, from, to, same, symmetric, options);
}

// Point form: the points are snapped to links here, so the caller's lists are changed in place.
// When offroadspeed is not 0, from and to receive each point's distance to its link, which the
// table adds as off-road legs.
void TRouteCalc::RMatrixPOut(const std::string& filename, TGISFormat GF, TLocationList& LL1,
                             TLocationList& LL2, const std::vector<std::string>* SL1,
                             const std::vector<std::string>* SL2, bool dist, bool time, bool cost,
                             bool directdist, bool symmetric, bool routeobject, bool nearestOpen,
                             double offroadspeed, bool skiplinkbit) {
  FNW.CheckLocationListP(LL1);
  FNW.CheckLocationListP(LL2);
  TMatrixStops from{nullptr, &LL1, SL1, {}};
  TMatrixStops to{nullptr, &LL2, SL2, {}};
  const bool same = &LL1 == &LL2;
  CheckMatrixTable("LL", from, to, same, symmetric, time, cost, true, offroadspeed);
  matrix::PreparePoints(*this, LL1, LL2, from, to, skiplinkbit, offroadspeed, nearestOpen);
  TMatrixTableOptions options = matrix::TableOutputs(dist, time, cost, directdist, routeobject);
  options.pairFamily = true;
  options.offroadspeed = offroadspeed;
  // With off-road legs the writer is told to optimise the line sections of each route.
  options.mergeSections = offroadspeed != 0;
  PairTable(filename, GF, from, to, same, symmetric, options);
}

}  // namespace kvnet
