// The side matrices of the kerb-side tour against the network split at the locations (only the
// allowed directions kept at the split points): by routes, by trees on one and two threads, and
// a kerb-side tour over them.
#include <gtest/gtest.h>

#include <random>

#include "foundation/kvnet_exceptions.h"
#include "optimize/kvnet_tsp.h"
#include "routes/kvnet_routecalc.h"
#include "store/kvnet_locationlist.h"
#include "store/kvnet_network.h"
#include "support/kvnet_test_locations.h"
#include "support/kvnet_test_networks.h"

namespace kvnet {
namespace {

// Twenty-five seeded grid networks each get five random locations plus a sixth on the first one's
// link. Each of the four leave/arrive side matrices is then built three ways: by routes, by trees
// on one thread and by trees on two threads. Every cell between two different locations must match
// the cost on the network split at the locations.
TEST(CurbMatrix, RoutesAndTreesEqualTheSplitNetworkForEverySide) {
  constexpr TApproach kSides[] = {apForward, apReverse};
  std::int32_t compared = 0;
  for (std::uint32_t seed = 1; seed <= 25; ++seed) {
    std::mt19937 rng(seed * 13);
    test::TNetworkWriterOptions options;
    options.unit = cuKm;
    options.allowLoops = false;
    const test::TNetworkDir dir(test::RandomGridLinks(rng), options);
    TNetwork net;
    net.SetDirectory(dir.Path());
    net.Open(true, true, false, 0);
    TLocationList ll;
    for (int k = 0; k < 5; ++k)
      ll.Add1(test::RandomLocation(net, rng));
    // Two locations on one link, the case the trees leave to routes.
    ll.Add1({ll[0].loc.link, ll[0].loc.percent > 0.5 ? 0.1 : 0.9});
    // The bool is ignored and each link costs its whole length, the same kilometres the network
    // was written in, so split-graph costs and matrix cells are comparable.
    const auto length = [&](std::int32_t link, bool) {
      return static_cast<double>(net.LinkLength(link));
    };
    TRouteCalc calc(net, true);
    calc.UTurnAllowed = true;  // the split network turns anywhere
    // Route matrices come with one extra row and column (checked below to hold only zeros), while
    // the tree matrices are n by n.
    const TCurbMatrix routes = calc.MatrixDynCurbRoute(ll, true);
    const TCurbMatrix trees = calc.MatrixDynCurbIsochrone(ll, false);
    calc.SetThreads(2);
    const TCurbMatrix threaded = calc.MatrixDynCurbIsochrone(ll, false);
    const std::int32_t n = ll.Count();
    ASSERT_EQ(routes.size(), 4u);
    ASSERT_EQ(routes[0].size(), static_cast<std::size_t>(n + 1));
    for (const TMatrix& m : routes) {
      for (std::int32_t i = 0; i <= n; ++i) {  // the dummy stop's row and column
        EXPECT_EQ(m[static_cast<std::size_t>(n)][static_cast<std::size_t>(i)], 0);
        EXPECT_EQ(m[static_cast<std::size_t>(i)][static_cast<std::size_t>(n)], 0);
      }
    }
    ASSERT_EQ(trees[3].size(), static_cast<std::size_t>(n));
    for (const TApproach leave : kSides) {
      for (const TApproach arrive : kSides) {
        // The side pair selects one of the four matrices: the leaving side picks a pair of
        // matrices and the arriving side one within it.
        const auto k = static_cast<std::size_t>(2 * (leave - 1) + (arrive - 1));
        for (std::int32_t i = 0; i < n; ++i) {
          for (std::int32_t j = 0; j < n; ++j) {
            const auto r = static_cast<std::size_t>(i);
            const auto c = static_cast<std::size_t>(j);
            const std::string where = "seed " + std::to_string(seed) + " sides " +
                                      std::to_string(k) + " " + std::to_string(i) + "->" +
                                      std::to_string(j);
            if (i == j) {
              EXPECT_EQ(routes[k][r][c], 0) << where;
              continue;
            }
            // An unreachable pair comes back as infinity and is mapped to InfiniteCost so it
            // compares equal to the matrix cell; the tolerance is relative only above a cost of 1.
            const double want =
                test::SplitGraphCost(net, ll[i].loc, ll[j].loc, length, leave, arrive);
            const float expected = want == std::numeric_limits<double>::infinity()
                                       ? InfiniteCost
                                       : static_cast<float>(want);
            EXPECT_NEAR(routes[k][r][c], expected, 1e-4 * std::max(1.0f, expected)) << where;
            // Trees and the threaded run must equal the route matrix exactly, not just within the
            // tolerance.
            EXPECT_EQ(trees[k][r][c], routes[k][r][c]) << where;
            EXPECT_EQ(threaded[k][r][c], trees[k][r][c]) << where;
            ++compared;
          }
        }
      }
    }
  }
  // Each seed compares 6 × 5 pairs in each of 4 matrices, 120 cells, so 25 seeds reach 3000.
  EXPECT_GT(compared, 2500);
}

// Tries up to 60 seeded networks until one has a route for every pair on every side, then checks a
// kerb-side tour's cost against its steps.
TEST(CurbMatrix, TreesNeedTurnModeAndATourUsesTheSides) {
  bool toured = false;
  for (std::uint32_t seed = 1; seed <= 60 && !toured; ++seed) {
    std::mt19937 rng(seed);
    test::TNetworkWriterOptions options;
    options.unit = cuKm;
    const test::TNetworkDir dir(test::RandomGridLinks(rng), options);
    TNetwork net;
    net.SetDirectory(dir.Path());
    net.Open(true, true, false, 0);
    TLocationList ll;
    for (int k = 0; k < 4; ++k)
      ll.Add1(test::RandomLocation(net, rng));
    TRouteCalc node(net, false);
    // Side matrices by trees throw unless the calculator was made in turn mode.
    EXPECT_THROW(node.MatrixDynCurbIsochrone(ll, false), Exception);
    TRouteCalc turn(net, true);
    TCurbMatrix mat = turn.MatrixDynCurbIsochrone(ll, false);
    bool connected = true;
    for (const TMatrix& m : mat) {
      for (std::size_t i = 0; i < m.size(); ++i) {
        for (std::size_t j = 0; j < m.size(); ++j)
          connected = connected && (i == j || m[i][j] < InfiniteCost);
      }
    }
    if (!connected) continue;  // a network where every pair and side has a route is wanted
    const TCurbMatrix original = mat;
    // Every stop has a turn cost of 0.5 and no prescribed side.
    TCostArray uturn(4, 0.5f);
    TApproachArray desired(4, apIgnore);
    TTSPCurb tsp;
    tsp.ExecuteCurbFull(mat, uturn, desired);
    // The tour's cost is the sum of its steps on the side matrices and the turns it makes.
    double sum = 0;
    const auto& order = tsp.SortedIndex();
    for (std::size_t k = 0; k < order.size(); ++k) {
      // The modulo closes the tour, so the last step leads back to the first stop.
      const std::size_t next = (k + 1) % order.size();
      const auto in = tsp.SideIn(static_cast<std::int32_t>(next)) - 1;
      const auto out = tsp.SideOut(static_cast<std::int32_t>(k)) - 1;
      // Sides are 1-based, hence the minus one; the matrix index follows the same 2 × leave +
      // arrive layout as in the first test.
      sum += original[static_cast<std::size_t>(2 * out + in)][static_cast<std::size_t>(order[k])]
                     [static_cast<std::size_t>(order[next])];
      // A stop entered on one side and left on the other adds its 0.5 turn cost.
      if (tsp.SideIn(static_cast<std::int32_t>(k)) != tsp.SideOut(static_cast<std::int32_t>(k))) {
        sum += 0.5;
      }
    }
    EXPECT_NEAR(tsp.Cost(), sum, 1e-4 * sum) << "seed " << seed;
    toured = true;
  }
  EXPECT_TRUE(toured) << "no random network connected every pair";
}

}  // namespace
}  // namespace kvnet
