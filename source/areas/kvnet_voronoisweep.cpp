#include "areas/kvnet_voronoisweep.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "foundation/kvnet_exceptions.h"
#include "foundation/kvnet_format.h"

namespace kvnet {

// A site of the input (FIndex >= 0, kept to the end of the sweep) or a Voronoi vertex (FIndex
// -1, freed when neither an edge end nor a pending event refers to it).
struct TVoronoiSweep::TSite {
  TFloatPoint P;
  std::int32_t FIndex;
  std::int32_t FRefCount;
};

// A bisector between FReg[0] and FReg[1]. With d the direction of (FReg[1] - FReg[0]) turned
// counter-clockwise by 90 degrees, FEp[0] is its end vertex in direction +d and FEp[1] the one in
// direction -d (nullptr while unknown); FReg[0] lies on the left when walking along +d.
struct TVoronoiSweep::TEdge {
  TSite* FReg[2];
  TSite* FEp[2];
  bool FDone;
  // Between two sites of the lowest line: only its +d half-edge exists, its -d end is open.
  bool FRay;
};

// A breakpoint of the beach line: FPm 0 has FReg[0] on its left and FReg[1] on its right and moves
// along +d of its edge as the sweep rises; FPm 1 is the mirror. A half-edge with a pending circle
// event (its meeting with its right neighbour) holds the event's vertex and y and sits in one
// PQHash bucket. FRefCount counts the ELHash buckets that point at it; a deleted half-edge goes
// back to the pool when none does.
struct TVoronoiSweep::THalfEdge {
  THalfEdge* FLeft;
  THalfEdge* FRight;
  TEdge* FEdge;
  TSite* FVertex;
  THalfEdge* FPQNext;
  double FYStar;
  std::int32_t FRefCount;
  std::uint8_t FPm;
  bool FDeleted;
};

namespace {

constexpr std::uint8_t kLe = 0;
constexpr std::uint8_t kRe = 1;

template <class T>
T* FromPool(TMemoryPool& pool) {
  return new (pool.GetNewMemBlock()) T{};
}

std::int32_t Bucket(double value, double low, double delta, std::int32_t size) {
  if (!(delta > 0)) return size / 2;
  const double b = (value - low) / delta * size;
  if (!(b > 0)) return 0;  // also NaN
  if (b >= size - 1) return size - 1;
  return static_cast<std::int32_t>(b);
}

}  // namespace

TVoronoiSweep::~TVoronoiSweep() = default;

void TVoronoiSweep::Run(std::span<const TFloatPoint> sites, const TFloatRect& plot) {
  if (!std::isfinite(plot.xmin) || !std::isfinite(plot.xmax) || !std::isfinite(plot.ymin) ||
      !std::isfinite(plot.ymax) || plot.xmin > plot.xmax || plot.ymin > plot.ymax)
    throw Exception(
        Format("Invalid plot rectangle: %g %g %g %g", plot.xmin, plot.ymin, plot.xmax, plot.ymax));
  if (sites.size() > static_cast<std::size_t>(INT32_MAX / 4))
    throw Exception(Format("Too many Voronoi sites: %d", sites.size()));
  for (std::size_t i = 0; i < sites.size(); ++i) {
    const TFloatPoint& p = sites[i];
    if (!std::isfinite(p.x) || !std::isfinite(p.y))
      throw Exception(Format("Voronoi site %d is not a finite point", i));
    if (i > 0) {
      const TFloatPoint& q = sites[i - 1];
      if (p.y < q.y || (p.y == q.y && p.x <= q.x))
        throw Exception(
            Format("Voronoi sites must be sorted by y, then x, without duplicates: site %d", i));
    }
  }

  FSites = sites;
  FPlot = plot;
  FNsites = static_cast<std::int32_t>(sites.size());
  FSiteReadCount = 0;
  FNVertices = 0;
  FNEdges = 0;
  FPoolBytes = 0;
  if (FNsites == 0) return;

  XMin = XMax = sites[0].x;
  for (const TFloatPoint& p : sites) {
    XMin = std::min(XMin, p.x);
    XMax = std::max(XMax, p.x);
  }
  YMin = sites.front().y;
  YMax = sites.back().y;
  DeltaX = XMax - XMin;
  DeltaY = YMax - YMin;
  FSqrtNSites = static_cast<std::int32_t>(std::nearbyint(std::sqrt(FNsites + 4.0)));

  SFL = std::make_unique<TMemoryPool>(sizeof(TSite));
  EFL = std::make_unique<TMemoryPool>(sizeof(TEdge));
  HFL = std::make_unique<TMemoryPool>(sizeof(THalfEdge));
  try {
    Sweep();
  } catch (...) {
    Release();
    throw;
  }
  Release();
}

void TVoronoiSweep::Release() {
  if (SFL) {
    FPoolBytes = SFL->Capacity() * SFL->BlockSize() + EFL->Capacity() * EFL->BlockSize() +
                 HFL->Capacity() * HFL->BlockSize();
  }
  ELHash.clear();
  PQHash.clear();
  ELLeftEnd = ELRightEnd = nullptr;
  BottomSite = nullptr;
  SFL.reset();
  EFL.reset();
  HFL.reset();
}

// ---- sites and vertices

TVoronoiSweep::TSite* TVoronoiSweep::NextSite() {
  if (FSiteReadCount >= FNsites) return nullptr;
  TSite* s = FromPool<TSite>(*SFL);
  s->P = FSites[static_cast<std::size_t>(FSiteReadCount)];
  s->FIndex = FSiteReadCount;
  s->FRefCount = 1;
  ++FSiteReadCount;
  if (OnProgress) OnProgress(FSiteReadCount);
  return s;
}

TVoronoiSweep::TSite* TVoronoiSweep::NewVertex(double x, double y) {
  TSite* v = FromPool<TSite>(*SFL);
  v->P = {x, y};
  v->FIndex = -1;
  v->FRefCount = 0;
  return v;
}

void TVoronoiSweep::Ref(TSite* v) const {
  ++v->FRefCount;
}

void TVoronoiSweep::Deref(TSite* v) {
  if (--v->FRefCount == 0 && v->FIndex < 0) SFL->FreeMemBlock(v);
}

// ---- edges

TVoronoiSweep::TEdge* TVoronoiSweep::Bisect(TSite* s1, TSite* s2) {
  TEdge* e = FromPool<TEdge>(*EFL);
  e->FReg[0] = s1;
  e->FReg[1] = s2;
  ++FNEdges;
  if (OnBisector) OnBisector(s1->FIndex, s2->FIndex);
  return e;
}

void TVoronoiSweep::EndPoint(TEdge* e, std::uint8_t pm, TSite* v) {
  e->FEp[pm] = v;
  Ref(v);
  if (e->FEp[1 - pm] == nullptr && !e->FRay) return;
  ClipEdge(e);
  for (TSite* end : e->FEp)
    if (end != nullptr) Deref(end);
  EFL->FreeMemBlock(e);
}

// Clips base + t * dir, t in [t0, t1], to the plot rectangle (Liang-Barsky) and hands the part
// inside over, ordered along +d. An end cut by a side of the rectangle lies exactly on it.
void TVoronoiSweep::ClipEdge(TEdge* e) {
  const TFloatPoint s0 = e->FReg[0]->P;
  const TFloatPoint s1 = e->FReg[1]->P;
  const TFloatPoint d{-(s1.y - s0.y), s1.x - s0.x};
  constexpr double kInf = std::numeric_limits<double>::infinity();
  TFloatPoint base;
  TFloatPoint dir;
  double t0 = 0;
  double t1 = kInf;
  bool reversed = false;
  if (e->FEp[kLe] && e->FEp[kRe]) {
    base = e->FEp[kRe]->P;
    dir = {e->FEp[kLe]->P.x - base.x, e->FEp[kLe]->P.y - base.y};
    t1 = 1;
  } else if (e->FEp[kRe]) {
    base = e->FEp[kRe]->P;
    dir = d;
  } else if (e->FEp[kLe]) {
    base = e->FEp[kLe]->P;
    dir = {-d.x, -d.y};
    reversed = true;
  } else {
    base = {s0.x + (s1.x - s0.x) / 2, s0.y + (s1.y - s0.y) / 2};
    dir = d;
    t0 = -kInf;
  }
  const double p[4] = {-dir.x, dir.x, -dir.y, dir.y};
  const double q[4] = {base.x - FPlot.xmin, FPlot.xmax - base.x, base.y - FPlot.ymin,
                       FPlot.ymax - base.y};
  // The side that cuts each end (-1: none); a cut end is put exactly on its side.
  int k0 = -1;
  int k1 = -1;
  for (int k = 0; k < 4; ++k) {
    if (p[k] == 0) {
      if (q[k] < 0) return;
      continue;
    }
    const double r = q[k] / p[k];
    if (p[k] < 0 && r > t0) {
      t0 = r;
      k0 = k;
    } else if (p[k] > 0 && r < t1) {
      t1 = r;
      k1 = k;
    }
  }
  if (!(t0 <= t1) || !std::isfinite(t0) || !std::isfinite(t1)) return;
  auto at = [&](double t, int k) {
    TFloatPoint pt{std::clamp(base.x + t * dir.x, FPlot.xmin, FPlot.xmax),
                   std::clamp(base.y + t * dir.y, FPlot.ymin, FPlot.ymax)};
    if (k == 0) pt.x = FPlot.xmin;
    if (k == 1) pt.x = FPlot.xmax;
    if (k == 2) pt.y = FPlot.ymin;
    if (k == 3) pt.y = FPlot.ymax;
    return pt;
  };
  TFloatPoint a = at(t0, k0);
  TFloatPoint b = at(t1, k1);
  if (reversed) std::swap(a, b);
  if (OnEdge) OnEdge(a, b, e->FReg[0]->FIndex, e->FReg[1]->FIndex);
}

// ---- beach line

TVoronoiSweep::THalfEdge* TVoronoiSweep::HECreate(TEdge* e, std::uint8_t pm) {
  THalfEdge* he = FromPool<THalfEdge>(*HFL);
  he->FEdge = e;
  he->FPm = pm;
  return he;
}

void TVoronoiSweep::ELInsert(THalfEdge* lb, THalfEdge* he) {
  he->FLeft = lb;
  he->FRight = lb->FRight;
  lb->FRight->FLeft = he;
  lb->FRight = he;
}

void TVoronoiSweep::ELDelete(THalfEdge* he) {
  he->FLeft->FRight = he->FRight;
  he->FRight->FLeft = he->FLeft;
  he->FDeleted = true;
  FreeHalfEdgeIfUnused(he);
}

void TVoronoiSweep::FreeHalfEdgeIfUnused(THalfEdge* he) {
  if (he->FDeleted && he->FRefCount == 0) HFL->FreeMemBlock(he);
}

// The half-edge of bucket b; a deleted one found there is dropped from the bucket.
TVoronoiSweep::THalfEdge* TVoronoiSweep::ELGetHash(std::int32_t b) {
  if (b < 0 || b >= ELHashSize) return nullptr;
  THalfEdge* he = ELHash[static_cast<std::size_t>(b)];
  if (he == nullptr || !he->FDeleted) return he;
  ELHash[static_cast<std::size_t>(b)] = nullptr;
  --he->FRefCount;
  FreeHalfEdgeIfUnused(he);
  return nullptr;
}

// The half-edge immediately left of site p on the beach line.
TVoronoiSweep::THalfEdge* TVoronoiSweep::ELLeftBnd(const TSite* p) {
  const std::int32_t b = Bucket(p->P.x, XMin, DeltaX, ELHashSize);
  THalfEdge* he = ELGetHash(b);
  // The two ends sit in the first and the last bucket for good, so the search ends.
  for (std::int32_t i = 1; he == nullptr; ++i) {
    he = ELGetHash(b - i);
    if (he == nullptr) he = ELGetHash(b + i);
  }
  if (he == ELLeftEnd || (he != ELRightEnd && RightOf(he, p))) {
    do {
      he = he->FRight;
    } while (he != ELRightEnd && RightOf(he, p));
    he = he->FLeft;
  } else {
    do {
      he = he->FLeft;
    } while (he != ELLeftEnd && !RightOf(he, p));
  }
  if (b > 0 && b < ELHashSize - 1) {
    THalfEdge*& slot = ELHash[static_cast<std::size_t>(b)];
    if (slot != nullptr) --slot->FRefCount;  // live: ELGetHash(b) dropped a deleted one
    slot = he;
    ++he->FRefCount;
  }
  return he;
}

TVoronoiSweep::TSite* TVoronoiSweep::LeftReg(const THalfEdge* he) const {
  if (he->FEdge == nullptr) return BottomSite;
  return he->FEdge->FReg[he->FPm];
}

TVoronoiSweep::TSite* TVoronoiSweep::RightReg(const THalfEdge* he) const {
  if (he->FEdge == nullptr) return BottomSite;
  return he->FEdge->FReg[1 - he->FPm];
}

// Whether site p, with the sweep line at p.y, lies right of the breakpoint he, i.e. whether the
// beach line above p belongs to an arc right of he. With L and R the sites left and right of he,
// the parabola of a site s at x is y_s(x) = (ly + s.y) / 2 - (x - s.x)^2 / (2 (ly - s.y)). Of
// the two meeting points of two parabolas the breakpoint is the one where the narrower parabola
// (the higher site) rises above the wider one from the left (R higher) or falls below it (L
// higher). The comparison of y_R and y_L is multiplied out to a cubic polynomial in coordinate
// differences, exact in long double for integer differences below 2^21. A site right on a
// breakpoint counts as right of it.
bool TVoronoiSweep::RightOf(const THalfEdge* he, const TSite* p) const {
  using R = long double;
  const TFloatPoint l = LeftReg(he)->P;
  const TFloatPoint r = RightReg(he)->P;
  const R x = p->P.x;
  const R ly = p->P.y;
  if (l.y == r.y) return 2 * x >= R(l.x) + R(r.x);
  const R dl = ly - l.y;
  const R dr = ly - r.y;
  const R xl = x - l.x;
  const R xr = x - r.x;
  if (l.y < r.y) {
    if (x >= r.x) return true;
    // y_R(x) >= y_L(x)
    return dl * dr * (R(r.y) - R(l.y)) - dl * xr * xr + dr * xl * xl >= 0;
  }
  if (x <= l.x) return false;
  // not y_L(x) > y_R(x)
  return !(dl * dr * (R(l.y) - R(r.y)) - dr * xl * xl + dl * xr * xr > 0);
}

// The arcs left of el1, between el1 and el2, and right of el2 vanish together when the three
// sites turn counter-clockwise (the breakpoints converge); the vertex is their circumcentre and
// the event's y the top of their circle.
TVoronoiSweep::TSite* TVoronoiSweep::Intersect(const THalfEdge* el1, const THalfEdge* el2,
                                               double* ystar) {
  if (el1->FEdge == nullptr || el2->FEdge == nullptr) return nullptr;
  const TSite* sa = LeftReg(el1);
  const TSite* sc = RightReg(el2);
  if (sa == sc) return nullptr;
  using R = long double;
  const TFloatPoint a = sa->P;
  const TFloatPoint b = RightReg(el1)->P;
  const TFloatPoint c = sc->P;
  const R bx = R(b.x) - a.x;
  const R by = R(b.y) - a.y;
  const R cx = R(c.x) - a.x;
  const R cy = R(c.y) - a.y;
  const R orient = bx * cy - by * cx;
  if (!(orient > 0)) return nullptr;
  const R b2 = bx * bx + by * by;
  const R c2 = cx * cx + cy * cy;
  const R ux = (cy * b2 - by * c2) / (2 * orient);
  const R uy = (bx * c2 - cx * b2) / (2 * orient);
  const R vx = a.x + ux;
  const R vy = a.y + uy;
  const R top = vy + std::sqrt(ux * ux + uy * uy);
  if (!std::isfinite(static_cast<double>(vx)) || !std::isfinite(static_cast<double>(top)))
    return nullptr;
  *ystar = static_cast<double>(top);
  return NewVertex(static_cast<double>(vx), static_cast<double>(vy));
}

// ---- event queue

std::int32_t TVoronoiSweep::PQBucket(const THalfEdge* he) const {
  return Bucket(he->FYStar, YMin, DeltaY, PQHashSize);
}

void TVoronoiSweep::PQInsert(THalfEdge* he, TSite* v, double ystar) {
  he->FVertex = v;
  Ref(v);
  he->FYStar = ystar;
  const std::int32_t b = PQBucket(he);
  THalfEdge** link = &PQHash[static_cast<std::size_t>(b)];
  while (*link != nullptr &&
         (ystar > (*link)->FYStar || (ystar == (*link)->FYStar && v->P.x > (*link)->FVertex->P.x)))
    link = &(*link)->FPQNext;
  he->FPQNext = *link;
  *link = he;
  ++PQCount;
  PQMin = std::min(PQMin, b);
}

void TVoronoiSweep::PQDelete(THalfEdge* he) {
  if (he->FVertex == nullptr) return;
  THalfEdge** link = &PQHash[static_cast<std::size_t>(PQBucket(he))];
  while (*link != he)
    link = &(*link)->FPQNext;
  *link = he->FPQNext;
  he->FPQNext = nullptr;
  --PQCount;
  Deref(he->FVertex);
  he->FVertex = nullptr;
}

// The lowest event (x of its vertex, its y); PQCount > 0.
TFloatPoint TVoronoiSweep::PQMinPoint() {
  while (PQHash[static_cast<std::size_t>(PQMin)] == nullptr)
    ++PQMin;
  const THalfEdge* he = PQHash[static_cast<std::size_t>(PQMin)];
  return {he->FVertex->P.x, he->FYStar};
}

// Takes the lowest event out of the queue; the half-edge keeps the vertex reference.
TVoronoiSweep::THalfEdge* TVoronoiSweep::PQExtractMin() {
  PQMinPoint();
  THalfEdge*& head = PQHash[static_cast<std::size_t>(PQMin)];
  THalfEdge* he = head;
  head = he->FPQNext;
  he->FPQNext = nullptr;
  --PQCount;
  return he;
}

// ---- the sweep

void TVoronoiSweep::Sweep() {
  PQHashSize = 4 * FSqrtNSites;
  PQHash.assign(static_cast<std::size_t>(PQHashSize), nullptr);
  PQCount = 0;
  PQMin = 0;
  ELHashSize = 2 * FSqrtNSites;
  ELHash.assign(static_cast<std::size_t>(ELHashSize), nullptr);
  ELLeftEnd = HECreate(nullptr, kLe);
  ELRightEnd = HECreate(nullptr, kLe);
  ELLeftEnd->FRight = ELRightEnd;
  ELRightEnd->FLeft = ELLeftEnd;
  ELHash.front() = ELLeftEnd;
  ELHash.back() = ELRightEnd;

  BottomSite = NextSite();
  TSite* newsite = NextSite();
  double ystar = 0;
  for (;;) {
    bool siteEvent = newsite != nullptr;
    if (siteEvent && PQCount > 0) {
      const TFloatPoint lowest = PQMinPoint();
      siteEvent = newsite->P.y < lowest.y || (newsite->P.y == lowest.y && newsite->P.x < lowest.x);
    }
    if (siteEvent) {
      // The new site splits the arc above it (of site bot) by the two half-edges of their
      // bisector; the circle event of that arc is void now.
      THalfEdge* lbnd = ELLeftBnd(newsite);
      THalfEdge* rbnd = lbnd->FRight;
      TSite* bot = RightReg(lbnd);
      TEdge* e = Bisect(bot, newsite);
      THalfEdge* bisector = HECreate(e, kLe);
      ELInsert(lbnd, bisector);
      PQDelete(lbnd);
      if (TSite* v = Intersect(lbnd, bisector, &ystar)) PQInsert(lbnd, v, ystar);
      // Sites on the lowest line only ever meet their left neighbour, along a vertical line: no
      // arc of bot comes back right of the new site.
      if (bot->P.y != newsite->P.y) {
        lbnd = bisector;
        bisector = HECreate(e, kRe);
        ELInsert(lbnd, bisector);
      } else {
        e->FRay = true;
      }
      if (TSite* v = Intersect(bisector, rbnd, &ystar)) PQInsert(bisector, v, ystar);
      newsite = NextSite();
    } else if (PQCount > 0) {
      // The arc between lbnd and rbnd vanishes at a Voronoi vertex.
      THalfEdge* lbnd = PQExtractMin();
      THalfEdge* llbnd = lbnd->FLeft;
      THalfEdge* rbnd = lbnd->FRight;
      THalfEdge* rrbnd = rbnd->FRight;
      TSite* bot = LeftReg(lbnd);
      TSite* mid = RightReg(lbnd);
      TSite* top = RightReg(rbnd);
      TSite* v = lbnd->FVertex;
      lbnd->FVertex = nullptr;
      ++FNVertices;
      if (OnVertex) OnVertex(bot->FIndex, mid->FIndex, top->FIndex, v->P);
      EndPoint(lbnd->FEdge, lbnd->FPm, v);
      EndPoint(rbnd->FEdge, rbnd->FPm, v);
      ELDelete(lbnd);
      PQDelete(rbnd);
      ELDelete(rbnd);
      TEdge* e = Bisect(bot, top);
      THalfEdge* bisector = HECreate(e, kLe);
      ELInsert(llbnd, bisector);
      EndPoint(e, kRe, v);
      PQDelete(llbnd);
      if (TSite* w = Intersect(llbnd, bisector, &ystar)) PQInsert(llbnd, w, ystar);
      if (TSite* w = Intersect(bisector, rrbnd, &ystar)) PQInsert(bisector, w, ystar);
      Deref(v);
    } else {
      break;
    }
  }

  for (THalfEdge* he = ELLeftEnd->FRight; he != ELRightEnd; he = he->FRight) {
    if (he->FEdge->FDone) continue;
    he->FEdge->FDone = true;
    ClipEdge(he->FEdge);
  }
}

}  // namespace kvnet
