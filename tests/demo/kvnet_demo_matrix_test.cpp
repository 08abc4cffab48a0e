// Page "Matrix": the scenarios' memo lines, their layers read back by GDAL, the values against
// the other matrix family, and the closed link given back.
#include "kvnet_demo_fixture.h"

namespace kvnet::demo {
namespace {

TEST_F(DemoRegion, MatrixTableHoldsThePairsWithinTheLimitAtTheirRouteCosts) {
  KVNET_REQUIRE_OGRINFO();
  // The output folder is cleared so that the matrix layer read back is the one this scenario
  // writes.
  fs::remove_all(Folders().Output);
  const std::string memo = Memo("matrix");
  EXPECT_TRUE(memo.ends_with("\n\n20 x 20 node-2-node matrix calculated\n")) << memo;
  const test::TOgrLayer layer = test::OgrLayer(Folders().Output + "matrix.shp");
  ASSERT_TRUE(layer.opened) << layer.messages;
  // The oracle: one route per pair under the same criterion.
  TNetwork& net = Net();
  // This calculator recomputes each pair independently, with time and cost arrays 0 and
  // SetCheapest(false), and its results are the expected values for the layer.
  TRouteCalc calc(net);
  calc.SetTime(0);
  calc.SetCost(0);
  calc.SetCheapest(false);
  // The seed draws a list of 20 nodes; the layer's "Record n" identifiers only line up with nl
  // when the scenario draws the same list.
  TRandom random;
  random.SetSeed(987654321);
  TIntegerList nl;
  for (int i = 0; i < 20; ++i)
    nl.Add(net.RandomNode(random));
  std::size_t expected = 0;
  std::map<std::pair<int, int>, float> costs;
  for (int i = 0; i < 20; ++i) {
    for (int j = 0; j < 20; ++j) {
      // The diagonal is skipped, and a pair counts only if a route exists (Route gives -1
      // otherwise) and its cost is at most 10.
      if (i == j) continue;
      const float c = calc.Route(nl[i], nl[j]);
      if (c != -1 && c <= 10) {
        ++expected;
        // Keys are 1-based to match the layer's "Record n" identifiers; for example, nl[0] to
        // nl[3] is stored as {1, 4}.
        costs[{i + 1, j + 1}] = c;
      }
    }
  }
  // The equal count, together with the lookup of every record below, ties the layer's rows to the
  // pairs found here.
  ASSERT_EQ(layer.features.size(), expected);
  EXPECT_GT(expected, 0U);
  for (const test::TOgrLayerFeature& f : layer.features) {
    int from = 0;
    int to = 0;
    // sscanf returns 1 only when the text starts with "Record " and a number follows it.
    ASSERT_EQ(std::sscanf(f.values.at("ID_from").c_str(), "Record %d", &from), 1);
    ASSERT_EQ(std::sscanf(f.values.at("ID_to").c_str(), "Record %d", &to), 1);
    ASSERT_TRUE(costs.count({from, to})) << from << " " << to;
    const float want = costs[{from, to}];
    // The stored cost is a float, while the layer holds it as text, so the two are compared within
    // 1e-3.
    EXPECT_NEAR(std::stod(f.values.at("Cost")), want, 1e-3);
    EXPECT_FALSE(f.values.at("Distance").empty());
    EXPECT_FALSE(f.values.at("DirectDist").empty());
  }
}

TEST_F(DemoRegion, SimpleMatrixPrintsTenRowsOfFiveFixedValues) {
  const std::string memo = Memo("matrix-simple");
  const std::vector<std::string> lines = Lines(memo);
  // The memo starts with an empty line, then a header line and a blank line, then ten rows at
  // lines[3] to lines[12], which is why at least 13 lines are needed.
  ASSERT_GE(lines.size(), 13U) << memo;
  EXPECT_EQ(lines[1], "10 x 5 node-2-node matrix calculated");
  EXPECT_EQ(lines[2], "");
  // "Row r" and five values, each "  " + fixed with 2 decimals, or d.ddddE+dd beyond 5 digits.
  const auto valueOk = [](const std::string& v) {
    const std::size_t dot = v.find('.');
    if (dot == std::string::npos || dot == 0) return false;
    // A value in exponent form must look like 1.2346E+05: ten characters, the dot at index 1 and
    // the 'E' at index 6.
    if (v.find('E') != std::string::npos) return v.size() == 10 && dot == 1 && v[6] == 'E';
    // A fixed value such as "12.34" has its dot three characters from the end and contains only
    // digits and the dot; ".5" and "12" are rejected above.
    return v.size() - dot == 3 && v.find_first_not_of("0123456789.") == std::string::npos;
  };
  // This splits a row on double blanks and drops the "Row r" text before the first one; for
  // example, "Row 0  1.00  2.50" gives {"1.00", "2.50"}, and the last value runs to the end of the
  // line.
  const auto values = [](const std::string& line) {
    std::vector<std::string> parts;
    std::size_t at = line.find("  ");
    while (at != std::string::npos) {
      const std::size_t next = line.find("  ", at + 2);
      parts.push_back(line.substr(at + 2, next == std::string::npos ? next : next - at - 2));
      at = next;
    }
    return parts;
  };
  // The values: nodes 1..10 to nodes 21..25 by distance, from the whole network.
  TCalc calc(Net());
  calc.SetShortest(false);
  TIntegerList nl1;
  TIntegerList nl2;
  for (std::int32_t node = 1; node <= 10; ++node)
    nl1.Add(node);
  for (std::int32_t node = 21; node <= 25; ++node)
    nl2.Add(node);
  // m[r][c] is the value from node r + 1 to node 21 + c, with both indices 0-based.
  const TMatrix m = calc.Matrix2(nl1, nl2);
  for (std::size_t r = 0; r < 10; ++r) {
    const std::string& line = lines[3 + r];
    EXPECT_TRUE(line.starts_with("Row " + std::to_string(r))) << line;
    const std::vector<std::string> parts = values(line);
    ASSERT_EQ(parts.size(), 5U) << line;
    for (std::size_t c = 0; c < 5; ++c) {
      EXPECT_TRUE(valueOk(parts[c])) << line;
      const double want = m[r][c];
      // The tolerance is at least 0.0051, which is half of the last fixed digit plus a margin; for
      // large values it grows to 1e-4 of the value, because 123456 printed as 1.2346E+05 is off by
      // 4 and the allowed error there is 12.3.
      EXPECT_NEAR(std::stod(parts[c]), want, std::max(0.0051, 1e-4 * want)) << line;
    }
  }
}

TEST_F(DemoRegion, LocationPointNearestAndPairScenariosWriteTheirLayersAndRestoreTheLink) {
  KVNET_REQUIRE_OGRINFO();
  TNetwork& net = Net();
  // The link the point scenarios close: nearest to the first random point.
  TRandom random;
  random.SetSeed(987654321);
  const TFloatPoint first = net.RandomPoint(random);
  TSpatialSearch search(net);
  // The nearest link to the first random point of this seed is the one the point scenarios alter;
  // its one-way code is saved so it can be checked after each scenario.
  const std::int32_t link = search.NearestLocationSimple(first).link;
  const std::uint16_t before = net.OneWayGet(link);
  struct TCase {
    const char* command;
    const char* layer;
    const char* last;
    // minRecords is only a lower bound, because the number of pairs that have a result depends on
    // the drawn points.
    std::size_t minRecords;
  } const kCases[] = {
      {"matrix-dyn", "matrixdyn", "20 x 20 dynamic segmentation matrix calculated", 300},
      {"matrix-points", "matrixPout", "10 x 10 point matrix calculated", 60},
      {"nearest-np", "nearestNP", "10 x 4 point nearest calculated", 10},
      {"route-pairs", "routepairs", "20 route pairs calculated", 20},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.command);
    fs::remove_all(Folders().Output);
    const std::string memo = Memo(c.command);
    // Each memo ends with its summary line, preceded by a blank line.
    EXPECT_TRUE(memo.ends_with(std::string("\n\n") + c.last + "\n")) << memo;
    const test::TOgrLayer layer = test::OgrLayer(Folders().Output + c.layer + ".shp");
    ASSERT_TRUE(layer.opened) << layer.messages;
    EXPECT_GE(layer.features.size(), c.minRecords);
    // Every scenario must give the link its one-way code back, so a scenario that leaves it closed
    // fails on its own trace.
    EXPECT_EQ(net.OneWayGet(link), before);
  }
}

// "Districting": ten centres with their capacities and loads, and one line per assigned customer
// from the customer to its centre, read back by GDAL.
TEST_F(DemoRegion, DistrictingWritesTheCentresAndOneLinePerAssignedCustomer) {
  KVNET_REQUIRE_OGRINFO();
  fs::remove_all(Folders().Output);
  const std::string memo = Memo("districting");
  const std::vector<std::string> lines = Lines(memo);
  // The memo must be exactly three lines: an empty one, the unassigned count and the totals.
  ASSERT_EQ(lines.size(), 3U) << memo;
  EXPECT_EQ(lines[0], "");
  // The -1 value stays only when sscanf fails, and that case is already stopped by the ASSERT on
  // the next line.
  int unassigned = -1;
  ASSERT_EQ(std::sscanf(lines[1].c_str(), "Districting, unassigned: %d", &unassigned), 1) << memo;
  EXPECT_EQ(lines[2], "1000 customers, 10 centers");
  const test::TOgrLayer centers = test::OgrLayer(Folders().Output + "district_center.shp");
  ASSERT_TRUE(centers.opened) << centers.messages;
  ASSERT_EQ(centers.features.size(), 10U);
  std::map<int, std::pair<double, double>> point;
  std::map<int, double> load;
  // Centre ids must equal their record order 0..9; point and load are keyed by id so that the
  // customer lines can find their centre.
  for (std::size_t j = 0; j < centers.features.size(); ++j) {
    const test::TOgrLayerFeature& f = centers.features[j];
    const int id = std::stoi(f.values.at("ID"));
    EXPECT_EQ(id, static_cast<int>(j));
    const double capacity = std::stod(f.values.at("Capacity"));
    load[id] = std::stod(f.values.at("Load"));
    EXPECT_GE(capacity, 100);
    EXPECT_LE(capacity, 1100);
    EXPECT_LE(load[id], capacity + 1e-3);
    double x = 0;
    double y = 0;
    // GDAL gives the geometry as WKT, and sscanf reads the two coordinates after "POINT (".
    ASSERT_EQ(std::sscanf(f.geometry.c_str(), "POINT (%lf %lf", &x, &y), 2) << f.geometry;
    point[id] = {x, y};
  }
  const test::TOgrLayer customerLines = test::OgrLayer(Folders().Output + "district_line.shp");
  ASSERT_TRUE(customerLines.opened) << customerLines.messages;
  // Only assigned customers get a line; for example, 12 unassigned customers leaves 988 lines.
  EXPECT_EQ(customerLines.features.size(), static_cast<std::size_t>(1000 - unassigned));
  std::map<int, double> demand;
  for (const test::TOgrLayerFeature& f : customerLines.features) {
    const int id = std::stoi(f.values.at("ID"));
    ASSERT_TRUE(point.count(id)) << id;
    EXPECT_NEAR(std::stod(f.values.at("Demand")), 3.85, 1e-6);
    // Every customer's demand is 3.85, so a centre with 40 lines should carry a load of 154.
    demand[id] += 3.85;
    double x1 = 0;
    double y1 = 0;
    double x2 = 0;
    double y2 = 0;
    ASSERT_EQ(std::sscanf(f.geometry.c_str(), "LINESTRING (%lf %lf,%lf %lf)", &x1, &y1, &x2, &y2),
              4)
        << f.geometry;
    // The second point of each line must be the centre's point, which shows which way the line is
    // drawn and which centre it belongs to.
    EXPECT_NEAR(x2, point[id].first, 1e-6);
    EXPECT_NEAR(y2, point[id].second, 1e-6);
  }
  // Each centre's load is the demand of its lines.
  for (const auto& [id, sum] : load)
    EXPECT_NEAR(sum, demand[id], 1e-2) << id;
}

}  // namespace
}  // namespace kvnet::demo
