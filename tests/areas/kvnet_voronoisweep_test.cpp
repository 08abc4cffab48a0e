// The sweep against Boost.Polygon's Voronoi diagram (exact predicates) on integer site sets.
#include "areas/kvnet_voronoisweep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <boost/polygon/voronoi.hpp>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "foundation/kvnet_exceptions.h"

namespace kvnet {
namespace {

using TPair = std::pair<std::int32_t, std::int32_t>;
using TTriple = std::array<std::int32_t, 3>;

// Canonical unordered pair, so (5, 2) and (2, 5) are one key in a set or map.
TPair MakePair(std::int32_t a, std::int32_t b) {
  return {std::min(a, b), std::max(a, b)};
}

// Sorted triple, so the same triangle handed over in any rotation or orientation maps to one key.
TTriple MakeTriple(std::int32_t a, std::int32_t b, std::int32_t c) {
  TTriple t{a, b, c};
  std::sort(t.begin(), t.end());
  return t;
}

// One clipped Voronoi edge as OnEdge reports it: the ends p1 and p2, and the sites that the
// left-side check below expects on the left and right of p1 to p2.
struct TClipped {
  TFloatPoint p1, p2;
  std::int32_t left, right;
};

// Everything the callbacks report in one run. Bisectors and triangles are canonical keys; ccw
// keeps the vertex order of each call for the orientation check.
struct TSweepOutput {
  std::vector<TPair> bisectors;
  std::vector<TTriple> triangles;
  std::vector<std::array<std::int32_t, 3>> ccw;  // the triangles as handed over
  std::vector<TClipped> edges;
  std::vector<std::int32_t> progress;
};

// Every callback is registered before Run so no output is lost; afterwards the sweep must have
// read each site exactly once.
TSweepOutput RunSweep(const std::vector<TFloatPoint>& sites, const TFloatRect& plot) {
  TSweepOutput out;
  TVoronoiSweep sweep;
  sweep.OnBisector = [&](std::int32_t a, std::int32_t b) {
    out.bisectors.push_back(MakePair(a, b));
  };
  sweep.OnVertex = [&](std::int32_t a, std::int32_t b, std::int32_t c, const TFloatPoint&) {
    out.triangles.push_back(MakeTriple(a, b, c));
    out.ccw.push_back({a, b, c});
  };
  sweep.OnEdge = [&](const TFloatPoint& p1, const TFloatPoint& p2, std::int32_t l, std::int32_t r) {
    out.edges.push_back({p1, p2, l, r});
  };
  sweep.OnProgress = [&](std::int32_t n) { out.progress.push_back(n); };
  sweep.Run(sites, plot);
  EXPECT_EQ(sweep.SiteReadCount(), static_cast<std::int32_t>(sites.size()));
  return out;
}

// Sorted by y, then x, duplicates removed, as the sweep wants them.
std::vector<TFloatPoint> Prepare(std::vector<std::array<std::int64_t, 2>> pts) {
  // After sorting, equal points are adjacent, so unique removes every duplicate; the integer
  // coordinates become doubles only afterwards.
  std::sort(pts.begin(), pts.end(),
            [](const auto& a, const auto& b) { return a[1] != b[1] ? a[1] < b[1] : a[0] < b[0]; });
  pts.erase(std::unique(pts.begin(), pts.end()), pts.end());
  std::vector<TFloatPoint> sites;
  for (const auto& p : pts)
    sites.push_back({double(p[0]), double(p[1])});
  return sites;
}

// Grows the bounding rectangle on each side by grow times its width and height, with a side of at
// least 1. Sites spanning 0..1000 in x with grow 0.001 give -1..1001, and a single site still gets
// a margin of 0.001.
TFloatRect Extent(const std::vector<TFloatPoint>& sites, double grow) {
  TFloatRect r = BoundingRect(sites);
  const double w = std::max(r.xmax - r.xmin, 1.0) * grow;
  const double h = std::max(r.ymax - r.ymin, 1.0) * grow;
  return {r.xmin - w, r.ymin - h, r.xmax + w, r.ymax + h};
}

// ---- the oracle

struct TOracle {
  // Pairs of sites whose Voronoi cells share an edge, that is, the Delaunay edges.
  std::set<TPair> edges;
  std::set<TTriple> triangles;                    // vertices of three cells
  std::vector<std::vector<std::int32_t>> groups;  // sorted cells of a vertex of four or more
  struct TFinite {
    TPair pair;
    TFloatPoint v0, v1;
  };
  // Finite edges, once per twin pair, with the coordinates of both vertices.
  std::vector<TFinite> finite;
  std::vector<std::pair<TPair, TFloatPoint>> rays;  // infinite edges and their one vertex
};

TOracle BoostDiagram(const std::vector<TFloatPoint>& sites) {
  namespace bp = boost::polygon;
  // points keeps the order of sites, so each source_index is the sweep's site index.
  std::vector<bp::point_data<int>> points;
  for (const TFloatPoint& p : sites)
    points.emplace_back(int(p.x), int(p.y));
  bp::voronoi_diagram<double> vd;
  bp::construct_voronoi(points.begin(), points.end(), &vd);
  TOracle o;
  // Each edge is visited as two twin half-edges. The set absorbs the repeat; a finite edge is
  // stored only from the half whose cell has the smaller index, and a ray only from the half whose
  // vertex0 is set.
  for (const auto& e : vd.edges()) {
    if (!e.is_primary()) continue;
    const auto a = static_cast<std::int32_t>(e.cell()->source_index());
    const auto b = static_cast<std::int32_t>(e.twin()->cell()->source_index());
    o.edges.insert(MakePair(a, b));
    if (e.is_finite() && a < b)
      o.finite.push_back({MakePair(a, b),
                          {e.vertex0()->x(), e.vertex0()->y()},
                          {e.vertex1()->x(), e.vertex1()->y()}});
    if (e.vertex0() != nullptr && e.vertex1() == nullptr)
      o.rays.push_back({MakePair(a, b), {e.vertex0()->x(), e.vertex0()->y()}});
  }
  for (const auto& v : vd.vertices()) {
    std::vector<std::int32_t> cells;
    const auto* e = v.incident_edge();
    // Walking rot_next around a vertex visits each incident edge once and collects the cell of
    // each. Three cells make a triangle; four or more make a cocircular group.
    do {
      cells.push_back(static_cast<std::int32_t>(e->cell()->source_index()));
      e = e->rot_next();
    } while (e != v.incident_edge());
    std::sort(cells.begin(), cells.end());
    if (cells.size() == 3)
      o.triangles.insert({cells[0], cells[1], cells[2]});
    else
      o.groups.push_back(cells);
  }
  return o;
}

// Lets the loops stop at the first failing set instead of piling up errors for later seeds.
bool HasFailure() {
  return ::testing::Test::HasFailure();
}

// Exact predicates on integer coordinates for the checks of the ambiguous cases.
__extension__ typedef __int128 TWide;

// Twice the signed area of a, b, c in exact 128-bit arithmetic; it is positive when c lies left of
// a to b. The casts truncate, which is exact for the integer sites used here.
TWide Orient(const TFloatPoint& a, const TFloatPoint& b, const TFloatPoint& c) {
  const auto i = [](double v) { return static_cast<TWide>(v); };
  return (i(b.x) - i(a.x)) * (i(c.y) - i(a.y)) - (i(b.y) - i(a.y)) * (i(c.x) - i(a.x));
}

// > 0 when d lies inside the circle of the counter-clockwise triangle a, b, c.
TWide InCircle(const TFloatPoint& a, const TFloatPoint& b, const TFloatPoint& c,
               const TFloatPoint& d) {
  const auto i = [](double v) { return static_cast<TWide>(v); };
  // Translating by d first keeps every term a product of differences. Differences of a few million
  // give terms near 1e25, far inside 128 bits.
  const TWide ax = i(a.x) - i(d.x), ay = i(a.y) - i(d.y);
  const TWide bx = i(b.x) - i(d.x), by = i(b.y) - i(d.y);
  const TWide cx = i(c.x) - i(d.x), cy = i(c.y) - i(d.y);
  const TWide a2 = ax * ax + ay * ay, b2 = bx * bx + by * by, c2 = cx * cx + cy * cy;
  return ax * (by * c2 - b2 * cy) - ay * (bx * c2 - b2 * cx) + a2 * (bx * cy - by * cx);
}

// True only when each segment has the other's ends strictly on opposite sides. Segments that share
// an end, touch or are collinear never count, so a diagonal checked against itself passes.
bool ProperCross(const TFloatPoint& a, const TFloatPoint& b, const TFloatPoint& c,
                 const TFloatPoint& d) {
  const auto sgn = [](TWide v) { return (v > 0) - (v < 0); };
  const int o1 = sgn(Orient(a, b, c)), o2 = sgn(Orient(a, b, d));
  const int o3 = sgn(Orient(c, d, a)), o4 = sgn(Orient(c, d, b));
  return o1 * o2 < 0 && o3 * o4 < 0;
}

double Dist(const TFloatPoint& a, const TFloatPoint& b) {
  return std::hypot(a.x - b.x, a.y - b.y);
}

// The sweep's Delaunay edges and triangles equal the oracle's, except that a group of k
// cocircular sites (one oracle vertex) gets k - 2 triangles with empty circles and k - 3
// non-crossing diagonals of the sweep's choice; the clipped Voronoi edges lie in the plot, on the
// bisector of their sites with the left site on their left, and match the oracle's finite edges
// that lie inside the plot.
void ExpectMatchesOracle(const std::vector<TFloatPoint>& sites, const TFloatRect& plot) {
  // The sweep and the oracle see the same sorted sites, so their indices agree.
  const TSweepOutput out = RunSweep(sites, plot);
  const TOracle o = BoostDiagram(sites);
  const auto n = static_cast<std::int32_t>(sites.size());

  // OnProgress must report 1, 2, ..., n, one call per site, in order.
  std::vector<std::int32_t> expectedProgress(sites.size());
  for (std::int32_t i = 0; i < n; ++i)
    expectedProgress[static_cast<std::size_t>(i)] = i + 1;
  EXPECT_EQ(out.progress, expectedProgress);

  const std::set<TPair> mine(out.bisectors.begin(), out.bisectors.end());
  const std::set<TTriple> mineTriangles(out.triangles.begin(), out.triangles.end());
  // The sets drop duplicates, so a size difference means some edge or triangle was reported twice.
  EXPECT_EQ(mine.size(), out.bisectors.size()) << "a Delaunay edge handed over twice";
  EXPECT_EQ(mineTriangles.size(), out.triangles.size()) << "a triangle handed over twice";
  for (const auto& t : out.ccw) {
    EXPECT_GT(Orient(sites[size_t(t[0])], sites[size_t(t[1])], sites[size_t(t[2])]), 0)
        << "triangle not counter-clockwise";
  }

  // Which groups hold a site.
  std::map<std::int32_t, std::vector<std::size_t>> groupsOf;
  // Maps each site to every cocircular group that holds it; a site can lie on several circles.
  for (std::size_t g = 0; g < o.groups.size(); ++g)
    for (std::int32_t s : o.groups[g])
      groupsOf[s].push_back(g);
  auto inGroup = [&](std::size_t g, std::int32_t s) {
    return std::binary_search(o.groups[g].begin(), o.groups[g].end(), s);
  };
  // Index of the first group holding all the given sites, searching only the groups of the first
  // one, or -1 if there is none.
  auto commonGroup = [&](std::initializer_list<std::int32_t> ss) -> std::int64_t {
    const auto it = groupsOf.find(*ss.begin());
    if (it == groupsOf.end()) return -1;
    for (std::size_t g : it->second)
      if (std::all_of(ss.begin(), ss.end(), [&](std::int32_t s) { return inGroup(g, s); }))
        return static_cast<std::int64_t>(g);
    return -1;
  };

  // A group of k cocircular sites is a convex k-gon, triangulated by k - 2 triangles and k - 3
  // diagonals. A grid square gives 2 and 1; the twelve-site circle gives 10 and 9.
  std::size_t expectedTriangles = o.triangles.size();
  std::size_t expectedDiagonals = 0;
  for (const auto& g : o.groups) {
    expectedTriangles += g.size() - 2;
    expectedDiagonals += g.size() - 3;
  }
  EXPECT_EQ(out.triangles.size(), expectedTriangles);
  for (const TTriple& t : o.triangles)
    EXPECT_TRUE(mineTriangles.count(t)) << t[0] << " " << t[1] << " " << t[2];
  std::vector<std::size_t> perGroup(o.groups.size());
  for (const auto& t : out.ccw) {
    // A triangle the oracle lacks must lie within one group. ASSERT leaves this function at the
    // first triangle that lies in none.
    if (o.triangles.count(MakeTriple(t[0], t[1], t[2]))) continue;
    const std::int64_t g = commonGroup({t[0], t[1], t[2]});
    ASSERT_GE(g, 0) << "triangle " << t[0] << " " << t[1] << " " << t[2] << " not Delaunay";
    ++perGroup[static_cast<std::size_t>(g)];
    // Every other site must be outside or on the circle, tested exactly against all n sites.
    for (std::int32_t d = 0; d < n; ++d) {
      if (d == t[0] || d == t[1] || d == t[2]) continue;
      EXPECT_LE(
          InCircle(sites[size_t(t[0])], sites[size_t(t[1])], sites[size_t(t[2])], sites[size_t(d)]),
          0)
          << "site " << d << " inside a triangle's circle";
    }
  }
  // Each group must get exactly its k - 2 triangles, so no group is covered by triangles spanning
  // another.
  for (std::size_t g = 0; g < o.groups.size(); ++g)
    EXPECT_EQ(perGroup[g], o.groups[g].size() - 2) << "cocircular group " << g;

  // Every oracle edge must be present. Any extra edge must join two sites of one group and counts
  // as a diagonal.
  for (const TPair& e : o.edges)
    EXPECT_TRUE(mine.count(e)) << "missing edge " << e.first << " " << e.second;
  std::vector<TPair> diagonals;
  for (const TPair& e : mine) {
    if (o.edges.count(e)) continue;
    EXPECT_GE(commonGroup({e.first, e.second}), 0) << "extra edge " << e.first << " " << e.second;
    diagonals.push_back(e);
  }
  EXPECT_EQ(diagonals.size(), expectedDiagonals);
  // Each diagonal is tested against every edge, itself included, and ProperCross lets the shared
  // ends pass.
  for (std::size_t i = 0; i < diagonals.size(); ++i)
    for (const TPair& e : mine) {
      const TPair& d = diagonals[i];
      EXPECT_FALSE(ProperCross(sites[size_t(d.first)], sites[size_t(d.second)],
                               sites[size_t(e.first)], sites[size_t(e.second)]))
          << "diagonal " << d.first << " " << d.second << " crosses " << e.first << " " << e.second;
    }

  // Clipped Voronoi edges.
  const TFloatRect ext = BoundingRect(sites);
  // Tolerances scale with the larger side of the site extent, at least 1, so wide coordinate
  // ranges get proportionally looser bounds.
  const double scale = std::max({ext.xmax - ext.xmin, ext.ymax - ext.ymin, 1.0});
  std::map<TPair, std::vector<const TClipped*>> byPair;
  for (const TClipped& c : out.edges) {
    byPair[MakePair(c.left, c.right)].push_back(&c);
    EXPECT_TRUE(mine.count(MakePair(c.left, c.right)));
    // Each end must be finite, lie in the plot, and be equidistant from both sites within a
    // relative tolerance.
    for (const TFloatPoint& p : {c.p1, c.p2}) {
      ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
      EXPECT_TRUE(p.x >= plot.xmin && p.x <= plot.xmax && p.y >= plot.ymin && p.y <= plot.ymax)
          << p.x << " " << p.y;
      const TFloatPoint& a = sites[size_t(c.left)];
      const TFloatPoint& b = sites[size_t(c.right)];
      EXPECT_NEAR(Dist(p, a), Dist(p, b), 1e-9 * (scale + Dist(p, a)));
    }
    const double dx = c.p2.x - c.p1.x, dy = c.p2.y - c.p1.y;
    // The cross product of p1 to p2 with p1 to the left site must be positive. Edges shorter than
    // 1e-6 of the scale are skipped, since their direction is mostly rounding.
    if (std::hypot(dx, dy) > 1e-6 * scale) {
      const TFloatPoint& l = sites[size_t(c.left)];
      EXPECT_GT(dx * (l.y - c.p1.y) - dy * (l.x - c.p1.x), 0) << "left site not on the left";
    }
  }
  // An oracle vertex within tol of the frame counts as outside, so edges the clip may have
  // shortened are not compared.
  const double tol = 1e-7 * scale;
  auto inside = [&](const TFloatPoint& p) {
    return p.x > plot.xmin + tol && p.x < plot.xmax - tol && p.y > plot.ymin + tol &&
           p.y < plot.ymax - tol;
  };
  // A finite oracle edge with both vertices inside must appear uncut, with the same ends in either
  // order.
  for (const auto& f : o.finite) {
    if (!inside(f.v0) || !inside(f.v1)) continue;
    const auto it = byPair.find(f.pair);
    ASSERT_NE(it, byPair.end()) << "no clipped edge for " << f.pair.first << " " << f.pair.second;
    const bool found = std::any_of(it->second.begin(), it->second.end(), [&](const TClipped* c) {
      return (Dist(c->p1, f.v0) < tol && Dist(c->p2, f.v1) < tol) ||
             (Dist(c->p1, f.v1) < tol && Dist(c->p2, f.v0) < tol);
    });
    EXPECT_TRUE(found) << "edge " << f.pair.first << " " << f.pair.second << " has other ends";
  }
  // An infinite edge from a vertex inside runs to the plot's boundary, ending exactly on it.
  auto onFrame = [&](const TFloatPoint& p) {
    // This compares exactly: the clipped end must carry the frame coordinate itself.
    return p.x == plot.xmin || p.x == plot.xmax || p.y == plot.ymin || p.y == plot.ymax;
  };
  // Only rays whose vertex is inside are checked. A clipped edge must start at the vertex and end
  // on the frame, in either orientation.
  for (const auto& [pair, v] : o.rays) {
    if (!inside(v)) continue;
    const auto it = byPair.find(pair);
    ASSERT_NE(it, byPair.end()) << "no clipped edge for " << pair.first << " " << pair.second;
    const bool found = std::any_of(it->second.begin(), it->second.end(), [&](const TClipped* c) {
      return (Dist(c->p1, v) < tol && onFrame(c->p2)) || (Dist(c->p2, v) < tol && onFrame(c->p1));
    });
    EXPECT_TRUE(found) << "infinite edge " << pair.first << " " << pair.second;
  }
}

// Runs both plot rectangles: the extent enlarged by 0.1 %, and its middle part, which cuts
// edges and drops some.
void ExpectMatchesOracle(const std::vector<TFloatPoint>& sites) {
  // Skips the narrow plot when the wide one already failed.
  ExpectMatchesOracle(sites, Extent(sites, 0.001));
  if (HasFailure()) return;
  // With grow 0, Extent is the bare bounding rectangle. Cutting a quarter from each side keeps the
  // middle half in each direction, so sites spanning 0..1000 give the plot 250..750.
  const TFloatRect e = Extent(sites, 0);
  const double w = (e.xmax - e.xmin) / 4, h = (e.ymax - e.ymin) / 4;
  ExpectMatchesOracle(sites, {e.xmin + w, e.ymin + h, e.xmax - w, e.ymax - h});
}

TEST(VoronoiSweep, RandomSitesMatchOracle) {
  for (std::uint32_t seed = 1; seed <= 200; ++seed) {
    std::mt19937 rng(seed);
    // Wide ranges give general position; narrow ones many collinear and cocircular sites.
    const std::int64_t range = seed % 4 == 0 ? 12 : (seed % 4 == 1 ? 200 : 1000000);
    // Draws 3 to 152 points; Prepare drops duplicates, so narrow ranges can give fewer sites.
    const int count = 3 + static_cast<int>(rng() % 150);
    std::uniform_int_distribution<std::int64_t> coord(0, range);
    std::vector<std::array<std::int64_t, 2>> pts;
    for (int i = 0; i < count; ++i)
      pts.push_back({coord(rng), coord(rng)});
    SCOPED_TRACE("seed " + std::to_string(seed));
    ExpectMatchesOracle(Prepare(pts));
    if (HasFailure()) return;
  }
}

TEST(VoronoiSweep, GridAndCocircularSitesMatchOracle) {
  for (std::uint32_t seed = 1; seed <= 150; ++seed) {
    std::mt19937 rng(seed);
    // Grids have 2 to 13 columns and 1 to 12 rows. Every third seed uses equal spacing, so each
    // grid square is a cocircular group of four.
    const int cols = 2 + static_cast<int>(rng() % 12);
    const int rows = 1 + static_cast<int>(rng() % 12);
    const std::int64_t sx = 1 + static_cast<std::int64_t>(rng() % 50000);
    const std::int64_t sy = seed % 3 == 0 ? sx : 1 + static_cast<std::int64_t>(rng() % 50000);
    // Odd seeds keep about 60 percent of the points, which breaks up the regular pattern.
    const unsigned keep = seed % 2 == 0 ? 100 : 60;  // percent of grid points kept
    std::vector<std::array<std::int64_t, 2>> pts;
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c)
        if (rng() % 100 < keep) pts.push_back({c * sx - 300000, r * sy + 7});
    // Sets with fewer than two kept points are skipped.
    if (pts.size() < 2) continue;
    SCOPED_TRACE("seed " + std::to_string(seed));
    ExpectMatchesOracle(Prepare(pts));
    if (HasFailure()) return;
  }
  // Twelve sites on one circle, alone, with its centre, and with a site at its top.
  std::vector<std::array<std::int64_t, 2>> circle;
  // The sign loops give 16 points, but (±5000, 0) and (0, ±5000) each arise twice. Prepare leaves
  // 12, all 5000 from the origin because 3, 4, 5 form a right triangle.
  for (auto [x, y] : {std::pair{3, 4}, {4, 3}, {5, 0}, {0, 5}})
    for (int sx : {-1, 1})
      for (int sy : {-1, 1})
        circle.push_back({sx * x * 1000, sy * y * 1000});
  ExpectMatchesOracle(Prepare(circle));
  circle.push_back({0, 0});
  ExpectMatchesOracle(Prepare(circle));
  // (0, 7000) lies outside the circle, straight above its top site (0, 5000).
  circle.push_back({0, 7000});
  ExpectMatchesOracle(Prepare(circle));
  // A large full grid.
  std::vector<std::array<std::int64_t, 2>> grid;
  // A 30 by 30 grid has 29 * 29 = 841 squares, each a group of four cocircular sites.
  for (int r = 0; r < 30; ++r)
    for (int c = 0; c < 30; ++c)
      grid.push_back({c * 1000, r * 1000});
  ExpectMatchesOracle(Prepare(grid));
}

TEST(VoronoiSweep, CollinearSitesMatchOracle) {
  for (std::uint32_t seed = 1; seed <= 120; ++seed) {
    std::mt19937 rng(seed);
    // Directions include horizontal and vertical lines.
    const std::int64_t dx = static_cast<std::int64_t>(rng() % 7) - 3;
    const std::int64_t dy = seed % 5 == 0 ? 0 : static_cast<std::int64_t>(rng() % 4);
    if (dx == 0 && dy == 0) continue;
    const int count = 2 + static_cast<int>(rng() % 40);
    std::vector<std::array<std::int64_t, 2>> pts;
    for (int i = 0; i < count; ++i) {
      // Values of t can repeat, and Prepare merges the repeated sites.
      const std::int64_t t = static_cast<std::int64_t>(rng() % 20000);
      pts.push_back({1000 + t * dx, -5000 + t * dy});
    }
    // Every second set gets a few sites off the line, or a second parallel line.
    if (seed % 2 == 0)
      for (int i = 0; i < 3; ++i)
        pts.push_back(
            {static_cast<std::int64_t>(rng() % 60000), static_cast<std::int64_t>(rng() % 60000)});
    // The shift (7, 11) is no multiple of any drawn (dx, dy), so the second line is parallel to
    // the first and distinct from it.
    if (seed % 3 == 0)
      for (int i = 0; i < count; ++i) {
        const std::int64_t t = static_cast<std::int64_t>(rng() % 20000);
        pts.push_back({1000 + t * dx + 7, -5000 + t * dy + 11});
      }
    SCOPED_TRACE("seed " + std::to_string(seed));
    ExpectMatchesOracle(Prepare(pts));
    if (HasFailure()) return;
  }
}

// No site, one, two, and sites on one line: no vertex, a bisector between each pair of
// neighbours on the line, and parallel edges through their midpoints, across the whole plot.
TEST(VoronoiSweep, DegenerateSets) {
  struct TCase {
    const char* name;
    std::vector<std::array<std::int64_t, 2>> pts;
  };
  const std::vector<TCase> cases = {
      {"none", {}},
      {"one", {{5, 5}}},
      {"two", {{0, 0}, {3, 1}}},
      {"horizontal", {{0, 0}, {1, 0}, {2, 0}, {5, 0}, {9, 0}}},
      {"vertical", {{3, -2}, {3, 0}, {3, 1}, {3, 4}, {3, 9}}},
      {"diagonal", {{0, 0}, {2, 1}, {4, 2}, {10, 5}, {12, 6}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Sorting by y, then x, puts each case's sites in order along its line, so neighbours get
    // consecutive indices.
    const std::vector<TFloatPoint> sites = Prepare(c.pts);
    const TFloatRect plot{-20, -20, 30, 30};
    const TSweepOutput out = RunSweep(sites, plot);
    EXPECT_TRUE(out.triangles.empty());
    const std::size_t n = sites.size();
    EXPECT_EQ(out.progress.size(), n);
    std::vector<TPair> expected;
    // The expected bisectors are (0, 1), (1, 2), and so on; there are none for zero or one site.
    for (std::size_t i = 1; i < n; ++i)
      expected.push_back({static_cast<std::int32_t>(i - 1), static_cast<std::int32_t>(i)});
    std::vector<TPair> got = out.bisectors;
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected);
    // ASSERT ends the case when the counts differ, before the per-edge checks.
    ASSERT_EQ(out.edges.size(), expected.size());
    for (const TClipped& e : out.edges) {
      const TFloatPoint& a = sites[size_t(e.left)];
      const TFloatPoint& b = sites[size_t(e.right)];
      const TFloatPoint m{(a.x + b.x) / 2, (a.y + b.y) / 2};
      const double ux = b.x - a.x, uy = b.y - a.y;
      // Perpendicular to the line, through the midpoint, from one side of the plot to another.
      EXPECT_NEAR((e.p2.x - e.p1.x) * ux + (e.p2.y - e.p1.y) * uy, 0, 1e-9);
      // The dot product with the site direction is zero at the midpoint, so p1 lies on the
      // perpendicular bisector.
      EXPECT_NEAR((e.p1.x - m.x) * ux + (e.p1.y - m.y) * uy, 0, 1e-9);
      for (const TFloatPoint& p : {e.p1, e.p2})
        EXPECT_TRUE(p.x == plot.xmin || p.x == plot.xmax || p.y == plot.ymin || p.y == plot.ymax);
    }
  }
}

TEST(VoronoiSweep, RejectsBadInputBeforeOutput) {
  const double nan = std::nan("");
  const TFloatRect plot{0, 0, 10, 10};
  const std::vector<std::pair<std::vector<TFloatPoint>, TFloatRect>> cases = {
      {{{1, 2}, {0, 1}}, plot},             // not sorted by y
      {{{1, 1}, {0, 1}}, plot},             // not sorted by x
      {{{1, 1}, {3, 4}, {3, 4}}, plot},     // duplicate
      {{{1, 1}, {nan, 4}}, plot},           // not finite
      {{{1, 1}, {2, 4}}, {0, 0, -1, 10}},   // empty plot
      {{{1, 1}, {2, 4}}, {0, 0, 10, nan}},  // plot not finite
  };
  for (const auto& [sites, rect] : cases) {
    // called records whether any callback ran, so each case checks that validation finishes before
    // any output.
    bool called = false;
    TVoronoiSweep sweep;
    sweep.OnBisector = [&](std::int32_t, std::int32_t) { called = true; };
    sweep.OnProgress = [&](std::int32_t) { called = true; };
    EXPECT_THROW(sweep.Run(sites, rect), Exception);
    EXPECT_FALSE(called);
  }
}

}  // namespace
}  // namespace kvnet
