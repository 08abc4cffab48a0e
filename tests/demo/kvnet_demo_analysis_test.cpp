// The network analyses of the Route page, alternative routes, the traffic assignment and the
// barrier scenario of the Spatial search page, on the sample region: memo lines, the layers read
// back by GDAL, and their contents against independent sums.
#include <cstring>

#include "kvnet_demo_fixture.h"
#include "store/kvnet_geobarrier.h"

namespace kvnet::demo {
namespace {

// The lines of a memo that start with prefix.
std::vector<std::string> LinesStarting(const std::string& memo, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& line : Lines(memo)) {
    // Matching is on whole lines from their start, and the memo's order is kept, because the
    // traffic test compares this list element by element with its own list of failed trips.
    if (line.starts_with(prefix)) out.push_back(line);
  }
  return out;
}

// Each list command prints an empty first line, one "Link <n>..." line per entry, and a closing
// line that begins with a count.
TEST_F(DemoRegion, AnalysisListsEndWithTheirCount) {
  struct TCase {
    const char* command;
    const char* listed;  // the text after "Link <n>"
    // The text that follows the count on the closing line.
    const char* closing;
  };
  const TCase cases[] = {
      {"subnet", " is in sub net ", " subnets"},
      {"subnetex", " has code ", " links identified in subnetex function"},
      {"bridges", " has code ", " links identified in bridges function"},
      {"unused-links", " is not in use", " links identified as unused"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.command);
    const std::string memo = Memo(c.command);
    const std::vector<std::string> lines = Lines(memo);
    // There must be at least the empty first line and the closing line.
    ASSERT_GE(lines.size(), 2U);
    EXPECT_EQ(lines[0], "");
    ASSERT_TRUE(lines.back().ends_with(c.closing)) << lines.back();
    // stoi reads only the leading digits, e.g. "12 subnets" gives 12.
    const std::int32_t count = std::stoi(lines.back());
    std::int32_t listed = 0;
    std::int32_t highest = 0;
    // The loop stops before the last line, so the closing line is never parsed as an entry.
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
      const std::string& line = lines[i];
      ASSERT_TRUE(line.starts_with("Link ")) << line;
      const std::size_t at = line.find(c.listed);
      ASSERT_NE(at, std::string::npos) << line;
      // "Link " is 5 characters, so the number runs from 5 up to the listed text, e.g. "Link 37
      // has code 2" gives at = 7 and substr(5, 2) = "37".
      const std::int32_t link = std::stoi(line.substr(5, at - 5));
      EXPECT_TRUE(link >= 1 && link <= Net().LinkCount()) << line;
      // Only listed texts ending in a space are followed by a number; " is not in use" ends
      // without one, so unused-links skips this parse.
      if (c.listed[std::strlen(c.listed) - 1] == ' ') {
        highest = std::max(highest, std::stoi(line.substr(at + std::strlen(c.listed))));
      }
      ++listed;
    }
    // For subnet the closing count is the highest sub-network number and not the number of lines;
    // the other commands count their listed links.
    if (std::string(c.command) == "subnet") {
      EXPECT_EQ(highest, count) << "the highest sub-network number";
      // SubNetSimple agrees with SubNet.
      EXPECT_EQ(Memo("subnetsimple"),
                count > 0 ? "\nThere are subnets\n" : "\nThere are no subnets\n");
    } else {
      EXPECT_EQ(listed, count);
    }
  }
}

TEST_F(DemoRegion, TreeWritesEachLinkOfTheRoutesOnce) {
  KVNET_REQUIRE_OGRINFO();
  const std::string memo = Memo("tree");
  EXPECT_EQ(memo, "\nTree calculated\n");
  const test::TOgrLayer layer = test::OgrLayer(Folders().Output + "tree.shp");
  ASSERT_TRUE(layer.opened) << layer.messages;
  ASSERT_FALSE(layer.features.empty());
  std::int32_t previous = 0;
  for (const test::TOgrLayerFeature& f : layer.features) {
    const std::int32_t link = std::stoi(f.values.at("LinkID"));
    // Strictly rising from 0 proves ascending order, no repeated link and numbers from 1 up.
    EXPECT_GT(link, previous) << "ascending, each once";
    previous = link;
    const std::vector<TFloatPoint> points = test::LinePoints(f.geometry);
    const TFloatPointArrayEx section = Net().GetGISSection(link);
    ASSERT_EQ(points.size(), static_cast<std::size_t>(section.Count));
    // Checking the start against the first stored point and the end against the last one fails if
    // the line was written reversed.
    EXPECT_NEAR(points.front().x, section.Pnt[0].x, 1e-9);
    EXPECT_NEAR(points.back().y, section.Pnt[static_cast<std::size_t>(section.Count - 1)].y, 1e-9);
  }
}

TEST_F(DemoRegion, CenterLocationIsAPositionOnALink) {
  const std::vector<std::string> lines = Lines(Memo("center-location"));
  ASSERT_EQ(lines.size(), 2U);
  ASSERT_TRUE(lines[0].starts_with("Link: ")) << lines[0];
  ASSERT_TRUE(lines[1].starts_with("%: ")) << lines[1];
  // "Link: " is 6 characters and "%: " is 3; the value after "%: " must be a fraction from 0 to 1,
  // not 0 to 100.
  const std::int32_t link = std::stoi(lines[0].substr(6));
  const double percent = std::stod(lines[1].substr(3));
  EXPECT_TRUE(link >= 1 && link <= Net().LinkCount());
  EXPECT_TRUE(percent >= 0 && percent <= 1);
}

TEST_F(DemoRegion, AltRoutesAreWrittenFastestFirstAndCostArraysComeBack) {
  KVNET_REQUIRE_OGRINFO();
  TNetwork& net = Net();
  // The snapshot below is taken after this run, so the second run must neither add an array nor
  // change any cost.
  Memo("altroute");  // the first run may add the scratch array
  // Indexed [array][link - 1], because links are numbered from 1.
  std::vector<std::vector<float>> before(static_cast<std::size_t>(net.CostCount()));
  for (std::int32_t index = 0; index < net.CostCount(); ++index) {
    for (std::int32_t link = 1; link <= net.LinkCount(); ++link)
      before[static_cast<std::size_t>(index)].push_back(net.CostArray(index)[link]);
  }
  const std::string memo = Memo("altroute");
  ASSERT_TRUE(memo.ends_with(" alternative routes found\n")) << memo;
  // This memo starts with the count itself, so stoi reads "N alternative routes found".
  EXPECT_NE(memo[0], '\n') << "no empty line first";
  const std::int32_t count = std::stoi(memo);
  EXPECT_GE(count, 2);
  const test::TOgrLayer layer = test::OgrLayer(Folders().Output + "alt_routes.shp");
  ASSERT_TRUE(layer.opened) << layer.messages;
  ASSERT_EQ(layer.features.size(), static_cast<std::size_t>(count));
  double previous = 0;
  for (std::size_t i = 0; i < layer.features.size(); ++i) {
    const test::TOgrLayerFeature& f = layer.features[i];
    // Routes are numbered from 1 in file order, and times that never fall mean fastest first.
    EXPECT_EQ(std::stoi(f.values.at("route")), static_cast<int>(i) + 1);
    const double time = std::stod(f.values.at("time"));
    EXPECT_GE(time, previous);
    previous = time;
    EXPECT_GT(std::stod(f.values.at("distance")), 0);
    EXPECT_GE(test::LinePoints(f.geometry).size(), 2U);
  }
  ASSERT_EQ(net.CostCount(), static_cast<std::int32_t>(before.size())) << "no array added again";
  for (std::int32_t index = 0; index < net.CostCount(); ++index) {
    for (std::int32_t link = 1; link <= net.LinkCount(); ++link) {
      // The comparison is exact, so any scratch use of a cost array must restore every value
      // unchanged.
      ASSERT_EQ(net.CostArray(index)[link],
                before[static_cast<std::size_t>(index)][static_cast<std::size_t>(link - 1)])
          << "array " << index << " link " << link;
    }
  }
}

TEST_F(DemoRegion, TrafficAssignmentCarriesEachTripsRouteLength) {
  KVNET_REQUIRE_OGRINFO();
  const std::string memo = Memo("traffic-assignment");
  ASSERT_TRUE(memo.starts_with("\nDynamic Traffic Assignment\n")) << memo;
  ASSERT_TRUE(memo.ends_with("Done\n")) << memo;
  const test::TOgrLayer layer = test::OgrLayer(Folders().Output + "assignmentdyn.shp");
  ASSERT_TRUE(layer.opened) << layer.messages;
  TNetwork& net = Net();
  // Volume x length over the pieces equals the length of every trip's route.
  double loaded = 0;
  for (const test::TOgrLayerFeature& f : layer.features) {
    const std::int32_t link = std::stoi(f.values.at("ID"));
    // Each feature is the piece of a link between two fractions; (b - a) times the link length
    // times both directions' volumes is the distance loaded onto it.
    const double a = std::stod(f.values.at("Percent1"));
    const double b = std::stod(f.values.at("Percent2"));
    // a < b keeps every piece at a positive length.
    ASSERT_LT(a, b);
    loaded += (b - a) * net.LinkLength(link) *
              (std::stod(f.values.at("VolumeFT")) + std::stod(f.values.at("VolumeTF")));
  }
  TRandom random;
  // The sums agree only if this draws what the scenario drew: the same seed, the origin first,
  // then one destination per trip in order.
  random.SetSeed(987654321);
  const TFloatPoint origin = net.RandomPoint(random);
  TSpatialSearch search(net);
  TRouteCalc calc(net);
  const TLocation from = search.NearestLocationSimple(origin);
  double expected = 0;
  std::vector<std::string> failed;
  for (int i = 0; i < 100; ++i) {
    TRoute route;
    // Only a result above 0 counts as a route; any other result is recorded as a failure under its
    // trip index.
    if (calc.RouteDynEx(from, search.NearestLocationSimple(net.RandomPoint(random)), route) > 0) {
      expected += net.RouteLength(route);
    } else {
      failed.push_back("No route found for " + std::to_string(i));
    }
  }
  // The tolerance is relative, e.g. an expected 5000 allows 0.005.
  EXPECT_NEAR(loaded, expected, 1e-6 * expected);
  // The memo must name the same failed trips in the same order.
  EXPECT_EQ(LinesStarting(memo, "No route found for "), failed);
}

TEST_F(DemoRegion, NearestLocationStaysOnTheSideOfTheBarrier) {
  const std::vector<std::string> lines = Lines(Memo("nearest-location"));
  ASSERT_EQ(lines.size(), 10U);
  EXPECT_EQ(lines[1], "From (-72,41.5):");
  EXPECT_EQ(lines[6], "From (-72.077847,41.517958) with barrier:");
  ASSERT_TRUE(lines[7].starts_with("Link: ")) << lines[7];
  const std::int32_t link = std::stoi(lines[7].substr(6));
  const double percent = std::stod(lines[8].substr(3));
  TNetwork& net = Net();
  TGeoBarrierList barriers;
  barriers.ReadGeoBarrier(Folders().Source + "geobarrier.txt");
  // The segment from kP1 to the position found must not cross any barrier read from the file.
  EXPECT_FALSE(barriers.Intersection(kP1, net.Location2Coordinate({link, percent}, 0)));
  // Without the barrier loop the nearest position lies across the barrier.
  TSpatialSearch search(net);
  TLocation loc;
  std::int32_t side = 0;
  double distance = 0;
  TFloatPoint pnew;
  search.NearestLocation(kP1, loc, side, distance, pnew);
  EXPECT_TRUE(barriers.Intersection(kP1, pnew));
  // A different link shows that the barrier changed which link was chosen.
  EXPECT_NE(loc.link, link);
}

}  // namespace
}  // namespace kvnet::demo
