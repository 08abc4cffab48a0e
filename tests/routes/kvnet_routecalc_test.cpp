#include "routes/kvnet_routecalc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <thread>
#include <utility>

#include "foundation/kvnet_exceptions.h"
#include "foundation/kvnet_random.h"
#include "store/kvnet_network.h"
#include "support/kvnet_network_generator.h"
#include "support/kvnet_test_networks.h"

namespace kvnet {
namespace {

using test::ParseLinks;
using test::TNetworkDir;

struct TOpenNetwork {
  TNetworkDir dir;
  TNetwork net;
  explicit TOpenNetwork(const std::vector<test::TSupportLink>& links) : dir(links) {
    net.SetDirectory(dir.Path());
    net.Open(true, true, false, 0);
  }
  std::int32_t Node(double x, double y) const { return test::NodeAt(net, x, y); }
};

// A network cloned into one a calculator has searched replaces what the calculator kept from
// it: the estimate's coordinates of the old network (here mirrored and ten times as far apart)
// would overestimate and lead the search astray.
TEST(RouteCalc, CloneIntoTheNetworkRenewsTheEstimate) {
  std::mt19937 rng(31);
  const std::vector<test::TSupportLink> links = test::RandomGridLinks(rng);
  std::vector<test::TSupportLink> far = links;
  for (test::TSupportLink& link : far) {
    for (TFloatPoint& p : link.points)
      p = {10 * (5 - p.x), 10 * p.y};
  }
  test::TKmNetwork before(far);
  test::TKmNetwork source(links);
  TRouteCalc calc(before.net);
  calc.SetShortest(false);
  calc.Route(1, before.net.NodeCount());
  source.net.Clone(before.net);
  TRouteCalc fresh(before.net);
  fresh.SetShortest(false);
  const std::int32_t n = before.net.NodeCount();
  for (std::int32_t s = 1; s <= n; ++s) {
    for (std::int32_t t = 1; t <= n; ++t)
      ASSERT_EQ(calc.Route(s, t), fresh.Route(s, t)) << s << " -> " << t;
  }
}

TEST(RouteCalc, GoalDirectedRoutesCostWhatTheTreeSays) {
  // A generated street grid with one-way streets, and random speeds for the fastest routes.
  test::TRoadNetworkOptions options;
  options.columns = 40;
  options.rows = 40;
  TOpenNetwork grid(test::GenerateRoadNetwork(options));
  TNetwork& net = grid.net;
  net.CreateArrayTime(1);
  TRandom r;
  r.SetSeed(987654321);
  for (std::int32_t link = 1; link <= net.LinkCount(); ++link) {
    net.SetSpeed(0, link, static_cast<float>(r.NextInt(40) + 60));
  }
  net.UpdateAlphas();
  TRouteCalc route(net);
  TCalc tree(net);
  std::int64_t compared = 0;
  for (const bool fastest : {false, true}) {
    if (fastest) {
      route.SetTime(0);
      route.SetFastest(false);
      tree.SetTime(0);
      tree.SetFastest(false);
    }
    for (int pair = 0; pair < 60; ++pair) {
      const std::int32_t s = net.RandomNode(r);
      const std::int32_t t = net.RandomNode(r);
      tree.IsoCost(s);
      const float expected = tree.NodeCost(t);
      const float cost = route.Route(s, t);
      if (expected >= InfiniteCost) {
        EXPECT_EQ(cost, -1);
        continue;
      }
      ASSERT_NEAR(cost, expected, 1e-6 * std::max(1.0f, expected)) << s << " -> " << t;
      const TRoute found = route.RouteFind(t);
      ASSERT_FALSE(found.links.empty() && s != t);
      EXPECT_EQ(found.nodes.front(), s);
      EXPECT_EQ(found.nodes.back(), t);
      EXPECT_NEAR(fastest ? route.RouteTime(found) : net.RouteLength(found), cost,
                  1e-5 * std::max(1.0f, cost));
      ++compared;
    }
  }
  EXPECT_GT(compared, 100);
}

TEST(RouteCalc, EndsSkipListsAndDeadEnds) {
  // A square A-B-C-D with a dead-end chain D-E-F, and an isolated link G-H.
  TOpenNetwork square(
      ParseLinks("0 0, 10 0; 10 0, 10 10; 10 10, 0 10; 0 10, 0 0; 0 10, -10 10; -10 10, -20 10; 50 "
                 "50, 60 50"));
  TNetwork& net = square.net;
  const std::int32_t a = square.Node(0, 0);
  const std::int32_t c = square.Node(10, 10);
  const std::int32_t f = square.Node(-20, 10);
  const std::int32_t g = square.Node(50, 50);
  TRouteCalc calc(net);
  EXPECT_EQ(calc.Route(a, a), 0);
  EXPECT_EQ(calc.RouteFind(a).nodes, (std::vector<std::int32_t>{a}));
  EXPECT_FLOAT_EQ(calc.Route(a, c), 0.02f);
  EXPECT_EQ(calc.Route(a, g), -1);
  EXPECT_TRUE(calc.RouteFind(g).nodes.empty());
  // A destination at the end of a dead end is reached; so is the way out of one.
  EXPECT_FLOAT_EQ(calc.Route(a, f), 0.03f);
  EXPECT_FLOAT_EQ(calc.Route(f, c), 0.03f);
  // Blocked nodes: the ends themselves give -1; a blocked node on the way forces the detour.
  TBitArray blocked(static_cast<std::int64_t>(net.NodeCount()) + 1);
  blocked.SetBit(square.Node(10, 0), true);
  calc.SetSkipNodeList(&blocked);
  EXPECT_FLOAT_EQ(calc.Route(a, c), 0.02f);  // around over D
  EXPECT_EQ(calc.RouteFind(c).nodes[1], square.Node(0, 10));
  EXPECT_EQ(calc.Route(a, square.Node(10, 0)), -1);
  TBitArray wrong(3);
  EXPECT_THROW(calc.SetSkipNodeList(&wrong), Exception);
  calc.SetSkipNodeList(nullptr);
  // Hierarchy thresholds must fall.
  calc.SetHierarchyLevel(10, 20, 5, 1);
  calc.SetHierarchyLevel(20, 10, 5, 1);
  calc.Hierarchy = true;
  calc.Lmax = 3;
  EXPECT_FLOAT_EQ(calc.Route(a, c), 0.02f);
  EXPECT_EQ(calc.Lmax, 3);  // the search's own level does not leak out
}

TEST(RouteCalc, AnswersWithoutASearchReplaceTheLastRoute) {
  TOpenNetwork square(ParseLinks("0 0, 10 0; 10 0, 10 10; 10 10, 0 10; 0 10, 0 0"));
  TNetwork& net = square.net;
  const std::int32_t a = square.Node(0, 0);
  const std::int32_t c = square.Node(10, 10);
  TRouteCalc calc(net);
  TBitArray blocked(static_cast<std::int64_t>(net.NodeCount()) + 1);
  calc.SetSkipNodeList(&blocked);
  struct TCase {
    const char* what;
    std::int32_t from;
    std::int32_t to;
    std::int32_t blocked;  // node in the skip list, or 0
    float cost;
    std::vector<std::int32_t> nodes;  // RouteFind(to)
  };
  const TCase cases[] = {
      {"to itself", c, c, 0, 0, {c}},
      {"to itself, blocked", c, c, c, -1, {}},
      {"to a blocked node", a, c, c, -1, {}},
      {"from a blocked node", a, c, a, -1, {}},
  };
  for (const TCase& t : cases) {
    blocked.SetAllFalse();
    ASSERT_FLOAT_EQ(calc.Route(a, c), 0.02f);  // a route to forget
    if (t.blocked != 0) blocked.SetBit(t.blocked, true);
    EXPECT_EQ(calc.Route(t.from, t.to), t.cost) << t.what;
    EXPECT_EQ(calc.RouteFind(t.to).nodes, t.nodes) << t.what;
    EXPECT_TRUE(calc.RouteFind(t.to).links.empty()) << t.what;
  }

  // A network with a loop link: a route to the start needs no search and is allowed.
  TOpenNetwork loop(ParseLinks("0 0, 10 0; 10 0, 20 10, 20 -10, 10 0"));
  TRouteCalc loopCalc(loop.net);
  const std::int32_t end = loop.Node(10, 0);
  EXPECT_EQ(loopCalc.Route(end, end), 0);
  EXPECT_EQ(loopCalc.RouteFind(end).nodes, (std::vector<std::int32_t>{end}));
  EXPECT_THROW(loopCalc.Route(loop.Node(0, 0), end), Exception);
}

TEST(RouteCalc, HierarchyKeepsFarExpansionOnMajorRoads) {
  // A (0,0) -major- C (10,0) -minor- D (90,0) -major- B (100,0): 100 km. A major detour from C
  // over E (50,30) to D is 120 km. Far from B, a search that arrived at C on a major road may
  // take only major roads.
  auto links = ParseLinks("0 0, 10 0; 10 0, 90 0; 90 0, 100 0; 10 0, 50 30; 50 30, 90 0");
  const std::uint16_t major = 1 << 5;
  const std::uint16_t minor = 5 << 5;
  links[0].attribute = major;
  links[1].attribute = minor;
  links[2].attribute = major;
  links[3].attribute = major;
  links[4].attribute = major;
  test::TNetworkWriterOptions options;
  options.unit = cuKm;
  TNetworkDir dir(links, options);
  TNetwork net;
  net.SetDirectory(dir.Path());
  net.Open(true, true, false, 0);
  const std::int32_t a = test::NodeAt(net, 0, 0);
  const std::int32_t b = test::NodeAt(net, 100, 0);
  TRouteCalc calc(net);
  EXPECT_FLOAT_EQ(calc.Route(a, b), 100);
  calc.Hierarchy = true;
  calc.SetHierarchyLevel(20, 10, 5, 2);
  EXPECT_FLOAT_EQ(calc.Route(a, b), 120);
  EXPECT_EQ(calc.RouteFind(b).links, (std::vector<std::int32_t>{1, 4, 5, 3}));
  // Thresholds beyond the whole distance: every road is usable everywhere.
  calc.SetHierarchyLevel(1000, 500, 200, 150);
  EXPECT_FLOAT_EQ(calc.Route(a, b), 100);
}

TEST(RouteCalc, CalculatorsOnTwoThreadsShareOneNetwork) {
  // New times leave the lower-bound factor to be computed by whichever route comes first.
  test::TRoadNetworkOptions options;
  options.columns = 30;
  options.rows = 30;
  TOpenNetwork grid(test::GenerateRoadNetwork(options));
  TNetwork& net = grid.net;
  net.CreateArrayTime(1);
  TRandom r;
  r.SetSeed(24680);
  for (std::int32_t link = 1; link <= net.LinkCount(); ++link)
    net.SetSpeed(0, link, static_cast<float>(r.NextInt(50) + 30));
  std::vector<std::pair<std::int32_t, std::int32_t>> pairs;
  for (int i = 0; i < 40; ++i)
    pairs.emplace_back(net.RandomNode(r), net.RandomNode(r));
  const auto run = [&](std::vector<float>& costs) {
    TRouteCalc calc(net);
    calc.SetTime(0);
    calc.SetFastest(false);
    for (const auto& [from, to] : pairs)
      costs.push_back(calc.Route(from, to));
  };
  std::vector<float> first;
  std::vector<float> second;
  std::thread one([&] { run(first); });
  std::thread two([&] { run(second); });
  one.join();
  two.join();
  std::vector<float> alone;
  run(alone);
  EXPECT_EQ(first, alone);
  EXPECT_EQ(second, alone);
}

TEST(RouteCalc, NoDriveThroughAreasAreEnteredOnlyAtTheEnds) {
  TOpenNetwork net(test::NoDriveThroughLinks());
  TRouteCalc calc(net.net);
  const std::int32_t west = net.Node(-10, 0);
  const std::int32_t east = net.Node(30, 0);
  EXPECT_FLOAT_EQ(calc.Route(west, east), 0.04f);  // straight through
  calc.NoDriveThrough = true;
  EXPECT_FLOAT_EQ(calc.Route(west, east), 0.08f);  // around
  // A route that ends inside the area may enter it.
  EXPECT_FLOAT_EQ(calc.Route(west, net.Node(10, 0)), 0.02f);
}

}  // namespace
}  // namespace kvnet
