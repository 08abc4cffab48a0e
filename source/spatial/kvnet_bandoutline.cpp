// Ring smoothing and the outline of a drive-time band.
#include "spatial/kvnet_bandoutline.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>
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

// ---- star-shaped rings, decided by exact orientation

// The order of directions around a centre, counter-clockwise from the direction of +x: the upper
// half (above the centre, or level with it to the east) before the lower half, and within a half
// by the side of the line through the centre. Exact (Orientation).
class TAroundCentre {
 public:
  explicit TAroundCentre(const TFloatPoint& c) : FC(c) {}
  const TFloatPoint& Centre() const { return FC; }
  // -1, 0 or 1 as the direction to p comes before, with or after the direction to q.
  int Compare(const TFloatPoint& p, const TFloatPoint& q) const {
    const int hp = Half(p);
    const int hq = Half(q);
    if (hp != hq) return hp < hq ? -1 : 1;
    return -Orientation(FC, p, q);
  }
  // For p and q in the same direction: 1 when p lies farther out, -1 nearer, 0 the same point.
  // Along a ray the coordinate that changes decides.
  int Farther(const TFloatPoint& p, const TFloatPoint& q) const {
    const bool vertical = p.x == FC.x;
    const double pv = vertical ? p.y : p.x;
    const double qv = vertical ? q.y : q.x;
    const double cv = vertical ? FC.y : FC.x;
    if (pv == qv) return 0;
    return (pv > qv) == (pv > cv) ? 1 : -1;
  }

 private:
  int Half(const TFloatPoint& p) const { return p.y > FC.y || (p.y == FC.y && p.x > FC.x) ? 0 : 1; }
  TFloatPoint FC;
};

// The ring's distinct points counter-clockwise around the centre, from the first direction on;
// empty unless every edge turns the same way around the centre (never along a line through it)
// and the ring goes round it exactly once.
std::vector<TFloatPoint> StarVertices(const TFloatPointArrayEx2& ring, const TAroundCentre& order) {
  std::vector<TFloatPoint> pts;
  for (const TFloatPoint& p : RingPoints(ring)) {
    if (pts.empty() || !(pts.back() == p)) pts.push_back(p);
  }
  while (pts.size() > 1 && pts.back() == pts.front())
    pts.pop_back();
  const std::size_t n = pts.size();
  if (n < 3) return {};
  int sign = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const int s = Orientation(order.Centre(), pts[i], pts[(i + 1) % n]);
    if (s == 0 || (sign != 0 && s != sign)) return {};
    sign = s;
  }
  if (sign < 0) std::reverse(pts.begin(), pts.end());
  // Every step turns forward by less than half a turn, so the ring goes round as often as the
  // direction passes +x.
  std::size_t passes = 0;
  std::size_t first = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (order.Compare(pts[(i + 1) % n], pts[i]) < 0) {
      ++passes;
      first = (i + 1) % n;
    }
  }
  if (passes != 1) return {};
  std::rotate(pts.begin(), pts.begin() + static_cast<std::ptrdiff_t>(first), pts.end());
  return pts;
}

// Two star-shaped rings a and b walked together by direction: at every direction where either
// has a corner, which of the two lies farther out there, and the edge of each that runs on.
struct TRadialEvent {
  TFloatPoint p;       // the corner (a's when both have one)
  bool inA = false;    // a has a corner in this direction
  bool inB = false;    // b has one
  int outer = 0;       // 1: a lies farther out, -1: b does, 0: they meet
  std::size_t ka = 0;  // a's edge from corner ka to the next runs on from here
  std::size_t kb = 0;  // b's likewise
};

std::vector<TRadialEvent> RadialEvents(const std::vector<TFloatPoint>& va,
                                       const std::vector<TFloatPoint>& vb,
                                       const TAroundCentre& order) {
  const std::size_t na = va.size();
  const std::size_t nb = vb.size();
  std::vector<TRadialEvent> events;
  events.reserve(na + nb);
  std::size_t i = 0;
  std::size_t j = 0;
  std::size_t ka = na - 1;  // before the first corners the closing edges run
  std::size_t kb = nb - 1;
  while (i < na || j < nb) {
    const int cmp = i == na ? 1 : (j == nb ? -1 : order.Compare(va[i], vb[j]));
    TRadialEvent e;
    e.inA = cmp <= 0;
    e.inB = cmp >= 0;
    if (e.inA) ka = i++;
    if (e.inB) kb = j++;
    e.ka = ka;
    e.kb = kb;
    // A corner of one ring against the other's edge across its direction: outside it when on
    // the edge's right (the centre lies left of every edge of a counter-clockwise ring).
    if (e.inA && e.inB) {
      e.p = va[ka];
      e.outer = order.Farther(va[ka], vb[kb]);
    } else if (e.inA) {
      e.p = va[ka];
      e.outer = -Orientation(vb[kb], vb[(kb + 1) % nb], va[ka]);
    } else {
      e.p = vb[kb];
      e.outer = Orientation(va[ka], va[(ka + 1) % na], vb[kb]);
    }
    events.push_back(e);
  }
  return events;
}

// Parameter along the edge p + t e where the line from c through w meets it, or fallback when
// the two are parallel.
double RayParameter(const TFloatPoint& c, const TFloatPoint& w, const TFloatPoint& p,
                    const TFloatPoint& e, double fallback) {
  const TFloatPoint d = Minus(w, c);
  const double den = Cross(d, e);
  if (den == 0) return fallback;
  return std::clamp(Cross(Minus(p, c), d) / den, 0.0, 1.0);
}

// The crossing of edges a0-a1 and b0-b1 that is known to lie strictly between the directions
// of from and to (a sector that both edges span). Taken along a0-a1 within the sector, so that
// nearly parallel edges cannot put it far away; then, since the rounded point may fall outside
// the sector, the nearest point at most two units in the last place from it that lies strictly
// inside, preferring one on or outside both edges (then the union holds both rings exactly).
// None when the sector is too narrow for any: the caller leaves the crossing out, which only
// fills in the union's inward corner there.
std::optional<TFloatPoint> SectorCrossing(const TFloatPoint& a0, const TFloatPoint& a1,
                                          const TFloatPoint& b0, const TFloatPoint& b1,
                                          const TFloatPoint& from, const TFloatPoint& to,
                                          const TAroundCentre& order) {
  const TFloatPoint& c = order.Centre();
  const TFloatPoint da = Minus(a1, a0);
  const TFloatPoint db = Minus(b1, b0);
  const double lo = from == a0 ? 0 : RayParameter(c, from, a0, da, 0);
  const double hi = to == a1 ? 1 : RayParameter(c, to, a0, da, 1);
  const double f0 = Cross(db, Minus(a0, b0));
  const double f1 = Cross(db, Minus(a1, b0));
  double t = f0 != f1 ? f0 / (f0 - f1) : (lo + hi) / 2;
  t = std::clamp(t, std::min(lo, hi), std::max(lo, hi));
  const TFloatPoint x{a0.x + t * da.x, a0.y + t * da.y};
  const auto step = [](double v, int units) {
    for (; units > 0; --units)
      v = std::nextafter(v, HUGE_VAL);
    for (; units < 0; ++units)
      v = std::nextafter(v, -HUGE_VAL);
    return v;
  };
  std::optional<TFloatPoint> best;
  int bestRank = 0;
  for (int i = -2; i <= 2; ++i) {
    for (int j = -2; j <= 2; ++j) {
      const TFloatPoint p{step(x.x, i), step(x.y, j)};
      if (Orientation(c, from, p) <= 0 || Orientation(c, p, to) <= 0) continue;
      const bool outside = Orientation(a0, a1, p) <= 0 && Orientation(b0, b1, p) <= 0;
      const int rank = (outside ? 0 : 100) + i * i + j * j;
      if (!best || rank < bestRank) {
        best = p;
        bestRank = rank;
      }
    }
  }
  return best;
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

bool RingIsStarAround(const TFloatPointArrayEx2& ring, const TFloatPoint& centre, double margin) {
  const std::vector<TFloatPoint> v = StarVertices(ring, TAroundCentre(centre));
  if (v.empty()) return false;
  if (!(margin > 0)) return true;
  const TFloatRect box = BoundingRect(v);
  const double room = margin * std::max(box.xmax - box.xmin, box.ymax - box.ymin);
  for (std::size_t i = 0; i < v.size(); ++i) {
    const TFloatPoint e = Minus(v[(i + 1) % v.size()], v[i]);
    if (!(Cross(e, Minus(centre, v[i])) >= room * std::hypot(e.x, e.y))) return false;
  }
  return true;
}

bool StarRingInside(const TFloatPointArrayEx2& inner, const TFloatPointArrayEx2& outer,
                    const TFloatPoint& centre) {
  const TAroundCentre order(centre);
  const std::vector<TFloatPoint> vi = StarVertices(inner, order);
  const std::vector<TFloatPoint> vo = StarVertices(outer, order);
  if (vi.empty() || vo.empty()) return false;
  const std::vector<TRadialEvent> events = RadialEvents(vi, vo, order);
  return std::all_of(events.begin(), events.end(),
                     [](const TRadialEvent& e) { return e.outer < 0; });
}

TFloatPointArrayEx2 StarUnion(const TFloatPointArrayEx2& a, const TFloatPointArrayEx2& b,
                              const TFloatPoint& centre) {
  const TAroundCentre order(centre);
  const std::vector<TFloatPoint> va = StarVertices(a, order);
  const std::vector<TFloatPoint> vb = StarVertices(b, order);
  if (va.empty() || vb.empty()) {
    throw Exception(Format("Ring union: the %s ring does not go once round the centre",
                           va.empty() ? "first" : "second"));
  }
  // The corners of either ring that lie on or outside the other, in direction order, and
  // between two directions where the other ring is the outer one, the crossing of the two.
  const std::vector<TRadialEvent> events = RadialEvents(va, vb, order);
  std::vector<TFloatPoint> out;
  out.reserve(events.size() + 8);
  for (std::size_t i = 0; i < events.size(); ++i) {
    const TRadialEvent& e = events[i];
    if (e.outer == 0 || (e.outer > 0 ? e.inA : e.inB))
      out.push_back(e.outer < 0 ? vb[e.kb] : (e.outer > 0 ? va[e.ka] : e.p));
    const TRadialEvent& next = events[(i + 1) % events.size()];
    if (e.outer * next.outer < 0) {
      const std::optional<TFloatPoint> x =
          SectorCrossing(va[e.ka], va[(e.ka + 1) % va.size()], vb[e.kb], vb[(e.kb + 1) % vb.size()],
                         e.p, next.p, order);
      if (x) out.push_back(*x);
    }
  }
  TFloatPointArrayEx2 ring = MakeRing(out);
  // Holds by construction; checked so that a wrong ring can never be written.
  if (StarVertices(ring, order).empty()) {
    throw Exception("Ring union: the union of two rings does not go once round the centre");
  }
  return ring;
}

}  // namespace kvnet
