// Searches from positions on links against a Dijkstra on the network with the start and target
// links split at the positions, in node mode and turn mode, with different costs in the two
// directions of a link; then the cases of one link, the approach sides and the list searches.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>

#include "foundation/kvnet_baselist.h"
#include "foundation/kvnet_exceptions.h"
#include "routing/kvnet_calc.h"
#include "store/kvnet_locationlist.h"
#include "store/kvnet_network.h"
#include "support/kvnet_test_locations.h"
#include "support/kvnet_test_networks.h"

namespace kvnet {
namespace {

using test::ParseLinks;
using test::TKmNetwork;
using test::TNetworkDir;
using test::TNetworkWriterOptions;
using test::TSupportLink;

constexpr double kNone = std::numeric_limits<double>::infinity();

TEST(CalcLocation, CostsMatchTheSplitNetworkInBothModes) {
  std::int64_t compared = 0;
  for (std::uint32_t seed = 1; seed <= 250; ++seed) {
    std::mt19937 rng(seed);
    TKmNetwork fixture(test::RandomGridLinks(rng));
    TNetwork& net = fixture.net;
    // Costs that differ by direction, so that every partial link is charged on its own side.
    net.CreateArrayCost(2);
    for (std::int32_t k = 1; k <= net.LinkCount(); ++k) {
      if (net.LinkLength(k) == 0) continue;
      net.SetCost(0, k, 0.25f * static_cast<float>(1 + rng() % 8));
      net.SetCost(1, k, 0.25f * static_cast<float>(1 + rng() % 8));
    }
    const auto cost = [&](std::int32_t link, bool forward) {
      return static_cast<double>(net.GetCost(forward ? 0 : 1, link));
    };
    for (const bool turnMode : {false, true}) {
      TCalc calc(net, turnMode);
      calc.SetCostFT(0);
      calc.SetCostTF(1);
      calc.SetCheapest(false);
      const TLocation start = test::RandomLocation(net, rng);
      calc.IsoCostDyn(start);
      for (int i = 0; i < 12; ++i) {
        const TLocation target = i == 0
                                     ? TLocation{start.link, std::fmod(start.percent + 0.37, 1.0)}
                                     : test::RandomLocation(net, rng);
        const double want = test::SplitGraphCost(net, start, target, cost);
        TRoute route;
        const float got = calc.RouteFindDyn(target, route);
        const std::string where =
            "seed " + std::to_string(seed) + (turnMode ? " turn" : " node") + " from " +
            std::to_string(start.link) + "@" + std::to_string(start.percent) + " to " +
            std::to_string(target.link) + "@" + std::to_string(target.percent);
        if (want == kNone) {
          EXPECT_EQ(got, InfiniteCost) << where;
          EXPECT_TRUE(route.links.empty()) << where;
          continue;
        }
        ASSERT_NEAR(got, want, 1e-5 * std::max(1.0, want)) << where;
        EXPECT_EQ(calc.LinkCostDyn(target), got) << where;
        test::ExpectLocationWalk(net, route, start, target);
        EXPECT_NEAR(calc.RouteCost(route), got, 1e-5 * std::max(1.0, want)) << where;
        ++compared;
      }
    }
  }
  EXPECT_GT(compared, 3500);
}

TEST(CalcLocation, ApproachSidesMatchTheSplitNetwork) {
  std::int64_t compared = 0;
  const TApproach sides[] = {apIgnore, apForward, apReverse};
  for (std::uint32_t seed = 1; seed <= 150; ++seed) {
    std::mt19937 rng(seed + 1000);
    TKmNetwork fixture(test::RandomGridLinks(rng));
    TNetwork& net = fixture.net;
    const auto cost = [&](std::int32_t link, bool) {
      return static_cast<double>(net.LinkLength(link));
    };
    TCalc calc(net, true);
    calc.UTurnAllowed = true;  // the split network turns anywhere
    const TLocation start = test::RandomLocation(net, rng);
    const TApproach startSide = sides[rng() % 3];
    calc.IsoCostDynApproach(start, startSide);
    for (int i = 0; i < 12; ++i) {
      const TLocation target = test::RandomLocation(net, rng);
      const TApproach targetSide = target.link == start.link ? startSide : sides[rng() % 3];
      const double want = test::SplitGraphCost(net, start, target, cost, startSide, targetSide);
      TRoute route;
      const float got = calc.RouteFindDynApproach(target, targetSide, route);
      if (want == kNone) {
        EXPECT_EQ(got, InfiniteCost) << "seed " << seed;
        continue;
      }
      ASSERT_NEAR(got, want, 1e-5 * std::max(1.0, want))
          << "seed " << seed << " sides " << startSide << " " << targetSide;
      test::ExpectLocationWalk(net, route, start, target);
      if (target.link != start.link) {
        EXPECT_EQ(calc.LinkCostDynApproach(target, targetSide), got);
      }
      ++compared;
    }
  }
  EXPECT_GT(compared, 800);
}

TEST(CalcLocation, OneLinkCases) {
  // Link 1 runs from (0,0) down and round to (10,0), 40 km; links 2, 3 and 4 close a square
  // of 30 km back to (0,0).
  struct TCase {
    const char* what;
    std::uint16_t oneway;  // attribute of link 1
    double p;
    double q;
    float cost;
    std::vector<std::int32_t> links;
  };
  const TCase cases[] = {
      {"two-way ahead", 0, 0.2, 0.7, 20, {1}},
      {"two-way behind", 0, 0.7, 0.2, 20, {-1}},
      {"same position", 0, 0.4, 0.4, 0, {1}},
      {"two-way, around is shorter", 0, 0.05, 0.95, 2 + 30 + 2, {-1, -4, -3, -2, -1}},
      {"one-way ahead", 0x0200, 0.2, 0.7, 20, {1}},
      {"one-way behind: around", 0x0200, 0.7, 0.2, 12 + 30 + 8, {1, 2, 3, 4, 1}},
      {"against one-way ahead: around", 0x0400, 0.2, 0.7, 8 + 30 + 12, {-1, -4, -3, -2, -1}},
      {"closed", 0x0600, 0.2, 0.7, InfiniteCost, {}},
  };
  for (const bool turnMode : {false, true}) {
    for (const TCase& c : cases) {
      auto links = ParseLinks("0 0, 0 -15, 10 -15, 10 0; 10 0, 10 10; 10 10, 0 10; 0 10, 0 0");
      links[0].attribute = c.oneway;
      TKmNetwork square(links);
      TCalc calc(square.net, turnMode);
      calc.IsoCostDyn({1, c.p});
      TRoute route;
      EXPECT_FLOAT_EQ(calc.RouteFindDyn({1, c.q}, route), c.cost) << c.what << " " << turnMode;
      EXPECT_EQ(route.links, c.links) << c.what << " " << turnMode;
    }
  }
}

TEST(CalcLocation, NodeCostsListsAndNearest) {
  // A line 0 - 10 - 20 - 30 (km).
  TKmNetwork line(ParseLinks("0 0, 10 0; 10 0, 20 0; 20 0, 30 0"));
  TNetwork& net = line.net;
  for (const bool turnMode : {false, true}) {
    TCalc calc(net, turnMode);
    calc.IsoCostDyn({2, 0.3});
    EXPECT_FLOAT_EQ(calc.NodeCost(line.Node(10, 0)), 3) << turnMode;
    EXPECT_FLOAT_EQ(calc.NodeCost(line.Node(20, 0)), 7) << turnMode;
    EXPECT_FLOAT_EQ(calc.NodeCost(line.Node(0, 0)), 13) << turnMode;
    EXPECT_EQ(calc.StartNode(), 0);
    TLocationList targets;
    targets.Add2(3, 0.5);  // 12 km away
    targets.Add2(1, 0.5);  // 8 km away
    targets.Add2(2, 0.9);  // 6 km away, on the start link
    EXPECT_EQ(calc.NearestDyn({2, 0.3}, targets), 2) << turnMode;
    TIntegerList reached;
    calc.MaxCost = 9;
    calc.IsoCostListNDyn({2, 0.3}, targets, reached, 3);
    EXPECT_EQ(std::vector<std::int32_t>(reached.begin(), reached.end()),
              (std::vector<std::int32_t>{2, 1}))
        << turnMode;  // 12 km is beyond the bound
    calc.MaxCost = 0;
    calc.IsoCostListDyn({1, 0}, targets);
    EXPECT_FLOAT_EQ(calc.LinkCostDyn({3, 0.5}), 25) << turnMode;
    // Bounded trees run on by the longest link so that links starting within the bound are
    // complete.
    calc.MaxCost = 4;
    calc.IsoCostDyn({1, 0.9});
    EXPECT_FLOAT_EQ(calc.NodeCost(line.Node(10, 0)), 1) << turnMode;
    EXPECT_FLOAT_EQ(calc.NodeCost(line.Node(20, 0)), 11) << turnMode;
    EXPECT_EQ(calc.NodeCost(line.Node(30, 0)), InfiniteCost) << turnMode;
    calc.MaxCost = 0;
  }
  // Errors.
  TCalc node(net);
  TLocationList many;
  for (int i = 0; i < 65536; ++i)
    many.Add2(2, 0.5);
  try {
    node.IsoCostListDyn({1, 0.5}, many);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Too many locations for link 2 in LL");
  }
  EXPECT_THROW(node.IsoCostDynApproach({1, 0.5}, apForward), Exception);
  EXPECT_THROW(node.LinkCostDynApproach({1, 0.5}, apForward), Exception);
  TCalc turn(net, true);
  turn.IsoCostDynApproach({1, 0.5}, apForward);
  try {
    turn.LinkCostDynApproach({1, 0.8}, apForward);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Not implemented");
  }
  EXPECT_THROW(turn.LinkCostDyn({1, 0.8}), Exception);  // another approach on the start link
  EXPECT_THROW(node.IsoCostDyn({1, 1.5}), EOutOfRange);
}

TEST(CalcLocation, NearestOpenFromAPosition) {
  auto links = ParseLinks("0 0, 10 0; 10 0, 20 0; 20 0, 30 0");
  links[1].attribute = 0x0600;  // the middle link is closed
  TKmNetwork line(links);
  TCalc calc(line.net);
  std::int32_t node = 0;
  std::int32_t link = 0;
  float cost = -1;
  calc.NearestOpenDyn({1, 0.5}, node, link, cost);
  EXPECT_EQ(link, 1);
  EXPECT_EQ(node, line.Node(0, 0));
  EXPECT_EQ(cost, 0);
  calc.NearestOpenDyn({2, 0.3}, node, link, cost);
  EXPECT_EQ(link, 1);  // 3 km back to (10,0), where link 1 leaves
  EXPECT_EQ(node, line.Node(10, 0));
  EXPECT_FLOAT_EQ(cost, 3);
}

}  // namespace
}  // namespace kvnet
