// Goal-directed routes between positions on links against Dijkstra on the network split at the
// positions (random networks with costs that differ by direction, and Baltimore), with approach
// sides, one-way twins and blocked end nodes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "foundation/kvnet_exceptions.h"
#include "import/kvnet_import.h"
#include "import/kvnet_importattributes.h"
#include "routes/kvnet_routecalc.h"
#include "store/kvnet_network.h"
#include "support/kvnet_test_locations.h"
#include "support/kvnet_test_networks.h"
#include "support/kvnet_test_support.h"

namespace kvnet {
namespace {

using test::ParseLinks;
using test::TKmNetwork;
using test::TNetworkDir;
using test::TNetworkWriterOptions;
using test::TSupportLink;

constexpr double kNone = std::numeric_limits<double>::infinity();

// The route's value against the oracle: the cost, a walk, and the route's own cost (RouteCost
// of the calculator, or the route length under the shortest criterion).
void ExpectRoute(const TRouteCalc& calc, const TNetwork& net, float cost, const TRoute& route,
                 double want, const TLocation& from, const TLocation& to,
                 const std::string& where) {
  if (want == kNone) {
    EXPECT_EQ(cost, -1) << where;
    EXPECT_TRUE(route.links.empty()) << where;
    return;
  }
  ASSERT_NEAR(cost, want, 1e-5 * std::max(1.0, want)) << where;
  test::ExpectLocationWalk(net, route, from, to);
  const double own =
      calc.RouteCriteria() == rcDist ? net.RouteLength(route) : calc.RouteCost(route);
  EXPECT_NEAR(own, cost, 1e-5 * std::max(1.0, want)) << where;
}

TEST(RouteCalcLocation, RoutesMatchTheSplitNetwork) {
  std::int64_t compared = 0;
  const TApproach sides[] = {apIgnore, apForward, apReverse};
  for (std::uint32_t seed = 1; seed <= 200; ++seed) {
    std::mt19937 rng(seed * 31);
    TKmNetwork fixture(test::RandomGridLinks(rng));
    TNetwork& net = fixture.net;
    net.CreateArrayCost(2);
    // The lower-bound factors are computed for high costs first; the routes must see that the
    // costs went down since (a stale factor would overestimate and miss the cheapest route).
    for (std::int32_t k = 1; k <= net.LinkCount(); ++k) {
      if (net.LinkLength(k) == 0) continue;
      net.SetCost(0, k, 100);
      net.SetCost(1, k, 100);
    }
    net.UpdateAlphas();
    for (std::int32_t k = 1; k <= net.LinkCount(); ++k) {
      if (net.LinkLength(k) == 0) continue;
      net.SetCost(0, k, 0.25f * static_cast<float>(2 + rng() % 8));
      net.SetCost(1, k, 0.25f * static_cast<float>(2 + rng() % 8));
    }
    const auto cost = [&](std::int32_t link, bool forward) {
      return static_cast<double>(net.GetCost(forward ? 0 : 1, link));
    };
    for (const bool turnMode : {false, true}) {
      TRouteCalc calc(net, turnMode);
      calc.SetCostFT(0);
      calc.SetCostTF(1);
      calc.SetCheapest(false);
      calc.UTurnAllowed = true;  // the split network turns anywhere
      for (int pair = 0; pair < 8; ++pair) {
        const TLocation from = test::RandomLocation(net, rng);
        const TLocation to =
            pair == 0 ? TLocation{from.link, 1 - from.percent} : test::RandomLocation(net, rng);
        const std::string where = "seed " + std::to_string(seed) + (turnMode ? " turn" : " node");
        TRoute route;
        const float plain = calc.RouteDynEx(from, to, route);
        ExpectRoute(calc, net, plain, route, test::SplitGraphCost(net, from, to, cost), from, to,
                    where);
        EXPECT_EQ(calc.RouteDyn(from, to), plain) << where;
        const TApproach side1 = sides[rng() % 3];
        const TApproach side2 = sides[rng() % 3];
        const float sided = calc.RouteDynApproachEx(from, to, side1, side2, route);
        ExpectRoute(calc, net, sided, route,
                    test::SplitGraphCost(net, from, to, cost, side1, side2), from, to,
                    where + " sides " + std::to_string(side1) + std::to_string(side2));
        compared += 2;
      }
    }
  }
  EXPECT_GT(compared, 3000);
}

// The same questions put to networkx on the split graph: random networks (with approach sides)
// and Baltimore, every network and query in one graph of its own vertex range, one oracle run.
TEST(RouteCalcLocation, CostsEqualNetworkxOnTheSplitGraph) {
  std::vector<test::TArc> arcs;
  std::vector<std::pair<std::int64_t, std::int64_t>> pairs;
  std::vector<float> got;
  std::vector<std::string> where;
  const auto ask = [&](const TNetwork& net, std::int64_t base, const TLocation& from,
                       const TLocation& to, const test::TLinkCostFn& cost, TApproach side1,
                       TApproach side2, float cost0, const std::string& what) {
    const std::int64_t source =
        base + net.NodeCount() + 1 + 2 * static_cast<std::int64_t>(pairs.size());
    std::vector<test::TArc> split;
    test::AddSplitArcs(split, net, from, to, cost, source, source + 1, side1, side2);
    for (test::TArc arc : split) {
      // The network's nodes in the network's vertex range.
      if (arc.from < source) arc.from += base;
      if (arc.to < source) arc.to += base;
      arcs.push_back(arc);
    }
    pairs.emplace_back(source, source + 1);
    got.push_back(cost0);
    where.push_back(what);
  };
  const auto addNetwork = [&](const TNetwork& net, std::int64_t base,
                              const test::TLinkCostFn& cost) {
    for (test::TArc arc : test::NetworkArcs(net, cost)) {
      arc.from += base;
      arc.to += base;
      arcs.push_back(arc);
    }
  };
  const TApproach sides[] = {apIgnore, apForward, apReverse};
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    std::mt19937 rng(seed * 77);
    TKmNetwork fixture(test::RandomGridLinks(rng));
    TNetwork& net = fixture.net;
    net.CreateArrayCost(2);
    for (std::int32_t k = 1; k <= net.LinkCount(); ++k) {
      net.SetCost(0, k, 0.25f * static_cast<float>(2 + rng() % 8));
      net.SetCost(1, k, 0.25f * static_cast<float>(2 + rng() % 8));
    }
    const auto cost = [&](std::int32_t link, bool forward) {
      return static_cast<double>(net.GetCost(forward ? 0 : 1, link));
    };
    // Vertex ranges of 1e6 per query batch keep every network's vertices apart.
    const std::int64_t base = static_cast<std::int64_t>(seed) * 1000000;
    addNetwork(net, base, cost);
    for (const bool turnMode : {false, true}) {
      TRouteCalc calc(net, turnMode);
      calc.SetCostFT(0);
      calc.SetCostTF(1);
      calc.SetCheapest(false);
      calc.UTurnAllowed = true;
      for (int pair = 0; pair < 6; ++pair) {
        const TLocation from = test::RandomLocation(net, rng);
        const TLocation to = test::RandomLocation(net, rng);
        const TApproach side1 = turnMode ? sides[rng() % 3] : apIgnore;
        const TApproach side2 = turnMode ? sides[rng() % 3] : apIgnore;
        TRoute route;
        ask(net, base, from, to, cost, side1, side2,
            calc.RouteDynApproachEx(from, to, side1, side2, route),
            "seed " + std::to_string(seed) + (turnMode ? " turn" : " node"));
      }
    }
  }
  const std::size_t randomPairs = pairs.size();
  const std::string data = test::DataSetPath("baltimore");
  const test::TTempDir dir;
  TNetwork baltimore;
  if (!data.empty()) {
    TImport import;
    import.SetDirectory(dir.Path().string());
    import.Add(data + "/link.shp");
    import.Execute();
    TImportAttributes attributes;
    attributes.SetDirectory(dir.Path().string());
    attributes.Add(data + "/link.dbf");
    attributes.ExecuteAttribute(0, "attribute4", fkDBF);
    baltimore.SetDirectory(dir.Path().string());
    baltimore.Open(true, true, false, 0);
    const auto length = [&](std::int32_t link, bool) {
      return static_cast<double>(baltimore.LinkLength(link));
    };
    const std::int64_t base = 100000000;
    addNetwork(baltimore, base, length);
    std::mt19937 rng(777);
    for (const bool turnMode : {false, true}) {
      TRouteCalc calc(baltimore, turnMode);
      calc.UTurnAllowed = true;
      for (int pair = 0; pair < 60; ++pair) {
        const TLocation from = test::RandomLocation(baltimore, rng);
        const TLocation to = test::RandomLocation(baltimore, rng);
        TRoute route;
        ask(baltimore, base, from, to, length, apIgnore, apIgnore, calc.RouteDynEx(from, to, route),
            "Baltimore pair " + std::to_string(pair) + (turnMode ? " turn" : " node"));
      }
    }
  }
  std::string reason;
  const auto want = test::NetworkxCosts(arcs, pairs, &reason);
  if (!want) KVNET_MISSING(reason);
  std::size_t reached = 0;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if ((*want)[i] == kNone) {
      EXPECT_EQ(got[i], -1) << where[i];
    } else {
      EXPECT_NEAR(got[i], (*want)[i], 1e-5 * std::max(1.0, (*want)[i])) << where[i];
      ++reached;
    }
  }
  EXPECT_GT(reached, randomPairs / 2);
  if (data.empty())
    KVNET_MISSING("Baltimore not found under " KVNET_DATA_DIR "; random networks compared");
}

TEST(RouteCalcLocation, TwinsBlockedEndsAndOneLink) {
  // Links 1 and 2 are one-way twins from (0,0) to (10,0) and back; a loop 3, 4, 5 of 30 km
  // leads from (10,0) back to (0,0), and 6 continues east to (20,0).
  auto links = ParseLinks("0 0, 10 0; 0 0, 10 0; 10 0, 10 10; 10 10, 0 10; 0 10, 0 0; 10 0, 20 0");
  links[0].attribute = 0x0200;  // from-to
  links[1].attribute = 0x0400;  // to-from
  TKmNetwork net(links);
  ASSERT_EQ(net.net.FindDuplicateLinks(), 2);
  TRouteCalc calc(net.net);
  // From 0.6 on the eastbound link to 0.2 on it: on to its end, back on the westbound twin and
  // out again (4 + 10 + 2), or, starting on the twin at the same position, directly back (4).
  calc.SetDuplicateLinks(false);
  TRoute route;
  EXPECT_FLOAT_EQ(calc.RouteDynEx({1, 0.6}, {1, 0.2}, route), 16);
  EXPECT_EQ(route.links, (std::vector<std::int32_t>{1, -2, 1}));
  calc.SetDuplicateLinks(true);
  EXPECT_FLOAT_EQ(calc.RouteDynEx({1, 0.6}, {1, 0.2}, route), 4);
  EXPECT_EQ(route.links, (std::vector<std::int32_t>{-2}));
  // With approach sides the twins are not tried.
  EXPECT_FLOAT_EQ(calc.RouteDynApproach({1, 0.6}, {1, 0.2}, apIgnore, apIgnore), 16);
  // A blocked end node: the east end of link 6 cannot be used, the west one can.
  TBitArray blocked(static_cast<std::int64_t>(net.net.NodeCount()) + 1);
  blocked.SetBit(net.Node(20, 0), true);
  calc.SetSkipNodeList(&blocked);
  EXPECT_FLOAT_EQ(calc.RouteDyn({1, 0.5}, {6, 0.5}), 10);
  blocked.SetBit(net.Node(10, 0), true);
  EXPECT_EQ(calc.RouteDyn({1, 0.5}, {6, 0.5}), -1);
  EXPECT_TRUE(calc.RouteFind(net.Node(20, 0)).nodes.empty());
  // Blocked ends take away the arrivals through them, not the travel along one link.
  for (const bool turnMode : {false, true}) {
    TRouteCalc along(net.net, turnMode);
    along.SetSkipNodeList(&blocked);
    EXPECT_FLOAT_EQ(along.RouteDynEx({6, 0.2}, {6, 0.7}, route), 5) << turnMode;
    EXPECT_EQ(route.links, (std::vector<std::int32_t>{6})) << turnMode;
    EXPECT_FLOAT_EQ(along.RouteDyn({6, 0.7}, {6, 0.2}), 5) << turnMode;
    blocked.SetBit(net.Node(0, 0), true);
    along.SetDuplicateLinks(false);
    EXPECT_FLOAT_EQ(along.RouteDyn({1, 0.2}, {1, 0.7}), 5) << turnMode;  // one-way, both ends
    EXPECT_EQ(along.RouteDyn({1, 0.7}, {1, 0.2}), -1) << turnMode;       // the way round is shut
    blocked.SetBit(net.Node(0, 0), false);
  }
  calc.SetSkipNodeList(nullptr);
  // Departure or arrival impossible: -1 at once.
  EXPECT_EQ(calc.RouteDynApproach({1, 0.5}, {6, 0.5}, apReverse, apIgnore), -1);
  EXPECT_EQ(calc.RouteDynApproach({6, 0.5}, {1, 0.5}, apIgnore, apReverse), -1);
  EXPECT_THROW(calc.RouteDyn({1, 0.5}, {7, 0.5}), EOutOfRange);
}

TEST(RouteCalcLocation, BaltimoreRoutesMatchTheSplitNetwork) {
  KVNET_REQUIRE_DATA_SET(data, "baltimore");
  const test::TTempDir dir;
  TImport import;
  import.SetDirectory(dir.Path().string());
  import.Add(data + "/link.shp");
  import.Execute();
  TImportAttributes attributes;
  attributes.SetDirectory(dir.Path().string());
  attributes.Add(data + "/link.dbf");
  attributes.ExecuteAttribute(0, "attribute4", fkDBF);
  TNetwork net;
  net.SetDirectory(dir.Path().string());
  net.Open(true, true, false, 0);
  const auto length = [&](std::int32_t link, bool) {
    return static_cast<double>(net.LinkLength(link));
  };
  std::mt19937 rng(4242);
  std::int32_t reached = 0;
  for (const bool turnMode : {false, true}) {
    TRouteCalc calc(net, turnMode);
    calc.UTurnAllowed = true;
    for (int pair = 0; pair < 150; ++pair) {
      const TLocation from = test::RandomLocation(net, rng);
      const TLocation to = test::RandomLocation(net, rng);
      TRoute route;
      const float cost = calc.RouteDynEx(from, to, route);
      ExpectRoute(calc, net, cost, route, test::SplitGraphCost(net, from, to, length), from, to,
                  "pair " + std::to_string(pair) + (turnMode ? " turn" : " node"));
      reached += cost >= 0 ? 1 : 0;
    }
  }
  EXPECT_GT(reached, 200);
}

}  // namespace
}  // namespace kvnet
