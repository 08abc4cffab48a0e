// The turn-mode search against a Dijkstra over directed links written from the rules (two-link
// rules) and a search over pairs of directed links (three-link rules), then the rules one by one
// on small networks.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <queue>
#include <random>
#include <tuple>

#include "foundation/kvnet_baselist.h"
#include "foundation/kvnet_exceptions.h"
#include "routes/kvnet_routecalc.h"
#include "routing/kvnet_calc.h"
#include "store/kvnet_network.h"
#include "store/kvnet_roadclassspeed.h"
#include "store/kvnet_turn.h"
#include "support/kvnet_network_generator.h"
#include "support/kvnet_test_networks.h"

namespace kvnet {
namespace {

using test::ParseLinks;
using test::TKmNetwork;
using test::TNetworkDir;
using test::TNetworkWriterOptions;
using test::TSupportLink;

constexpr double kNone = std::numeric_limits<double>::infinity();

// Directed links: d > 0 travels link d from-to, d < 0 travels -d to-from.
std::int32_t Tail(const TNetwork& net, std::int32_t d) {
  return d > 0 ? net.Link2FromNode(d) : net.Link2ToNode(-d);
}
std::int32_t Head(const TNetwork& net, std::int32_t d) {
  return d > 0 ? net.Link2ToNode(d) : net.Link2FromNode(-d);
}
bool MayTravel(const TNetwork& net, std::int32_t d) {
  const int code = (net.AttributeGet(std::abs(d)) >> 9) & 3;
  return code == 0 || (code == 1 && d > 0) || (code == 2 && d < 0);
}
std::vector<std::int32_t> DirectedLinks(const TNetwork& net) {
  std::vector<std::int32_t> all;
  for (std::int32_t link = 1; link <= net.LinkCount(); ++link) {
    if (net.LinkLength(link) == 0) continue;
    for (const std::int32_t d : {link, -link}) {
      if (MayTravel(net, d)) all.push_back(d);
    }
  }
  return all;
}

// The rules the oracles apply: values of two-link and three-link sequences (positive ids).
struct TRules {
  std::map<std::pair<std::int32_t, std::int32_t>, float> pairs;
  std::map<std::tuple<std::int32_t, std::int32_t, std::int32_t>, float> triples;
  bool addCosts = true;  // false under the shortest criterion: only prohibitions act
};

// Whether the move from a onto e, after the link before (0 when a was entered at the start), is
// allowed at all, and its turn cost. A prohibition of either sequence forbids it; otherwise the
// two-link cost counts, and without a two-link rule the three-link cost.
bool Move(const TNetwork& net, const TRules& rules, std::int32_t a, std::int32_t e, double& t,
          std::int32_t before = 0) {
  t = 0;
  if (std::abs(a) == std::abs(e) && !net.GetCulDeSac(std::abs(a))) return false;  // U-turn
  float value = 0;
  if (before != 0) {
    const auto triple = rules.triples.find({std::abs(before), std::abs(a), std::abs(e)});
    if (triple != rules.triples.end()) {
      if (triple->second < 0) return false;
      value = triple->second;
    }
  }
  const auto rule = rules.pairs.find({std::abs(a), std::abs(e)});
  if (rule != rules.pairs.end()) {
    if (rule->second < 0) return false;
    value = rule->second;
  }
  if (rules.addCosts) t = value;
  return true;
}

// Dijkstra over states of the last one (pairs rules) or two (triples) directed links; the cost
// of a node is that of its cheapest state arriving there, 0 for the start.
std::vector<double> BruteForce(const TNetwork& net, const TRules& rules, std::int32_t start,
                               const std::function<double(std::int32_t)>& weight) {
  using TState = std::pair<std::int32_t, std::int32_t>;  // (previous, current) directed links
  const std::vector<std::int32_t> directed = DirectedLinks(net);
  std::map<TState, double> best;
  using TEntry = std::pair<double, TState>;
  std::priority_queue<TEntry, std::vector<TEntry>, std::greater<>> queue;
  for (const std::int32_t d : directed) {
    if (Tail(net, d) == start) queue.push({weight(d), {0, d}});
  }
  std::vector<double> cost(static_cast<std::size_t>(net.NodeCount()) + 1, kNone);
  cost[static_cast<std::size_t>(start)] = 0;
  while (!queue.empty()) {
    const auto [c, state] = queue.top();
    queue.pop();
    if (best.count(state) != 0) continue;
    best[state] = c;
    const std::int32_t d = state.second;
    double& nodeCost = cost[static_cast<std::size_t>(Head(net, d))];
    nodeCost = std::min(nodeCost, c);
    for (const std::int32_t e : directed) {
      if (Tail(net, e) != Head(net, d)) continue;
      double t = 0;
      if (!Move(net, rules, d, e, t, state.first)) continue;
      // With only two-link rules the previous link does not matter: keep states small.
      const TState next{rules.triples.empty() ? 0 : d, e};
      if (best.count(next) == 0) queue.push({c + weight(e) + t, next});
    }
  }
  return cost;
}

// The link before link k of a route, 0 for the first.
std::int32_t Before(const TRoute& route, std::size_t k) {
  return k == 0 ? 0 : route.links[k - 1];
}

// A traced route obeys the rules: consecutive links join, no forbidden move or sequence. Returns
// its cost: link weights and turn costs.
double ExpectLegal(const TNetwork& net, const TRules& rules, const TRoute& route,
                   std::int32_t start, std::int32_t end,
                   const std::function<double(std::int32_t)>& weight) {
  EXPECT_EQ(route.nodes.size(), route.links.size() + 1);
  if (route.nodes.size() != route.links.size() + 1) return kNone;
  EXPECT_EQ(route.nodes.front(), start);
  EXPECT_EQ(route.nodes.back(), end);
  double sum = 0;
  for (std::size_t k = 0; k < route.links.size(); ++k) {
    const std::int32_t d = route.links[k];
    EXPECT_TRUE(MayTravel(net, d)) << d;
    EXPECT_EQ(Tail(net, d), route.nodes[k]);
    EXPECT_EQ(Head(net, d), route.nodes[k + 1]);
    sum += weight(d);
    if (k == 0) continue;
    double t = 0;
    EXPECT_TRUE(Move(net, rules, route.links[k - 1], d, t, k >= 2 ? Before(route, k - 1) : 0))
        << Before(route, k - 1) << " " << route.links[k - 1] << " " << d;
    sum += t;
  }
  return sum;
}

// Random links that meet at a node, as (a, b) with b leaving the node a arrives at.
std::vector<std::pair<std::int32_t, std::int32_t>> RandomTurns(const TNetwork& net,
                                                               std::mt19937& rng, int count) {
  const std::vector<std::int32_t> directed = DirectedLinks(net);
  std::vector<std::pair<std::int32_t, std::int32_t>> turns;
  for (int tries = 0; tries < 50 * count && static_cast<int>(turns.size()) < count; ++tries) {
    const std::int32_t a = directed[rng() % directed.size()];
    const std::int32_t b = directed[rng() % directed.size()];
    if (Tail(net, b) == Head(net, a) && std::abs(a) != std::abs(b)) turns.emplace_back(a, b);
  }
  return turns;
}

// A turn-mode tree from a random start, by time on even seeds (with the rules' costs) and by
// length on odd ones, compared node by node with the search over link histories: equal costs and
// legal routes of that cost. The start and the expected costs are kept for further checks.
struct TTreeCheck {
  bool fastest = false;
  std::int32_t start = 0;
  std::vector<double> expected;
  std::int64_t compared = 0;
};

TTreeCheck CheckTreeAgainstHistories(TNetwork& net, TRules& rules, std::mt19937& rng,
                                     std::uint32_t seed) {
  TTreeCheck check;
  TCalc calc(net, true);
  calc.SetTime(0);
  check.fastest = seed % 2 == 0;
  rules.addCosts = check.fastest;
  if (check.fastest) {
    calc.SetFastest(true);
  } else {
    calc.SetShortest(true);
  }
  const auto weight = [&](std::int32_t d) {
    return check.fastest ? static_cast<double>(net.GetTime(0, std::abs(d)))
                         : static_cast<double>(net.LinkLength(std::abs(d)));
  };
  check.start = 1 + static_cast<std::int32_t>(rng() % net.NodeCount());
  check.expected = BruteForce(net, rules, check.start, weight);
  calc.IsoCost(check.start);
  for (std::int32_t node = 1; node <= net.NodeCount(); ++node) {
    const double want = check.expected[static_cast<std::size_t>(node)];
    const float got = calc.NodeCost(node);
    if (want == kNone) {
      EXPECT_EQ(got, InfiniteCost) << "seed " << seed << " node " << node;
      continue;
    }
    EXPECT_NEAR(got, want, 1e-5 * std::max(1.0, want)) << "seed " << seed << " node " << node;
    const double sum = ExpectLegal(net, rules, calc.RouteFind(node), check.start, node, weight);
    EXPECT_NEAR(sum, want, 1e-5 * std::max(1.0, want)) << "seed " << seed << " node " << node;
    ++check.compared;
  }
  return check;
}

TEST(CalcTurn, TwoLinkRulesMatchADijkstraOverDirectedLinks) {
  std::int64_t compared = 0;
  for (std::uint32_t seed = 1; seed <= 300; ++seed) {
    std::mt19937 rng(seed);
    TKmNetwork fixture(test::RandomGridLinks(rng));
    TNetwork& net = fixture.net;
    net.CreateArrayTime(1);
    for (std::int32_t k = 1; k <= net.LinkCount(); ++k) {
      if (net.LinkLength(k) > 0) net.SetTime(0, k, 0.5f * static_cast<float>(1 + rng() % 4));
    }
    TRules rules;
    for (const auto& [a, b] : RandomTurns(net, rng, 1 + static_cast<int>(rng() % 12))) {
      const float value = rng() % 3 == 0 ? -1.0f : 0.5f * static_cast<float>(1 + rng() % 6);
      net.TurnList(0).AddSimple(std::abs(a), std::abs(b), value);
      rules.pairs[{std::abs(a), std::abs(b)}] = value;
    }
    const TTreeCheck check = CheckTreeAgainstHistories(net, rules, rng, seed);
    compared += check.compared;
    const bool fastest = check.fastest;
    const std::int32_t start = check.start;
    const std::vector<double>& expected = check.expected;
    const auto weight = [&](std::int32_t d) {
      return fastest ? static_cast<double>(net.GetTime(0, std::abs(d)))
                     : static_cast<double>(net.LinkLength(std::abs(d)));
    };
    // The goal-directed route agrees with the tree.
    TRouteCalc route(net, true);
    route.SetTime(0);
    if (fastest) {
      route.SetFastest(true);
    } else {
      route.SetShortest(true);
    }
    for (std::int32_t node = 1; node <= net.NodeCount(); ++node) {
      const double want = expected[static_cast<std::size_t>(node)];
      const float got = route.Route(start, node);
      if (want == kNone) {
        EXPECT_EQ(got, -1) << "seed " << seed << " node " << node;
      } else {
        ASSERT_NEAR(got, want, 1e-5 * std::max(1.0, want)) << "seed " << seed << " node " << node;
        ExpectLegal(net, rules, route.RouteFind(node), start, node, weight);
      }
    }
  }
  EXPECT_GT(compared, 3000);
}

// One label per directed link keeps only the cheapest arrival on a link: where a forbidden
// sequence stops the way on from that arrival, a dearer arrival on the same link that could go
// on is not searched. So in general costs are only no lower than the best over all histories.
TEST(CalcTurn, ThreeLinkRulesGiveLegalRoutesNoCheaperThanAllHistories) {
  std::int64_t routes = 0;
  for (std::uint32_t seed = 1; seed <= 200; ++seed) {
    std::mt19937 rng(seed * 7919);
    TKmNetwork fixture(test::RandomGridLinks(rng));
    TNetwork& net = fixture.net;
    TRules rules;
    // Forbidden sequences along random walks of three directed links.
    const auto turns = RandomTurns(net, rng, 30);
    for (const auto& [a, b] : turns) {
      for (const auto& [b2, c] : turns) {
        if (b2 != b || rules.triples.size() >= 6 || std::abs(c) == std::abs(a)) continue;
        TTurnRestriction tr;
        for (const std::int32_t link : {a, b, c})
          tr.links.Add(std::abs(link));
        tr.value = -1;
        net.TurnList(0).Add(tr);
        rules.triples[{std::abs(a), std::abs(b), std::abs(c)}] = -1;
      }
    }
    TCalc calc(net, true);
    calc.SetShortest(true);
    const auto weight = [&](std::int32_t d) {
      return static_cast<double>(net.LinkLength(std::abs(d)));
    };
    const std::int32_t start = 1 + static_cast<std::int32_t>(rng() % net.NodeCount());
    const std::vector<double> lowest = BruteForce(net, rules, start, weight);
    calc.IsoCost(start);
    for (std::int32_t node = 1; node <= net.NodeCount(); ++node) {
      const float got = calc.NodeCost(node);
      if (got == InfiniteCost) continue;
      const double want = lowest[static_cast<std::size_t>(node)];
      ASSERT_NE(want, kNone) << "seed " << seed << " node " << node;
      EXPECT_GE(got, want - 1e-5 * std::max(1.0, want)) << "seed " << seed << " node " << node;
      const double sum = ExpectLegal(net, rules, calc.RouteFind(node), start, node, weight);
      EXPECT_NEAR(sum, got, 1e-5 * std::max(1.0, sum));
      ++routes;
    }
  }
  EXPECT_GT(routes, 1000);
}

// Where the middle link of every three-link rule can be entered only from the rule's first link
// (it is no dead end, and turns onto it from any other link are prohibited), one label per
// directed link loses no history: costs equal the best over all histories. The rules overlap:
// two-link costs and prohibitions on the turns that three-link rules end with, three-link costs
// and prohibitions, several three-link rules through one link.
TEST(CalcTurn, ThreeLinkRulesOverTwoLinkRulesMatchAllHistories) {
  std::int64_t compared = 0;
  std::int64_t overlaps = 0;
  for (std::uint32_t seed = 1; seed <= 200; ++seed) {
    std::mt19937 rng(seed * 104729);
    TKmNetwork fixture(test::RandomGridLinks(rng));
    TNetwork& net = fixture.net;
    net.CreateArrayTime(1);
    for (std::int32_t k = 1; k <= net.LinkCount(); ++k)
      net.SetTime(0, k, 0.5f * static_cast<float>(1 + rng() % 4));
    TTurnRestrictions& set = net.TurnList(0);
    TRules rules;
    const auto addPair = [&](std::int32_t a, std::int32_t b, float value) {
      set.AddSimple(std::abs(a), std::abs(b), value);
      rules.pairs[{std::abs(a), std::abs(b)}] = value;
    };
    const auto someValue = [&] {
      return rng() % 3 == 0 ? -1.0f : 0.5f * static_cast<float>(1 + rng() % 6);
    };
    const auto turns = RandomTurns(net, rng, 40);
    std::vector<std::array<std::int32_t, 3>> triples;
    for (const auto& [a, b] : turns) {
      for (const auto& [b2, c] : turns) {
        if (b2 == b && std::abs(c) != std::abs(a) && !net.GetCulDeSac(std::abs(b)) &&
            triples.size() < 5) {
          triples.push_back({a, b, c});
        }
      }
    }
    // Two-link rules first, on some random turns and on half the last turns of the sequences.
    for (std::size_t k = 0; k < turns.size() && k < 6; ++k)
      addPair(turns[k].first, turns[k].second, someValue());
    for (const auto& [a, b, c] : triples) {
      if (rng() % 2 == 0) continue;
      addPair(b, c, someValue());
      ++overlaps;
    }
    // Then the sequences, with every other turn onto their middle links prohibited.
    for (const auto& [a, b, c] : triples) {
      TTurnRestriction tr;
      for (const std::int32_t link : {a, b, c})
        tr.links.Add(std::abs(link));
      tr.value = rng() % 3 == 0 ? 0.5f * static_cast<float>(1 + rng() % 6) : -1.0f;
      set.Add(tr);
      rules.triples[{std::abs(a), std::abs(b), std::abs(c)}] = tr.value;
      const std::int32_t middle = std::abs(b);
      for (std::int32_t k = 1; k <= net.LinkCount(); ++k) {
        const bool touches = net.Link2FromNode(k) == net.Link2FromNode(middle) ||
                             net.Link2FromNode(k) == net.Link2ToNode(middle) ||
                             net.Link2ToNode(k) == net.Link2FromNode(middle) ||
                             net.Link2ToNode(k) == net.Link2ToNode(middle);
        if (touches && k != std::abs(a) && k != middle) addPair(k, middle, -1);
      }
    }
    compared += CheckTreeAgainstHistories(net, rules, rng, seed).compared;
  }
  EXPECT_GT(compared, 1500);
  EXPECT_GT(overlaps, 100);
}

// A crossing C with a dead end east (link 4), a way round from B to D (links 5 and 6) and a
// link 7 before A; in minutes (60 km/h):
//
//        F ---6--- +
//        |         |
//        5         D
//        |         3
//   W -7- A -1- B -2- C -4- E
//
// W to D: 7, 1, 2, 3 takes 40; 7, 1, 5, 6 takes 50; past the dead end 60.
std::vector<TSupportLink> OverlapLinks() {
  return ParseLinks(
      "0 0, 10 0; 10 0, 20 0; 20 0, 20 10; 20 0, 30 0; 10 0, 10 15; 10 15, 20 15, 20 10;"
      "-10 0, 0 0");
}

TEST(CalcTurn, AProhibitedSequenceHoldsWhateverItsShorterPartsCost) {
  struct TCase {
    const char* name;
    std::vector<std::pair<std::vector<std::int32_t>, float>> rules;  // in this order
    double fromW, fromA, fromB;                                      // cost to D
  };
  const TCase cases[] = {
      {"no rules", {}, 40, 30, 20},
      {"two-link cost", {{{2, 3}, 1}}, 41, 31, 21},
      {"three-link prohibition", {{{1, 2, 3}, -1}}, 50, 40, 20},
      {"prohibition, then a cost on its last turn", {{{1, 2, 3}, -1}, {{2, 3}, 1}}, 50, 40, 21},
      {"cost on the last turn, then the prohibition", {{{2, 3}, 1}, {{1, 2, 3}, -1}}, 50, 40, 21},
      {"four-link prohibition under three- and two-link costs",
       {{{2, 3}, 3}, {{1, 2, 3}, 5}, {{7, 1, 2, 3}, -1}},
       50,
       33,
       23},
      {"three-link cost", {{{1, 2, 3}, 5}}, 45, 35, 20},
      {"three-link cost under a two-link cost", {{{1, 2, 3}, 5}, {{2, 3}, 1}}, 41, 31, 21},
      {"two-link cost under a three-link cost", {{{2, 3}, 1}, {{1, 2, 3}, 5}}, 41, 31, 21},
      {"four-link cost over a three-link cost", {{{1, 2, 3}, 5}, {{7, 1, 2, 3}, 8}}, 48, 35, 20},
      {"three-link cost after a four-link cost: the later counts",
       {{{7, 1, 2, 3}, 8}, {{1, 2, 3}, 5}},
       45,
       35,
       20},
  };
  TKmNetwork fixture(OverlapLinks());
  TNetwork& net = fixture.net;
  net.CreateArrayTime(1);
  TCalc calc(net, true);
  calc.SetTime(0);
  calc.SetFastest(true);
  const std::int32_t d = fixture.Node(20, 10);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    net.TurnList(0).Clear();
    for (const auto& [links, value] : c.rules) {
      TTurnRestriction tr;
      for (const std::int32_t link : links)
        tr.links.Add(link);
      tr.value = value;
      net.TurnList(0).Add(tr);
    }
    const std::pair<TFloatPoint, double> starts[] = {
        {{-10, 0}, c.fromW}, {{0, 0}, c.fromA}, {{10, 0}, c.fromB}};
    for (const auto& [start, cost] : starts) {
      calc.IsoCost(fixture.Node(start.x, start.y));
      EXPECT_EQ(calc.NodeCost(d), cost) << "from " << start.x;
    }
  }

  // A prohibition from a file under the costs that automatic processing gives every turn at the
  // two junctions (2 -> 3 among them): the route goes round.
  net.TurnList(0).Clear();
  test::WriteFileBytes(fixture.dir.File("turns.txt"), "6 1 2 3 -1\r\n");
  ASSERT_EQ(net.TurnImportTxt(0, fixture.dir.File("turns.txt")), 0);
  TRoadClassTurnCost classCost;
  classCost.Put(0, 1);
  net.TurnAutoProcess(0, false, classCost, nullptr);
  ASSERT_EQ(net.TurnCount(0), 7);
  calc.SetShortest(true);
  calc.IsoCost(fixture.Node(0, 0));
  EXPECT_EQ(calc.NodeCost(d), 40);
  EXPECT_EQ(calc.RouteFind(d).links, (std::vector<std::int32_t>{1, 5, 6}));
}

// The search compares a rule's earlier links with the arrival actually extended, following its
// own predecessors. Link 2 is travelled both ways: first 3 -> -2 from the start D, later
// 4 -> 1 -> 2 round the loop. A walk back that took link 2's other direction (reached first)
// would see 3 before 2 and let 1 -> 2 -> 3 through.
//
//   A -------4------- +
//   1                 |
//   B --2-- C --3-- D +
TEST(CalcTurn, SequencesAreComparedWithTheLinksActuallyDriven) {
  TKmNetwork fixture(ParseLinks("0 10, 0 0; 0 0, 10 0; 10 0, 20 0; 20 0, 20 10, 0 10"));
  TNetwork& net = fixture.net;
  TCalc calc(net, true);
  calc.SetShortest(true);
  const std::int32_t d = fixture.Node(20, 0);
  calc.IsoCost(d);
  EXPECT_EQ(calc.LinkCost(-2), 20);
  EXPECT_EQ(calc.LinkCost(2), 50);
  EXPECT_EQ(calc.LinkCost(3), 60);
  for (const std::vector<std::int32_t>& links :
       {std::vector<std::int32_t>{1, 2, 3}, std::vector<std::int32_t>{4, 1, 2, 3}}) {
    SCOPED_TRACE(links.size());
    net.TurnList(0).Clear();
    TTurnRestriction tr;
    for (const std::int32_t link : links)
      tr.links.Add(link);
    tr.value = -1;
    net.TurnList(0).Add(tr);
    calc.IsoCost(d);
    EXPECT_EQ(calc.LinkCost(2), 50);
    EXPECT_EQ(calc.LinkCost(3), InfiniteCost);
    EXPECT_EQ(calc.LinkCost(-3), 10);
  }
}

// Mandatory turns: from 1 only into 3 at the crossing O, from 4 only into 2.
//
//        N --5-- +
//        3       6
//   W -1- O --2-- E
//        4
//        S
TEST(CalcTurn, MandatoryTurnsSendRoutesRound) {
  TKmNetwork cross(
      ParseLinks("0 0, 10 0; 10 0, 20 0; 10 0, 10 10; 10 0, 10 -10; 10 10, 20 10; 20 10, 20 0"));
  TNetwork& net = cross.net;
  net.CreateArrayTime(1);
  const std::int32_t west = cross.Node(0, 0);
  const std::int32_t north = cross.Node(10, 10);
  const std::int32_t east = cross.Node(20, 0);
  const std::int32_t south = cross.Node(10, -10);
  net.TurnRestriction(0, 1, 3, 5);  // the mandatory turn's cost goes with the rule
  net.TurnRestriction(0, 3, 2, 4);  // a rule elsewhere at O stays
  net.TurnMandatory(0, 1, 3);
  TCalc calc(net, true);
  calc.SetTime(0);
  calc.SetFastest(true);
  calc.IsoCost(west);
  EXPECT_EQ(calc.NodeCost(north), 20);
  EXPECT_EQ(calc.NodeCost(east), 40);
  EXPECT_EQ(calc.RouteFind(east).links, (std::vector<std::int32_t>{1, 3, 5, 6}));
  // South only by coming back from E: the rules bind only arrivals on 1.
  EXPECT_EQ(calc.NodeCost(south), 60);
  EXPECT_EQ(calc.RouteFind(south).links, (std::vector<std::int32_t>{1, 3, 5, 6, -2, 4}));
  calc.IsoCost(south);
  EXPECT_EQ(calc.NodeCost(north), 20);
  EXPECT_EQ(calc.NodeCost(east), 20);
  net.TurnMandatory(0, 4, 2);
  calc.IsoCost(south);
  EXPECT_EQ(calc.NodeCost(north), 40);
  EXPECT_EQ(calc.RouteFind(north).links, (std::vector<std::int32_t>{-4, 2, -6, -5}));
  EXPECT_EQ(calc.NodeCost(west), 60);
  EXPECT_EQ(calc.RouteFind(west).links, (std::vector<std::int32_t>{-4, 2, -6, -5, -3, -1}));
}

TEST(CalcTurn, ProhibitionsCostsAndSequences) {
  // A crossing at (10,0): link 1 from the west, 2 to the east, 3 to the north, 4 a dead end to
  // the south; a loop 3 - 5 - 6 - 2 lets the north link reach the east another way.
  TKmNetwork cross(
      ParseLinks("0 0, 10 0; 10 0, 20 0; 10 0, 10 10; 10 0, 10 -20; 10 10, 20 10; 20 10, 20 0"));
  TNetwork& net = cross.net;
  const std::int32_t west = cross.Node(0, 0);
  const std::int32_t east = cross.Node(20, 0);
  const std::int32_t south = cross.Node(10, -20);
  TCalc calc(net, true);
  calc.SetShortest(true);
  calc.IsoCost(west);
  EXPECT_EQ(calc.NodeCost(west), 0);
  EXPECT_EQ(calc.NodeCost(east), 20);
  // No turn from 1 into 2: around over 3, 5 and 6.
  net.TurnList(0).AddSimple(1, 2, -1);
  calc.IsoCost(west);
  EXPECT_EQ(calc.NodeCost(east), 40);
  EXPECT_EQ(calc.RouteFind(east).links, (std::vector<std::int32_t>{1, 3, 5, 6}));
  EXPECT_EQ(calc.LinkCost(-2), 50);  // 2 travelled towards the crossing
  EXPECT_EQ(calc.LinkCost(2), 60);   // only after turning at the end of the dead end
  EXPECT_EQ(calc.RouteFind(cross.Node(10, 0)).links, (std::vector<std::int32_t>{1}));
  // No way into the south link at all: unreached.
  for (const std::int32_t from : {1, 2, 3})
    net.TurnList(0).AddSimple(from, 4, -1);
  calc.IsoCost(west);
  EXPECT_EQ(calc.NodeCost(south), InfiniteCost);
  EXPECT_TRUE(calc.RouteFind(south).nodes.empty());
  // Turn costs count under the fastest criterion only: 2 minutes from 1 into 3.
  net.TurnList(0).Clear();
  net.TurnList(0).AddSimple(1, 3, 2);
  net.CreateArrayTime(1);  // 60 km/h: minutes = km
  calc.SetTime(0);
  calc.SetFastest(true);
  calc.IsoCost(west);
  EXPECT_EQ(calc.NodeCost(cross.Node(10, 10)), 22);
  calc.SetShortest(true);
  calc.IsoCost(west);
  EXPECT_EQ(calc.NodeCost(cross.Node(10, 10)), 20);
  calc.SetFastest(false);  // turn rules off
  calc.IsoCost(west);
  EXPECT_EQ(calc.NodeCost(cross.Node(10, 10)), 20);
  // A three-link rule 3 -> 5 -> 6 acts only on routes that came through 3.
  net.TurnList(0).Clear();
  TTurnRestriction tr;
  for (const std::int32_t link : {3, 5, 6})
    tr.links.Add(link);
  tr.value = -1;
  net.TurnList(0).Add(tr);
  calc.SetShortest(true);
  calc.IsoCost(west);
  EXPECT_EQ(calc.NodeCost(east), 20);
  EXPECT_EQ(calc.LinkCost(-6), 30);           // 1, 2, then 6 backwards
  EXPECT_EQ(calc.LinkCost(6), InfiniteCost);  // 5 entered from 3 may not go on into 6
  calc.IsoCost(cross.Node(10, 10));
  EXPECT_EQ(calc.LinkCost(6), 20);  // 5 entered at the start: 6 may follow
}

TEST(CalcTurn, UTurnsOnlyWhereAllowed) {
  // A line is a dead end all along: turning back is allowed anywhere.
  TKmNetwork line(ParseLinks("0 0, 10 0; 10 0, 20 0"));
  TCalc calc(line.net, true);
  calc.IsoCost(line.Node(10, 0));
  EXPECT_EQ(calc.LinkCost(1), 20);  // west and back
  // A square has no dead end: back on the first link only around the square.
  TKmNetwork square(ParseLinks("0 0, 10 0; 10 0, 10 10; 10 10, 0 10; 0 10, 0 0"));
  TNetwork& net = square.net;
  const std::int32_t a = square.Node(0, 0);
  TCalc u(net, true);
  u.IsoCost(a);
  EXPECT_EQ(u.LinkCost(-1), 40);
  u.UTurnAllowed = true;
  u.IsoCost(a);
  EXPECT_EQ(u.LinkCost(-1), 20);
  // The U-turn bit of the end where the turn would happen forbids it; the other end's does not.
  net.AttributeSetBit(1, kBitUturnTo, true);
  u.IsoCost(a);
  EXPECT_EQ(u.LinkCost(-1), 40);
  net.AttributeSetBit(1, kBitUturnTo, false);
  net.AttributeSetBit(1, kBitUturnFrom, true);
  u.IsoCost(a);
  EXPECT_EQ(u.LinkCost(-1), 20);
}

TEST(CalcTurn, TreesMayEnterNoDriveThroughAreasButNotLeaveThem) {
  TKmNetwork area(test::NoDriveThroughLinks());
  TCalc calc(area.net, true);
  const std::int32_t west = area.Node(-10, 0);
  calc.IsoCost(west);
  EXPECT_EQ(calc.NodeCost(area.Node(30, 0)), 40);
  calc.NoDriveThrough = true;
  calc.IsoCost(west);
  EXPECT_EQ(calc.NodeCost(area.Node(20, 0)), 30);  // inside the area, along it
  EXPECT_EQ(calc.NodeCost(area.Node(30, 0)), 80);  // beyond it only around
  EXPECT_EQ(calc.RouteFind(area.Node(30, 0)).links, (std::vector<std::int32_t>{1, 4, 5, 6, 7}));
}

TEST(CalcTurn, StartNodeListsAndTimeSlots) {
  // A square A (0,0), B (10,0), C (10,10), D (0,12) with a spur from A to E (-5,0).
  TKmNetwork square(ParseLinks("0 0, 10 0; 10 0, 10 10; 10 10, 0 12; 0 12, 0 0; 0 0, -5 0"));
  TNetwork& net = square.net;
  const std::int32_t a = square.Node(0, 0);
  const std::int32_t spurEnd = square.Node(-5, 0);
  TCalc calc(net, true);
  // The start in the list: the search ends only once it is reached again, here by turning at
  // the end of the spur, before the square is closed.
  TIntegerList targets;
  targets.Add(a);
  calc.IsoCostList(a, targets);
  EXPECT_EQ(calc.NodeCost(a), 0);
  EXPECT_EQ(calc.LinkCost(-5), 10);
  EXPECT_EQ(calc.LinkCost(4), InfiniteCost);
  EXPECT_EQ(calc.NodeCost(spurEnd), 5);
  // Nearest: the first target reached; the start reached again does not count.
  TIntegerList far;
  far.Add(square.Node(10, 10));
  far.Add(spurEnd);
  EXPECT_EQ(calc.Nearest(a, far), 1);
  EXPECT_EQ(calc.Nearest(a, targets), -1);
  // NearestOpen with the links at A closed: link 2 leaves B after 10 km.
  std::int32_t nearestNode = 0;
  std::int32_t nearestLink = 0;
  float cost = 0;
  TBitArray skip(static_cast<std::int64_t>(net.LinkCount()) + 1);
  for (const std::int32_t closed : {1, 4, 5})
    skip.SetBit(closed, true);
  calc.SetSkipLinkList(&skip);
  calc.NearestOpen(a, nearestNode, nearestLink, cost);
  EXPECT_EQ(nearestLink, 2);
  EXPECT_EQ(nearestNode, square.Node(10, 0));
  EXPECT_EQ(cost, 10);
  calc.SetSkipLinkList(nullptr);

  // Time-dependent turn sets: set 1 forbids 1 -> 2 while it is in force. The turn at B takes
  // place at minute 10 after the start (60 km/h: minutes = km).
  net.CreateArrayTurn(2);
  net.TurnList(1).AddSimple(1, 2, -1);
  net.CreateArrayTime(1);
  calc.SetTime(0);
  struct TCase {
    std::int32_t from;  // set 1 in force in minutes [from, to)
    std::int32_t to;
    float start;
    float cost;
  };
  const TCase cases[] = {
      {0, 60, 0, InfiniteCost},    // in force at the turn
      {0, 5, 0, 20},               // in force at the start only
      {0, 60, 60, 20},             // over before the start
      {15, 60, 10, InfiniteCost},  // not in force at the start, in force at the turn
  };
  for (const TCase& c : cases) {
    calc.SetTurn(0);
    calc.SetTurnPeriod(1, c.from, c.to);
    calc.SetStarttime(c.start);
    calc.SetFastest(true);
    calc.IsoCost(a);
    EXPECT_EQ(calc.LinkCost(2), c.cost) << c.from << ".." << c.to << " from " << c.start;
  }
  // Distances and costs are no minutes: such a table is refused, also when it is made after the
  // criterion was chosen.
  EXPECT_THROW(calc.SetShortest(true), Exception);
  calc.SetTurn(0);
  calc.SetShortest(true);
  calc.SetTurnPeriod(1, 0, 15);
  try {
    calc.IsoCost(a);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Only a single timeslot is allowed for turns");
  }
}

TEST(CalcTurn, ResultsOfAnEarlierOpeningAreGone) {
  // Two networks with the same number of adjacency slots; the first has two non-valid links
  // before its valid ones, so its link numbers run beyond the second's.
  const auto first = ParseLinks("5 5; 6 6; 0 0, 1 0; 1 0, 2 0");
  const auto second = ParseLinks("0 0, 1 0; 1 0, 2 0");
  for (const bool turnMode : {true, false}) {
    TKmNetwork a(first);
    TKmNetwork b(second);
    TNetwork net;
    net.SetDirectory(a.dir.Path());
    net.Open(true, true, false, 0);
    TCalc calc(net, turnMode);
    const std::int32_t start = test::NodeAt(net, 0, 0);
    const std::int32_t end = test::NodeAt(net, 2, 0);
    calc.IsoCost(start);
    ASSERT_EQ(calc.NodeCost(end), 2);
    net.Close();
    net.SetDirectory(b.dir.Path());
    net.Open(true, true, false, 0);
    for (std::int32_t node = 1; node <= net.NodeCount(); ++node) {
      EXPECT_EQ(calc.NodeCost(node), InfiniteCost) << turnMode;
      EXPECT_TRUE(calc.RouteFind(node).nodes.empty()) << turnMode;
    }
    for (std::int32_t link = 1; link <= net.LinkCount(); ++link)
      EXPECT_EQ(calc.LinkCost(link), InfiniteCost) << turnMode;
  }
}

}  // namespace
}  // namespace kvnet
