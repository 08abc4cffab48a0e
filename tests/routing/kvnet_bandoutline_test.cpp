// The band outline (convex hull, angular refinement, the previous band's ring) and ring
// smoothing; the hull is checked against Shapely's on random point sets.
#include "spatial/kvnet_bandoutline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <span>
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
  KVNET_REQUIRE_SHAPELY();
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

// The brute-force hull corners: the distinct points that lie in no closed triangle or segment of
// three or two other distinct points.
std::set<std::pair<double, double>> BruteCorners(const std::vector<TFloatPoint>& points) {
  const std::set<std::pair<double, double>> distinct([&] {
    std::set<std::pair<double, double>> d;
    for (const TFloatPoint& p : points)
      d.insert({p.x, p.y});
    return d;
  }());
  const std::vector<std::pair<double, double>> v(distinct.begin(), distinct.end());
  const auto cross = [](const auto& o, const auto& a, const auto& b) {
    return (a.first - o.first) * (b.second - o.second) -
           (a.second - o.second) * (b.first - o.first);
  };
  const auto inTriangle = [&](const auto& p, const auto& a, const auto& b, const auto& c) {
    const double d1 = cross(a, b, p);
    const double d2 = cross(b, c, p);
    const double d3 = cross(c, a, p);
    return !((d1 < 0 || d2 < 0 || d3 < 0) && (d1 > 0 || d2 > 0 || d3 > 0));
  };
  const auto onSegment = [&](const auto& p, const auto& a, const auto& b) {
    return cross(a, b, p) == 0 && std::min(a.first, b.first) <= p.first &&
           p.first <= std::max(a.first, b.first) && std::min(a.second, b.second) <= p.second &&
           p.second <= std::max(a.second, b.second);
  };
  std::set<std::pair<double, double>> corners;
  const std::size_t n = v.size();
  for (std::size_t i = 0; i < n; ++i) {
    bool inside = false;
    for (std::size_t a = 0; a < n && !inside; ++a) {
      for (std::size_t b = a + 1; b < n && !inside && a != i; ++b) {
        if (b == i) continue;
        inside = onSegment(v[i], v[a], v[b]);
        for (std::size_t c = b + 1; c < n && !inside; ++c) {
          if (c != i) inside = cross(v[a], v[b], v[c]) != 0 && inTriangle(v[i], v[a], v[b], v[c]);
        }
      }
    }
    if (!inside) corners.insert(v[i]);
  }
  return corners;
}

double ShoelaceArea(const TFloatPointArrayEx2& ring) {
  double twice = 0;
  for (std::int32_t k = 1; k <= ring.Last; ++k) {
    const TFloatPoint& a = ring.Pnt[static_cast<std::size_t>(k - 1)];
    const TFloatPoint& b = ring.Pnt[static_cast<std::size_t>(k)];
    twice += a.x * b.y - a.y * b.x;
  }
  return std::fabs(twice) / 2;
}

// The hull step keeps every corner when points lie on the line of a hull edge, also beyond the
// edge's ends, when points repeat and when all lie on one line: its corners are the brute-force
// corners, and the outline's area is Shapely's hull area. Hand-made sets, then sets drawn on a
// 4 x 4 grid (many points in a line).
TEST(BandOutline, HullKeepsCornersOfCollinearAndRepeatedPoints) {
  struct TCase {
    std::vector<TFloatPoint> points;
    TFloatPoint centre;
  };
  std::vector<TCase> cases = {
      // A row along the bottom edge that runs past both lower corners.
      {{{-2, -1}, {-1, -1}, {1, -1}, {3, -1}, {0, 2}}, {0, 0}},
      // Points on the lines of a square's edges, beyond its corners.
      {{{0, 0}, {4, 0}, {4, 4}, {0, 4}, {6, 0}, {-2, 4}, {0, -3}, {4, 7}}, {2, 2}},
      // The first three points by angle on one line, the third between the other two.
      {{{0, 3}, {0, 1}, {0, 2}, {-3, -1}, {3, -1}}, {0, 0}},
      // Every point twice.
      {{{0, 0}, {0, 0}, {4, 0}, {4, 0}, {4, 4}, {4, 4}, {0, 4}, {0, 4}, {2, 1}}, {2, 2}},
      // All on one line: no area.
      {{{0, 0}, {1, 1}, {2, 2}, {3, 3}, {5, 5}}, {2.5, 2.4}},
      {{{0, 0}, {2, 0}, {2, 0}, {1, 0}, {7, 0}}, {3, 1}},
  };
  std::mt19937 rng(17);
  std::uniform_int_distribution<int> coord(0, 3);
  while (cases.size() < 200) {
    TCase c;
    const int n = 4 + static_cast<int>(rng() % 9);
    for (int i = 0; i < n; ++i)
      c.points.push_back({static_cast<double>(coord(rng)), static_cast<double>(coord(rng))});
    // A centre inside the hull: the mean of the corners, nudged off every grid line.
    const auto corners = BruteCorners(c.points);
    for (const auto& [x, y] : corners) {
      c.centre.x += x / static_cast<double>(corners.size());
      c.centre.y += y / static_cast<double>(corners.size());
    }
    c.centre.x += 1e-3;
    c.centre.y += 2e-3;
    cases.push_back(c);
  }
  const auto where = [](const TCase& c) {
    std::ostringstream text;
    for (const TFloatPoint& p : c.points)
      text << " (" << p.x << ' ' << p.y << ')';
    return text.str();
  };
  test::TTempDir dir;
  std::ostringstream script;
  script << "from shapely.geometry import MultiPoint\n";
  std::vector<double> areas;
  for (const TCase& c : cases) {
    script << "print(repr(MultiPoint([";
    for (const TFloatPoint& p : c.points)
      script << '(' << p.x << ',' << p.y << "),";
    script << "]).convex_hull.area))\n";
    TConvexList list = ListOf(c.points);
    SelectOutline(list, c.centre, cuM, 0, nullptr);
    EXPECT_EQ(Included(list), BruteCorners(c.points)) << where(c);
    areas.push_back(ShoelaceArea(OutlineRing(list)));
  }
  KVNET_REQUIRE_SHAPELY();
  std::ofstream(dir.File("areas.py")) << script.str();
  ASSERT_EQ(
      std::system(("/usr/bin/python3 " + dir.File("areas.py") + " > " + dir.File("out")).c_str()),
      0);
  std::ifstream in(dir.File("out"));
  for (std::size_t t = 0; t < cases.size(); ++t) {
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_NEAR(areas[t], std::stod(line), 1e-9) << "set " << t << ":" << where(cases[t]);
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

// Whether the closed ring is simple, by brute force with exact orientations: no repeated point,
// no two edges that meet except neighbours at their shared corner, no neighbour folding back.
bool SimpleRing(const TFloatPointArrayEx2& ring) {
  std::vector<TFloatPoint> v(RingPoints(ring).begin(), RingPoints(ring).end());
  if (v.size() > 1 && v.back() == v.front()) v.pop_back();
  const std::size_t n = v.size();
  const auto within = [](const TFloatPoint& a, const TFloatPoint& b, const TFloatPoint& p) {
    return std::min(a.x, b.x) <= p.x && p.x <= std::max(a.x, b.x) && std::min(a.y, b.y) <= p.y &&
           p.y <= std::max(a.y, b.y);
  };
  const auto meet = [&](const TFloatPoint& a, const TFloatPoint& b, const TFloatPoint& c,
                        const TFloatPoint& d) {
    const int o1 = Orientation(a, b, c);
    const int o2 = Orientation(a, b, d);
    const int o3 = Orientation(c, d, a);
    const int o4 = Orientation(c, d, b);
    if (o1 * o2 < 0 && o3 * o4 < 0) return true;
    return (o1 == 0 && within(a, b, c)) || (o2 == 0 && within(a, b, d)) ||
           (o3 == 0 && within(c, d, a)) || (o4 == 0 && within(c, d, b));
  };
  for (std::size_t i = 0; i < n; ++i) {
    const TFloatPoint& a = v[i];
    const TFloatPoint& b = v[(i + 1) % n];
    const TFloatPoint& c = v[(i + 2) % n];
    if (a == b) return false;
    // The next edge may not run back along this one.
    if (Orientation(a, b, c) == 0 && (c.x - b.x) * (b.x - a.x) + (c.y - b.y) * (b.y - a.y) <= 0) {
      return false;
    }
    for (std::size_t j = i + 2; j < n; ++j) {
      if ((j + 1) % n == i) continue;
      if (meet(a, b, v[j], v[(j + 1) % n])) return false;
    }
  }
  return n >= 3;
}

// Distance from p to the nearest edge of the closed ring.
double DistanceToRing(const TFloatPoint& p, const TFloatPointArrayEx2& ring) {
  double best = HUGE_VAL;
  const std::span<const TFloatPoint> v = RingPoints(ring);
  for (std::size_t k = 1; k < v.size(); ++k) {
    const TFloatPoint& a = v[k - 1];
    const TFloatPoint& b = v[k];
    const double ex = b.x - a.x;
    const double ey = b.y - a.y;
    const double len2 = ex * ex + ey * ey;
    const double t =
        len2 > 0 ? std::clamp(((p.x - a.x) * ex + (p.y - a.y) * ey) / len2, 0.0, 1.0) : 0.0;
    best = std::min(best, std::hypot(p.x - a.x - t * ex, p.y - a.y - t * ey));
  }
  return best;
}

// Ring pairs recorded from drive-time bands on random street grids, whose rounded union crossed
// itself: a crossing of two nearly parallel edges put far along them, crossings a unit in the
// last place from a corner on the wrong side of it, and a first band thinner than rounding
// around the centre. The union is a simple ring that the star test accepts, and every corner of
// either ring lies inside it or within 1e-12 of the coordinates' magnitude from its outline.
TEST(StarRings, RecordedUnionsAreSimpleAndHoldBothRings) {
  std::ifstream in(test::FixturePath("bands/star_unions.txt"));
  ASSERT_TRUE(in) << "fixture bands/star_unions.txt";
  struct TPair {
    TFloatPoint centre;
    std::vector<TFloatPoint> a, b;
  };
  std::vector<TPair> pairs;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string tag;
    TFloatPoint p;
    if (!(fields >> tag >> p.x >> p.y)) continue;
    if (tag == "centre") pairs.push_back({p, {}, {}});
    if (tag == "a") pairs.back().a.push_back(p);
    if (tag == "b") pairs.back().b.push_back(p);
  }
  ASSERT_EQ(pairs.size(), 4u);
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    const TPair& pair = pairs[k];
    const TFloatPointArrayEx2 u = StarUnion(MakeRing(pair.a), MakeRing(pair.b), pair.centre);
    EXPECT_TRUE(SimpleRing(u)) << "pair " << k;
    // A union that its own star test refuses would be left out of the next band's union.
    EXPECT_TRUE(RingIsStarAround(u, pair.centre)) << "pair " << k;
    const double tolerance = 1e-12 * std::max(std::fabs(pair.centre.x), std::fabs(pair.centre.y));
    for (const std::vector<TFloatPoint>* ring : {&pair.a, &pair.b}) {
      for (const TFloatPoint& p : *ring) {
        EXPECT_TRUE(PointInRing(p, RingPoints(u)) || DistanceToRing(p, u) <= tolerance)
            << "pair " << k << ": " << p.x << ' ' << p.y;
      }
    }
  }
}

// Strictly inside: no common point, decided exactly. And a centre that lies inside a ring by
// less than the margin (a sliver along a line through it) does not count.
TEST(StarRings, StrictlyInsideAndAMarginAroundTheCentre) {
  const TFloatPoint o{0, 0};
  const auto square = [](double h) {
    return MakeRing(std::vector<TFloatPoint>{{-h, -h}, {h, -h}, {h, h}, {-h, h}});
  };
  const TFloatPointArrayEx2 diamond =
      MakeRing(std::vector<TFloatPoint>{{0, 1.3}, {-1.3, 0}, {0, -1.3}, {1.3, 0}});
  const TFloatPointArrayEx2 touching =  // shares the square's right edge from (1, -1) to (1, 1)
      MakeRing(std::vector<TFloatPoint>{{-0.5, -0.5}, {1, -1}, {1, 1}, {-0.5, 0.5}});
  EXPECT_TRUE(StarRingInside(square(0.5), square(1), o));
  EXPECT_FALSE(StarRingInside(square(1), square(0.5), o));
  EXPECT_FALSE(StarRingInside(square(1), square(1), o));
  EXPECT_FALSE(StarRingInside(square(1), diamond, o));  // the corners stick out
  EXPECT_FALSE(StarRingInside(touching, square(1), o));
  EXPECT_TRUE(StarRingInside(square(0.6), diamond, o));
  EXPECT_TRUE(StarRingInside(square(std::nextafter(0.65, 0.0)), diamond, o));
  EXPECT_FALSE(StarRingInside(square(0.65), diamond, o));  // its corners on the diamond
  // A sliver 1e-8 high and 100 long around a centre 1e-9 above its base: star-shaped, but the
  // centre lies less than 1e-9 of its extent inside.
  const TFloatPointArrayEx2 sliver =
      MakeRing(std::vector<TFloatPoint>{{0, 0}, {100, 0}, {50, 1e-8}});
  EXPECT_TRUE(RingIsStarAround(sliver, {50, 1e-9}));
  EXPECT_FALSE(RingIsStarAround(sliver, {50, 1e-9}, 1e-9));
  EXPECT_TRUE(RingIsStarAround(square(1), {0.5, 0.5}, 1e-9));
}

// A ring that does not go once round the centre is refused, not left out of the union.
TEST(StarRings, UnionRefusesARingThatIsNotStarShaped) {
  const TFloatPointArrayEx2 square =
      MakeRing(std::vector<TFloatPoint>{{-1, -1}, {1, -1}, {1, 1}, {-1, 1}});
  const TFloatPointArrayEx2 arrow =
      MakeRing(std::vector<TFloatPoint>{{0, 1}, {1, -1}, {0, 0}, {-1, -1}});
  const TFloatPoint wing{0.6, -0.5};  // inside both, but the arrow's notch hides part of it
  EXPECT_EQ(test::Failure([&] { StarUnion(square, arrow, wing); }),
            "Ring union: the second ring does not go once round the centre");
  EXPECT_EQ(test::Failure([&] { StarUnion(arrow, square, wing); }),
            "Ring union: the first ring does not go once round the centre");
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
