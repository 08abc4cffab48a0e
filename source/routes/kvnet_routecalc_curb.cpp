// The four side matrices of the kerb-side tour: the cost between every two locations for each
// side the origin is left by and each side the destination is reached by.
#include <cstddef>
#include <vector>

#include "foundation/kvnet_exceptions.h"
#include "routes/kvnet_routecalc.h"
#include "store/kvnet_network.h"

namespace kvnet {

namespace {

constexpr TApproach kSides[] = {apForward, apReverse};

// Four n x n matrices: 0 on the diagonal, InfiniteCost elsewhere, so that a cell no search
// reached (a cancelled run) reads as unreachable rather than free; with extra a row and a column
// of zeros for the tour's dummy stop.
TCurbMatrix EmptyCurbMatrix(std::int32_t n, bool extra) {
  const auto size = static_cast<std::size_t>(n + (extra ? 1 : 0));
  TCurbMatrix mat(4, TMatrix(size, std::vector<float>(size, InfiniteCost)));
  for (TMatrix& m : mat) {
    for (std::size_t i = 0; i < size; ++i) {
      m[i][i] = 0;
      if (extra) m[i][size - 1] = m[size - 1][i] = 0;
    }
  }
  return mat;
}

std::size_t CurbIndex(TApproach leave, TApproach arrive) {
  return static_cast<std::size_t>(2 * (leave - 1) + (arrive - 1));
}

float AsCurbCost(float cost) {
  return cost < 0 ? InfiniteCost : cost;
}

}  // namespace

TCurbMatrix TRouteCalc::MatrixDynCurbRoute(const TLocationList& LL, bool extra) {
  FNW.CheckLocationList(LL);
  const std::int32_t n = LL.Count();
  TCurbMatrix mat = EmptyCurbMatrix(n, extra);
  ResetCancelled();
  SetProgressStart(0);
  SetProgressStop(100);
  SetProgressMaxValue(4.0 * n * (n - 1));
  double done = 0;
  for (const TApproach leave : kSides) {
    for (const TApproach arrive : kSides) {
      TMatrix& m = mat[CurbIndex(leave, arrive)];
      for (std::int32_t i = 0; i < n; ++i) {
        for (std::int32_t j = 0; j < n; ++j) {
          if (i == j) continue;
          m[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] =
              AsCurbCost(RouteDynApproach(LL[i].loc, LL[j].loc, leave, arrive));
          ProgressExecute(++done);
          if (Cancelled()) {
            ProgressExecuteZero();
            return mat;
          }
        }
      }
    }
  }
  ProgressExecuteZero();
  return mat;
}

TCurbMatrix TRouteCalc::MatrixDynCurbIsochrone(const TLocationList& LL, bool extra) {
  if (!FTurnMode) throw Exception("Only possible in turnmode");
  FNW.CheckLocationList(LL);
  const std::int32_t n = LL.Count();
  TCurbMatrix mat = EmptyCurbMatrix(n, extra);
  // Item k: origin k / 2 left on side k % 2. Each worker writes its own cells only.
  const bool complete = RunOnClones(
      2 * n, FThreads >= 2, false, nullptr, [&](TCalc& c, std::int32_t, std::int32_t item) {
        const std::int32_t i = item / 2;
        const TApproach leave = kSides[item % 2];
        const TLocation& origin = LL[i].loc;
        c.IsoCostDynApproach(origin, leave);
        for (std::int32_t j = 0; j < n; ++j) {
          if (j == i || LL[j].loc.link == origin.link) continue;
          for (const TApproach arrive : kSides) {
            mat[CurbIndex(leave, arrive)][static_cast<std::size_t>(i)]
               [static_cast<std::size_t>(j)] = AsCurbCost(c.LinkCostDynApproach(LL[j].loc, arrive));
          }
        }
        return true;
      });
  if (!complete) return mat;
  // Pairs on one link: the tree's cost to a position on its own start link is not a route.
  for (std::int32_t i = 0; i < n; ++i) {
    for (std::int32_t j = 0; j < n; ++j) {
      if (i == j || LL[j].loc.link != LL[i].loc.link) continue;
      for (const TApproach leave : kSides) {
        for (const TApproach arrive : kSides) {
          mat[CurbIndex(leave, arrive)][static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] =
              AsCurbCost(RouteDynApproach(LL[i].loc, LL[j].loc, leave, arrive));
        }
      }
    }
  }
  return mat;
}

}  // namespace kvnet
