// The driving-directions scenarios of the page "Travelling Salesman" on the sample region: the
// memo, and every layer read back by GDAL with its legs checked against the routes.
#include "kvnet_demo_fixture.h"
#include "routes/kvnet_drivingdirections.h"

namespace kvnet::demo {
namespace {

// The tour order the memo lists after "Order:".
std::vector<std::int32_t> Order(const std::string& memo) {
  return NumbersAfter(memo, "Order:");
}

double Value(const test::TOgrLayerFeature& f, const std::string& name) {
  return std::stod(f.values.at(name));
}

TEST_F(DemoRegion, TspDynWritesTurnByTurnDirections) {
  KVNET_REQUIRE_OGRINFO();
  const std::string memo = Memo("tsp-dyn");
  ASSERT_TRUE(memo.starts_with("\nCost of route: ")) << memo;
  const std::vector<std::int32_t> order = Order(memo);
  ASSERT_EQ(order.size(), 20u) << memo;
  EXPECT_EQ(std::set<std::int32_t>(order.begin(), order.end()).size(), 20u);

  // The stops as the scenario draws them, and the legs of the tour as the calculator routes them.
  TNetwork& net = Net();
  TRandom random;
  random.SetSeed(987654321);
  TLocationList ll;
  for (int i = 0; i < 20; ++i)
    ll.Add1(net.RandomLocation(random));
  TRouteCalc calc(net);
  calc.SetTime(0);
  calc.SetFastest(false);
  double length = 0;
  double minutes = 0;
  for (std::size_t j = 0; j < 20; ++j) {
    TRoute route;
    ASSERT_NE(calc.RouteDynEx(ll[order[j]].loc, ll[order[(j + 1) % 20]].loc, route), -1);
    length += net.RouteLength(route);
    minutes += calc.RouteTime(route);
  }

  const test::TOgrLayer layer = test::OgrLayer(Folders().Output + "tspdyn_driving.shp");
  ASSERT_TRUE(layer.opened) << layer.messages;
  ASSERT_GT(layer.features.size(), 21u);
  // One via record per stop in tour order, numbered 1..20, and the first stop again as 21.
  std::vector<std::string> vias;
  std::int32_t points = 0;
  for (const test::TOgrLayerFeature& f : layer.features) {
    const std::int32_t turn = std::stoi(f.values.at("Turn"));
    EXPECT_TRUE(turn >= -1 && turn < 380) << turn;
    if (turn >= 0) {
      EXPECT_FALSE(f.geometry.empty());
      EXPECT_EQ(f.values.at("ID"), "0");
    }
    if (std::stoi(f.values.at("ID")) > 0) {
      vias.push_back(f.values.at("ID") + " " + f.values.at("Name"));
      EXPECT_DOUBLE_EQ(Value(f, "Time"), 5);
    } else if (turn == -1) {
      EXPECT_EQ(f.values.at("Name"), "Very interesting point !!");
      ++points;
    }
  }
  std::vector<std::string> want;
  for (std::size_t j = 0; j <= 20; ++j)
    want.push_back(std::to_string(j + 1) + " Location" + std::to_string(order[j % 20]));
  EXPECT_EQ(vias, want);
  EXPECT_LE(points, 1);
  // Totals: the routes plus 5 minutes at every stop and once more at the first; the tour is
  // timed to end at 1:00, so the last record (the final stop's 5 minutes) starts at 0:55.
  const test::TOgrLayerFeature& last = layer.features.back();
  EXPECT_NEAR(Value(last, "TotalDist"), length, 1e-3);
  EXPECT_NEAR(Value(last, "TotalTime"), minutes + 21 * 5, 1e-3);
  EXPECT_EQ(last.values.at("TimeStamp"), "0:55");
  EXPECT_EQ(layer.features.front().values.at("Name"), "Location" + std::to_string(order[0]));

  const test::TOgrLayer legs = test::OgrLayer(Folders().Output + "tspdyn.shp");
  ASSERT_TRUE(legs.opened) << legs.messages;
  EXPECT_EQ(legs.features.size(), 20u);
  const test::TOgrLayer stops = test::OgrLayer(Folders().Output + "tspdynpoint.shp");
  ASSERT_TRUE(stops.opened) << stops.messages;
  ASSERT_EQ(stops.features.size(), 20u);
  for (std::size_t j = 0; j < 20; ++j) {
    EXPECT_EQ(stops.features[j].values.at("sequence"), std::to_string(j));
    EXPECT_TRUE(stops.features[j].geometry.starts_with("POINT")) << stops.features[j].geometry;
  }
}

TEST_F(DemoRegion, TspWritesOneRecordPerLeg) {
  KVNET_REQUIRE_OGRINFO();
  const std::string memo = Memo("tsp");
  const std::vector<std::int32_t> order = Order(memo);
  ASSERT_GE(order.size(), 18u) << memo;
  EXPECT_NE(memo.find("\nDriving directions output\n"), std::string::npos);
  EXPECT_NE(memo.find("\n\nTSP, lines output:\n"), std::string::npos);
  EXPECT_NE(memo.find("\n\nTSP, points output:\n"), std::string::npos);

  TNetwork& net = Net();
  TRandom random;
  random.SetSeed(987654321);
  TIntegerList nl;
  for (int i = 0; i < 20; ++i)
    nl.Add(net.RandomNode(random));
  nl.Sort();
  nl.RemoveDuplicates();
  ASSERT_EQ(static_cast<std::size_t>(nl.Count()), order.size());
  TRouteCalc calc(net);
  calc.SetTime(0);
  calc.SetFastest(false);
  calc.SetMaxSpeed(80);
  const test::TOgrLayer layer = test::OgrLayer(Folders().Output + "tsp_driving.shp");
  ASSERT_TRUE(layer.opened) << layer.messages;
  ASSERT_EQ(layer.features.size(), order.size());
  const std::size_t n = order.size();
  for (std::size_t j = 0; j < n; ++j) {
    const std::int32_t a = nl[order[j]];
    const std::int32_t b = nl[order[(j + 1) % n]];
    const float cost = calc.Route(a, b);
    ASSERT_NE(cost, -1);
    const TRoute route = calc.RouteFind(b);
    EXPECT_NEAR(Value(layer.features[j], "Time"), calc.RouteTime(route), 1e-3) << j;
    EXPECT_NEAR(Value(layer.features[j], "Dist"), net.RouteLength(route), 1e-3) << j;
  }
  const test::TOgrLayer lines = test::OgrLayer(Folders().Output + "tsp.shp");
  ASSERT_TRUE(lines.opened) << lines.messages;
  EXPECT_EQ(lines.features.size(), n);
  const test::TOgrLayer points = test::OgrLayer(Folders().Output + "tsppoint.shp");
  ASSERT_TRUE(points.opened) << points.messages;
  EXPECT_EQ(points.features.size(), n);
}

}  // namespace
}  // namespace kvnet::demo
