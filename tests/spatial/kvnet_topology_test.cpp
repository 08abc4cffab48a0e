// Topology repair searches: crossings without a junction against the pairs GDAL's SQLite
// dialect finds with ST_Crosses, nodes near links and near nodes against ST_Distance, and the
// small cases of dead ends that should be snapped or joined.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "foundation/kvnet_exceptions.h"
#include "spatial/kvnet_spatialsearch.h"
#include "store/kvnet_network.h"
#include "support/kvnet_network_writer.h"
#include "support/kvnet_test_gdal.h"
#include "support/kvnet_test_networks.h"
#include "support/kvnet_test_support.h"

namespace kvnet {
namespace {

using test::ParseLinks;
using test::TNetworkDir;
using test::TNetworkWriterOptions;
using test::TSupportLink;

struct TIndexed {
  explicit TIndexed(const std::vector<TSupportLink>& links, TCoordinateUnit unit = cuM)
      : dir(links, Options(unit)) {
    net.SetDirectory(dir.Path());
    net.Open(true, true, true, 0);
  }
  static TNetworkWriterOptions Options(TCoordinateUnit unit) {
    TNetworkWriterOptions options;
    options.spatialIndex = true;
    options.maxNodesPerCell = 8;  // many small leaves: pairs spread over several
    options.unit = unit;
    return options;
  }
  TNetworkDir dir;
  TNetwork net;
};

// The network as CSV layers for GDAL: links (id, n1, n2, WKT) and nodes (id, WKT).
void WriteCsvLayers(const TIndexed& x, const std::string& folder) {
  std::filesystem::create_directories(folder);
  const auto& w = x.dir.Written();
  std::ofstream links(folder + "/links.csv");
  links.precision(17);
  links << "id,n1,n2,WKT\n";
  TFloatPointArrayEx line;
  for (std::int32_t l = 1; l <= w.linkCount; ++l) {
    const auto k = static_cast<std::size_t>(l);
    if (w.fromNode[k] == 0) continue;
    x.net.GetGISSection(l, line);
    links << l << ',' << w.fromNode[k] << ',' << w.toNode[k] << ",\"LINESTRING (";
    for (std::int32_t i = 0; i < line.Count; ++i) {
      links << (i == 0 ? "" : ",") << line.Pnt[static_cast<std::size_t>(i)].x << ' '
            << line.Pnt[static_cast<std::size_t>(i)].y;
    }
    links << ")\"\n";
  }
  std::ofstream nodes(folder + "/nodes.csv");
  nodes.precision(17);
  nodes << "id,WKT\n";
  for (std::int32_t n = 1; n <= w.nodeCount; ++n) {
    const TFloatPoint& p = w.nodes[static_cast<std::size_t>(n)];
    nodes << n << ",\"POINT (" << p.x << ' ' << p.y << ")\"\n";
  }
}

// Pairs of integer columns a and b of a SQLite-dialect query on the folder's layers.
std::set<std::pair<std::int32_t, std::int32_t>> QueryPairs(const std::string& folder,
                                                           const std::string& sql) {
  const test::TOgrLayer layer = test::OgrLayer(folder, "-q -dialect SQLite -sql \"" + sql + "\"");
  EXPECT_TRUE(layer.opened) << layer.messages;
  std::set<std::pair<std::int32_t, std::int32_t>> pairs;
  for (const test::TOgrLayerFeature& f : layer.features)
    pairs.emplace(std::stoi(f.values.at("a")), std::stoi(f.values.at("b")));
  return pairs;
}

// Random lines in a 1 km square whose ends are drawn from 40 points, so that some share nodes,
// each with a shape point or two.
std::vector<TSupportLink> CrossingLinks(std::mt19937& rng) {
  std::uniform_real_distribution<double> c(0, 1000);
  std::vector<TFloatPoint> ends;
  for (int i = 0; i < 40; ++i)
    ends.push_back({c(rng), c(rng)});
  std::vector<TSupportLink> links;
  for (int i = 0; i < 70; ++i) {
    const TFloatPoint a = ends[rng() % ends.size()];
    const TFloatPoint b = ends[rng() % ends.size()];
    if (a.x == b.x && a.y == b.y) continue;
    TSupportLink link;
    link.points.push_back(a);
    for (int k = static_cast<int>(rng() % 3); k > 0; --k) {
      link.points.push_back(
          {(a.x + b.x) / 2 + c(rng) / 10 - 50, (a.y + b.y) / 2 + c(rng) / 10 - 50});
    }
    link.points.push_back(b);
    links.push_back(link);
  }
  return links;
}

TEST(Topology, OverpassesEqualGdalCrossesBetweenLinksWithoutASharedNode) {
  KVNET_REQUIRE_OGRINFO();
  std::mt19937 rng(31);
  TIndexed x(CrossingLinks(rng));
  TSpatialSearch search(x.net);
  TLocationList LL;
  search.FindOverpasses(LL);
  // Every crossing gives one item on each link at the same point: pair them up.
  std::set<std::pair<std::int32_t, std::int32_t>> ours;
  for (std::int32_t i = 0; i < LL.Count(); ++i) {
    const TLocationListItem& a = LL[i];
    EXPECT_GT(a.loc.percent, 0);
    EXPECT_LT(a.loc.percent, 1);
    // The position agrees with the point.
    const TFloatPoint p = x.net.Location2Coordinate(a.loc, 0);
    EXPECT_NEAR(p.x, a.P.x, 1e-3);
    EXPECT_NEAR(p.y, a.P.y, 1e-3);
    for (std::int32_t j = 0; j < LL.Count(); ++j) {
      const TLocationListItem& b = LL[j];
      if (a.loc.link < b.loc.link && a.P.x == b.P.x && a.P.y == b.P.y)
        ours.emplace(a.loc.link, b.loc.link);
    }
  }
  const std::string folder = x.dir.File("csv");
  WriteCsvLayers(x, folder);
  const auto theirs =
      QueryPairs(folder,
                 "SELECT a.id AS a, b.id AS b FROM links a, links b WHERE CAST(a.id AS INTEGER) < "
                 "CAST(b.id AS INTEGER) AND "
                 "ST_Crosses(a.geometry, b.geometry) AND a.n1 NOT IN (b.n1, b.n2) AND "
                 "a.n2 NOT IN (b.n1, b.n2)");
  EXPECT_EQ(ours, theirs);
  EXPECT_GT(theirs.size(), 20U);
}

TEST(Topology, OverpassesIgnoreSharedNodesAndFindShortCrossingsInDegrees) {
  {
    // Links 1 and 2 share the node (-10,-10) and cross at (0,0): no overpass. Link 3 crosses
    // both without a shared node.
    TIndexed x(ParseLinks("-10 -10, 10 10; -10 -10, 10 -10, -5 5; -5 3, 5 3"));
    TSpatialSearch search(x.net);
    TLocationList LL;
    search.FindOverpasses(LL);
    ASSERT_EQ(LL.Count(), 4);
    const std::int32_t links[] = {1, 2, 3, 3};
    const double xs[] = {3, -3, -3, 3};
    const double percents[] = {0.65, -1, 0.2, 0.8};
    for (std::int32_t i = 0; i < 4; ++i) {
      EXPECT_EQ(LL[i].loc.link, links[i]);
      EXPECT_NEAR(LL[i].P.x, xs[i], 1e-9);
      EXPECT_NEAR(LL[i].P.y, 3, 1e-9);
      if (percents[i] >= 0) {
        EXPECT_NEAR(LL[i].loc.percent, percents[i], 1e-6);
      }
    }
  }
  {
    // Two streets of half a metre crossing at right angles in degrees: their direction
    // determinant is 5e-11 square degrees, which a fixed threshold of 1e-10 takes for parallel.
    TIndexed x(ParseLinks("12.5 52.5, 12.500005 52.500005; 12.5 52.500005, 12.500005 52.5; "
                          "12.6 52.6, 12.7 52.7"),
               cuDeg);
    TSpatialSearch search(x.net);
    TLocationList LL;
    search.FindOverpasses(LL);
    ASSERT_EQ(LL.Count(), 2);
    EXPECT_NEAR(LL[0].loc.percent, 0.5, 1e-3);
    EXPECT_NEAR(LL[1].loc.percent, 0.5, 1e-3);
  }
}

// A 100 m grid of streets with stubs that end a few metres from a street or from a crossing.
std::vector<TSupportLink> NearMissLinks(std::mt19937& rng) {
  std::vector<TSupportLink> links;
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 4; ++j) {
      links.push_back({{{j * 100.0, i * 100.0}, {(j + 1) * 100.0, i * 100.0}}, 0});
      links.push_back({{{i * 100.0, j * 100.0}, {i * 100.0, (j + 1) * 100.0}}, 0});
    }
  }
  std::uniform_real_distribution<double> gap(-9, 9);
  for (int k = 0; k < 24; ++k) {
    const double x = 100.0 * static_cast<double>(rng() % 4);
    const double y = 100.0 * static_cast<double>(rng() % 4);
    // Half end near a street's middle, half near a crossing.
    const TFloatPoint end = k % 2 == 0 ? TFloatPoint{x + 50 + gap(rng) * 3, y + gap(rng)}
                                       : TFloatPoint{x + gap(rng) / 2, y + gap(rng) / 2};
    links.push_back({{{x + 30 + k, y + 40}, end}, 0});
  }
  return links;
}

TEST(Topology, NonConnectedEqualsGdalDistancesWithinTheRadius) {
  KVNET_REQUIRE_OGRINFO();
  std::mt19937 rng(8);
  TIndexed x(NearMissLinks(rng));
  TSpatialSearch search(x.net);
  const std::string folder = x.dir.File("csv");
  WriteCsvLayers(x, folder);

  const std::int32_t n = search.FindNonConnected("", gfArray, 0.005);
  std::set<std::pair<std::int32_t, std::int32_t>> ours;
  for (std::int32_t r = 0; r < search.GISarray().RecCount; ++r) {
    const TRec& rec = search.GISarray().Rec[static_cast<std::size_t>(r)];
    ours.emplace(std::get<std::int32_t>(rec.Attr[0]), std::get<std::int32_t>(rec.Attr[1]));
    EXPECT_LT(std::get<double>(rec.Attr[2]), 0.005);
  }
  EXPECT_EQ(static_cast<std::size_t>(n), ours.size());
  // Not joined: the node is no end of the link, and no link joins it to one of the ends.
  const auto theirs = QueryPairs(
      folder,
      "SELECT p.id AS a, l.id AS b FROM nodes p, links l WHERE ST_Distance(p.geometry, "
      "l.geometry) < 5 AND p.id NOT IN (l.n1, l.n2) AND NOT EXISTS (SELECT 1 FROM links c "
      "WHERE (c.n1 = p.id AND c.n2 IN (l.n1, l.n2)) OR (c.n2 = p.id AND c.n1 IN (l.n1, l.n2)))");
  EXPECT_EQ(ours, theirs);
  EXPECT_GT(theirs.size(), 5U);

  const std::int32_t m = search.FindNonConnectedNodes("", gfArray, 0.005);
  std::set<std::pair<std::int32_t, std::int32_t>> oursNodes;
  for (std::int32_t r = 0; r < search.GISarray().RecCount; ++r) {
    const TRec& rec = search.GISarray().Rec[static_cast<std::size_t>(r)];
    oursNodes.emplace(std::get<std::int32_t>(rec.Attr[0]), std::get<std::int32_t>(rec.Attr[1]));
  }
  EXPECT_EQ(static_cast<std::size_t>(m), oursNodes.size());
  const auto theirNodes = QueryPairs(
      folder,
      "SELECT p.id AS a, q.id AS b FROM nodes p, nodes q WHERE CAST(p.id AS INTEGER) < "
      "CAST(q.id AS INTEGER) AND "
      "ST_Distance(p.geometry, q.geometry) < 5 AND NOT EXISTS (SELECT 1 FROM links c WHERE "
      "(c.n1 = p.id AND c.n2 = q.id) OR (c.n1 = q.id AND c.n2 = p.id))");
  EXPECT_EQ(oursNodes, theirNodes);
  EXPECT_GT(theirNodes.size(), 2U);
}

TEST(Topology, LayersWithoutFindingsAreRemoved) {
  TIndexed x(ParseLinks("0 0, 100 0; 100 0, 100 100"));
  TSpatialSearch search(x.net);
  const std::string file = x.dir.File("nonconnected");
  EXPECT_EQ(search.FindNonConnected(file, gfSHP, 0.005), 0);
  EXPECT_FALSE(std::filesystem::exists(file + ".shp"));
  EXPECT_EQ(search.FindNonConnectedNodes(file, gfSHP, 0.005), 0);
  EXPECT_FALSE(std::filesystem::exists(file + ".dbf"));
}

// A layer that would stop at the size limit raises and leaves none of its files.
TEST(Topology, AFullFileLeavesNoLayer) {
  std::mt19937 rng(8);
  TIndexed x(NearMissLinks(rng));
  TSpatialSearch search(x.net);
  const std::string file = x.dir.File("near");
  const auto leftBehind = [&file] {
    for (const char* ext : {".shp", ".shx", ".dbf", ".prj", ".cpg"}) {
      if (std::filesystem::exists(file + ext)) return true;
    }
    return false;
  };
  {
    const test::TFileLimit limit(100);
    const std::string full = "Layer could not be completed (2 GB limit reached)";
    EXPECT_EQ(test::Failure([&] { search.FindNonConnected(file, gfSHP, 0.005); }), full);
    EXPECT_FALSE(leftBehind());
    EXPECT_EQ(test::Failure([&] { search.FindNonConnectedNodes(file, gfSHP, 0.005); }), full);
    EXPECT_FALSE(leftBehind());
  }
  EXPECT_GT(search.FindNonConnected(file, gfSHP, 0.005), 5);
  EXPECT_TRUE(leftBehind());
}

TEST(Topology, ADeadEndNearAStreetIsSplitAndSnapped) {
  // Link 2 ends 3 m short of the middle of link 1; links 3 and 4 are dead ends 2 m apart.
  TIndexed x(ParseLinks("0 0, 100 0; 50 40, 50 3; 300 0, 300 50; 300 52, 300 100"));
  TSpatialSearch search(x.net);
  TLocationList LL;
  // The split of link 1 and the move of link 2's end: one item each.
  EXPECT_EQ(search.SplitAndSnap(0.005, LL), 1);
  ASSERT_EQ(LL.Count(), 2);
  EXPECT_EQ(LL[0].loc.link, 1);
  EXPECT_DOUBLE_EQ(LL[0].loc.percent, 0.5);
  EXPECT_EQ(LL[1].loc.link, 2);
  EXPECT_EQ(LL[1].loc.percent, -1);  // the to-end of link 2 moves
  EXPECT_DOUBLE_EQ(LL[1].P.x, 50);
  EXPECT_DOUBLE_EQ(LL[1].P.y, 0);
  EXPECT_EQ(search.SkipLinks(), nullptr);

  TIntegerLists groups;
  search.JoinNodes(0.005, groups);
  ASSERT_EQ(groups.Count(), 1);
  std::set<TFloatPoint, bool (*)(const TFloatPoint&, const TFloatPoint&)> points(
      [](const TFloatPoint& a, const TFloatPoint& b) { return a.y < b.y; });
  for (const std::int32_t node : groups[0])
    points.insert(x.net.Node2Coordinate(node));
  ASSERT_EQ(points.size(), 2U);
  EXPECT_DOUBLE_EQ(points.begin()->y, 50);
  EXPECT_DOUBLE_EQ(points.rbegin()->y, 52);

  TNetwork closed;
  TSpatialSearch none(closed);
  EXPECT_THROW(none.SplitAndSnap(0.005, LL), ENetworkIsClosed);
}

}  // namespace
}  // namespace kvnet
