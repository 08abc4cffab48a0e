// Searches from positions on links against a Dijkstra on the network with the start and target
// links split at the positions, in node mode and turn mode, with different costs in the two
// directions of a link; then the cases of one link, the approach sides and the list searches.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <queue>
#include <random>

#include "foundation/kvnet_baselist.h"
#include "foundation/kvnet_exceptions.h"
#include "routing/kvnet_calc.h"
#include "store/kvnet_locationlist.h"
#include "store/kvnet_network.h"
#include "support/kvnet_test_networks.h"

namespace kvnet {
namespace {

using test::ParseLinks;
using test::TNetworkDir;
using test::TNetworkWriterOptions;
using test::TSupportLink;

constexpr double kNone = std::numeric_limits<double>::infinity();

struct TKmNetwork {
  TNetworkDir dir;
  TNetwork net;
  explicit TKmNetwork(const std::vector<TSupportLink>& links)
      : dir(links, [] {
          TNetworkWriterOptions o;
          o.unit = cuKm;
          o.allowLoops = false;
          return o;
        }()) {
    net.SetDirectory(dir.Path());
    net.Open(true, true, false, 0);
  }
  std::int32_t Node(double x, double y) const { return test::NodeAt(net, x, y); }
};

// Whether a link may be travelled from-to (forward) or to-from.
bool MayTravel(const TNetwork& net, std::int32_t link, bool forward) {
  const int code = (net.AttributeGet(link) >> 9) & 3;
  return code == 0 || (code == 1 && forward) || (code == 2 && !forward);
}

// The cost from (start, p) to (target, q) on the network with both links split at the
// positions, by Dijkstra over the nodes and two extra points; the approach sides keep only the
// allowed directions at the split points.
double SplitGraphCost(const TNetwork& net, const TLocation& start, const TLocation& target,
                      const std::function<double(std::int32_t, bool)>& cost,
                      TApproach startSide = apIgnore, TApproach targetSide = apIgnore) {
  const auto n = static_cast<std::size_t>(net.NodeCount()) + 1;
  const std::size_t source = n;
  const std::size_t sink = n + 1;
  std::vector<std::vector<std::pair<std::size_t, double>>> arcs(n + 2);
  for (std::int32_t link = 1; link <= net.LinkCount(); ++link) {
    if (net.LinkLength(link) == 0) continue;
    const auto from = static_cast<std::size_t>(net.Link2FromNode(link));
    const auto to = static_cast<std::size_t>(net.Link2ToNode(link));
    if (MayTravel(net, link, true)) arcs[from].emplace_back(to, cost(link, true));
    if (MayTravel(net, link, false)) arcs[to].emplace_back(from, cost(link, false));
  }
  const std::int32_t l = start.link;
  const double p = start.percent;
  const bool leaveFT = MayTravel(net, l, true) && startSide != apReverse;
  const bool leaveTF = MayTravel(net, l, false) && startSide != apForward;
  if (leaveFT) arcs[source].emplace_back(net.Link2ToNode(l), (1 - p) * cost(l, true));
  if (leaveTF) arcs[source].emplace_back(net.Link2FromNode(l), p * cost(l, false));
  const std::int32_t t = target.link;
  const double q = target.percent;
  const bool arriveFT = MayTravel(net, t, true) && targetSide != apReverse;
  const bool arriveTF = MayTravel(net, t, false) && targetSide != apForward;
  if (arriveFT) arcs[net.Link2FromNode(t)].emplace_back(sink, q * cost(t, true));
  if (arriveTF) arcs[net.Link2ToNode(t)].emplace_back(sink, (1 - q) * cost(t, false));
  if (t == l && q >= p && leaveFT && arriveFT)
    arcs[source].emplace_back(sink, (q - p) * cost(l, true));
  if (t == l && q <= p && leaveTF && arriveTF)
    arcs[source].emplace_back(sink, (p - q) * cost(l, false));
  std::vector<double> dist(n + 2, kNone);
  using TEntry = std::pair<double, std::size_t>;
  std::priority_queue<TEntry, std::vector<TEntry>, std::greater<>> queue;
  dist[source] = 0;
  queue.push({0, source});
  while (!queue.empty()) {
    const auto [d, u] = queue.top();
    queue.pop();
    if (d > dist[u]) continue;
    for (const auto& [v, w] : arcs[u]) {
      if (d + w < dist[v]) {
        dist[v] = d + w;
        queue.push({dist[v], v});
      }
    }
  }
  return dist[sink];
}

// A location route is a walk: consecutive links join, the first is the start link and the last
// the target link, each travelled in an allowed direction.
void ExpectWalk(const TNetwork& net, const TRoute& route, const TLocation& start,
                const TLocation& target) {
  ASSERT_FALSE(route.links.empty());
  ASSERT_EQ(route.links.size(), route.nodes.size() + 1);
  EXPECT_EQ(std::abs(route.links.front()), start.link);
  EXPECT_EQ(std::abs(route.links.back()), target.link);
  EXPECT_EQ(route.percent1, start.percent);
  EXPECT_EQ(route.percent2, target.percent);
  for (std::size_t k = 0; k < route.links.size(); ++k) {
    const std::int32_t d = route.links[k];
    EXPECT_TRUE(MayTravel(net, std::abs(d), d > 0)) << d;
    if (k + 1 == route.links.size()) break;
    const std::int32_t head = d > 0 ? net.Link2ToNode(d) : net.Link2FromNode(-d);
    const std::int32_t next = route.links[k + 1];
    const std::int32_t tail = next > 0 ? net.Link2FromNode(next) : net.Link2ToNode(-next);
    EXPECT_EQ(head, route.nodes[k]);
    EXPECT_EQ(tail, route.nodes[k]);
  }
}

TLocation RandomLocation(const TNetwork& net, std::mt19937& rng) {
  for (;;) {
    const auto link = static_cast<std::int32_t>(1 + rng() % net.LinkCount());
    if (net.LinkLength(link) == 0) continue;
    // Ends and middles are common, other positions random.
    const std::uint32_t kind = rng() % 5;
    const double percent = kind == 0 ? 0 : kind == 1 ? 1 : kind == 2 ? 0.5 : (rng() % 1000) / 999.0;
    return {link, percent};
  }
}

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
      const TLocation start = RandomLocation(net, rng);
      calc.IsoCostDyn(start);
      for (int i = 0; i < 12; ++i) {
        const TLocation target = i == 0
                                     ? TLocation{start.link, std::fmod(start.percent + 0.37, 1.0)}
                                     : RandomLocation(net, rng);
        const double want = SplitGraphCost(net, start, target, cost);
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
        ExpectWalk(net, route, start, target);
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
    const TLocation start = RandomLocation(net, rng);
    const TApproach startSide = sides[rng() % 3];
    calc.IsoCostDynApproach(start, startSide);
    for (int i = 0; i < 12; ++i) {
      const TLocation target = RandomLocation(net, rng);
      const TApproach targetSide = target.link == start.link ? startSide : sides[rng() % 3];
      const double want = SplitGraphCost(net, start, target, cost, startSide, targetSide);
      TRoute route;
      const float got = calc.RouteFindDynApproach(target, targetSide, route);
      if (want == kNone) {
        EXPECT_EQ(got, InfiniteCost) << "seed " << seed;
        continue;
      }
      ASSERT_NEAR(got, want, 1e-5 * std::max(1.0, want))
          << "seed " << seed << " sides " << startSide << " " << targetSide;
      ExpectWalk(net, route, start, target);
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
