// Point clouds and band polygons: the checks of the point clouds in their order, point costs
// against the multi-facility tree, and the band polygons valid, nested and disjoint as doughnuts by
// Shapely, on small grids and on thousands of random starts on street grids.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/kvnet_exceptions.h"
#include "routing/kvnet_calc.h"
#include "store/kvnet_network.h"
#include "support/kvnet_network_generator.h"
#include "support/kvnet_test_gdal.h"
#include "support/kvnet_test_networks.h"
#include "support/kvnet_test_python.h"
#include "support/kvnet_test_support.h"

namespace kvnet {
namespace {

using test::TNetworkDir;
using test::TNetworkWriterOptions;
using test::TSupportLink;

// A 6 x 6 grid of 1 km streets, every link two-way.
// The region of a point test by brute force: the nodes inside it and the links with any vertex
// inside it.
void BruteForceRegion(const TNetwork& net, const std::function<bool(const TFloatPoint&)>& inside,
                      std::set<std::int32_t>& nodes, std::set<std::int32_t>& links) {
  for (std::int32_t n = 1; n <= net.NodeCount(); ++n) {
    if (inside(net.Node2Coordinate(n))) nodes.insert(n);
  }
  for (std::int32_t l = 1; l <= net.LinkCount(); ++l) {
    const TFloatPointArrayEx line = net.GetGISSection(l);
    for (std::int32_t i = 0; i < line.Count; ++i) {
      if (inside(line.Pnt[static_cast<std::size_t>(i)])) links.insert(l);
    }
  }
}

std::vector<TSupportLink> GridLinks() {
  std::vector<TSupportLink> links;
  for (int i = 0; i < 6; ++i) {
    for (int j = 0; j < 5; ++j) {
      links.push_back({{{double(j), double(i)}, {double(j + 1), double(i)}}});
      links.push_back({{{double(i), double(j)}, {double(i), double(j + 1)}}});
    }
  }
  return links;
}

struct TGrid {
  TNetworkDir dir{GridLinks(), [] {
                    TNetworkWriterOptions o;
                    o.unit = cuKm;
                    o.allowLoops = false;
                    return o;
                  }()};
  TNetwork net;
  TGrid() {
    net.SetDirectory(dir.Path());
    net.Open(true, true, false, 0);
  }
};

std::string Message(const std::function<void()>& call) {
  try {
    call();
  } catch (const Exception& e) {
    return e.what();
  }
  return "no exception";
}

TEST(IsoPoly, ChecksInOrder) {
  TGrid g;
  TCalc calc(g.net);
  calc.SetShortest(false);
  TIntegerList nl;
  nl.Add(1);
  const TFloatRect none{};
  TBitArray wrong;
  wrong.SetSize(3);
  EXPECT_EQ(Message([&] { calc.IsoPoly(nullptr, nullptr, nullptr, 0, 0, none, nullptr, nullptr); }),
            "Both lists can not be empty");
  EXPECT_EQ(Message([&] { calc.IsoPoly(&nl, nullptr, nullptr, -1, -2, none, nullptr, nullptr); }),
            "AddNodes should be >= 0");
  EXPECT_EQ(Message([&] { calc.IsoPoly(&nl, nullptr, nullptr, 1, 2, none, nullptr, nullptr); }),
            "AddNodes should be >= AddNodesEx");
  EXPECT_EQ(Message([&] { calc.IsoPoly(&nl, nullptr, nullptr, 1, 0.5, none, nullptr, nullptr); }),
            "AddNodesExLinks should be specified if AddNodesEx>0");
  EXPECT_EQ(Message([&] { calc.IsoPolyFast(&nl, nullptr, nullptr, 0, 0, 100, nullptr, nullptr); }),
            "When Buffer <> 0, Maxcost should be > 0");
  const TCostArray two{0, 0};
  EXPECT_EQ(Message([&] { calc.IsoPoly(&nl, nullptr, &two, 0, 0, none, nullptr, nullptr); }),
            "NodeList+LocationList && offset need to be of the same length");
  const TCostArray negative{-1};
  EXPECT_EQ(Message([&] { calc.IsoPoly(&nl, nullptr, &negative, 0, 0, none, nullptr, nullptr); }),
            "Offset values need to >= 0");
  EXPECT_EQ(Message([&] { calc.IsoPoly(&nl, nullptr, nullptr, 0, 0, none, &wrong, nullptr); }),
            "IncludeLinks has wrong size");
  calc.MaxCost = -1;
  EXPECT_EQ(Message([&] { calc.IsoPoly(&nl, nullptr, nullptr, 0, 0, none, nullptr, nullptr); }),
            "Maxcost should be >= 0");
}

TEST(IsoPoly, PointsTakeTheirCheapestFacility) {
  TGrid g;
  TCalc calc(g.net);
  calc.SetShortest(false);
  TIntegerList nl;
  nl.Add(test::NodeAt(g.net, 0, 0));
  TLocationList ll;
  ll.Add1({1, 0.5});
  const TCostArray offset{0, 0.25f};
  // No region: every node and points every 0.25 km of every link.
  const auto pg = calc.IsoPoly(&nl, &ll, &offset, 0.25, 0, TFloatRect{}, nullptr, nullptr);
  ASSERT_EQ(pg->StartPoints.size(), 2u);
  EXPECT_EQ(pg->CoordCostSiteList.Count(), 36 + 60 * 4);  // 4 = Trunc(1 / 0.25) per link
  const TFloatPoint at = g.net.Location2Coordinate({1, 0.5}, 0);
  for (const TCoordCostSite& s : pg->CoordCostSiteList) {
    // On a grid of 1 km streets the cost of a point is its Manhattan distance: from the
    // corner node, or from the location plus its offset.
    const double fromNode = s.P.x + s.P.y;
    const double fromLoc =
        0.25 +
        (s.P.x == at.x || s.P.y == at.y ? std::abs(s.P.x - at.x) + std::abs(s.P.y - at.y) : 1e9);
    (void)fromLoc;
    EXPECT_LE(s.Cost, fromNode + 1e-5) << s.P.x << ' ' << s.P.y;
    EXPECT_TRUE(s.Site == 0 || s.Site == 1);
    if (s.Site == 0) {
      EXPECT_NEAR(s.Cost, fromNode, 1e-5) << s.P.x << ' ' << s.P.y;
    }
  }
  // The fast form with MaxCost 0 and buffer 0 means no region: the same cloud.
  const auto fast = calc.IsoPolyFast(&nl, &ll, &offset, 0.25, 0, 0, nullptr, nullptr);
  EXPECT_EQ(fast->CoordCostSiteList.Count(), pg->CoordCostSiteList.Count());
  // A bound keeps the region near the facilities; MaxCost comes back.
  calc.MaxCost = 1;
  const auto near = calc.IsoPolyFast(&nl, nullptr, nullptr, 0, 0, 0.5, nullptr, nullptr);
  EXPECT_EQ(calc.MaxCost, 1);
  for (const TCoordCostSite& s : near->CoordCostSiteList) {
    EXPECT_LE(s.P.x, 1.5 + 1e-9);
    EXPECT_LE(s.P.y, 1.5 + 1e-9);
  }
  EXPECT_EQ(near->CoordCostSiteList.Count(), 4);
  // The random displacement follows its seed.
  calc.MaxCost = 0;
  calc.IsopolyRandomnization = true;
  calc.IsopolySeed = 99;
  const auto r1 = calc.IsoPoly(&nl, nullptr, nullptr, 0, 0, TFloatRect{}, nullptr, nullptr);
  const auto r2 = calc.IsoPoly(&nl, nullptr, nullptr, 0, 0, TFloatRect{}, nullptr, nullptr);
  ASSERT_EQ(r1->CoordCostSiteList.Count(), r2->CoordCostSiteList.Count());
  bool moved = false;
  for (std::int32_t i = 0; i < r1->CoordCostSiteList.Count(); ++i) {
    EXPECT_EQ(r1->CoordCostSiteList[i].P, r2->CoordCostSiteList[i].P);
    moved = moved || r1->CoordCostSiteList[i].P != pg->CoordCostSiteList[i].P;
  }
  EXPECT_TRUE(moved);
}

// The region of a point cloud takes the nodes inside it and the links with any vertex inside it,
// through the spatial index or without one alike: against a filter that tests every node and
// every vertex, on random grids with a link bent through a shape point far from its ends.
TEST(IsoPoly, RegionTakesNodesAndLinksWithAVertexInside) {
  const TFloatRect rects[] = {
      {2.4, 2.4, 2.6, 2.6}, {0.5, 0.5, 3.2, 2.1}, {-1, -1, 0.5, 6}, {4.5, 4.5, 9, 9}};
  std::mt19937 rng(19);
  for (int round = 0; round < 4; ++round) {
    std::vector<TSupportLink> links = test::RandomGridLinks(rng);
    links.push_back({{{0, 0}, {2.5, 2.5}, {5, 0}}});
    for (const bool index : {false, true}) {
      test::TKmNetwork k(links, index);
      TCalc calc(k.net);
      calc.SetShortest(false);
      TIntegerList nl;
      nl.Add(k.net.FromNodeOf(1));
      for (const TFloatRect& r : rects) {
        const auto inside = [&](const TFloatPoint& p) {
          return p.x >= r.xmin && p.x <= r.xmax && p.y >= r.ymin && p.y <= r.ymax;
        };
        std::set<std::int32_t> nodes;
        std::set<std::int32_t> linksIn;
        BruteForceRegion(k.net, inside, nodes, linksIn);
        const auto pg = calc.IsoPoly(&nl, nullptr, nullptr, 0.1, 0, r, nullptr, nullptr);
        std::set<std::int32_t> gotNodes;
        std::set<std::int32_t> gotLinks;
        for (const TCoordCostSite& site : pg->CoordCostSiteList) {
          if (site.infotype == ciNode) gotNodes.insert(site.Node);
          if (site.infotype == ciLocation) gotLinks.insert(site.Location.link);
        }
        EXPECT_EQ(gotNodes, nodes) << round << ' ' << index << ' ' << r.xmin;
        EXPECT_EQ(gotLinks, linksIn) << round << ' ' << index << ' ' << r.xmin;
      }
      // In the first rectangle lies no node, only the shape point of the bent link.
      const auto pg = calc.IsoPoly(&nl, nullptr, nullptr, 0.1, 0, rects[0], nullptr, nullptr);
      ASSERT_GT(pg->CoordCostSiteList.Count(), 0);
      const TFloatPointArrayEx bent = k.net.GetGISSection(pg->CoordCostSiteList[0].Location.link);
      ASSERT_EQ(bent.Count, 3);
      EXPECT_EQ(bent.Pnt[1], (TFloatPoint{2.5, 2.5}));
    }
  }
}

// The points along links against routes: on random grids, each point's cost is the cheapest
// route from a start (MatrixDyn2) plus that start's offset, with several starts sharing links,
// and its coordinate is where its location lies.
TEST(IsoPoly, PointCostsAreTheCheapestRoutePlusOffset) {
  std::mt19937 rng(7);
  for (int round = 0; round < 4; ++round) {
    test::TKmNetwork k(test::RandomGridLinks(rng));
    TCalc calc(k.net);
    calc.SetShortest(false);
    // Three starts on link 1, two on the last link, one elsewhere; the node start is the
    // from-node of a two-way link, so that a location at its start stands for it in the oracle.
    const std::int32_t last = k.net.LinkCount();
    TLocationList ll;
    for (const TLocation& loc :
         {TLocation{1, 0.2}, TLocation{last, 0.7}, TLocation{1, 0.9}, TLocation{last / 2 + 1, 0.4},
          TLocation{1, 0.5}, TLocation{last, 0.1}}) {
      ll.Add1(loc);
    }
    std::int32_t twoWay = 1;
    while (twoWay < last && (k.net.LengthOf(twoWay) == 0 || k.net.OneWayGet(twoWay) != 0))
      ++twoWay;
    TIntegerList nl;
    nl.Add(k.net.FromNodeOf(twoWay));
    TCostArray offset{0.3f};
    for (std::int32_t i = 0; i < ll.Count(); ++i)
      offset.push_back(static_cast<float>(rng() % 5) * 0.25f);
    const auto pg = calc.IsoPoly(&nl, &ll, &offset, 0.3, 0, TFloatRect{}, nullptr, nullptr);
    TLocationList starts;
    starts.Add1({twoWay, 0});
    for (std::int32_t i = 0; i < ll.Count(); ++i)
      starts.Add1(ll[i].loc);
    TLocationList points;
    std::vector<TCoordCostSite> added;
    for (const TCoordCostSite& s : pg->CoordCostSiteList) {
      if (s.infotype != ciLocation) continue;
      points.Add1(s.Location);
      added.push_back(s);
      EXPECT_EQ(s.P, k.net.Location2Coordinate(s.Location, 0));
    }
    ASSERT_GT(added.size(), 20u);
    const TMatrix routes = calc.MatrixDyn2(starts, points);
    for (std::size_t j = 0; j < added.size(); ++j) {
      double best = InfiniteCost;
      for (std::size_t i = 0; i < routes.size(); ++i) {
        const double r = routes[i][j];
        if (r >= 0 && r < InfiniteCost) best = std::min(best, r + offset[i]);
      }
      const TCoordCostSite& s = added[j];
      const std::string where = std::to_string(round) + " link " + std::to_string(s.Location.link) +
                                " at " + std::to_string(s.Location.percent);
      if (best >= InfiniteCost) {
        EXPECT_EQ(s.Cost, InfiniteCost) << where;
        continue;
      }
      EXPECT_NEAR(s.Cost, best, 1e-4) << where;
      ASSERT_GE(s.Site, 0) << where;
      ASSERT_LT(s.Site, static_cast<std::int32_t>(routes.size())) << where;
      EXPECT_NEAR(
          routes[static_cast<std::size_t>(s.Site)][j] + offset[static_cast<std::size_t>(s.Site)],
          best, 1e-4)
          << where;
    }
  }
}

// A spacing that would add more points than IsopolyMaxPoints is refused before any search, with
// the count in the message; up to the limit the points are added. A cap below 1 is refused.
TEST(IsoPoly, SpacingIsCappedInTotal) {
  TGrid g;
  TCalc calc(g.net);
  calc.SetShortest(false);
  TIntegerList nl;
  nl.Add(1);
  calc.IsopolyMaxPoints = 240;
  EXPECT_EQ(calc.IsoPoly(&nl, nullptr, nullptr, 0.25, 0, TFloatRect{}, nullptr, nullptr)
                ->CoordCostSiteList.Count(),
            36 + 240);
  ASSERT_EQ(
      Message([&] { calc.IsoPoly(&nl, nullptr, nullptr, 0.2, 0, TFloatRect{}, nullptr, nullptr); }),
      "AddNodes 0.2 would add 300 points, more than the 240 allowed");
  // The finer spacing of a few links counts too: 59 x 4 + 1 x 10 points.
  TBitArray fine;
  fine.SetSize(g.net.LinkCount() + 1);
  fine.SetBit(7, true);
  EXPECT_EQ(Message([&] {
              calc.IsoPoly(&nl, nullptr, nullptr, 0.25, 0.1, TFloatRect{}, nullptr, &fine);
            }),
            "AddNodes 0.25 would add 246 points, more than the 240 allowed");
  // A cap of zero or below is refused before any search, also when no spacing is asked for.
  for (const std::int64_t cap : {std::int64_t{0}, std::int64_t{-5}}) {
    calc.IsopolyMaxPoints = cap;
    for (const double spacing : {0.25, 0.0}) {
      EXPECT_EQ(Message([&] {
                  calc.IsoPoly(&nl, nullptr, nullptr, spacing, 0, TFloatRect{}, nullptr, nullptr);
                }),
                "IsopolyMaxPoints should be > 0, not " + std::to_string(cap));
      EXPECT_THROW(calc.IsoPolyFast(&nl, nullptr, nullptr, spacing, 0, 0, nullptr, nullptr),
                   EInvalidParameter);
    }
  }
  // The default limit: a spacing of a millimetre on 60 km of streets.
  calc.IsopolyMaxPoints = TCalc(g.net).IsopolyMaxPoints;
  EXPECT_THROW(calc.IsoPoly(&nl, nullptr, nullptr, 1e-6, 0, TFloatRect{}, nullptr, nullptr),
               EInvalidParameter);
}

// IsoPolyFast's region is a square around every start: without a spatial index the same nodes
// and links as through the index, and as a filter that tests every node and vertex against every
// square, with many starts.
TEST(IsoPoly, FastRegionAroundManyStartsWithAndWithoutIndex) {
  std::mt19937 rng(31);
  for (int round = 0; round < 3; ++round) {
    const std::vector<TSupportLink> links = test::RandomGridLinks(rng);
    std::set<std::int32_t> got[2][2];
    for (const bool index : {false, true}) {
      test::TKmNetwork k(links, index);
      TCalc calc(k.net);
      calc.SetShortest(false);
      calc.MaxCost = 0.37f;
      TIntegerList nl;
      for (std::int32_t i = 0; i < 12; ++i)
        nl.Add(static_cast<std::int32_t>(rng() % static_cast<unsigned>(k.net.NodeCount())) + 1);
      const double buffer = 0.21;
      const auto pg = calc.IsoPolyFast(&nl, nullptr, nullptr, 0.1, 0, buffer, nullptr, nullptr);
      for (const TCoordCostSite& site : pg->CoordCostSiteList) {
        if (site.infotype == ciNode) got[index][0].insert(site.Node);
        if (site.infotype == ciLocation) got[index][1].insert(site.Location.link);
      }
      // The brute-force filter.
      const double half = calc.MaxCost / k.net.LengthAlpha() + buffer;
      const auto inside = [&](const TFloatPoint& p) {
        for (std::int32_t i = 0; i < nl.Count(); ++i) {
          const TFloatPoint c = k.net.Node2Coordinate(nl[i]);
          if (p.x >= c.x - half && p.x <= c.x + half && p.y >= c.y - half && p.y <= c.y + half)
            return true;
        }
        return false;
      };
      std::set<std::int32_t> nodes;
      std::set<std::int32_t> linksIn;
      BruteForceRegion(k.net, inside, nodes, linksIn);
      EXPECT_EQ(got[index][0], nodes) << round << ' ' << index;
      EXPECT_EQ(got[index][1], linksIn) << round << ' ' << index;
      EXPECT_LT(nodes.size(), static_cast<std::size_t>(k.net.NodeCount())) << round;
    }
  }
}

TEST(DriveTimeSimpleDyn, RefusesBadAngleAndSteps) {
  TGrid g;
  TCalc calc(g.net);
  calc.SetShortest(false);
  TStepList steps;
  steps.Add(1);
  EXPECT_EQ(Message([&] {
              calc.DriveTimeSimpleDyn("x", gfSHP, {1, 0.5}, &steps, 46, true, true);
            }),
            "Angle must be in 0 to 45 range");
  TStepList empty;
  EXPECT_EQ(Message([&] {
              calc.DriveTimeSimpleDyn("x", gfSHP, {1, 0.5}, &empty, 0, true, true);
            }),
            "Steps can not be empty");
}

// A band shaped like a hockey stick: the centre of its box lies outside it, so the ring is drawn
// around the mean of its hull's corners, which must lie strictly inside the hull (not on its
// long edge, where the hull found around the box centre put it), or the band loses its ring.
// From every link's middle and quarter: one polygon holding all the band's points.
TEST(DriveTimeSimpleDyn, BandWhoseBoxCentreLiesOutsideKeepsItsRing) {
  KVNET_REQUIRE_OGRINFO();
  const std::vector<TSupportLink> links = {
      {{{2, 2}, {3, 3}}}, {{{3, 3}, {4, 4}}}, {{{4, 4}, {6, 6}}}, {{{6, 6}, {5, 6}}}};
  test::TKmNetwork k(links);
  TCalc calc(k.net);
  calc.SetShortest(false);
  TStepList steps;
  steps.Add(20);
  test::TTempDir dir;
  for (std::int32_t link = 1; link <= k.net.LinkCount(); ++link) {
    for (const double at : {0.25, 0.5}) {
      const std::string name = dir.File("band" + std::to_string(link) + std::to_string(at));
      calc.DriveTimeSimpleDyn(name, gfMIF, {link, at}, &steps, 0, false, false);
      const test::TOgrLayer layer = test::OgrLayer(name + ".mif");
      ASSERT_TRUE(layer.opened) << layer.messages;
      ASSERT_EQ(layer.features.size(), 1u) << "link " << link << " at " << at;
      // The hull: (2 2), (6 6), (5 6), closed; no other corner.
      const std::string& g = layer.features[0].geometry;
      for (const char* corner : {"2 2", "6 6", "5 6"})
        EXPECT_NE(g.find(corner), std::string::npos) << g;
      EXPECT_EQ(g.find("4 4"), std::string::npos) << g;
    }
  }
}

// Every band's polygon is valid and contains the band before it (plain), and the doughnuts are
// valid and overlap nowhere, checked by Shapely: with the convex hull and a concave outline, with
// and without smoothing, from the edge of the grid and from inside it.
TEST(DriveTimeSimpleDyn, BandsAreValidNestedAndDisjointAsDoughnuts) {
  KVNET_REQUIRE_SHAPELY();
  KVNET_REQUIRE_OGRINFO();
  TGrid g;
  TCalc calc(g.net);
  calc.SetShortest(false);
  TStepList steps;
  for (const float s : {1.f, 2.f, 3.5f})
    steps.Add(s);
  struct TCase {
    bool doughnut;
    double angle;
    std::int32_t passes, rounded, deviation;
  };
  const TCase cases[] = {{false, 0, 0, 0, 0}, {false, 20, 2, 4, 0}, {true, 0, 2, 4, 0},
                         {true, 20, 0, 0, 0}, {true, 20, 3, 3, 5},  {false, 45, 1, 3, 10}};
  // On the grid's edge (link 1 runs along y = 0), and on the street from (2, 2) to (3, 2).
  std::int32_t inner = 0;
  for (std::int32_t link = 1; link <= g.net.LinkCount(); ++link) {
    if (g.net.FromNodeOf(link) == test::NodeAt(g.net, 2, 2) &&
        g.net.ToNodeOf(link) == test::NodeAt(g.net, 3, 2)) {
      inner = link;
    }
  }
  ASSERT_NE(inner, 0);
  const TLocation starts[] = {{1, 0.5}, {inner, 0.3}};
  test::TTempDir dir;
  std::ostringstream script;
  script << "from shapely import wkt\nfrom shapely.validation import explain_validity\n";
  int layers = 0;
  for (const TLocation& start : starts) {
    for (const TCase& c : cases) {
      calc.SetSmoothing(c.passes, c.rounded, c.deviation);
      const std::string name = dir.File("band" + std::to_string(layers++));
      calc.DriveTimeSimpleDyn(name, gfSHP, start, &steps, c.angle, c.doughnut, true);
      const test::TOgrLayer layer = test::OgrLayer(name + ".shp");
      ASSERT_TRUE(layer.opened) << layer.messages;
      ASSERT_EQ(layer.features.size(), 3u) << name;
      script << "g = [wkt.loads(s) for s in [";
      for (const auto& f : layer.features)
        script << '"' << f.geometry << "\",";
      script << "]]\nok = all(x.is_valid for x in g)\nprint(ok, ok and "
             << (c.doughnut
                     ? "all(g[i].intersection(g[i + 1]).area < 1e-6 * g[i].area for i in range(2))"
                     : "all(g[i + 1].buffer(1e-9).contains(g[i]) for i in range(2))")
             << ", [explain_validity(x) for x in g if not x.is_valid])\n";
    }
  }
  std::ofstream(dir.File("check.py")) << script.str();
  ASSERT_EQ(
      std::system(("/usr/bin/python3 " + dir.File("check.py") + " > " + dir.File("out")).c_str()),
      0);
  std::ifstream in(dir.File("out"));
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    EXPECT_EQ(line, "True True []") << "layer " << n;
    ++n;
  }
  EXPECT_EQ(n, layers);
}

// ---- band polygons on random street networks

// Reads band polygons, the layers of many runs (WKT lines "<run> <band> <doughnut> <polygon>"),
// and prints a line for every polygon that is not valid, that does not contain the band before
// it, or whose hole is not the band before it; then "polygons <count>". The smaller band may
// stick out of the larger band's outer ring by no more than 1e-12 times the largest coordinate
// magnitude of the two (measured at the corners of the parts outside; a tiny buffer is not used,
// GEOS's buffer breaks down at such distances). A doughnut's hole is the previous band's ring
// drawn a hair's breadth (a relative 1e-7) towards the centre: its Hausdorff distance from that
// ring may be at most 2e-7 times the ring's extent.
constexpr const char* kBandScript = R"(
import sys
from shapely import wkt
from shapely.geometry import LineString, Point, Polygon
from shapely.validation import explain_validity

def magnitude(*gs):
    return max(max(abs(v) for v in g.bounds) for g in gs)

def sticks_out(inner, outer):
    if outer.covers(inner):
        return 0.0
    rest = inner.difference(outer)
    parts = [rest] if rest.geom_type == 'Polygon' else list(getattr(rest, 'geoms', []))
    corners = [c for p in parts if p.geom_type == 'Polygon' for c in p.exterior.coords]
    return max((outer.distance(Point(c)) for c in corners), default=0.0)

count = 0
last_run = None
for line in open(sys.argv[1]):
    run, band, doughnut, text = line.split(' ', 3)
    g = wkt.loads(text)
    count += 1
    where = run + ' ' + band
    if run != last_run:
        prev = None
        last_run = run
    if not g.is_valid:
        print('invalid', where, explain_validity(g))
    shell = Polygon(g.exterior)
    holes = len(g.interiors)
    if prev is None or doughnut == '0':
        if holes != 0:
            print('holes', where, holes)
    elif holes != 1:
        print('holes', where, holes)
    else:
        x0, y0, x1, y1 = prev.bounds
        d = LineString(g.interiors[0].coords).hausdorff_distance(LineString(prev.exterior.coords))
        if d > 2e-7 * max(x1 - x0, y1 - y0):
            print('hole', where, d)
    if prev is not None:
        out = sticks_out(prev, shell)
        if out > 1e-12 * magnitude(shell, prev):
            print('not-nested', where, out)
    prev = shell
print('polygons', count)
)";

struct TBandSetting {
  double angle;
  std::int32_t passes, rounded, deviation;
  bool doughnut, includeLinks;
};

// Angles 5 to 45, smoothing off and up to the largest settings, doughnuts and link points.
constexpr TBandSetting kBandSettings[] = {
    {5, 0, 0, 0, false, true},   {10, 1, 3, 0, true, true},   {15, 2, 4, 5, false, false},
    {20, 3, 5, 10, true, false}, {25, 5, 6, 15, false, true}, {30, 0, 0, 0, true, false},
    {45, 5, 6, 15, true, true},  {35, 2, 6, 15, false, false}};

struct TBandRun {
  std::int32_t link;
  double percent;
  std::vector<float> steps;
};

// A 25 x 25 street grid (100 m blocks) with one-way streets and missing blocks, in metres or
// moved to degrees near 52 N (the links keep their shape within a few per mille).
struct TBandNetwork {
  TNetworkDir dir;
  TNetwork net;
  explicit TBandNetwork(TCoordinateUnit unit)
      : dir(Links(unit), [unit] {
          TNetworkWriterOptions o;
          o.unit = unit;
          o.allowLoops = false;
          return o;
        }()) {
    net.SetDirectory(dir.Path());
    net.Open(true, true, false, 0);
  }
  static std::vector<TSupportLink> Links(TCoordinateUnit unit) {
    test::TRoadNetworkOptions options;
    options.seed = 32;
    options.columns = options.rows = 25;
    options.onewayShare = 0.25;
    options.missingShare = 0.1;
    std::vector<TSupportLink> links = test::GenerateRoadNetwork(options);
    if (unit == cuDeg) {
      for (TSupportLink& link : links) {
        for (TFloatPoint& p : link.points)
          p = {4.9 + p.x / (111320 * std::cos(52 * M_PI / 180)), 52 + p.y / 111320};
      }
    }
    return links;
  }
};

// Runs the bands of each start with each setting and appends their polygons to wkt, one line per
// polygon ("<run> <band> <doughnut> <polygon>", runs numbered on from runs->size()); names each
// run in runs. Returns the number of polygons.
int WriteBands(TNetwork& net, const std::string& unit, const std::vector<TBandRun>& starts,
               std::ostringstream& wkt, std::vector<std::string>* runs) {
  TCalc calc(net);
  calc.SetShortest(false);
  int polygons = 0;
  for (const TBandRun& r : starts) {
    TStepList steps;
    for (const float s : r.steps)
      steps.Add(s);
    for (std::size_t k = 0; k < std::size(kBandSettings); ++k) {
      const TBandSetting& s = kBandSettings[k];
      std::ostringstream name;
      name.precision(17);
      name << unit << ", link " << r.link << " at " << r.percent << ", setting " << k;
      calc.SetSmoothing(s.passes, s.rounded, s.deviation);
      calc.DriveTimeSimpleDyn("", gfArray, {r.link, r.percent}, &steps, s.angle, s.doughnut,
                              s.includeLinks);
      const TGISArray& layer = calc.GISarray();
      for (std::int32_t i = 0; i < layer.RecCount; ++i) {
        const TRec& rec = layer.Rec[static_cast<std::size_t>(i)];
        wkt << runs->size() << ' ' << GISValueToText(rec.Attr[0]) << ' ' << (s.doughnut ? 1 : 0)
            << " POLYGON (";
        for (std::size_t part = 0; part < rec.Coord.size(); ++part) {
          wkt << (part == 0 ? "(" : ", (");
          for (std::size_t j = 0; j < rec.Coord[part].size(); ++j)
            wkt << (j == 0 ? "" : ", ") << rec.Coord[part][j].x << ' ' << rec.Coord[part][j].y;
          wkt << ')';
        }
        wkt << ")\n";
        ++polygons;
      }
      runs->push_back(name.str());
    }
  }
  return polygons;
}

// Random starts on the network, each with 4 random steps (kilometres), the first often so small
// that its band is a sliver along the start link.
std::vector<TBandRun> RandomBandRuns(const TNetwork& net, std::mt19937& rng, int count) {
  std::uniform_int_distribution<std::int32_t> link(1, net.LinkCount());
  std::uniform_real_distribution<double> unit(0, 1);
  std::vector<TBandRun> runs;
  while (static_cast<int>(runs.size()) < count) {
    TBandRun r{link(rng), unit(rng), {}};
    if (!(net.LengthOf(r.link) > 0)) continue;
    float step = static_cast<float>(0.03 + 0.2 * unit(rng));
    for (int k = 0; k < 4; ++k) {
      r.steps.push_back(step);
      step += static_cast<float>(0.1 + 0.4 * unit(rng));
    }
    runs.push_back(r);
  }
  return runs;
}

// The band polygons of random starts on street grids in metres and in degrees, with every
// setting: every polygon valid, every band holding the one before it, every doughnut's hole the
// band before it; Shapely checks them all in one run. First the starts where polygons crossed
// themselves or left out the band before before the ring union was decided exactly (a crossing
// of nearly parallel edges put far away, crossings a unit in the last place beside a corner,
// first bands that are slivers along one street).
TEST(DriveTimeSimpleDyn, RandomBandsAreValidAndNested) {
  const std::vector<TBandRun> regressions[] = {
      {{6, 0.96498714950550735, {0.161088586f, 0.561050236f, 0.963841021f, 1.36926365f}}},
      {{1084, 0.081805112406975383, {0.119610406f, 0.605229676f, 0.748910069f, 0.868200779f}},
       {212, 0.29223579389209337, {0.104511768f, 0.242952123f, 0.48664242f, 0.650030494f}},
       {48, 0.484613177805021, {0.142126441f, 0.564991057f, 0.768206477f, 0.990150452f}},
       {23, 0.44442709414837023, {0.119664341f, 0.52451086f, 0.764585614f, 1.20600784f}},
       {1073, 0.37562334991693974, {0.129041687f, 0.425243616f, 0.657893658f, 0.862802804f}},
       {361, 0.63901481657449755, {0.112812877f, 0.323371232f, 0.677825212f, 0.838047743f}}}};
  std::ostringstream wkt;
  wkt.precision(17);
  std::vector<std::string> runs;
  int polygons = 0;
  std::mt19937 rng(2032);
  for (const TCoordinateUnit unit : {cuM, cuDeg}) {
    TBandNetwork network(unit);
    std::vector<TBandRun> starts = regressions[unit == cuM ? 0 : 1];
    for (const TBandRun& r : RandomBandRuns(network.net, rng, 100))
      starts.push_back(r);
    polygons += WriteBands(network.net, unit == cuM ? "metres" : "degrees", starts, wkt, &runs);
  }
  KVNET_PYTHON_ORACLE(out, kBandScript, wkt.str(), "shapely");
  std::istringstream lines(out);
  int checked = -1;
  int faults = 0;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string what;
    std::size_t run = 0;
    fields >> what >> run;
    if (what == "polygons") {
      checked = static_cast<int>(run);
    } else {
      ++faults;
      ADD_FAILURE() << line << " (" << (run < runs.size() ? runs[run] : "?") << ")";
    }
  }
  EXPECT_EQ(faults, 0);
  EXPECT_EQ(checked, polygons);
  EXPECT_GE(checked, 2000);
}

}  // namespace
}  // namespace kvnet
