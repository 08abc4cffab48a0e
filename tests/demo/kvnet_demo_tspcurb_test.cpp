// The kerb-side tour of the page "Travelling Salesman" on the sample region: in every tour mode
// and with straight lines, its layers read back by GDAL agree with the tour's sides, and the
// turn costs it adds leave the network's rules as Open set them.
#include "kvnet_demo_fixture.h"

namespace kvnet::demo {
namespace {

TEST_F(DemoRegion, KerbSideTourServesEveryPointFromItsSide) {
  KVNET_REQUIRE_OGRINFO();
  const std::int32_t stops =
      static_cast<std::int32_t>(Lines(test::ReadFileBytes(Folders().Source + "points.txt")).size());
  ASSERT_GE(stops, 10);
  const std::int32_t rulesBefore = Net().TurnCount(0);
  for (const TTSPmode mode : {tspRoundTrip, tspOpen, tspStartEnd}) {
    for (const bool straight : {false, true}) {
      SCOPED_TRACE("mode " + std::to_string(mode) + (straight ? " straight" : " routes"));
      fs::remove_all(Folders().Output);
      Session().SetTourMode(mode);
      Session().SetStraightLines(straight);
      run->memo.str("");
      TspCurbScenario(Session());
      const std::string memo = run->memo.str();
      EXPECT_NE(memo.find("Cost of route: "), std::string::npos) << memo;
      EXPECT_EQ(Net().TurnCount(0), rulesBefore);

      const test::TOgrLayer points = test::OgrLayer(Folders().Output + "tspcurbpoint.shp");
      ASSERT_EQ(points.features.size(), static_cast<std::size_t>(stops));
      for (std::size_t k = 0; k < points.features.size(); ++k) {
        const auto& v = points.features[k].values;
        EXPECT_EQ(v.at("sequence"), std::to_string(k));
        const int in = std::stoi(v.at("side_in"));
        const int out = std::stoi(v.at("side_out"));
        const int dest = std::stoi(v.at("dest_side"));
        EXPECT_TRUE((in == 1 || in == 2) && (out == 1 || out == 2)) << in << out;
        EXPECT_NE(dest, 0);  // every point lies on one side of its street
        EXPECT_EQ(std::stoi(v.at("u_turns")), in != out ? 1 : dest != in ? 2 : 0);
        EXPECT_TRUE(points.features[k].geometry.starts_with("POINT")) << k;
      }
      const test::TOgrLayer legs = test::OgrLayer(Folders().Output + "tspcurbdyn.shp");
      const std::int32_t legCount = mode == tspRoundTrip ? stops : stops - 1;
      ASSERT_EQ(legs.features.size(), static_cast<std::size_t>(legCount));
      for (std::size_t k = 0; k < legs.features.size(); ++k) {
        EXPECT_EQ(legs.features[k].values.at("Index"), std::to_string(k));
        const std::vector<TFloatPoint> line = test::LinePoints(legs.features[k].geometry);
        if (straight) {
          EXPECT_EQ(line.size(), 2u) << k;
        }
        // A leg ends where the next stop's point is (moved to its side with straight lines).
        if (!line.empty()) {
          const auto& next = points.features[(k + 1) % points.features.size()].geometry;
          std::istringstream in(next.substr(next.find('(') + 1));
          double x = 0;
          double y = 0;
          in >> x >> y;
          EXPECT_NEAR(line.back().x, x, straight ? 1e-9 : 1e-6) << k;
          EXPECT_NEAR(line.back().y, y, straight ? 1e-9 : 1e-6) << k;
        }
      }
      EXPECT_TRUE(fs::exists(Folders().Output + "turns.shp"));
    }
  }
  Session().SetTourMode(tspRoundTrip);
  Session().SetStraightLines(false);
}

// The tours over nodes and over positions in every mode of the radio group: one leg per stop for
// the round trip, one fewer otherwise, the fixed ends in place, straight lines of two points.
TEST_F(DemoRegion, ToursTakeEveryModeAndStraightLines) {
  KVNET_REQUIRE_OGRINFO();
  // Each tour takes the solver's least time (2 s): straight lines in one mode only.
  for (const TTSPmode mode : {tspRoundTrip, tspStartEnd, tspOpenEnd, tspOpenStart, tspOpen}) {
    for (const bool straight : {false, true}) {
      if (straight && mode != tspOpen) continue;
      SCOPED_TRACE("mode " + std::to_string(mode) + (straight ? " straight" : " routes"));
      fs::remove_all(Folders().Output);
      Session().SetTourMode(mode);
      Session().SetStraightLines(straight);
      for (const auto& [command, layer] :
           {std::pair<std::string, std::string>{"tsp", "tsp"}, {"tsp-dyn", "tspdyn"}}) {
        const std::vector<std::int32_t> order = NumbersAfter(Memo(command), "Order:");
        ASSERT_GE(order.size(), 10u) << command;
        const auto last = static_cast<std::int32_t>(order.size()) - 1;
        if (mode == tspRoundTrip || mode == tspStartEnd || mode == tspOpenEnd) {
          EXPECT_EQ(order.front(), 0) << command;
        }
        if (mode == tspStartEnd || mode == tspOpenStart) {
          EXPECT_EQ(order.back(), last) << command;
        }
        const test::TOgrLayer legs = test::OgrLayer(Folders().Output + layer + ".shp");
        // tspdyn leaves out legs between equal positions; the drawn positions differ.
        EXPECT_EQ(legs.features.size(), order.size() - (mode == tspRoundTrip ? 0 : 1)) << command;
        for (const auto& leg : legs.features) {
          const std::size_t points = test::LinePoints(leg.geometry).size();
          EXPECT_TRUE(straight ? points == 2 : points >= 2) << command << ' ' << leg.geometry;
        }
      }
    }
  }
  Session().SetTourMode(tspRoundTrip);
  Session().SetStraightLines(false);
}

}  // namespace
}  // namespace kvnet::demo
