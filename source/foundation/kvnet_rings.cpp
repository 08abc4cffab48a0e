// Rings and polygons: containment, orientation, nesting and grouping.
#include "foundation/kvnet_rings.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace kvnet {

namespace {

// The number of distinct points of a ring: without the closing repeat of the first point.
std::size_t DistinctCount(std::span<const TFloatPoint> ring) {
  std::size_t n = ring.size();
  if (n >= 2 && ring[n - 1] == ring[0]) --n;
  return n;
}

// Relative error bound of the floating-point orientation: (3 + 16 eps) eps with eps = 2^-53.
constexpr double kOrientationBound = (3.0 + 16.0 * 0x1p-53) * 0x1p-53;

// a + b = s + e exactly, whatever the magnitudes.
void TwoSum(double a, double b, double& s, double& e) {
  s = a + b;
  // bv is the part of b that reached s and av is the part of a; the two rests make up the rounding
  // error.
  const double bv = s - a;
  const double av = s - bv;
  e = (a - av) + (b - bv);
}

// The sign of the exact sum of the terms: each term is added to a non-overlapping expansion
// (components by increasing magnitude, zeros dropped), whose largest component has the sum's
// sign.
template <std::size_t N>
int ExactSumSign(const std::array<double, N>& terms) {
  // Each term adds at most one component, so N slots are always enough.
  std::array<double, N> h{};
  std::size_t n = 0;
  for (const double term : terms) {
    double q = term;
    std::size_t m = 0;
    for (std::size_t i = 0; i < n; ++i) {
      double e = 0;
      TwoSum(q, h[i], q, e);
      if (e != 0) h[m++] = e;
    }
    if (q != 0) h[m++] = q;
    n = m;
  }
  return n == 0 ? 0 : (h[n - 1] > 0 ? 1 : -1);
}

}  // namespace

// Last is the index of the last valid point; a negative Last gives an empty span, and a Last
// beyond the array is capped to its size.
std::span<const TFloatPoint> RingPoints(const TFloatPointArrayEx2& ring) {
  const auto count = static_cast<std::size_t>(std::max(0, ring.Last + 1));
  return {ring.Pnt.data(), std::min(count, ring.Pnt.size())};
}

TFloatPointArrayEx2 MakeRing(std::span<const TFloatPoint> points) {
  TFloatPointArrayEx2 ring;
  ring.Pnt.assign(points.begin(), points.end());
  // Closes the ring by repeating the first point; an empty input stays empty with Last -1.
  if (!ring.Pnt.empty() && !(ring.Pnt.back() == ring.Pnt.front()))
    ring.Pnt.push_back(ring.Pnt.front());
  ring.Last = static_cast<std::int32_t>(ring.Pnt.size()) - 1;
  return ring;
}

bool PointInRing(const TFloatPoint& p, std::span<const TFloatPoint> ring) {
  const std::size_t n = DistinctCount(ring);
  if (n < 3) return false;
  bool inside = false;
  for (std::size_t k = 0; k < n; ++k) {
    const TFloatPoint& a = ring[k == 0 ? n - 1 : k - 1];
    const TFloatPoint& b = ring[k];
    // Half-open spans count a vertex shared by two edges only once, and horizontal edges never
    // span, so the division never sees a zero denominator.
    const bool spans = (b.y <= p.y && p.y < a.y) || (a.y <= p.y && p.y < b.y);
    if (spans && p.x < b.x + (a.x - b.x) * (p.y - b.y) / (a.y - b.y)) inside = !inside;
  }
  return inside;
}

bool RingIsClockwise(std::span<const TFloatPoint> ring) {
  const std::size_t n = DistinctCount(ring);
  if (n < 3) return true;
  std::size_t low = 0;
  for (std::size_t i = 1; i < n; ++i) {
    // The lowest vertex (the rightmost among equal lows) is a convex corner, so the turn there
    // gives the orientation of the whole ring.
    if (ring[i].y < ring[low].y || (ring[i].y == ring[low].y && ring[i].x > ring[low].x)) low = i;
  }
  // The nearest neighbours that differ from the vertex: repeated points give no direction.
  std::size_t prev = low;
  do {
    prev = prev == 0 ? n - 1 : prev - 1;
  } while (prev != low && ring[prev] == ring[low]);
  std::size_t next = low;
  do {
    next = next + 1 == n ? 0 : next + 1;
  } while (next != low && ring[next] == ring[low]);
  // Degenerate rings, and collinear turns below, count as clockwise.
  if (prev == low || next == low) return true;
  return Orientation(ring[prev], ring[low], ring[next]) <= 0;
}

void OrientRing(TFloatPointArrayEx2& ring, bool clockwise) {
  const std::span<const TFloatPoint> points = RingPoints(ring);
  if (RingIsClockwise(points) == clockwise) return;
  // Only the valid points are reversed; on a closed ring the first and last swap, so it stays
  // closed.
  std::reverse(ring.Pnt.begin(), ring.Pnt.begin() + static_cast<std::ptrdiff_t>(points.size()));
}

// Twice the signed shoelace area: the square (0,0),(1,0),(1,1),(0,1) gives 2, and its reverse
// gives -2.
double RingArea2(std::span<const TFloatPoint> ring) {
  const std::size_t n = DistinctCount(ring);
  double sum = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const TFloatPoint& a = ring[k];
    const TFloatPoint& b = ring[k + 1 == n ? 0 : k + 1];
    sum += a.x * b.y - b.x * a.y;
  }
  return sum;
}

TRingNesting NestRings(const TRingList& rings) {
  const std::size_t n = rings.size();
  TRingNesting nesting;
  nesting.inside.assign(n, std::vector<bool>(n, false));
  nesting.hole.assign(n, false);
  for (std::size_t a = 0; a < n; ++a) {
    const std::span<const TFloatPoint> pa = RingPoints(rings[a]);
    if (pa.empty()) continue;
    for (std::size_t b = 0; b < n; ++b) {
      if (a == b || nesting.inside[b][a]) continue;
      // Only a's first point is tested; when b is already known to lie inside a, the pair is
      // skipped and inside[a][b] stays false.
      nesting.inside[a][b] = PointInRing(pa[0], RingPoints(rings[b]));
    }
  }
  for (std::size_t a = 0; a < n; ++a) {
    const auto count = std::count(nesting.inside[a].begin(), nesting.inside[a].end(), true);
    // A ring inside an odd number of others is a hole: inside one ring it is a hole, inside two it
    // is an outer ring again.
    nesting.hole[a] = count % 2 == 1;
  }
  return nesting;
}

std::vector<TRingGroup> GroupRings(const TRingNesting& nesting) {
  const std::size_t n = nesting.hole.size();
  std::vector<bool> assigned(n, false);
  std::vector<TRingGroup> groups;
  // Each round assigns one outer ring, so the loop ends after at most n rounds.
  for (;;) {
    std::size_t outer = 0;
    while (outer < n && (assigned[outer] || nesting.hole[outer]))
      ++outer;
    if (outer == n) break;
    assigned[outer] = true;
    TRingGroup group{static_cast<std::int32_t>(outer)};
    for (std::size_t h = 0; h < n; ++h) {
      // A hole joins this outer ring only if no other unassigned ring also contains it; holes that
      // never qualify end up in no group.
      if (assigned[h] || !nesting.hole[h] || !nesting.inside[h][outer]) continue;
      bool alone = true;
      for (std::size_t other = 0; other < n && alone; ++other)
        alone = other == h || assigned[other] || !nesting.inside[h][other];
      if (!alone) continue;
      assigned[h] = true;
      group.push_back(static_cast<std::int32_t>(h));
    }
    groups.push_back(std::move(group));
  }
  return groups;
}

std::vector<std::int32_t> SectionIndices(const std::vector<TRingGroup>& groups) {
  std::vector<std::int32_t> indices;
  for (const TRingGroup& group : groups) {
    for (std::size_t i = 0; i < group.size(); ++i) {
      const auto written = static_cast<std::int32_t>(indices.size());
      // The first ring of each group is marked by negating its running index: groups of sizes 2
      // and 1 give 0, 1, -2.
      indices.push_back(i == 0 ? -written : written);
    }
  }
  return indices;
}

int Orientation(const TFloatPoint& a, const TFloatPoint& b, const TFloatPoint& c) {
  const double left = (a.x - c.x) * (b.y - c.y);
  const double right = (a.y - c.y) * (b.x - c.x);
  const double det = left - right;
  // Fast path: the rounded determinant is trusted when it exceeds the error bound; otherwise the
  // sign is computed exactly.
  const double bound = kOrientationBound * (std::fabs(left) + std::fabs(right));
  if (det > bound) return 1;
  if (-det > bound) return -1;
  // (a - c) x (b - c) expanded into six products of coordinates, each split exactly in two.
  const std::array<std::array<double, 2>, 6> products{
      {{a.x, b.y}, {-a.x, c.y}, {-c.x, b.y}, {-a.y, b.x}, {a.y, c.x}, {c.y, b.x}}};
  std::array<double, 12> terms{};
  for (std::size_t i = 0; i < products.size(); ++i) {
    const double p = products[i][0] * products[i][1];
    terms[2 * i] = p;
    // fma yields the exact rounding error of each product, so every product is held exactly as two
    // doubles.
    terms[2 * i + 1] = std::fma(products[i][0], products[i][1], -p);
  }
  return ExactSumSign(terms);
}

bool SegmentsCross(const TFloatPoint& a, const TFloatPoint& b, const TFloatPoint& c,
                   const TFloatPoint& d) {
  const double rx = b.x - a.x;
  const double ry = b.y - a.y;
  const double sx = d.x - c.x;
  const double sy = d.y - c.y;
  const double denom = rx * sy - ry * sx;
  // Parallel or collinear segments report no crossing; touching at an endpoint counts as a
  // crossing, since t and u may equal 0 or 1.
  if (denom == 0) return false;
  const double qx = c.x - a.x;
  const double qy = c.y - a.y;
  const double t = (qx * sy - qy * sx) / denom;
  const double u = (qx * ry - qy * rx) / denom;
  return t >= 0 && t <= 1 && u >= 0 && u <= 1;
}

}  // namespace kvnet
