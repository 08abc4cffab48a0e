// Turn mode on the Baltimore network with the turn file that comes with it and forbidden turns
// taken from node-mode routes: routes between random node pairs obey every forbidden pair and
// mandatory turn, and without rules turn mode gives the costs of node mode.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "foundation/kvnet_random.h"
#include "import/kvnet_import.h"
#include "import/kvnet_importattributes.h"
#include "routes/kvnet_routecalc.h"
#include "store/kvnet_network.h"
#include "support/kvnet_test_support.h"

namespace kvnet {
namespace {

struct TBaltimore {
  test::TTempDir dir;
  TNetwork net;
  std::set<std::pair<std::int32_t, std::int32_t>> forbidden;
  std::set<std::pair<std::int32_t, std::int32_t>> mandatory;

  explicit TBaltimore(const std::string& data) {
    TImport import;
    import.SetDirectory(dir.Path().string());
    import.Add(data + "/link.shp");
    import.Execute();
    TImportAttributes attributes;
    attributes.SetDirectory(dir.Path().string());
    attributes.Add(data + "/link.dbf");
    attributes.ExecuteAttribute(0, "attribute4", fkDBF);
    attributes.ExecuteExternalIDstring(0, "ext_id", fkDBF);
    net.SetDirectory(dir.Path().string());
    net.Open(true, true, false, 1);
    // The rules as the file states them: type 0 forbids a pair, type 3 makes a turn mandatory.
    std::ifstream in(data + "/turn.txt");
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string type;
      std::string id1;
      std::string id2;
      if (!(fields >> type >> id1 >> id2) || type.starts_with("//")) continue;
      const std::pair<std::int32_t, std::int32_t> pair{net.ExternalID2Link(id1),
                                                       net.ExternalID2Link(id2)};
      if (type == "0") forbidden.insert(pair);
      if (type == "3") mandatory.insert(pair);
    }
  }

  // The node two links share, or 0.
  std::int32_t Shared(std::int32_t a, std::int32_t b) const {
    for (const std::int32_t n : {net.Link2FromNode(a), net.Link2ToNode(a)}) {
      if (n == net.Link2FromNode(b) || n == net.Link2ToNode(b)) return n;
    }
    return 0;
  }
};

TEST(BaltimoreTurns, RoutesObeyTheTurnFile) {
  KVNET_REQUIRE_DATA_SET(data, "baltimore");
  TBaltimore b(data);
  TNetwork& net = b.net;
  ASSERT_EQ(net.TurnImportTxt(0, data + "/turn.txt"), 0);
  ASSERT_FALSE(b.forbidden.empty());
  TRouteCalc turns(net, true);
  turns.SetShortest(true);
  TRouteCalc nodes(net);
  TRandom r;
  r.SetSeed(13579);
  // The file has few rules: forbid besides the middle turn of 200 node-mode routes, so that
  // many routes below must find another way.
  for (int pair = 0; pair < 200; ++pair) {
    const std::int32_t from = net.RandomNode(r);
    const std::int32_t to = net.RandomNode(r);
    if (nodes.Route(from, to) <= 0) continue;
    const TRoute route = nodes.RouteFind(to);
    const std::size_t k = route.links.size() / 2;
    if (k == 0) continue;
    const std::int32_t a = std::abs(route.links[k - 1]);
    const std::int32_t c = std::abs(route.links[k]);
    if (a != c && net.TurnRestriction(0, a, c, -1)) b.forbidden.insert({a, c});
  }
  ASSERT_GT(b.forbidden.size(), 100U);
  std::int32_t detours = 0;
  std::int32_t routes = 0;
  std::int32_t throughRules = 0;  // routes that pass a junction where the file has a rule
  for (int pair = 0; pair < 500; ++pair) {
    const std::int32_t from = net.RandomNode(r);
    const std::int32_t to = net.RandomNode(r);
    const float nodeCost = nodes.Route(from, to);
    const float cost = turns.Route(from, to);
    if (cost < 0) continue;
    ++routes;
    EXPECT_GE(cost, nodeCost * (1 - 1e-6f)) << from << " -> " << to;
    detours += cost > nodeCost * (1 + 1e-6f) ? 1 : 0;
    const TRoute route = turns.RouteFind(to);
    ASSERT_EQ(route.nodes.front(), from);
    ASSERT_EQ(route.nodes.back(), to);
    bool passes = false;
    for (std::size_t k = 1; k < route.links.size(); ++k) {
      const std::int32_t a = std::abs(route.links[k - 1]);
      const std::int32_t c = std::abs(route.links[k]);
      EXPECT_EQ(b.forbidden.count({a, c}), 0U) << from << " -> " << to << ": " << a << ", " << c;
      for (const auto& [m1, m2] : b.mandatory) {
        // After the mandatory turn's first link, a route that goes on at the shared node takes
        // the second one.
        if (m1 == a && route.nodes[k] == b.Shared(m1, m2)) {
          EXPECT_EQ(c, m2);
        }
      }
      for (const auto& [f1, f2] : b.forbidden)
        passes |= f1 == a && route.nodes[k] == b.Shared(f1, f2);
    }
    throughRules += passes ? 1 : 0;
  }
  EXPECT_GT(routes, 400);
  EXPECT_GT(detours, 20);       // the rules change routes
  EXPECT_GT(throughRules, 20);  // and routes still pass where rules are
  RecordProperty("routes through a junction with a rule", throughRules);
  RecordProperty("routes longer than in node mode", detours);
}

TEST(BaltimoreTurns, WithoutRulesTurnModeCostsWhatNodeModeCosts) {
  KVNET_REQUIRE_DATA_SET(data, "baltimore");
  TBaltimore b(data);
  TNetwork& net = b.net;
  TCalc turns(net, true);
  TCalc nodes(net);
  TRandom r;
  r.SetSeed(24680);
  for (int start = 0; start < 20; ++start) {
    const std::int32_t s = net.RandomNode(r);
    turns.IsoCost(s);
    nodes.IsoCost(s);
    for (std::int32_t n = 1; n <= net.NodeCount(); ++n) {
      const float expected = nodes.NodeCost(n);
      if (expected >= InfiniteCost) {
        ASSERT_EQ(turns.NodeCost(n), InfiniteCost) << s << " -> " << n;
      } else {
        ASSERT_NEAR(turns.NodeCost(n), expected, 1e-5f * std::max(1.0f, expected))
            << s << " -> " << n;
      }
    }
  }
}

}  // namespace
}  // namespace kvnet
