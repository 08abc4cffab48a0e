// Nearest locations and route pairs: the rankings against a many-to-many oracle (the route of
// every pair, ties keeping the earlier item), the pairs against one route per pair, and the
// shared tree of consecutive pairs with one start.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "foundation/kvnet_exceptions.h"
#include "routes/kvnet_routecalc.h"
#include "store/kvnet_network.h"
#include "support/kvnet_test_gdal.h"
#include "support/kvnet_test_locations.h"
#include "support/kvnet_test_networks.h"
#include "support/kvnet_test_support.h"

namespace kvnet {
namespace {

using test::TNetworkDir;
using test::TNetworkWriterOptions;

using test::TKmNetwork;

TEST(NearestNDyn, RankingsEqualTheManyToManyOracle) {
  KVNET_REQUIRE_OGRINFO();
  for (std::uint32_t seed = 1; seed <= 15; ++seed) {
    std::mt19937 rng(seed * 613);
    TKmNetwork fixture(test::RandomGridLinks(rng));
    TNetwork& net = fixture.net;
    TLocationList ll1;
    TLocationList ll2;
    for (int i = 0; i < 5; ++i)
      ll1.Add1(test::RandomLocation(net, rng));
    for (int i = 0; i < 6; ++i)
      ll2.Add1(test::RandomLocation(net, rng));
    TRouteCalc calc(net);
    calc.SetShortest(false);
    calc.SetDuplicateLinks(false);
    // The oracle: the cost from every LL2 item to every LL1 item, ranked stably.
    const TMatrix m = calc.RMatrixDyn2(ll2, ll1);
    test::TTempDir dir;
    for (const auto& [n, maxCost] : {std::pair{0, 0.f}, {1, 0.f}, {3, 0.f}, {0, 3.f}, {2, 3.f}}) {
      calc.MaxCost = maxCost;  // a bound leaves out what lies beyond it
      calc.NearestNDyn(dir.File("n"), gfCSV, ll1, ll2, n, nullptr, nullptr, true, false, false,
                       false, false);
      calc.MaxCost = 0;
      const std::vector<test::TOgrFeature> rows = test::OgrFeatures(dir.File("n.csv"));
      std::size_t k = 0;
      for (std::int32_t i = 0; i < ll1.Count(); ++i) {
        std::vector<std::int32_t> order;
        for (std::int32_t j = 0; j < ll2.Count(); ++j) {
          if (m[j][i] != -1 && (maxCost == 0 || m[j][i] <= maxCost)) order.push_back(j);
        }
        std::stable_sort(order.begin(), order.end(),
                         [&](std::int32_t a, std::int32_t b) { return m[a][i] < m[b][i]; });
        const std::size_t want = n == 0 ? order.size() : std::min<std::size_t>(n, order.size());
        for (std::size_t r = 0; r < want; ++r, ++k) {
          ASSERT_LT(k, rows.size()) << "seed " << seed;
          const auto& v = rows[k].values;
          EXPECT_EQ(std::stoi(v.at("ID_from")), i);
          EXPECT_EQ(std::stoi(v.at("ID_to")), order[r]) << "seed " << seed << " n " << n;
          EXPECT_NEAR(std::stod(v.at("DistanceKm")), m[order[r]][i], 1e-4);
          if (n != 1) {
            EXPECT_EQ(std::stoi(v.at("N")), static_cast<int>(r) + 1);
          } else {
            EXPECT_EQ(v.count("N"), 0U);
          }
        }
      }
      EXPECT_EQ(k, rows.size());
    }
  }
}

// Points beside a straight road (km; two far roads give the search area its height): off-road
// legs count in the ranking and in the values written, also between two equal points, and in
// miles the distances are converted.
TEST(PointTables, WriteTheValuesTheyRankedWithTheirOffRoadLegs) {
  KVNET_REQUIRE_OGRINFO();
  TKmNetwork line(test::ParseLinks("0 0, 10 0; 10 0, 20 0; 20 0, 30 0; 0 10, 30 10; 0 -10, 30 -10"),
                  /*spatialIndex=*/true);
  TRouteCalc calc(line.net);
  calc.SetShortest(false);
  test::TTempDir dir;
  const auto points = [](std::initializer_list<TFloatPoint> ps) {
    TLocationList list;
    for (const TFloatPoint& p : ps)
      list.Add3(p);
    return list;
  };
  // From (5,2): the same point (0 km on the road + 2 + 2) and (6,0.5) (1 + 2 + 0.5).
  TLocationList ll1 = points({{5, 2}});
  TLocationList ll2 = points({{5, 2}, {6, 0.5}, {25, 1}});
  calc.MaxCost = 10;  // (25,1) is 20 + 3 km away
  calc.NearestNP(dir.File("n"), gfCSV, ll1, ll2, 0, nullptr, nullptr, true, false, false, false,
                 false, false, 30);
  calc.MaxCost = 0;
  std::vector<test::TOgrFeature> rows = test::OgrFeatures(dir.File("n.csv"));
  ASSERT_EQ(rows.size(), 2U);
  EXPECT_EQ(rows[0].values.at("ID_to"), "1");
  EXPECT_NEAR(std::stod(rows[0].values.at("DistanceKm")), 3.5, 1e-6);
  EXPECT_EQ(rows[1].values.at("ID_to"), "0");
  EXPECT_NEAR(std::stod(rows[1].values.at("DistanceKm")), 4, 1e-6);  // ranked second, not 0
  // Pairs: a point to itself, and across the road; in kilometres and in miles.
  const TLocationList from = points({{5, 2}, {5, 2}});
  const TLocationList to = points({{5, 2}, {15, -1}});
  for (const TDistanceUnit unit : {duKm, duMiles}) {
    calc.DistanceUnit = unit;
    const double factor = unit == duMiles ? 1.609344 : 1;
    const std::string field = unit == duMiles ? "Mi" : "Km";
    calc.RoutePairsP(dir.File("p"), gfCSV, from, to, nullptr, nullptr, true, false, false, true,
                     false, false, 30);
    rows = test::OgrFeatures(dir.File("p.csv"));
    ASSERT_EQ(rows.size(), 2U);
    EXPECT_NEAR(std::stod(rows[0].values.at("Distance" + field)), 4 / factor, 1e-3) << field;
    EXPECT_NEAR(std::stod(rows[1].values.at("Distance" + field)), 13 / factor, 1e-3) << field;
    EXPECT_NEAR(std::stod(rows[1].values.at("DirectDist" + field)), 10 / factor, 1e-3) << field;
  }
}

TEST(RoutePairs, EachPairEqualsItsOwnRouteWithOrWithoutASharedTree) {
  KVNET_REQUIRE_OGRINFO();
  std::mt19937 rng(77);
  TKmNetwork fixture(test::RandomGridLinks(rng));
  TNetwork& net = fixture.net;
  // Pairs starting at A, A, A, B, C, C.
  const TLocation a = test::RandomLocation(net, rng);
  const TLocation b = test::RandomLocation(net, rng);
  const TLocation c = test::RandomLocation(net, rng);
  TLocationList ll1;
  TLocationList ll2;
  for (const TLocation& start : {a, a, a, b, c, c}) {
    ll1.Add1(start);
    ll2.Add1(test::RandomLocation(net, rng));
  }
  TRouteCalc calc(net);
  calc.SetShortest(false);
  calc.SetDuplicateLinks(false);  // a shared tree does not try one-way twins
  std::vector<float> want;
  for (std::int32_t i = 0; i < ll1.Count(); ++i) {
    TRoute route;
    want.push_back(calc.RouteDynEx(ll1[i].loc, ll2[i].loc, route));
  }
  test::TTempDir dir;
  for (const std::int32_t group : {0, 1, 3}) {
    calc.RoutePairsGroupSize = group;
    calc.RoutePairs(dir.File("p"), gfCSV, ll1, ll2, nullptr, nullptr, true, false, false, false,
                    false, false);
    const std::vector<test::TOgrFeature> rows = test::OgrFeatures(dir.File("p.csv"));
    ASSERT_EQ(rows.size(), 6U);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(std::stoi(rows[i].values.at("ID")), static_cast<int>(i));
      EXPECT_NEAR(std::stod(rows[i].values.at("DistanceKm")), want[i], 1e-4)
          << "group " << group << " pair " << i;
    }
  }
  // Checks in order.
  TLocationList shorter = ll2;
  shorter.Delete(0);
  try {
    calc.RoutePairs(dir.File("e"), gfCSV, ll1, shorter, nullptr, nullptr, true, false, false, false,
                    false, false);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "LL1 and LL2 need to have same length");
  }
  try {
    calc.NearestNDyn(dir.File("e"), gfCSV, ll1, ll2, -1, nullptr, nullptr, true, false, false,
                     false, false);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "N need to be >=0");
  }
}

}  // namespace
}  // namespace kvnet
