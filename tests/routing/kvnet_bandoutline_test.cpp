// The band outline (convex hull, angular refinement, the previous band's ring) and ring
// smoothing; the hull is checked against Shapely's on random point sets.
#include "spatial/kvnet_bandoutline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include "foundation/kvnet_exceptions.h"
#include "foundation/kvnet_rings.h"
#include "support/kvnet_test_support.h"

namespace kvnet {
namespace {

TConvexList ListOf(const std::vector<TFloatPoint>& points) {
  TConvexList list;
  for (const TFloatPoint& p : points)
    list.Add({p, 0, 0, false});
  return list;
}

std::set<std::pair<double, double>> Included(const TConvexList& list) {
  std::set<std::pair<double, double>> s;
  for (const TConvexListItem& item : list) {
    if (item.incl) s.insert({item.P.x, item.P.y});
  }
  return s;
}

TEST(BandOutline, ThreePointsAndAPointInsideTheTriangle) {
  TConvexList three = ListOf({{0, 0}, {4, 0}, {2, 3}});
  SelectOutline(three, {2, 1}, cuM, 0.3, nullptr);
  EXPECT_EQ(three.CountIncluded(), 3);
  // The inner point is left out of the hull; with a tolerance it joins when no farther point
  // lies within its angular window.
  const std::vector<TFloatPoint> four{{0, 0}, {4, 0}, {2, 4}, {2, 0.5}};
  TConvexList hull = ListOf(four);
  SelectOutline(hull, {2, 1}, cuM, 0, nullptr);
  EXPECT_EQ(Included(hull), (std::set<std::pair<double, double>>{{0, 0}, {4, 0}, {2, 4}}));
  TConvexList narrow = ListOf(four);
  SelectOutline(narrow, {2, 1}, cuM, 0.1, nullptr);  // (2, 0.5) is straight south: alone
  EXPECT_EQ(narrow.CountIncluded(), 4);
  TConvexList wide = ListOf(four);
  SelectOutline(wide, {2, 1}, cuM, 1.2, nullptr);  // the far corners fall into its window
  EXPECT_EQ(wide.CountIncluded(), 3);
  // A previous ring that its new edges would cross keeps it out.
  const TFloatPointArrayEx2 previous =
      MakeRing(std::vector<TFloatPoint>{{1.8, 0.2}, {2.2, 0.2}, {2.2, 0.8}, {1.8, 0.8}});
  TConvexList blocked = ListOf(four);
  SelectOutline(blocked, {2, 1}, cuM, 0.1, &previous);
  EXPECT_EQ(blocked.CountIncluded(), 3);
}

TEST(BandOutline, HullAgreesWithShapely) {
  if (std::system("/usr/bin/python3 -c 'import shapely' 2>/dev/null") != 0) {
    GTEST_SKIP() << "shapely under /usr/bin/python3 is missing";
  }
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> coord(-50, 50);
  test::TTempDir dir;
  std::ostringstream script;
  script << "from shapely.geometry import MultiPoint\n";
  std::vector<std::set<std::pair<double, double>>> ours;
  std::vector<std::set<std::pair<double, double>>> sorted;  // HullRing
  for (int t = 0; t < 30; ++t) {
    std::vector<TFloatPoint> points;
    script << "h = MultiPoint([";
    for (int i = 0; i < 4 + t; ++i) {
      points.push_back({static_cast<double>(coord(rng)), static_cast<double>(coord(rng))});
      script << '(' << points.back().x << ',' << points.back().y << "),";
    }
    script << "]).convex_hull\nprint(sorted(set(h.exterior.coords)))\n";
    TConvexList list = ListOf(points);
    SelectOutline(list, {0.5, 0.25}, cuM, 0, nullptr);
    ours.push_back(Included(list));
    std::set<std::pair<double, double>> ring;
    const TFloatPointArrayEx2 hull = HullRing(points);
    for (const TFloatPoint& p : RingPoints(hull))
      ring.insert({p.x, p.y});
    sorted.push_back(ring);
  }
  std::ofstream(dir.File("hull.py")) << script.str();
  ASSERT_EQ(
      std::system(("/usr/bin/python3 " + dir.File("hull.py") + " > " + dir.File("out")).c_str()),
      0);
  std::ifstream in(dir.File("out"));
  std::string line;
  for (std::size_t t = 0; t < ours.size(); ++t) {
    ASSERT_TRUE(std::getline(in, line));
    std::ostringstream mine;
    mine << '[';
    bool first = true;
    for (const auto& [x, y] : ours[t]) {
      mine << (first ? "" : ", ") << '(' << x << ".0, " << y << ".0)";
      first = false;
    }
    mine << ']';
    EXPECT_EQ(mine.str(), line) << "set " << t;
    EXPECT_EQ(sorted[t], ours[t]) << "set " << t;
  }
}

TEST(StarRings, StarTestAndUnionAlongEveryRay) {
  const TFloatPoint o{0, 0};
  const TFloatPointArrayEx2 square =
      MakeRing(std::vector<TFloatPoint>{{-1, -1}, {1, -1}, {1, 1}, {-1, 1}});
  const TFloatPointArrayEx2 diamond =
      MakeRing(std::vector<TFloatPoint>{{0, 1.3}, {-1.3, 0}, {0, -1.3}, {1.3, 0}});  // clockwise
  // An arrowhead: its whole inside is seen from a point on its axis, not from a wing.
  const TFloatPointArrayEx2 arrow =
      MakeRing(std::vector<TFloatPoint>{{0, 1}, {1, -1}, {0, 0}, {-1, -1}});
  EXPECT_TRUE(RingIsStarAround(square, o));
  EXPECT_TRUE(RingIsStarAround(diamond, o));
  EXPECT_FALSE(RingIsStarAround(square, {1, 0}));  // on the edge
  EXPECT_FALSE(RingIsStarAround(square, {2, 0}));  // outside
  EXPECT_TRUE(RingIsStarAround(arrow, {0, 0.5}));
  EXPECT_FALSE(RingIsStarAround(arrow, {0.6, -0.5}));
  for (const auto& [a, b] : {std::pair{square, diamond}, std::pair{diamond, square}}) {
    const TFloatPointArrayEx2 u = StarUnion(a, b, o);
    EXPECT_TRUE(RingIsStarAround(u, o));
    // The square and the diamond's four tips beyond it: 4 + 4 x 0.3 x 0.3.
    EXPECT_NEAR(std::fabs(RingArea2(RingPoints(u))) / 2, 4.36, 1e-12);
    for (const TFloatPointArrayEx2* r : {&a, &b}) {
      for (const TFloatPoint& p : RingPoints(*r)) {
        const TFloatPoint in{p.x * (1 - 1e-9), p.y * (1 - 1e-9)};
        EXPECT_TRUE(PointInRing(in, RingPoints(u))) << p.x << ' ' << p.y;
      }
    }
  }
  // A ring inside the other adds nothing.
  const TFloatPointArrayEx2 small =
      MakeRing(std::vector<TFloatPoint>{{-0.5, -0.5}, {0.5, -0.5}, {0, 0.5}});
  EXPECT_NEAR(std::fabs(RingArea2(RingPoints(StarUnion(small, square, o)))), 8, 1e-12);
  EXPECT_EQ(HullRing({{0, 0}, {1, 1}, {2, 2}}).Last, -1);
}

TEST(SmoothRing, LeavesAloneOrRoundsAndThins) {
  const TFloatPointArrayEx2 square =
      MakeRing(std::vector<TFloatPoint>{{0, 0}, {0, 10}, {10, 10}, {10, 0}});
  TFloatPointArrayEx2 ring = square;
  SmoothRing(ring, 0, 0, false, cuM, 0);
  EXPECT_EQ(ring.Pnt, square.Pnt);
  TFloatPointArrayEx2 two = MakeRing(std::vector<TFloatPoint>{{0, 0}, {1, 1}});
  two.Pnt.pop_back();
  two.Last = 1;
  SmoothRing(two, 2, 4, false, cuM, 5);
  EXPECT_EQ(two.Last, 1);
  // (5 - 1) x 2^5 + 1 points are allowed; a ring whose result would pass 1,000,000 is not.
  std::vector<TFloatPoint> many;
  for (int i = 0; i < 40000; ++i)
    many.push_back({std::cos(i * 1e-4), std::sin(i * 1e-4)});
  TFloatPointArrayEx2 big = MakeRing(many);
  const std::vector<TFloatPoint> before = big.Pnt;
  SmoothRing(big, 5, 4, false, cuM, 0);
  EXPECT_EQ(big.Pnt, before);
  // Corner cutting with rounded 4: each edge gives its points at 1/4 and 3/4.
  ring = square;
  SmoothRing(ring, 1, 4, false, cuM, 0);
  ASSERT_EQ(ring.Last, 8);
  EXPECT_EQ(ring.Pnt[0], (TFloatPoint{0, 2.5}));
  EXPECT_EQ(ring.Pnt[1], (TFloatPoint{0, 7.5}));
  EXPECT_EQ(ring.Pnt[8], ring.Pnt[0]);
  EXPECT_FALSE(RingIsClockwise(RingPoints(ring)) != RingIsClockwise(RingPoints(square)));
  // An open line keeps its ends; points on a straight run are thinned by the deviation.
  TFloatPointArrayEx2 line;
  line.Pnt = {{0, 0}, {1, 0.001}, {2, 0}, {3, 0.001}, {4, 0}, {4, 5}};
  line.Last = 5;
  SmoothRing(line, 0, 0, true, cuM, 2);
  EXPECT_EQ(line.Pnt, (std::vector<TFloatPoint>{{0, 0}, {4, 0}, {4, 5}}));
  TFloatPointArrayEx2 bad = square;
  EXPECT_THROW(SmoothRing(bad, 2, 1, false, cuM, 0), EOutOfRange);
}

}  // namespace
}  // namespace kvnet
