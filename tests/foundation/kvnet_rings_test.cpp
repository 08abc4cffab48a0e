#include "foundation/kvnet_rings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "support/kvnet_test_support.h"

namespace kvnet {
namespace {

TFloatPointArrayEx2 Ring(std::vector<TFloatPoint> points) {
  return MakeRing(points);
}

TFloatPointArrayEx2 Square(double x0, double y0, double size) {
  return Ring({{x0, y0}, {x0, y0 + size}, {x0 + size, y0 + size}, {x0 + size, y0}});
}

// Runs a Python script under the system's Python and returns its standard output lines.
std::vector<std::string> RunPython(const test::TTempDir& dir, const std::string& script) {
  std::ofstream(dir.File("check.py")) << script;
  const std::string command =
      "/usr/bin/python3 " + dir.File("check.py") + " > " + dir.File("out.txt");
  EXPECT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(dir.File("out.txt"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

std::string PythonRing(const TFloatPointArrayEx2& ring) {
  std::ostringstream out;
  out.precision(17);
  out << '[';
  for (const TFloatPoint& p : RingPoints(ring))
    out << '(' << p.x << ',' << p.y << "),";
  out << ']';
  return out.str();
}

// A star-shaped ring around (cx, cy) on a coarse grid, so that vertices and edges of different
// rings often meet the test points exactly.
TFloatPointArrayEx2 RandomRing(std::mt19937& rng, double cx, double cy, double radius) {
  std::uniform_int_distribution<int> count(3, 9);
  std::uniform_real_distribution<double> r(0.3, 1.0);
  const int n = count(rng);
  std::vector<TFloatPoint> points;
  for (int i = 0; i < n; ++i) {
    const double angle = 2 * M_PI * i / n;
    const double d = radius * r(rng);
    points.push_back({std::round(cx + d * std::cos(angle)), std::round(cy + d * std::sin(angle))});
  }
  return Ring(points);
}

TEST(Rings, HalfOpenEdgesOfASquare) {
  const TFloatPointArrayEx2 square = Square(0, 0, 2);
  struct TCase {
    TFloatPoint p;
    bool inside;
  };
  const TCase cases[] = {{{1, 1}, true},        {{0, 1}, true},  {{1, 0}, true},
                         {{0, 0}, true},        {{2, 1}, false}, {{1, 2}, false},
                         {{2, 2}, false},       {{2, 0}, false}, {{0, 2}, false},
                         {{-1, 1}, false},      {{3, 1}, false}, {{1, -1e-12}, false},
                         {{1.999, 1.999}, true}};
  for (const TCase& c : cases)
    EXPECT_EQ(PointInRing(c.p, RingPoints(square)), c.inside) << c.p.x << ' ' << c.p.y;
  // Tiles that share edges take each point exactly once.
  const TFloatPointArrayEx2 right = Square(2, 0, 2);
  const TFloatPointArrayEx2 above = Square(0, 2, 2);
  for (const TFloatPoint p : {TFloatPoint{2, 1}, TFloatPoint{1, 2}, TFloatPoint{2, 2}}) {
    const int count = PointInRing(p, RingPoints(square)) + PointInRing(p, RingPoints(right)) +
                      PointInRing(p, RingPoints(above)) +
                      PointInRing(p, RingPoints(Square(2, 2, 2)));
    EXPECT_EQ(count, 1) << p.x << ' ' << p.y;
  }
  // Open or closed, degenerate rings contain nothing.
  EXPECT_FALSE(PointInRing({0, 0}, RingPoints(Ring({{0, 0}, {1, 1}}))));
  const std::vector<TFloatPoint> open{{0, 0}, {0, 2}, {2, 2}, {2, 0}};
  EXPECT_TRUE(PointInRing({1, 1}, open));
}

TEST(Rings, OrientationAtTheLowestVertex) {
  TFloatPointArrayEx2 square = Square(0, 0, 1);  // (0,0) (0,1) (1,1) (1,0): clockwise
  EXPECT_TRUE(RingIsClockwise(RingPoints(square)));
  OrientRing(square, false);
  EXPECT_FALSE(RingIsClockwise(RingPoints(square)));
  EXPECT_GT(RingArea2(RingPoints(square)), 0);
  EXPECT_EQ(square.Pnt.front(), square.Pnt.back());
  // A repeated lowest vertex and a concave notch next to it do not confuse the test.
  const TFloatPointArrayEx2 notch =
      Ring({{0, 0}, {4, 0}, {4, 0}, {4, 4}, {2, 1}, {0, 4}});  // counter-clockwise
  EXPECT_FALSE(RingIsClockwise(RingPoints(notch)));
}

TEST(Rings, AgreeWithShapelyOnRandomRingsAndPoints) {
  KVNET_REQUIRE_SHAPELY();
  std::mt19937 rng(77);
  std::uniform_int_distribution<int> coord(-12, 12);
  test::TTempDir dir;
  std::ostringstream script;
  script << "from shapely.geometry import Polygon, Point, LinearRing\n";
  std::vector<int> ours;
  for (int r = 0; r < 40; ++r) {
    const TFloatPointArrayEx2 ring = RandomRing(rng, 0, 0, 10);
    script << "ring = " << PythonRing(ring) << "\n";
    script << "print('cw', int(not LinearRing(ring).is_ccw))\n";
    ours.push_back(RingIsClockwise(RingPoints(ring)));
    script << "poly = Polygon(ring)\n";
    for (int i = 0; i < 30; ++i) {
      const TFloatPoint p{static_cast<double>(coord(rng)), static_cast<double>(coord(rng))};
      ours.push_back(PointInRing(p, RingPoints(ring)));
      // Points on the boundary follow the half-open rule, which Shapely does not know.
      script << "pt = Point(" << p.x << ',' << p.y << ")\n"
             << "print('skip' if poly.boundary.distance(pt) == 0 else int(poly.contains(pt)))\n";
    }
  }
  const std::vector<std::string> lines = RunPython(dir, script.str());
  ASSERT_EQ(lines.size(), ours.size());
  int compared = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string expected = lines[i];
    if (expected.rfind("cw ", 0) == 0) expected = expected.substr(3);
    if (expected == "skip") continue;
    EXPECT_EQ(ours[i], std::stoi(expected)) << "line " << i;
    ++compared;
  }
  EXPECT_GT(compared, 1000);
}

TEST(Rings, NestedRingsGroupIntoValidPolygons) {
  KVNET_REQUIRE_SHAPELY();
  // Squares nested four deep beside a separate island with a hole: the parity makes holes of
  // depths 1 and 3, and every hole goes to the ring directly around it.
  TRingList rings{Square(0, 0, 10), Square(30, 0, 5), Square(2, 2, 6),  Square(31, 1, 2),
                  Square(3, 3, 4),  Square(4, 4, 2),  Square(40, 40, 1)};
  const TRingNesting nesting = NestRings(rings);
  EXPECT_EQ(nesting.hole, (std::vector<bool>{false, false, true, true, false, true, false}));
  const std::vector<TRingGroup> groups = GroupRings(nesting);
  EXPECT_EQ(groups, (std::vector<TRingGroup>{{0, 2}, {1, 3}, {4, 5}, {6}}));
  EXPECT_EQ(SectionIndices(groups), (std::vector<std::int32_t>{0, 1, -2, 3, -4, 5, -6}));

  test::TTempDir dir;
  std::ostringstream script;
  script << "from shapely.geometry import Polygon, MultiPolygon\npolys = []\n";
  for (const TRingGroup& group : groups) {
    script << "polys.append(Polygon(" << PythonRing(rings[static_cast<std::size_t>(group[0])])
           << ", [";
    for (std::size_t i = 1; i < group.size(); ++i)
      script << PythonRing(rings[static_cast<std::size_t>(group[i])]) << ',';
    script << "]))\n";
  }
  script << "m = MultiPolygon(polys)\nprint(int(m.is_valid), m.area)\n";
  const std::vector<std::string> lines = RunPython(dir, script.str());
  ASSERT_EQ(lines.size(), 1u);
  // 100 - 36 + 16 - 4, plus 25 - 4, plus 1.
  EXPECT_EQ(lines[0], "1 98.0");
}

TEST(Rings, GroupingEndsWhenNoOuterRingTakesAHole) {
  // Parities that no set of simple rings gives (they arise from rings that cross): every ring a
  // hole, and then a hole inside another hole that is still unassigned.
  TRingList rings{Square(0, 0, 10), Square(1, 1, 2), Square(0.5, 0.5, 4)};
  TRingNesting nesting = NestRings(rings);
  nesting.hole = {true, true, true};  // no outer ring at all
  EXPECT_TRUE(GroupRings(nesting).empty());
  nesting.hole = {false, true, true};
  // Ring 1 lies in ring 2, which is still unassigned when ring 1's turn comes: 2 joins, 1 not.
  EXPECT_EQ(GroupRings(nesting), (std::vector<TRingGroup>{{0, 2}}));
}

TEST(Rings, SegmentsCrossTouchingButNotParallel) {
  struct TCase {
    TFloatPoint a, b, c, d;
    bool cross;
  };
  const TCase cases[] = {
      {{0, 0}, {2, 2}, {0, 2}, {2, 0}, true},   // proper crossing
      {{0, 0}, {2, 0}, {2, 0}, {3, 5}, true},   // end touches end
      {{0, 0}, {2, 0}, {1, 0}, {1, 3}, true},   // end touches the middle
      {{0, 0}, {2, 0}, {0, 0}, {2, 0}, false},  // the same segment: parallel
      {{0, 0}, {2, 0}, {3, -1}, {3, 1}, false}, {{0, 0}, {2, 0}, {1, 0.1}, {1, 3}, false},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(SegmentsCross(c.a, c.b, c.c, c.d), c.cross) << c.c.x << ' ' << c.c.y;
}

// Points near the line y = x on the grid of 2^-53 just above 0.5, with two far points on the
// line: the set where the rounded cross product takes the wrong side or the line in many places.
// The oracle: the same determinant in 128-bit integers (every coordinate is a multiple of 2^-53).
// The orientation of a ring, decided at its lowest corner, follows the exact side too.
TEST(Rings, OrientationIsExactWhereTheRoundedCrossProductIsNot) {
  __extension__ using TInt128 = __int128;
  const auto units = [](double v) { return static_cast<TInt128>(std::ldexp(v, 53)); };
  const auto exact = [&](const TFloatPoint& a, const TFloatPoint& b, const TFloatPoint& c) {
    const TInt128 d = (units(a.x) - units(c.x)) * (units(b.y) - units(c.y)) -
                      (units(a.y) - units(c.y)) * (units(b.x) - units(c.x));
    return d > 0 ? 1 : (d < 0 ? -1 : 0);
  };
  const auto rounded = [](const TFloatPoint& a, const TFloatPoint& b, const TFloatPoint& c) {
    const double d = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
    return d > 0 ? 1 : (d < 0 ? -1 : 0);
  };
  const TFloatPoint q{12, 12};
  const TFloatPoint r{24, 24};
  int roundedWrong = 0;
  int clockwiseWrong = 0;
  int sides[3] = {0, 0, 0};
  for (int i = 0; i < 128; ++i) {
    for (int j = 0; j < 128; ++j) {
      const TFloatPoint p{0.5 + std::ldexp(i, -53), 0.5 + std::ldexp(j, -53)};
      for (const auto& [a, b, c] :
           {std::tuple{p, q, r}, std::tuple{q, r, p}, std::tuple{r, q, p}}) {
        const int want = exact(a, b, c);
        ASSERT_EQ(Orientation(a, b, c), want) << i << ' ' << j;
        roundedWrong += rounded(a, b, c) != want ? 1 : 0;
        ++sides[want + 1];
      }
      // The thin triangle's lowest corner is p, between r and q: its turn decides.
      clockwiseWrong +=
          RingIsClockwise(RingPoints(Ring({p, q, r}))) != (exact(r, p, q) <= 0) ? 1 : 0;
    }
  }
  EXPECT_EQ(clockwiseWrong, 0);
  EXPECT_GT(roundedWrong, 1000);  // the set is a hard one
  EXPECT_GT(sides[0], 0);
  EXPECT_GT(sides[1], 0);
  EXPECT_GT(sides[2], 0);
  // Far from the origin (projected metres) and exactly on a line.
  EXPECT_EQ(Orientation({500000.1, 6000000.3}, {500000.2, 6000000.6}, {500000.3, 6000000.9}),
            exact({500000.1, 6000000.3}, {500000.2, 6000000.6}, {500000.3, 6000000.9}));
  EXPECT_EQ(Orientation({1, 1}, {3, 3}, {2, 2}), 0);
  EXPECT_EQ(Orientation({0, 0}, {1, 0}, {0, 1}), 1);
}

}  // namespace
}  // namespace kvnet
