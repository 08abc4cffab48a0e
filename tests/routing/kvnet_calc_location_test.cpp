// Searches from positions on links against a Dijkstra on the network with the start and target
// links split at the positions, in node mode and turn mode, with different costs in the two
// directions of a link; then the cases of one link, the approach sides and the list searches.
#include <gtest/gtest.h>

#include <algorithm>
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

// A cost against the oracle's (infinity: unreached).
void ExpectCost(float got, double want, const std::string& where) {
  if (want == kNone) {
    EXPECT_EQ(got, InfiniteCost) << where;
  } else {
    EXPECT_NEAR(got, want, 1e-5 * std::max(1.0, want)) << where;
  }
}

// NearestDyn gives an item of the cheapest cost (which of equal ones is a tie rule), -1 when
// none is reachable.
void ExpectNearest(TCalc& calc, const TLocation& start, const TLocationList& ll,
                   const std::vector<double>& want, const std::string& where) {
  const double best = *std::min_element(want.begin(), want.end());
  const std::int32_t nearest = calc.NearestDyn(start, ll);
  if (best == kNone) {
    EXPECT_EQ(nearest, -1) << where;
  } else {
    ASSERT_GE(nearest, 0) << where;
    EXPECT_NEAR(want[static_cast<std::size_t>(nearest)], best, 1e-5 * std::max(1.0, best))
        << where << " nearest";
  }
}

// Targets on the start link count as reached only when the search reaches them: one behind the
// start on a one-way link needs the way round (link 1 runs 40 km from (0,0) to (10,0), links 2 to
// 4 close a 30 km square back).
TEST(CalcLocation, ListSearchesFindTargetsOnTheStartLinkThatNeedTheWayRound) {
  auto links = ParseLinks("0 0, 0 -15, 10 -15, 10 0; 10 0, 10 10; 10 10, 0 10; 0 10, 0 0");
  links[0].attribute = 0x0200;  // from-to only
  TKmNetwork square(links);
  TLocationList behind;
  behind.Add2(1, 0.2);
  const TLocation start{1, 0.7};
  const float around = 12 + 30 + 8;
  for (const bool turnMode : {false, true}) {
    TCalc calc(square.net, turnMode);
    calc.IsoCostListDyn(start, behind);
    EXPECT_FLOAT_EQ(calc.LinkCostDyn({1, 0.2}), around) << turnMode;
    EXPECT_EQ(calc.NearestDyn(start, behind), 0) << turnMode;
    TIntegerList reached;
    calc.IsoCostListNDyn(start, behind, reached, 1);
    EXPECT_EQ(reached.Count(), 1) << turnMode;
    TLocationList both;
    both.Add2(1, 0.2);
    both.Add2(1, 0.7);
    const TMatrix m = calc.MatrixDyn(both, false, false);
    EXPECT_FLOAT_EQ(m[0][1], 20) << turnMode;
    EXPECT_FLOAT_EQ(m[1][0], around) << turnMode;
    if (turnMode) {
      calc.IsoCostListDynApproach(start, behind, apForward);
      TRoute route;
      EXPECT_FLOAT_EQ(calc.RouteFindDynApproach({1, 0.2}, apForward, route), around);
      EXPECT_EQ(route.links, (std::vector<std::int32_t>{1, 2, 3, 4, 1}));
    }
  }
  // Two-way, but the start side allows only forward travel: behind the start means the way round
  // (turning at the far end is allowed for this).
  links[0].attribute = 0;
  TKmNetwork twoWay(links);
  TCalc calc(twoWay.net, true);
  calc.UTurnAllowed = true;
  calc.IsoCostListDynApproach(start, behind, apForward);
  TRoute route;
  EXPECT_FLOAT_EQ(calc.RouteFindDynApproach({1, 0.2}, apForward, route), around);
}

// The list, nearest and matrix searches against the split network, with several targets on the
// start link among others: in node mode and turn mode, and in turn mode with a start side (then
// targets on the start link are asked for with that side, the others with none: a list search
// covers a link once it reaches it in either direction).
TEST(CalcLocation, ListNearestAndMatrixMatchTheSplitNetworkWithTargetsOnTheStartLink) {
  std::int64_t compared = 0;
  const TApproach sides[] = {apIgnore, apForward, apReverse};
  for (std::uint32_t seed = 1; seed <= 60; ++seed) {
    std::mt19937 rng(seed + 5000);
    TKmNetwork fixture(test::RandomGridLinks(rng));
    TNetwork& net = fixture.net;
    const auto cost = [&](std::int32_t link, bool) {
      return static_cast<double>(net.LinkLength(link));
    };
    const TLocation start = test::RandomLocation(net, rng);
    TLocationList ll;
    for (int i = 0; i < 3; ++i)
      ll.Add2(start.link, (rng() % 1000) / 999.0);
    for (int i = 0; i < 4; ++i)
      ll.Add1(test::RandomLocation(net, rng));
    for (const int mode : {0, 1, 2}) {  // node mode, turn mode, turn mode with a start side
      const bool turnMode = mode != 0;
      TCalc calc(net, turnMode);
      calc.SetShortest(false);
      calc.UTurnAllowed = mode == 2;  // the split network turns anywhere
      const TApproach startSide = mode == 2 ? sides[1 + rng() % 2] : apIgnore;
      std::vector<TApproach> targetSides;
      std::vector<double> want;
      for (std::int32_t i = 0; i < ll.Count(); ++i) {
        const TApproach side = ll[i].loc.link == start.link ? startSide : apIgnore;
        targetSides.push_back(side);
        want.push_back(test::SplitGraphCost(net, start, ll[i].loc, cost, startSide, side));
      }
      const std::string where = "seed " + std::to_string(seed) + " mode " + std::to_string(mode);
      const auto expectCost = [&](float got, double w, const std::string& what) {
        ExpectCost(got, w, where + what);
        ++compared;
      };
      if (mode == 2) {
        calc.IsoCostListDynApproach(start, ll, startSide);
        for (std::int32_t i = 0; i < ll.Count(); ++i) {
          TRoute route;
          expectCost(
              calc.RouteFindDynApproach(ll[i].loc, targetSides[static_cast<std::size_t>(i)], route),
              want[static_cast<std::size_t>(i)], " list item " + std::to_string(i));
        }
        continue;
      }
      calc.IsoCostListDyn(start, ll);
      for (std::int32_t i = 0; i < ll.Count(); ++i) {
        expectCost(calc.LinkCostDyn(ll[i].loc), want[static_cast<std::size_t>(i)],
                   " list item " + std::to_string(i));
      }
      ExpectNearest(calc, start, ll, want, where);
      // The three cheapest reached, ascending.
      std::vector<double> reachable;
      for (const double w : want) {
        if (w != kNone) reachable.push_back(w);
      }
      std::sort(reachable.begin(), reachable.end());
      TIntegerList three;
      calc.IsoCostListNDyn(start, ll, three, 3);
      ASSERT_EQ(three.Count(),
                static_cast<std::int32_t>(std::min<std::size_t>(3, reachable.size())))
          << where;
      for (std::int32_t k = 0; k < three.Count(); ++k) {
        const double w = reachable[static_cast<std::size_t>(k)];
        EXPECT_NEAR(want[static_cast<std::size_t>(three[k])], w, 1e-5 * std::max(1.0, w))
            << where << " rank " << k;
      }
      // The matrix over the start and the targets: every cell against the split network.
      TLocationList stops = ll;
      stops.Add1(start);
      const TMatrix m = calc.MatrixDyn(stops, false, false);
      for (std::int32_t i = 0; i < stops.Count(); ++i) {
        for (std::int32_t j = 0; j < stops.Count(); ++j) {
          if (i == j) continue;
          expectCost(m[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)],
                     test::SplitGraphCost(net, stops[i].loc, stops[j].loc, cost),
                     " cell " + std::to_string(i) + "," + std::to_string(j));
        }
      }
    }
  }
  EXPECT_GT(compared, 5000);
}

// List and nearest searches keep to the links a vehicle may use: a skip list and a weight limit
// shut links (infinite in the oracle), in both modes.
TEST(CalcLocation, ListAndNearestKeepToTheUsableLinks) {
  std::int64_t compared = 0;
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    std::mt19937 rng(seed + 9000);
    const std::vector<TSupportLink> links = test::RandomGridLinks(rng);
    TNetworkWriterOptions options;
    options.unit = cuKm;
    options.allowLoops = false;
    std::vector<std::uint8_t> limits;
    for (std::size_t k = 0; k < links.size(); ++k)
      limits.push_back(static_cast<std::uint8_t>(rng() % 5 == 0 ? 1 : 0));  // 1 t limits
    options.limits[1] = limits;
    TNetworkDir dir(links, options);
    TNetwork net;
    net.SetDirectory(dir.Path());
    net.Open(true, true, false, 0);
    net.OpenLimit(1, 1, false);
    TBitArray skip(static_cast<std::int64_t>(net.LinkCount()) + 1);
    for (std::int32_t k = 1; k <= net.LinkCount(); ++k)
      skip.SetBit(k, rng() % 6 == 0);
    const auto cost = [&](std::int32_t link, bool) {
      const bool shut = skip.GetBit(link) || net.GetLimit(1, link) == 1;
      return shut ? kNone : static_cast<double>(net.LinkLength(link));
    };
    const TLocation start = test::RandomLocation(net, rng);
    TLocationList ll;
    ll.Add2(start.link, (rng() % 1000) / 999.0);
    for (int i = 0; i < 6; ++i)
      ll.Add1(test::RandomLocation(net, rng));
    for (const bool turnMode : {false, true}) {
      TCalc calc(net, turnMode);
      calc.SetShortest(false);
      calc.SetSkipLinkList(&skip);
      calc.SetLimit(1, 2);  // a 2 t vehicle
      std::vector<double> want;
      for (std::int32_t i = 0; i < ll.Count(); ++i)
        want.push_back(test::SplitGraphCost(net, start, ll[i].loc, cost));
      const std::string where = "seed " + std::to_string(seed) + (turnMode ? " turn" : " node");
      calc.IsoCostListDyn(start, ll);
      for (std::int32_t i = 0; i < ll.Count(); ++i) {
        ExpectCost(calc.LinkCostDyn(ll[i].loc), want[static_cast<std::size_t>(i)],
                   where + " item " + std::to_string(i));
        ++compared;
      }
      ExpectNearest(calc, start, ll, want, where);
    }
  }
  EXPECT_GT(compared, 400);
}

// No-drive-through areas (links 2 and 3 from (0,0) to (20,0), in km): a search from outside may
// enter the area but not cross it; one from inside may leave it.
TEST(CalcLocation, ListAndNearestEnterNoDriveThroughAreasButDoNotCrossThem) {
  TKmNetwork area(test::NoDriveThroughLinks());
  TLocationList ll;
  ll.Add2(3, 0.5);  // inside, (15,0)
  ll.Add2(7, 0.5);  // beyond, (25,0)
  for (const bool turnMode : {false, true}) {
    TCalc calc(area.net, turnMode);
    calc.NoDriveThrough = true;
    calc.IsoCostListDyn({1, 0.5}, ll);
    EXPECT_FLOAT_EQ(calc.LinkCostDyn({3, 0.5}), 5 + 10 + 5) << turnMode;
    EXPECT_FLOAT_EQ(calc.LinkCostDyn({7, 0.5}), 5 + 60 + 5) << turnMode;  // around
    TLocationList beyond;
    beyond.Add2(7, 0.5);
    beyond.Add2(5, 0.1);  // on the way round, (2,20): 5 + 20 + 2
    EXPECT_EQ(calc.NearestDyn({1, 0.5}, beyond), 1) << turnMode;
    calc.IsoCostListDyn({2, 0.5}, ll);  // from inside the area: out through its east end
    EXPECT_FLOAT_EQ(calc.LinkCostDyn({7, 0.5}), 5 + 10 + 5) << turnMode;
  }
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
