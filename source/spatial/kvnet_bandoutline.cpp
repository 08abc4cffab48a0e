// Ring smoothing and the outline of a drive-time band.
#include "spatial/kvnet_bandoutline.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <span>
#include <vector>

#include "foundation/kvnet_exceptions.h"
#include "foundation/kvnet_format.h"
#include "foundation/kvnet_rings.h"

namespace kvnet {

namespace {

constexpr double kTwoPi = 2 * M_PI;
constexpr std::size_t kMaxSmoothPoints = 1000000;

// Course from a to b in degrees [0, 360), clockwise from north: planar, or the great-circle
// course for angular units.
double Course(const TFloatPoint& a, const TFloatPoint& b, TCoordinateUnit coord) {
  double degrees = 0;
  if (IsAngularUnit(coord)) {
    const double f = RadiansPerUnit(coord);
    const double la = a.x * f;
    const double pa = a.y * f;
    const double lb = b.x * f;
    const double pb = b.y * f;
    degrees =
        std::atan2(std::sin(lb - la) * std::cos(pb),
                   std::cos(pa) * std::sin(pb) - std::sin(pa) * std::cos(pb) * std::cos(lb - la)) *
        180 / M_PI;
  } else {
    degrees = std::atan2(b.x - a.x, b.y - a.y) * 180 / M_PI;
  }
  return degrees < 0 ? degrees + 360 : degrees;
}

// The turn at j on the way anchor -> j -> end, in whole degrees 0..359.
std::int32_t Turn(const TFloatPoint& anchor, const TFloatPoint& j, const TFloatPoint& end,
                  TCoordinateUnit coord) {
  double t = Course(j, end, coord) - Course(anchor, j, coord);
  while (t < 0)
    t += 360;
  while (t >= 360)
    t -= 360;
  return static_cast<std::int32_t>(t);
}

double Cross(const TFloatPoint& a, const TFloatPoint& b) {
  return a.x * b.y - a.y * b.x;
}

TFloatPoint Minus(const TFloatPoint& a, const TFloatPoint& b) {
  return {a.x - b.x, a.y - b.y};
}

void MeasureItems(TConvexList& list, const TFloatPoint& c, TCoordinateUnit coord) {
  for (std::int32_t i = 0; i < list.Count(); ++i) {
    TConvexListItem item = list[i];
    const TFloatPoint& p = item.P;
    if (IsAngularUnit(coord)) {
      const double f = RadiansPerUnit(coord);
      const double lc = c.x * f;
      const double pc = c.y * f;
      const double lp = p.x * f;
      const double pp = p.y * f;
      const double s1 = std::sin((pp - pc) / 2);
      const double s2 = std::sin((lp - lc) / 2);
      item.dist =
          2 * std::asin(std::min(1.0, std::sqrt(s1 * s1 + std::cos(pc) * std::cos(pp) * s2 * s2)));
      double a =
          std::atan2(std::sin(lc - lp) * std::cos(pp),
                     std::cos(pc) * std::sin(pp) - std::sin(pc) * std::cos(pp) * std::cos(lc - lp));
      if (a < 0) a += kTwoPi;
      item.angle = a >= kTwoPi ? 0 : a;
    } else {
      item.dist = std::hypot(p.x - c.x, p.y - c.y);
      double a = 0;
      if (p.x != c.x) {
        a = std::atan2(p.y - c.y, p.x - c.x) * 180 / M_PI + 270;
        if (a >= 360) a -= 360;
      } else {
        a = p.y >= c.y ? 0 : 180;
      }
      item.angle = a * M_PI / 180;
    }
    list.SetItem(i, item);
  }
}

// The corners of the convex hull of the points, counter-clockwise from the lowest-leftmost, as
// indices into points: each position once (the first index of a repeated point), no point on an
// edge between two corners, so points on the line of an edge beyond its ends become corners.
// Points on one line give their two ends, one position gives itself. Lower chain left to right,
// then upper chain right to left, over the points sorted on x and y.
std::vector<std::size_t> HullCorners(std::span<const TFloatPoint> points) {
  std::vector<std::size_t> order(points.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const TFloatPoint& p = points[a];
    const TFloatPoint& q = points[b];
    return p.x < q.x || (p.x == q.x && p.y < q.y);
  });
  order.erase(std::unique(order.begin(), order.end(),
                          [&](std::size_t a, std::size_t b) { return points[a] == points[b]; }),
              order.end());
  if (order.size() < 3) return order;
  const auto turn = [&](std::size_t o, std::size_t a, std::size_t b) {
    return Cross(Minus(points[a], points[o]), Minus(points[b], points[o]));
  };
  std::vector<std::size_t> hull;
  for (int pass = 0; pass < 2; ++pass) {
    const std::size_t base = hull.size();
    for (std::size_t k = 0; k < order.size(); ++k) {
      const std::size_t i = order[pass == 0 ? k : order.size() - 1 - k];
      while (hull.size() >= base + 2 && turn(hull[hull.size() - 2], hull.back(), i) <= 0)
        hull.pop_back();
      hull.push_back(i);
    }
    hull.pop_back();
  }
  return hull;
}

void ConvexHull(TConvexList& list) {
  std::vector<TFloatPoint> points;
  points.reserve(static_cast<std::size_t>(list.Count()));
  for (const TConvexListItem& item : list)
    points.push_back(item.P);
  for (std::int32_t i = 0; i < list.Count(); ++i)
    list.exclude(i);
  for (const std::size_t i : HullCorners(points))
    list.include(static_cast<std::int32_t>(i));
}

// Angular distance from angle a back to angle b (b before a), in [0, 2 pi).
double BackDistance(double a, double b) {
  double d = a - b;
  while (d < 0)
    d += kTwoPi;
  while (d >= kTwoPi)
    d -= kTwoPi;
  return d;
}

bool CrossesRing(const TFloatPoint& a, const TFloatPoint& b, const TFloatPointArrayEx2& ring) {
  for (std::int32_t k = 1; k <= ring.Last; ++k) {
    if (SegmentsCross(a, b, ring.Pnt[static_cast<std::size_t>(k - 1)],
                      ring.Pnt[static_cast<std::size_t>(k)])) {
      return true;
    }
  }
  return false;
}

// ---- star-shaped rings

struct TStarVertex {
  double angle = 0;  // polar angle around the centre, [0, 2 pi)
  TFloatPoint p;
};

// The ring's distinct points counter-clockwise around c, starting with the smallest polar angle;
// empty when the ring is not star-shaped around c.
std::vector<TStarVertex> StarVertices(const TFloatPointArrayEx2& ring, const TFloatPoint& c) {
  std::vector<TFloatPoint> pts;
  for (const TFloatPoint& p : RingPoints(ring)) {
    if (pts.empty() || !(pts.back() == p)) pts.push_back(p);
  }
  while (pts.size() > 1 && pts.back() == pts.front())
    pts.pop_back();
  const std::size_t n = pts.size();
  if (n < 3) return {};
  double total = 0;
  int sign = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const TFloatPoint u = Minus(pts[i], c);
    const TFloatPoint v = Minus(pts[(i + 1) % n], c);
    if ((u.x == 0 && u.y == 0) || (v.x == 0 && v.y == 0)) return {};
    const double d = std::atan2(Cross(u, v), u.x * v.x + u.y * v.y);
    if (!(d != 0) || std::fabs(d) >= M_PI) return {};
    const int s = d > 0 ? 1 : -1;
    if (sign != 0 && s != sign) return {};
    sign = s;
    total += d;
  }
  if (std::fabs(std::fabs(total) - kTwoPi) > 1e-6) return {};
  if (sign < 0) std::reverse(pts.begin(), pts.end());
  std::vector<TStarVertex> out(n);
  std::size_t first = 0;
  for (std::size_t i = 0; i < n; ++i) {
    double a = std::atan2(pts[i].y - c.y, pts[i].x - c.x);
    if (a < 0) a += kTwoPi;
    out[i] = {a >= kTwoPi ? 0 : a, pts[i]};
    if (out[i].angle < out[first].angle) first = i;
  }
  std::rotate(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(first), out.end());
  return out;
}

// Where the ray from c through direction w meets the line of edge pq (kept within the edge).
TFloatPoint RayHit(const TFloatPoint& c, const TFloatPoint& w, const TFloatPoint& p,
                   const TFloatPoint& q) {
  const TFloatPoint e = Minus(q, p);
  const double den = Cross(w, e);
  if (den == 0) return p;
  const double s = std::clamp(Cross(Minus(p, c), w) / den, 0.0, 1.0);
  return {p.x + s * e.x, p.y + s * e.y};
}

// One star-shaped ring walked by increasing angle: the edge that covers the angle reached.
class TStarWalk {
 public:
  explicit TStarWalk(const std::vector<TStarVertex>& v) : FV(v), FK(v.size() - 1) {}
  // Moves to angle t (non-decreasing between calls); true when t is a vertex's angle.
  bool MoveTo(double t) {
    while (FNext < FV.size() && FV[FNext].angle <= t)
      FK = FNext++;
    return FV[FK].angle == t;
  }
  const TFloatPoint& From() const { return FV[FK].p; }
  const TFloatPoint& To() const { return FV[(FK + 1) % FV.size()].p; }

 private:
  const std::vector<TStarVertex>& FV;
  std::size_t FK;         // the edge from vertex FK to the next covers the angle reached
  std::size_t FNext = 0;  // the first vertex not yet passed
};

double Dist2(const TFloatPoint& p, const TFloatPoint& c) {
  return (p.x - c.x) * (p.x - c.x) + (p.y - c.y) * (p.y - c.y);
}

}  // namespace

void TConvexList::include(std::int32_t index) {
  TConvexListItem item = (*this)[index];
  item.incl = true;
  SetItem(index, item);
}

void TConvexList::exclude(std::int32_t index) {
  TConvexListItem item = (*this)[index];
  item.incl = false;
  SetItem(index, item);
}

std::int32_t TConvexList::CountIncluded() const {
  std::int32_t n = 0;
  for (const TConvexListItem& item : *this)
    n += item.incl ? 1 : 0;
  return n;
}

void SmoothRing(TFloatPointArrayEx2& ring, std::int32_t passes, std::int32_t rounded, bool open,
                TCoordinateUnit coord, std::int32_t deviation) {
  if (passes < 0 || passes > 5 || deviation < 0 || (passes > 0 && rounded < 2)) {
    throw EOutOfRange(Format("Invalid smoothing settings: %d, %d, %d", passes, rounded, deviation));
  }
  const std::size_t m = static_cast<std::size_t>(std::max(0, ring.Last + 1));
  if ((passes == 0 && deviation == 0) || m < 3 || m > ring.Pnt.size()) return;
  const std::size_t factor = std::size_t{1} << passes;
  const std::size_t size = open ? m * factor : (m - 1) * factor + 1;
  if (size > kMaxSmoothPoints) return;
  std::vector<TFloatPoint> pts(ring.Pnt.begin(), ring.Pnt.begin() + static_cast<std::ptrdiff_t>(m));
  const double r = rounded;
  for (std::int32_t pass = 0; pass < passes; ++pass) {
    std::vector<TFloatPoint> next;
    next.reserve(pts.size() * 2 + 2);
    if (open) next.push_back(pts.front());
    for (std::size_t k = 0; k + 1 < pts.size(); ++k) {
      const TFloatPoint& p = pts[k];
      const TFloatPoint& q = pts[k + 1];
      next.push_back({(r - 1) / r * p.x + q.x / r, (r - 1) / r * p.y + q.y / r});
      next.push_back({p.x / r + (r - 1) / r * q.x, p.y / r + (r - 1) / r * q.y});
    }
    if (open) {
      next.push_back(pts.back());
    } else {
      next.push_back(next.front());
    }
    pts = std::move(next);
  }
  std::vector<TFloatPoint> unique;
  for (const TFloatPoint& p : pts) {
    if (unique.empty() || !(unique.back() == p)) unique.push_back(p);
  }
  if (deviation > 0 && unique.size() > 2) {
    std::vector<TFloatPoint> kept{unique[0]};
    std::size_t anchor = 0;
    std::size_t end = anchor + 1;  // the run's last accepted end
    for (std::size_t e = anchor + 2; e < unique.size(); ++e) {
      bool straight = true;
      for (std::size_t j = anchor + 1; j < e && straight; ++j) {
        const std::int32_t t = Turn(unique[anchor], unique[j], unique[e], coord);
        straight = t <= deviation || t >= 360 - deviation;
      }
      if (straight) {
        end = e;
        continue;
      }
      kept.push_back(unique[end]);
      anchor = end;
      end = e;
    }
    kept.push_back(unique.back());
    unique = std::move(kept);
  }
  ring.Pnt = std::move(unique);
  ring.Last = static_cast<std::int32_t>(ring.Pnt.size()) - 1;
}

void SelectOutline(TConvexList& list, const TFloatPoint& centre, TCoordinateUnit coord,
                   double tolerance, const TFloatPointArrayEx2* previous) {
  MeasureItems(list, centre, coord);
  list.Sort();
  const std::int32_t n = list.Count();
  if (n <= 3) {
    for (std::int32_t i = 0; i < n; ++i)
      list.include(i);
    return;
  }
  ConvexHull(list);
  if (!(tolerance > 0)) return;
  const bool ring = previous != nullptr && previous->Last >= 1;
  for (std::int32_t p = 0; p < n; ++p) {
    if (list[p].incl) continue;
    const TConvexListItem& item = list[p];
    bool excluded = false;
    for (const int step : {-1, 1}) {
      std::int32_t q = (p + step + n) % n;
      while (q != p) {
        const double gap = step < 0 ? BackDistance(item.angle, list[q].angle)
                                    : BackDistance(list[q].angle, item.angle);
        if (gap >= tolerance) break;
        if (list[q].dist > item.dist) {
          excluded = true;
          break;
        }
        q = (q + step + n) % n;
      }
      if (excluded) break;
    }
    if (!excluded && ring) {
      std::int32_t a = (p - 1 + n) % n;
      while (!list[a].incl && a != p)
        a = (a - 1 + n) % n;
      std::int32_t b = (p + 1) % n;
      while (!list[b].incl && b != p)
        b = (b + 1) % n;
      excluded =
          CrossesRing(item.P, list[b].P, *previous) || CrossesRing(list[a].P, item.P, *previous);
    }
    if (!excluded) list.include(p);
  }
}

TFloatPointArrayEx2 OutlineRing(const TConvexList& list) {
  TFloatPointArrayEx2 ring;
  for (const TConvexListItem& item : list) {
    if (item.incl) ring.Pnt.push_back(item.P);
  }
  if (ring.Pnt.size() < 3) {
    ring.Pnt.clear();
    ring.Last = -1;
    return ring;
  }
  ring.Pnt.push_back(ring.Pnt.front());
  ring.Last = static_cast<std::int32_t>(ring.Pnt.size()) - 1;
  return ring;
}

TFloatPointArrayEx2 HullRing(const std::vector<TFloatPoint>& points) {
  const std::vector<std::size_t> corners = HullCorners(points);
  if (corners.size() < 3) {
    TFloatPointArrayEx2 none;
    none.Last = -1;
    return none;
  }
  std::vector<TFloatPoint> hull;
  hull.reserve(corners.size());
  for (const std::size_t i : corners)
    hull.push_back(points[i]);
  return MakeRing(hull);
}

bool RingIsStarAround(const TFloatPointArrayEx2& ring, const TFloatPoint& centre) {
  return !StarVertices(ring, centre).empty();
}

TFloatPointArrayEx2 StarUnion(const TFloatPointArrayEx2& a, const TFloatPointArrayEx2& b,
                              const TFloatPoint& centre) {
  const std::vector<TStarVertex> va = StarVertices(a, centre);
  const std::vector<TStarVertex> vb = StarVertices(b, centre);
  if (va.empty() || vb.empty()) return va.empty() ? b : a;
  // The events: every vertex of either ring, by angle.
  std::vector<TStarVertex> events;
  events.reserve(va.size() + vb.size());
  std::merge(va.begin(), va.end(), vb.begin(), vb.end(), std::back_inserter(events),
             [](const TStarVertex& x, const TStarVertex& y) { return x.angle < y.angle; });
  TStarWalk wa(va);
  TStarWalk wb(vb);
  std::vector<TFloatPoint> out;
  const auto add = [&out](const TFloatPoint& p) {
    if (out.empty() || !(out.back() == p)) out.push_back(p);
  };
  // Radial difference of the two rings at the previous event, and their edges after it.
  double lastDiff = 0;
  TFloatPoint ea0, ea1, eb0, eb1;
  const auto crossing = [&](double diff) {
    // The outer ring changes inside the sector: the meeting of the two edges.
    if (!((lastDiff < 0 && diff > 0) || (lastDiff > 0 && diff < 0))) return;
    const TFloatPoint da = Minus(ea1, ea0);
    const TFloatPoint db = Minus(eb1, eb0);
    const double den = Cross(da, db);
    if (den == 0) return;
    const double s = std::clamp(Cross(Minus(eb0, ea0), db) / den, 0.0, 1.0);
    add({ea0.x + s * da.x, ea0.y + s * da.y});
  };
  for (std::size_t i = 0; i < events.size(); ++i) {
    const double t = events[i].angle;
    if (i > 0 && t == events[i - 1].angle) continue;
    const TFloatPoint w = Minus(events[i].p, centre);
    const TFloatPoint pa = wa.MoveTo(t) ? wa.From() : RayHit(centre, w, wa.From(), wa.To());
    const TFloatPoint pb = wb.MoveTo(t) ? wb.From() : RayHit(centre, w, wb.From(), wb.To());
    const double diff = Dist2(pa, centre) - Dist2(pb, centre);
    if (i > 0) crossing(diff);
    add(diff >= 0 ? pa : pb);
    lastDiff = diff;
    ea0 = wa.From();
    ea1 = wa.To();
    eb0 = wb.From();
    eb1 = wb.To();
  }
  {
    // The sector from the last event round to the first.
    const TFloatPoint w = Minus(events[0].p, centre);
    const TFloatPoint pa = va[0].angle == events[0].angle ? va[0].p : RayHit(centre, w, ea0, ea1);
    const TFloatPoint pb = vb[0].angle == events[0].angle ? vb[0].p : RayHit(centre, w, eb0, eb1);
    crossing(Dist2(pa, centre) - Dist2(pb, centre));
  }
  while (out.size() > 1 && out.back() == out.front())
    out.pop_back();
  return MakeRing(out);
}

}  // namespace kvnet
