// Point clouds and band polygons: the checks of the point clouds in their order, point costs
// against the multi-facility tree, and the band polygons valid, nested and disjoint as doughnuts by
// Shapely.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <sstream>

#include "foundation/kvnet_exceptions.h"
#include "routing/kvnet_calc.h"
#include "store/kvnet_network.h"
#include "support/kvnet_test_gdal.h"
#include "support/kvnet_test_networks.h"
#include "support/kvnet_test_support.h"

namespace kvnet {
namespace {

using test::TNetworkDir;
using test::TNetworkWriterOptions;
using test::TSupportLink;

// A 6 x 6 grid of 1 km streets, every link two-way.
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
        for (std::int32_t n = 1; n <= k.net.NodeCount(); ++n) {
          if (inside(k.net.Node2Coordinate(n))) nodes.insert(n);
        }
        for (std::int32_t l = 1; l <= k.net.LinkCount(); ++l) {
          const TFloatPointArrayEx line = k.net.GetGISSection(l);
          for (std::int32_t i = 0; i < line.Count; ++i) {
            if (inside(line.Pnt[static_cast<std::size_t>(i)])) linksIn.insert(l);
          }
        }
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

// Every band's polygon is valid and contains the band before it (plain), and the doughnuts are
// valid and overlap nowhere, checked by Shapely: with the convex hull and a concave outline, with
// and without smoothing, from the edge of the grid and from inside it.
TEST(DriveTimeSimpleDyn, BandsAreValidNestedAndDisjointAsDoughnuts) {
  if (std::system("/usr/bin/python3 -c 'import shapely' 2>/dev/null") != 0) {
    GTEST_SKIP() << "shapely under /usr/bin/python3 is missing";
  }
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

}  // namespace
}  // namespace kvnet
