// Nearest and radius searches against brute-force scans of the whole network, on planar and
// geographic networks in both hemispheres, plus the tie rules, bearings and the guards.
#include "spatial/kvnet_spatialsearch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numbers>
#include <random>
#include <set>

#include "foundation/kvnet_exceptions.h"
#include "store/kvnet_network.h"
#include "store/kvnet_quadtree.h"
#include "store/kvnet_segmentgeometry.h"
#include "support/kvnet_network_generator.h"
#include "support/kvnet_test_networks.h"

namespace kvnet {
namespace {

using test::ParseLinks;
using test::TNetworkDir;
using test::TNetworkWriterOptions;
using test::TSupportLink;

// Builds writer options that always include the spatial index. maxNodes sets how many nodes a
// quadtree cell may hold, so the tests use 1, 3, 8 and 50 to vary the tree's shape.
TNetworkWriterOptions IndexOptions(std::int32_t maxNodes, TCoordinateUnit unit = cuM) {
  TNetworkWriterOptions options;
  options.spatialIndex = true;
  options.maxNodesPerCell = maxNodes;
  options.unit = unit;
  return options;
}

// Writes the links to a network directory and opens it with the spatial index. dir is declared
// before net, so its files exist before the constructor body opens them, and net is destroyed
// before dir.
struct TIndexedNetwork {
  TIndexedNetwork(const std::vector<TSupportLink>& links, const TNetworkWriterOptions& options)
      : dir(links, options) {
    net.SetDirectory(dir.Path());
    // The third flag opens the spatial index; the Guards test opens with it false and expects the
    // index error.
    net.Open(true, true, true, 0);
  }
  // Finds the node id at an exact coordinate through the test helper, so tests need not depend on
  // the numbering the writer chose.
  std::int32_t Node(double x, double y) const { return test::NodeAt(net, x, y); }
  TNetworkDir dir;
  TNetwork net;
};

// A road network of about 700 links; in degrees it is moved to the given latitude.
std::vector<TSupportLink> RoadLinks(std::uint64_t seed, bool degrees, double latitude) {
  // A fixed seed gives the same 19 x 19 road layout on every run, so failures can be reproduced.
  test::TRoadNetworkOptions road;
  road.seed = seed;
  road.columns = 19;
  road.rows = 19;
  road.shapePointShare = 0.5;
  auto links = test::GenerateRoadNetwork(road);
  // In degrees, each planar unit is scaled to a small fraction of a degree around longitude 12.5
  // and the given latitude, so the same layout can be placed in either hemisphere.
  if (degrees) {
    for (TSupportLink& link : links) {
      for (TFloatPoint& p : link.points)
        p = {12.5 + p.x * 1.3e-5, latitude + p.y * 0.9e-5};
    }
  }
  return links;
}

// One configuration of AgreesWithBruteForce: a trace label, whether coordinates are in degrees,
// and the latitude the roads are moved to.
struct TCaseNetwork {
  const char* name;
  bool degrees;
  double latitude;
};

// Brute-force answers over every node and link of an open network.
class TBruteForce {
 public:
  // Keeps only a reference, so the network must stay open and alive for as long as this object is
  // used.
  explicit TBruteForce(const TNetwork& net) : FNet(net) {}

  // Uses the same raw unit distance times DistFactor as the search, so exact equality with the
  // search's result can be expected.
  double NodeDistance(const TFloatPoint& p, std::int32_t n) const {
    return UnitDistance(FNet.CoordinateUnit(), p, FNet.Node2Coordinate(n)) * FNet.DistFactor();
  }
  // A link of length zero is treated as absent and is skipped by every scan below.
  bool Valid(std::int32_t link) const { return FNet.LinkLength(link) != 0; }

  // Collects every node tied at the minimum. A strictly nearer node clears the set, and an equal
  // one joins it: distances 5, 3, 3 for nodes 1 to 3 give {2, 3} and return 3. If every node is
  // skipped, the result is DBL_MAX with an empty set. Ids start at 1, so the skip array is indexed
  // by id.
  double NearestNodeDistance(const TFloatPoint& p, const TBitArray* skip,
                             std::set<std::int32_t>& nodes) const {
    double best = DBL_MAX;
    for (std::int32_t n = 1; n <= FNet.NodeCount(); ++n) {
      if (skip != nullptr && skip->GetBit(n)) continue;
      const double d = NodeDistance(p, n);
      if (d < best) nodes.clear();
      if (d <= best) {
        best = d;
        nodes.insert(n);
      }
    }
    return best;
  }

  // Uses the same tie collection as NearestNodeDistance, over valid, unskipped links, with the
  // network's own simple point-to-link distance.
  double NearestLinkDistance(const TFloatPoint& p, const TBitArray* skip,
                             std::set<std::int32_t>& links) const {
    double best = DBL_MAX;
    for (std::int32_t l = 1; l <= FNet.LinkCount(); ++l) {
      if (!Valid(l) || (skip != nullptr && skip->GetBit(l))) continue;
      const double d = FNet.DistanceToLinkSimple(p, l);
      if (d < best) links.clear();
      if (d <= best) {
        best = d;
        links.insert(l);
      }
    }
    return best;
  }

  // The radius is divided by DistFactor and compared in raw coordinate units. The comparison is
  // strict, so a node exactly at the radius is left out. Ids come out ascending, which is the
  // order the search's list is compared in.
  std::vector<std::int32_t> NodesWithin(const TFloatPoint& p, double radius) const {
    std::vector<std::int32_t> nodes;
    for (std::int32_t n = 1; n <= FNet.NodeCount(); ++n) {
      if (radius / FNet.DistFactor() >
          UnitDistance(FNet.CoordinateUnit(), p, FNet.Node2Coordinate(n))) {
        nodes.push_back(n);
      }
    }
    return nodes;
  }

  // Tests each segment Pnt[i-1] to Pnt[i] with SegmentHit, whose w is the raw distance to the
  // segment. It stops at the first segment inside the radius, so each link is listed once, in
  // ascending id order.
  std::vector<std::int32_t> LinksWithin(const TFloatPoint& p, double radius) const {
    std::vector<std::int32_t> links;
    for (std::int32_t l = 1; l <= FNet.LinkCount(); ++l) {
      if (!Valid(l)) continue;
      const TFloatPointArrayEx line = FNet.GetGISSection(l);
      for (std::int32_t i = 1; i < line.Count; ++i) {
        const TSegmentHit hit =
            SegmentHit(FNet.CoordinateUnit(), line.Pnt[static_cast<std::size_t>(i) - 1],
                       line.Pnt[static_cast<std::size_t>(i)], p);
        if (radius / FNet.DistFactor() > hit.w) {
          links.push_back(l);
          break;
        }
      }
    }
    return links;
  }

  // Only vertices are tested, against inclusive bounds. A link that crosses the rectangle with no
  // vertex inside it is not listed; this is the rule the rectangle-mode selections are checked
  // against.
  std::vector<std::int32_t> LinksWithVertexIn(const TFloatRect& r) const {
    std::vector<std::int32_t> links;
    for (std::int32_t l = 1; l <= FNet.LinkCount(); ++l) {
      if (!Valid(l)) continue;
      const TFloatPointArrayEx line = FNet.GetGISSection(l);
      for (std::int32_t i = 0; i < line.Count; ++i) {
        const TFloatPoint& q = line.Pnt[static_cast<std::size_t>(i)];
        if (r.xmin <= q.x && q.x <= r.xmax && r.ymin <= q.y && q.y <= r.ymax) {
          links.push_back(l);
          break;
        }
      }
    }
    return links;
  }

  // Takes the minimum over every vertex of every valid link, end points included, in the search's
  // distance scaling.
  double NearestVertexDistance(const TFloatPoint& p) const {
    double best = DBL_MAX;
    for (std::int32_t l = 1; l <= FNet.LinkCount(); ++l) {
      if (!Valid(l)) continue;
      const TFloatPointArrayEx line = FNet.GetGISSection(l);
      for (std::int32_t i = 0; i < line.Count; ++i)
        best = std::min(
            best, UnitDistance(FNet.CoordinateUnit(), p, line.Pnt[static_cast<std::size_t>(i)]) *
                      FNet.DistFactor());
    }
    return best;
  }

 private:
  const TNetwork& FNet;
};

// Copies the list into a vector in its order, so EXPECT_EQ can compare it with the brute-force
// vectors and print both.
std::vector<std::int32_t> Items(const TIntegerList& list) {
  return std::vector<std::int32_t>(list.begin(), list.end());
}

TEST(SpatialSearch, AgreesWithBruteForce) {
  const TCaseNetwork cases[] = {
      {"planar", false, 0},
      {"degrees north", true, 52.4},
      {"degrees south", true, -64.8},
  };
  for (const TCaseNetwork& c : cases) {
    SCOPED_TRACE(c.name);
    // A maximum of one node per cell gives the index many small leaves, so queries cross many of
    // them.
    TIndexedNetwork fixture(RoadLinks(7, c.degrees, c.latitude),
                            IndexOptions(1, c.degrees ? cuDeg : cuM));
    const TNetwork& net = fixture.net;
    const TBruteForce brute(net);
    TSpatialSearch search(fixture.net);
    // A fixed seed keeps the 200 queries and the skip draws the same on every run.
    std::mt19937_64 random(2026);
    const TFloatRect box = net.MBR();
    std::uniform_real_distribution<double> ux(box.xmin, box.xmax);
    std::uniform_real_distribution<double> uy(box.ymin, box.ymax);
    // The diagonal of the bounding box in reported distance; radii are drawn up to a sixth of it,
    // so selections range from empty to a large share of the network.
    const double span =
        UnitDistance(net.CoordinateUnit(), {box.xmin, box.ymin}, {box.xmax, box.ymax}) *
        net.DistFactor();
    std::uniform_real_distribution<double> radii(0, span / 6);
    // Sized one larger because node and link ids start at 1.
    TBitArray skipNodes(net.NodeCount() + 1);
    TBitArray skipLinks(net.LinkCount() + 1);
    for (int q = 0; q < 200; ++q) {
      SCOPED_TRACE(q);
      TFloatPoint p{ux(random), uy(random)};
      // Every tenth query sits exactly on a node; 1 + q % NodeCount keeps the id within
      // 1..NodeCount.
      if (q % 10 == 0) p = net.Node2Coordinate(1 + q % net.NodeCount());  // exactly on a node
      // Every third query draws new skip bits, so about a quarter of the items are skipped. The
      // other queries pass null, and the stale bits are ignored.
      const bool skipping = q % 3 == 0;
      if (skipping) {
        for (std::int32_t n = 1; n <= net.NodeCount(); ++n)
          skipNodes.SetBit(n, random() % 4 == 0);
        for (std::int32_t l = 1; l <= net.LinkCount(); ++l)
          skipLinks.SetBit(l, random() % 4 == 0);
      }
      search.SetSkipNodes(skipping ? &skipNodes : nullptr);
      search.SetSkipLinks(skipping ? &skipLinks : nullptr);

      std::set<std::int32_t> nodes;
      // Passes the search's own skip array back, so both sides skip the same nodes.
      const double nodeDistance = brute.NearestNodeDistance(p, search.SkipNodes(), nodes);
      std::int32_t node = 0;
      double distance = 0;
      search.NearestNode(p, node, distance);
      EXPECT_EQ(distance, nodeDistance);
      // The search may return any node tied at the minimum.
      EXPECT_TRUE(nodes.count(node)) << node;

      std::set<std::int32_t> links;
      const double linkDistance = brute.NearestLinkDistance(p, search.SkipLinks(), links);
      TLocation loc;
      std::int32_t side = 0;
      TFloatPoint pnew;
      search.NearestLocation(p, loc, side, distance, pnew);
      // The tolerance is relative for long distances and absolute, 1e-12, below a distance of 1.
      EXPECT_NEAR(distance, linkDistance, 1e-12 * std::max(1.0, linkDistance));
      // ASSERT, because loc.link is used below to recompute the position on that link.
      ASSERT_TRUE(links.count(loc.link)) << loc.link;
      double percent = 0;
      std::int32_t side2 = 0;
      double distance2 = 0;
      TFloatPoint pnew2;
      // Recomputes the projection on the chosen link with the network's own routine; percent, side
      // and snapped point must match what the search returned.
      net.DistanceToLink(p, loc.link, percent, side2, distance2, pnew2);
      EXPECT_NEAR(loc.percent, percent, 1e-12);
      EXPECT_EQ(side, side2);
      EXPECT_NEAR(pnew.x, pnew2.x, 1e-9);
      EXPECT_NEAR(pnew.y, pnew2.y, 1e-9);

      // Radius selections (no skip arrays, with and without the rectangle test).
      search.SetSkipNodes(nullptr);
      search.SetSkipLinks(nullptr);
      const double radius = radii(random);
      TIntegerList list;
      TBitArray ba;
      // With the rectangle test off, selections use exact distances to nodes and segments.
      search.SetMBRselect(false);
      search.SelectNodes(p, radius, &list, &ba);
      EXPECT_EQ(Items(list), brute.NodesWithin(p, radius));
      // The bit array must mark exactly the nodes the list holds.
      EXPECT_EQ(ba.CountTrue(), list.Count());
      search.SelectLinks(p, radius, &list, ba);
      EXPECT_EQ(Items(list), brute.LinksWithin(p, radius));

      // With the rectangle test on, a radius selection becomes an inclusive box test on nodes and
      // link vertices, using the search rectangle.
      search.SetMBRselect(true);
      // SearchRect takes raw coordinate units, hence the division by DistFactor.
      const TFloatRect rect = search.SearchRect(p, radius / net.DistFactor());
      search.SelectLinksList(p, radius, list);
      EXPECT_EQ(Items(list), brute.LinksWithVertexIn(rect));
      search.SelectNodesList(p, radius, list);
      std::vector<std::int32_t> inside;
      for (std::int32_t n = 1; n <= net.NodeCount(); ++n) {
        const TFloatPoint v = net.Node2Coordinate(n);
        if (rect.xmin <= v.x && v.x <= rect.xmax && rect.ymin <= v.y && v.y <= rect.ymax) {
          inside.push_back(n);
        }
      }
      EXPECT_EQ(Items(list), inside);
      search.SetMBRselect(false);

      // Rectangle selections do not depend on the MBR flag. The node result is sorted below
      // because its order is not compared.
      search.SelectLinksInRect(rect, list);
      EXPECT_EQ(Items(list), brute.LinksWithVertexIn(rect));
      search.SelectNodesInRect(rect, list);
      std::vector<std::int32_t> found = Items(list);
      std::sort(found.begin(), found.end());
      EXPECT_EQ(found, inside);

      std::int32_t vertexLink = 0;
      std::int32_t vertexIndex = 0;
      search.NearestVertex(p, vertexLink, vertexIndex, distance);
      EXPECT_EQ(distance, brute.NearestVertexDistance(p));
      const TFloatPointArrayEx line = net.GetGISSection(vertexLink);
      // vertexIndex is a 0-based index into the link's points, and the distance to that vertex
      // must equal the reported one exactly.
      EXPECT_EQ(
          UnitDistance(net.CoordinateUnit(), p, line.Pnt[static_cast<std::size_t>(vertexIndex)]) *
              net.DistFactor(),
          distance);
    }
  }
}

TEST(SpatialSearch, SearchRectangleCoversTheCircleInBothHemispheres) {
  for (const double latitude : {-70.0, -45.0, 0.0, 45.0, 70.0}) {
    SCOPED_TRACE(latitude);
    TIndexedNetwork fixture(RoadLinks(3, true, latitude), IndexOptions(8, cuDeg));
    TSpatialSearch search(fixture.net);
    const TFloatPoint p{12.55, latitude + 0.08};
    // In degrees the radius is an angle on the sphere, in radians.
    const double r = 0.002;  // radians: about 13 km
    const TFloatRect rect = search.SearchRect(p, r);
    const double f = std::numbers::pi / 180;
    // 72 bearings, each pi/36 or 5 degrees apart, go once around the circle.
    for (int k = 0; k < 72; ++k) {
      const TFloatPoint q =
          sphere::Destination(p.x * f, p.y * f, k * std::numbers::pi / 36, r * 0.999999);
      EXPECT_TRUE(rect.xmin <= q.x / f && q.x / f <= rect.xmax) << k;
      EXPECT_TRUE(rect.ymin <= q.y / f && q.y / f <= rect.ymax) << k;
    }
  }
  // A circle around a pole covers every longitude.
  TIndexedNetwork polar(RoadLinks(3, true, 89.9), IndexOptions(8, cuDeg));
  TSpatialSearch search(polar.net);
  // 0.002 rad is about 0.115 degrees, while the point lies only 0.05 degrees from the pole. The
  // circle therefore contains the pole, and the rectangle must be unbounded in x.
  const TFloatRect rect = search.SearchRect({12.6, 89.95}, 0.002);
  EXPECT_EQ(rect.xmin, -DBL_MAX);
  EXPECT_EQ(rect.xmax, DBL_MAX);
}

// Both nodes lie 5 m from (0, 0). The home leaf of the query holds (-3, -4) and is searched first,
// so its node wins the tie even though the walk reaches (3, 4) first.
TEST(SpatialSearch, TiesGoToTheHomeLeafThenToTheWalkOrder) {
  // Root -10..10 divides at 0; the query point (0, 0) lies in the south-west.
  TIndexedNetwork fixture(ParseLinks("-10 -10, -3 -4; 3 4, 10 10"), IndexOptions(1));
  TSpatialSearch search(fixture.net);
  std::int32_t node = 0;
  double distance = 0;
  search.NearestNode({0, 0}, node, distance);
  EXPECT_EQ(node, fixture.Node(-3, -4));  // not (3, 4), which the walk meets first
  // 5 m times a DistFactor of 0.001 gives 0.005.
  EXPECT_DOUBLE_EQ(distance, 0.005);
  // Exactly on a node.
  search.NearestNode({10, 10}, node, distance);
  EXPECT_EQ(node, fixture.Node(10, 10));
  EXPECT_EQ(distance, 0);
}

// The walk the tie rule describes, examining every candidate of a leaf in list order: the home
// leaf, then each leaf that overlaps the search rectangle of the best distance so far, in walk
// order. scan(leaf, best) lowers best on a strictly nearer candidate. Returns false when the home
// leaf holds no candidate (the growing search is left out).
template <class Scan>
bool WalkInTieOrder(const TNetwork& net, const TSpatialSearch& search, const TFloatPoint& p,
                    double& best, Scan scan) {
  // Replays the search's visit order independently: scan the home leaf, then each unvisited leaf
  // that overlaps the current rectangle. best is in raw units, as SearchRect expects.
  const TQuadTree& tree = *net.Quadtree();
  best = DBL_MAX;
  const TQuadTreeCell* home = tree.FindLeaf(p);
  // No home leaf means the point lies outside the tree.
  if (home == nullptr) return false;
  scan(*home, best);
  if (best == DBL_MAX) return false;
  // The home leaf is marked visited so VisitLeaves does not scan it a second time.
  TBitArray visited(tree.CellCount() + 1);
  visited.SetBit(home->ID, true);
  TFloatRect rect = search.SearchRect(p, best);
  tree.VisitLeaves(rect, &visited, [&](const TQuadTreeCell& leaf) {
    scan(leaf, best);
    // The rectangle shrinks whenever best drops, so later leaves must overlap the tighter
    // rectangle to be visited.
    rect = search.SearchRect(p, best);
  });
  return true;
}

TEST(SpatialSearch, TiesMatchTheWalkOrderOnAGridFullOfEqualDistances) {
  // A 12 x 12 grid of nodes 10 m apart, its links in a shuffled order (so the lists of a leaf do
  // not follow the plane), every third one bent through a shape point, and long diagonals that
  // cross many leaves. Queries on the nodes, on the links and in the middle of the squares are
  // equally far from several candidates.
  std::mt19937 random(24);
  std::vector<TSupportLink> links;
  for (int i = 0; i < 12; ++i) {
    for (int j = 0; j < 12; ++j) {
      // Horizontal and vertical links join neighbouring grid nodes 10 m apart; the last row and
      // column get no link going outward.
      const double x = 10.0 * i;
      const double y = 10.0 * j;
      if (i < 11) links.push_back({{{x, y}, {x + 10, y}}});
      if (j < 11) links.push_back({{{x, y}, {x, y + 10}}});
    }
  }
  // Every third link gets a shape point off its midpoint by a quarter of its direction turned
  // left: (0,0)-(10,0) gets (5, 2.5).
  for (std::size_t k = 0; k < links.size(); k += 3) {
    const TFloatPoint a = links[k].points[0];
    const TFloatPoint b = links[k].points[1];
    links[k].points.insert(links[k].points.begin() + 1,
                           {(a.x + b.x) / 2 + (a.y - b.y) / 4, (a.y + b.y) / 2 + (b.x - a.x) / 4});
  }
  links.push_back({{{0, 0}, {110, 110}}});
  links.push_back({{{0, 110}, {110, 0}}});
  links.push_back({{{0, 50}, {110, 60}}});
  // After shuffling, link ids and leaf lists no longer follow the plane.
  std::shuffle(links.begin(), links.end(), random);
  for (const std::int32_t maxNodes : {1, 3, 50}) {
    SCOPED_TRACE(maxNodes);
    TIndexedNetwork fixture(links, IndexOptions(maxNodes));
    const TNetwork& net = fixture.net;
    TSpatialSearch search(fixture.net);
    TBitArray skipLinks(net.LinkCount() + 1);
    for (std::int32_t l = 1; l <= net.LinkCount(); ++l)
      skipLinks.SetBit(l, random() % 5 == 0);
    int nodeTies = 0;
    int linkTies = 0;
    // x runs from -5 to 115 in 2.5 m steps and y in 7.5 m steps, so queries land on nodes, on
    // links, in square middles and just outside the grid.
    for (int i = -2; i <= 46; ++i) {
      for (int j = -2; j <= 46; j += 3) {
        const TFloatPoint p{2.5 * i, 2.5 * j};
        SCOPED_TRACE(testing::Message() << p.x << " " << p.y);
        // About a quarter of the queries skip links; negative remainders are never 0, so they do
        // not skip.
        const bool skipping = (i + j) % 4 == 0;
        search.SetSkipLinks(skipping ? &skipLinks : nullptr);

        double best = 0;
        std::int32_t expectedNode = 0;
        std::int32_t equalNodes = 0;
        // The first strictly nearest node met in walk order is expected; equal distances after it
        // are only counted as ties.
        if (WalkInTieOrder(net, search, p, best, [&](const TQuadTreeCell& leaf, double& d) {
              for (const std::int32_t n : leaf.nodes) {
                const double e = UnitDistance(net.CoordinateUnit(), p, net.Node2Coordinate(n));
                if (e < d) {
                  d = e;
                  expectedNode = n;
                  equalNodes = 0;
                } else if (e == d) {
                  ++equalNodes;
                }
              }
            })) {
          nodeTies += equalNodes > 0 ? 1 : 0;
          // Checked only when the walk found a candidate in the home leaf.
          EXPECT_EQ(search.NearestNodeSimple(p), expectedNode);
        }

        std::int32_t expectedLink = 0;
        TFloatPoint expectedPoint;
        std::int32_t equalLinks = 0;
        if (WalkInTieOrder(net, search, p, best, [&](const TQuadTreeCell& leaf, double& d) {
              for (const TSubLink& run : leaf.SLL) {
                if (skipping && skipLinks.GetBit(run.Link)) continue;
                const TFloatPointArrayEx line = net.GetGISSection(run.Link);
                // Each run covers vertices sub1 to sub2 of its link; last is clamped to Count-1 so
                // v + 1 stays inside the points.
                const std::int32_t last = std::min<std::int32_t>(run.sub2, line.Count - 1);
                for (std::int32_t v = run.sub1; v < last; ++v) {
                  const TSegmentHit hit =
                      SegmentHit(net.CoordinateUnit(), line.Pnt[static_cast<std::size_t>(v)],
                                 line.Pnt[static_cast<std::size_t>(v) + 1], p);
                  if (hit.w < d) {
                    d = hit.w;
                    expectedLink = run.Link;
                    expectedPoint = hit.n;
                    equalLinks = 0;
                  } else if (hit.w == d && run.Link != expectedLink) {
                    ++equalLinks;
                  }
                }
              }
            })) {
          linkTies += equalLinks > 0 ? 1 : 0;
          TLocation loc;
          std::int32_t side = 0;
          double distance = 0;
          TFloatPoint pnew;
          search.NearestLocation(p, loc, side, distance, pnew);
          EXPECT_EQ(loc.link, expectedLink);
          // best is raw, so it is multiplied by DistFactor, and the result must be bit-identical.
          EXPECT_EQ(distance, best * net.DistFactor());
          EXPECT_EQ(pnew, expectedPoint);
        }
      }
    }
    // The queries really met equal distances.
    EXPECT_GT(nodeTies, 100);
    EXPECT_GT(linkTies, 100);
  }
}

TEST(SpatialSearch, PositionsOnLinks) {
  // Link 1 runs (0,0), (100,0), (100,100), 200 m long; link 2 runs from (500,500) to (600,500).
  TIndexedNetwork fixture(ParseLinks("0 0, 100 0, 100 100; 500 500, 600 500"), IndexOptions(50));
  TSpatialSearch search(fixture.net);
  TLocation loc;
  std::int32_t side = 0;
  double distance = 0;
  TFloatPoint pnew;
  // Beyond the start of the link: its first point.
  search.NearestLocation({-30, -40}, loc, side, distance, pnew);
  EXPECT_EQ(loc.link, 1);
  EXPECT_EQ(loc.percent, 0);
  EXPECT_EQ(pnew, (TFloatPoint{0, 0}));
  // (-30,-40) is 50 m from (0,0), and 50 times 0.001 gives 0.05.
  EXPECT_DOUBLE_EQ(distance, 0.05);
  // On the link: distance 0, the point itself, side 1.
  search.NearestLocation({100, 50}, loc, side, distance, pnew);
  EXPECT_EQ(loc.link, 1);
  // (100,50) lies 100 + 50 = 150 m along the 200 m link, giving 0.75.
  EXPECT_DOUBLE_EQ(loc.percent, 0.75);
  EXPECT_EQ(distance, 0);
  EXPECT_EQ(pnew, (TFloatPoint{100, 50}));
  EXPECT_EQ(side, 1);
  // Left of the digitised direction.
  search.NearestLocation({50, 10}, loc, side, distance, pnew);
  EXPECT_EQ(side, -1);
  // (50,10) projects 50 m along the link, giving 50 / 200 = 0.25.
  EXPECT_DOUBLE_EQ(loc.percent, 0.25);

  TLocationList list;
  list.Add(TLocationListItem{{}, {590, 510}});
  list.Add(TLocationListItem{{}, {100, 120}});
  search.NearestLocationSimpleList(list);
  EXPECT_EQ(list[0].loc.link, 2);
  // (590,510) projects to 90 of link 2's 100 m, giving 0.9; (100,120) lies past link 1's end, so
  // its percent is 1.
  EXPECT_DOUBLE_EQ(list[0].loc.percent, 0.9);
  EXPECT_EQ(list[1].loc.link, 1);
  EXPECT_EQ(list[1].loc.percent, 1);
}

TEST(SpatialSearch, NearestLinkWeighsBearingAndOneWay) {
  auto links = ParseLinks("0 0, 100 0; 0 10, 100 10; 0 -30, 100 -30");
  links[0].attribute = 0x0200;  // one-way from-to
  links[2].attribute = 0x0600;  // closed: never a candidate
  TIndexedNetwork fixture(links, IndexOptions(50));
  TSpatialSearch search(fixture.net);
  // Travelling east (bearing 90) at (50, 2): the with-direction items first, nearest first.
  const TGPSMatchList matches = search.NearestLink({50, 2}, 90, 0.05);
  ASSERT_EQ(matches.Count(), 4);
  const auto check = [&](std::int32_t i, std::int32_t link, double difBearing, bool reverse,
                         bool mismatch) {
    SCOPED_TRACE(i);
    EXPECT_EQ(matches[i].Loc.link, link);
    EXPECT_DOUBLE_EQ(matches[i].DifBearing, difBearing);
    EXPECT_EQ(matches[i].Reverse, reverse);
    EXPECT_EQ(matches[i].OneWayMisMatch, mismatch);
    EXPECT_DOUBLE_EQ(matches[i].Loc.percent, 0.5);
  };
  check(0, 1, 0, false, false);
  check(1, 2, 0, false, false);
  check(2, 2, 180, true, false);
  check(3, 1, 180, true, true);  // against the one-way link: sorted last
  EXPECT_DOUBLE_EQ(matches[0].Distance, 0.002);
  EXPECT_DOUBLE_EQ(matches[1].Distance, 0.008);
  // Nothing within the radius.
  EXPECT_EQ(search.NearestLink({50, 15}, 90, 0.001).Count(), 0);
}

TEST(SpatialSearch, SearchesEndWhenNothingCanBeFound) {
  // All nodes on one line: the index has no height, and skipping every node leaves nothing.
  TIndexedNetwork fixture(ParseLinks("0 0, 10 0; 10 0, 20 0; 20 0, 30 0"), IndexOptions(1));
  TSpatialSearch search(fixture.net);
  std::int32_t node = 0;
  double distance = 0;
  search.NearestNode({2, 0}, node, distance);
  EXPECT_EQ(node, fixture.Node(0, 0));
  TBitArray all(fixture.net.NodeCount() + 1);
  all.SetAllTrue();
  search.SetSkipNodes(&all);
  search.NearestNode({2, 0}, node, distance);
  // With every node skipped, the result is node 0.
  EXPECT_EQ(node, 0);
  TBitArray links(fixture.net.LinkCount() + 1);
  links.SetAllTrue();
  search.SetSkipLinks(&links);
  // Likewise, skipping every link yields link 0.
  EXPECT_EQ(search.NearestLocationSimple({2, 0}).link, 0);
}

TEST(SpatialSearch, Guards) {
  TNetwork closed;
  TSpatialSearch onClosed(closed);
  // A network that was never opened must make the search throw.
  EXPECT_THROW(onClosed.NearestNodeSimple({0, 0}), Exception);

  const TNetworkDir dir(test::SampleLinks());
  TNetwork net;
  net.SetDirectory(dir.Path());
  net.Open(true, true, false, 0);
  TSpatialSearch search(net);
  try {
    search.NearestNodeSimple({0, 0});
    ADD_FAILURE();
  } catch (const Exception& e) {
    // Opened without its spatial index, the search throws with this exact message.
    EXPECT_STREQ(e.what(), "Spatial index need to be open");
  }

  TIndexedNetwork indexed(test::SampleLinks(), IndexOptions(2));
  TSpatialSearch inside(indexed.net);
  // A query far outside the network's coordinates raises ECoordinateCheck.
  EXPECT_THROW(inside.NearestNodeSimple({1e9, 0}), ECoordinateCheck);
}

}  // namespace
}  // namespace kvnet
