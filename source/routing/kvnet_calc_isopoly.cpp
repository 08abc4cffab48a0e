// TCalc: point clouds for the polygon builders (IsoPoly, IsoPolyFast) and the band polygons
// around a location (DriveTimeSimpleDyn).
#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <utility>

#include "foundation/kvnet_exceptions.h"
#include "foundation/kvnet_format.h"
#include "foundation/kvnet_random.h"
#include "foundation/kvnet_rings.h"
#include "routing/kvnet_calc.h"
#include "routing/kvnet_calc_iso_parts.h"
#include "spatial/kvnet_bandoutline.h"
#include "spatial/kvnet_spatialsearch.h"
#include "store/kvnet_network.h"
#include "store/kvnet_network_checks.h"

namespace kvnet {

namespace {

// Latitudes nearer the poles than this widen the region as if they were at it.
constexpr double kMaxWideningLatitude = 89.0;
// The relative shrink of a doughnut's hole.
constexpr double kHoleShrink = 1e-7;
// How far inside the first band's ring its centre must lie, relative to the ring's extent.
constexpr double kCentreMargin = 1e-9;

bool EmptyRect(const TFloatRect& r) {
  return r.xmin == 0 && r.ymin == 0 && r.xmax == 0 && r.ymax == 0;
}

TFloatPoint BoxCentre(const std::vector<TFloatPoint>& points) {
  const TFloatRect box = BoundingRect(points);
  return {(box.xmin + box.xmax) / 2, (box.ymin + box.ymax) / 2};
}

// The mean of the convex hull's corners: strictly inside the hull unless the points lie on one
// line (then the box centre, around which no ring can be drawn either).
TFloatPoint HullCentre(const std::vector<TFloatPoint>& points) {
  const TFloatPointArrayEx2 hull = HullRing(points);
  if (hull.Last < 3) return BoxCentre(points);
  TFloatPoint sum{0, 0};
  for (std::int32_t i = 0; i < hull.Last; ++i) {  // the last point repeats the first
    sum.x += hull.Pnt[static_cast<std::size_t>(i)].x;
    sum.y += hull.Pnt[static_cast<std::size_t>(i)].y;
  }
  return {sum.x / hull.Last, sum.y / hull.Last};
}

bool InRect(const TFloatPoint& p, const TFloatRect& r) {
  return p.x >= r.xmin && p.x <= r.xmax && p.y >= r.ymin && p.y <= r.ymax;
}

// Whether a point lies in any rectangle of a region. Many rectangles (one per start point) are
// sorted into a grid of cells as large as the largest of them, so that each lies in a few cells
// and a point is tested only against the rectangles of its own cell. A rectangle is entered in
// every cell from the one of its lower corner to the one of its upper corner, and the cell
// number grows with the coordinate, so a point inside a rectangle always finds it in its cell.
class TRegionTest {
 public:
  explicit TRegionTest(const std::vector<TFloatRect>& rects) : FRects(rects) {
    if (rects.size() < kGridFrom) return;
    FBox = rects[0];
    double w = 0;
    double h = 0;
    for (const TFloatRect& r : rects) {
      FBox.xmin = std::min(FBox.xmin, r.xmin);
      FBox.ymin = std::min(FBox.ymin, r.ymin);
      FBox.xmax = std::max(FBox.xmax, r.xmax);
      FBox.ymax = std::max(FBox.ymax, r.ymax);
      w = std::max(w, r.xmax - r.xmin);
      h = std::max(h, r.ymax - r.ymin);
    }
    // Degenerate or far-flung rectangles: every point is tested against all of them.
    const double cellsX = (FBox.xmax - FBox.xmin) / w;
    const double cellsY = (FBox.ymax - FBox.ymin) / h;
    if (!(w > 0 && h > 0 && cellsX < kMaxCells && cellsY < kMaxCells)) return;
    FCellW = w;
    FCellH = h;
    for (std::size_t i = 0; i < rects.size(); ++i) {
      const TFloatRect& r = rects[i];
      for (std::int64_t x = CellX(r.xmin); x <= CellX(r.xmax); ++x) {
        for (std::int64_t y = CellY(r.ymin); y <= CellY(r.ymax); ++y)
          FCells.push_back({x, y, static_cast<std::int32_t>(i)});
      }
    }
    std::sort(FCells.begin(), FCells.end());
  }

  bool Contains(const TFloatPoint& p) const {
    if (FCells.empty()) {
      return std::any_of(FRects.begin(), FRects.end(),
                         [&](const TFloatRect& r) { return InRect(p, r); });
    }
    if (!InRect(p, FBox)) return false;
    const TCell key{CellX(p.x), CellY(p.y), -1};
    for (auto it = std::lower_bound(FCells.begin(), FCells.end(), key);
         it != FCells.end() && it->x == key.x && it->y == key.y; ++it) {
      if (InRect(p, FRects[static_cast<std::size_t>(it->rect)])) return true;
    }
    return false;
  }

 private:
  static constexpr std::size_t kGridFrom = 4;
  static constexpr double kMaxCells = 1e12;
  struct TCell {
    std::int64_t x;
    std::int64_t y;
    std::int32_t rect;
    auto operator<=>(const TCell&) const = default;
  };
  std::int64_t CellX(double x) const {
    return static_cast<std::int64_t>(std::floor((x - FBox.xmin) / FCellW));
  }
  std::int64_t CellY(double y) const {
    return static_cast<std::int64_t>(std::floor((y - FBox.ymin) / FCellH));
  }

  const std::vector<TFloatRect>& FRects;
  TFloatRect FBox{};
  double FCellW = 1;
  double FCellH = 1;
  std::vector<TCell> FCells;
};

// Restores MaxCost however the call ends.
class TMaxCostGuard {
 public:
  explicit TMaxCostGuard(float& value) : FValue(value), FSaved(value) {}
  ~TMaxCostGuard() { FValue = FSaved; }
  TMaxCostGuard(const TMaxCostGuard&) = delete;
  TMaxCostGuard& operator=(const TMaxCostGuard&) = delete;

 private:
  float& FValue;
  float FSaved;
};

}  // namespace

std::unique_ptr<TPolyGeneration> TCalc::IsoPoly(const TIntegerList* NL, const TLocationList* LL,
                                                const TCostArray* Offset, double addnodes,
                                                double addnodesEx, const TFloatRect& MBR,
                                                const TBitArray* includeLinks,
                                                const TBitArray* addnodesExLinks) {
  return PointCloud(NL, LL, Offset, addnodes, addnodesEx, &MBR, 0, includeLinks, addnodesExLinks);
}

std::unique_ptr<TPolyGeneration> TCalc::IsoPolyFast(const TIntegerList* NL, const TLocationList* LL,
                                                    const TCostArray* Offset, double addnodes,
                                                    double addnodesEx, double buffer,
                                                    const TBitArray* includeLinks,
                                                    const TBitArray* addnodesExLinks) {
  return PointCloud(NL, LL, Offset, addnodes, addnodesEx, nullptr, buffer, includeLinks,
                    addnodesExLinks);
}

std::unique_ptr<TPolyGeneration> TCalc::PointCloud(const TIntegerList* NL, const TLocationList* LL,
                                                   const TCostArray* Offset, double addnodes,
                                                   double addnodesEx, const TFloatRect* MBR,
                                                   double buffer, const TBitArray* includeLinks,
                                                   const TBitArray* addnodesExLinks) {
  FNW.CheckOpen();
  const std::int32_t nNodes = NL != nullptr ? NL->Count() : 0;
  const std::int32_t nLocations = LL != nullptr ? LL->Count() : 0;
  const std::int64_t count = static_cast<std::int64_t>(nNodes) + nLocations;
  if (count == 0) throw Exception("Both lists can not be empty");
  if (count > iso::kMaxFacilities) {
    throw Exception("Lists are too long, max 65535 elements in total");
  }
  if (!(addnodes >= 0)) throw EOutOfRange("AddNodes should be >= 0");
  if (!(addnodesEx >= 0)) throw EOutOfRange("AddNodesEx should be >= 0");
  if (addnodes < addnodesEx) throw EOutOfRange("AddNodes should be >= AddNodesEx");
  if (addnodesEx > 0 && addnodesExLinks == nullptr) {
    throw Exception("AddNodesExLinks should be specified if AddNodesEx>0");
  }
  if (!(MaxCost >= 0)) throw EOutOfRange("Maxcost should be >= 0");
  if (!(buffer >= 0)) throw EOutOfRange("Buffer should be >= 0");
  if (IsopolyMaxPoints <= 0) {
    throw EInvalidParameter(Format("IsopolyMaxPoints should be > 0, not %d", IsopolyMaxPoints));
  }
  if (buffer != 0 && MaxCost == 0) throw Exception("When Buffer <> 0, Maxcost should be > 0");
  if (Offset != nullptr && static_cast<std::int64_t>(Offset->size()) != count) {
    throw Exception("NodeList+LocationList && offset need to be of the same length");
  }
  if (Offset != nullptr) {
    for (const float o : *Offset) {
      if (!(o >= 0)) throw EOutOfRange("Offset values need to >= 0");
    }
  }
  const std::int64_t linkBits = static_cast<std::int64_t>(FNW.LinkCount()) + 1;
  if (includeLinks != nullptr && includeLinks->Size() != linkBits) {
    throw EOutOfRange("IncludeLinks has wrong size");
  }
  if (addnodesExLinks != nullptr && addnodesExLinks->Size() != linkBits) {
    throw EOutOfRange("AddNodesExLinks has wrong size");
  }
  if (NL != nullptr) FNW.CheckNodeList(*NL);
  if (LL != nullptr) FNW.CheckLocationList(*LL);

  auto pg = std::make_unique<TPolyGeneration>();
  for (std::int32_t i = 0; i < nNodes; ++i)
    pg->StartPoints.push_back(FNW.Node2Coordinate((*NL)[i]));
  for (std::int32_t i = 0; i < nLocations; ++i)
    pg->StartPoints.push_back(FNW.Location2Coordinate((*LL)[i].loc, 0));

  // The region: rectangles, none meaning the whole network.
  std::vector<TFloatRect> region;
  if (MBR != nullptr) {
    if (!EmptyRect(*MBR)) region.push_back(*MBR);
  } else if (MaxCost > 0 || buffer > 0) {
    FNW.UpdateAlphas();
    const double alpha = FRouteCriteria == rcDist   ? FNW.LengthAlpha()
                         : FRouteCriteria == rcTime ? FNW.TimeAlpha()
                                                    : FNW.CostAlpha();
    if (alpha > 0) {
      const double km = MaxCost / alpha + buffer;
      double dx = km;
      double dy = km;
      switch (FNW.CoordinateUnit()) {
        case cuDeg:
        case cuRad:
        case cuGrad: {
          const double perKm = FNW.CoordinateUnit() == cuDeg   ? 360.0 / 40000
                               : FNW.CoordinateUnit() == cuRad ? 2 * M_PI / 40000
                                                               : 400.0 / 40000;
          // Longitudes widen by the latitude farthest from the equator, clamped near the poles.
          double lat = 0;
          const double toDeg = FNW.CoordinateUnit() == cuDeg   ? 1
                               : FNW.CoordinateUnit() == cuRad ? 180 / M_PI
                                                               : 0.9;
          for (const TFloatPoint& p : pg->StartPoints)
            lat = std::max(lat, std::fabs(p.y * toDeg));
          lat = std::min(lat, kMaxWideningLatitude);
          dy = km * perKm;
          dx = dy / std::cos(lat * M_PI / 180);
          break;
        }
        default:
          dx = dy = km / FNW.DistFactor();
      }
      for (const TFloatPoint& p : pg->StartPoints)
        region.push_back({p.x - dx, p.y - dy, p.x + dx, p.y + dy});
    }
  }
  // The nodes inside the region and the links with a vertex inside it: through the spatial
  // index when one is open, else by testing every node and every vertex of every link.
  TBitArray nodeIn;
  TBitArray linkIn;
  if (!region.empty()) {
    nodeIn.SetSize(static_cast<std::int64_t>(FNW.NodeCount()) + 1);
    linkIn.SetSize(static_cast<std::int64_t>(FNW.LinkCount()) + 1);
    if (FNW.Quadtree() != nullptr) {
      TSpatialSearch search(FNW);
      TIntegerList list;
      for (const TFloatRect& r : region) {
        search.SelectNodesInRect(r, list);
        for (const std::int32_t node : list)
          nodeIn.SetBit(node, true);
        search.SelectLinksInRect(r, list);
        for (const std::int32_t link : list)
          linkIn.SetBit(link, true);
      }
    } else {
      const TRegionTest test(region);
      const auto inRegion = [&](const TFloatPoint& p) { return test.Contains(p); };
      for (std::int32_t node = 1; node <= FNW.NodeCount(); ++node)
        nodeIn.SetBit(node, inRegion(FNW.Node2Coordinate(node)));
      TFloatPointArrayEx line;
      for (std::int32_t link = 1; link <= FNW.LinkCount(); ++link) {
        FNW.GetGISSection(link, line);
        for (std::int32_t i = 0; i < line.Count; ++i) {
          if (inRegion(line.Pnt[static_cast<std::size_t>(i)])) {
            linkIn.SetBit(link, true);
            break;
          }
        }
      }
    }
  }
  const auto nodeInRegion = [&](std::int32_t node) {
    return region.empty() || nodeIn.GetBit(node);
  };
  const auto linkInRegion = [&](std::int32_t link) {
    return region.empty() || linkIn.GetBit(link);
  };
  // The number of points the spacing adds along a link, and their total, which must stay
  // within IsopolyMaxPoints (a small spacing on a large region would take without bound).
  const auto pointsAlong = [&](std::int32_t link) -> double {
    if (includeLinks != nullptr && !includeLinks->GetBit(link)) return 0;
    const double length = FNW.LengthOf(link);
    if (length == 0 || !linkInRegion(link)) return 0;
    const bool ex = addnodesEx > 0 && addnodesExLinks->GetBit(link);
    return std::trunc(length / (ex ? addnodesEx : addnodes));
  };
  if (addnodes > 0) {
    double total = 0;
    for (std::int32_t link = 1; link <= FNW.LinkCount(); ++link)
      total += pointsAlong(link);
    // The list counts in 32 bits, whatever the setting.
    const double limit =
        std::min(static_cast<double>(IsopolyMaxPoints),
                 static_cast<double>(std::numeric_limits<std::int32_t>::max()) - FNW.NodeCount());
    if (!(total <= limit)) {
      throw EInvalidParameter(Format("AddNodes %g would add %g points, more than the %g allowed",
                                     addnodes, total, limit));
    }
  }

  // The trees, bounded so that links starting within MaxCost are complete.
  iso::TMultiResult& result = KeptMultiResult();
  {
    TMaxCostGuard guard(MaxCost);
    if (MaxCost > 0) MaxCost += ExtraCost();
    MultiTrees(
        static_cast<std::int32_t>(count), Offset,
        [&](TCalc& c, std::int32_t i) {
          if (i < nNodes) {
            c.IsoCost((*NL)[i]);
          } else {
            c.IsoCostDyn((*LL)[i - nNodes].loc);
          }
        },
        result);
  }
  const auto offsetOf = [&](std::int32_t i) {
    return Offset != nullptr ? static_cast<double>((*Offset)[static_cast<std::size_t>(i)]) : 0.0;
  };
  // The start locations by link (link, position in LL), so that a point meets only those of
  // its own link.
  std::vector<std::pair<std::int32_t, std::int32_t>> startsByLink;
  startsByLink.reserve(static_cast<std::size_t>(nLocations));
  for (std::int32_t i = 0; i < nLocations; ++i)
    startsByLink.emplace_back((*LL)[i].loc.link, i);
  std::sort(startsByLink.begin(), startsByLink.end());
  using TStartsOnLink = std::span<const std::pair<std::int32_t, std::int32_t>>;
  const auto startsOn = [&](std::int32_t link) -> TStartsOnLink {
    const auto lo = std::lower_bound(startsByLink.begin(), startsByLink.end(),
                                     std::make_pair(link, std::int32_t{0}));
    auto hi = lo;
    while (hi != startsByLink.end() && hi->first == link)
      ++hi;
    return {lo, hi};
  };
  // The cost of a point at fraction f of a link: through either end, or straight from a
  // facility located on the link (starts: those of the link).
  const auto pointCost = [&](std::int32_t link, double f, TStartsOnLink starts, float& cost,
                             std::int32_t& site) {
    const std::int32_t from = FNW.FromNodeOf(link);
    const std::int32_t to = FNW.ToNodeOf(link);
    double best = InfiniteCost;
    std::int32_t bestSite = kNoFacility;
    const auto take = [&](double c, std::int32_t s) {
      if (c < best || (c == best && s < bestSite)) {
        best = c;
        bestSite = s;
      }
    };
    const double a = result.best[static_cast<std::size_t>(from)];
    const double b = result.best[static_cast<std::size_t>(to)];
    if (a < InfiniteCost && LinkIsOpen(link, from)) {
      take(a + f * EdgeCost(link, true, a), result.facility[static_cast<std::size_t>(from)]);
    }
    if (b < InfiniteCost && LinkIsOpen(link, to)) {
      take(b + (1 - f) * EdgeCost(link, false, b), result.facility[static_cast<std::size_t>(to)]);
    }
    for (const auto& start : starts) {
      const std::int32_t i = start.second;
      const TLocation& loc = (*LL)[i].loc;
      const bool forward = f >= loc.percent;
      if (!LinkIsOpen(link, forward ? from : to)) continue;
      take(std::fabs(f - loc.percent) * EdgeCost(link, forward, 0) + offsetOf(nNodes + i),
           nNodes + i);
    }
    cost = CostToSingle(best);
    site = bestSite;
  };

  TCoordCostSiteList& sites = pg->CoordCostSiteList;
  // Candidate nodes: all of the region, or the ends of includeLinks and the facility nodes.
  TBitArray nodes;
  nodes.SetSize(static_cast<std::int64_t>(FNW.NodeCount()) + 1);
  if (includeLinks != nullptr) {
    for (std::int32_t link = 1; link <= FNW.LinkCount(); ++link) {
      if (!includeLinks->GetBit(link)) continue;
      nodes.SetBit2(FNW.FromNodeOf(link), true);
      nodes.SetBit2(FNW.ToNodeOf(link), true);
    }
    for (std::int32_t i = 0; i < nNodes; ++i)
      nodes.SetBit2((*NL)[i], true);
  } else {
    nodes.SetAllTrue();
    nodes.SetBit2(0, false);
  }
  for (std::int32_t node = 1; node <= FNW.NodeCount(); ++node) {
    if (!nodes.GetBit(node)) continue;
    if (!nodeInRegion(node)) continue;
    const TFloatPoint p = FNW.Node2Coordinate(node);
    TCoordCostSite s;
    s.Cost = result.best[static_cast<std::size_t>(node)];
    s.Site = result.facility[static_cast<std::size_t>(node)];
    s.infotype = ciNode;
    s.Node = node;
    s.P = p;
    sites.Add(s);
  }
  if (addnodes > 0) {
    // The points of one link, turned into coordinates with one read of its geometry.
    TLocationList along;
    for (std::int32_t link = 1; link <= FNW.LinkCount(); ++link) {
      const auto n = static_cast<std::int32_t>(pointsAlong(link));
      if (n == 0) continue;
      along.Clear();
      for (std::int32_t k = 1; k <= n; ++k)
        along.Add1({link, static_cast<double>(k) / (n + 1)});
      FNW.Location2CoordinateList(along, 0);
      const TStartsOnLink starts = startsOn(link);
      for (std::int32_t k = 0; k < n; ++k) {
        TCoordCostSite s;
        s.infotype = ciLocation;
        s.Location = along[k].loc;
        pointCost(link, s.Location.percent, starts, s.Cost, s.Site);
        s.P = along[k].P;
        sites.Add(s);
      }
    }
  }
  if (IsopolyRandomnization) {
    TFloatRect r = FNW.MBR();
    if (!region.empty()) {
      r = region[0];
      for (const TFloatRect& q : region) {
        r.xmin = std::min(r.xmin, q.xmin);
        r.ymin = std::min(r.ymin, q.ymin);
        r.xmax = std::max(r.xmax, q.xmax);
        r.ymax = std::max(r.ymax, q.ymax);
      }
    }
    TRandom random;
    random.SetSeed(IsopolySeed);
    for (std::int32_t i = 0; i < sites.Count(); ++i) {
      TCoordCostSite s = sites[i];
      s.P.x += (random.NextDouble() - 0.5) * (r.xmax - r.xmin) / 1000000;
      s.P.y += (random.NextDouble() - 0.5) * (r.ymax - r.ymin) / 1000000;
      sites.SetItem(i, s);
    }
  }
  return pg;
}

void TCalc::DriveTimeSimpleDyn(const std::string& filename, TGISFormat GF, const TLocation& loc,
                               const TStepList* Steps, double angle, bool doughnut,
                               bool IncludeLinks) {
  if (Steps == nullptr || Steps->Count() == 0) throw Exception("Steps can not be empty");
  if (!(angle >= 0 && angle <= 45)) throw Exception("Angle must be in 0 to 45 range");
  FNW.CheckLocation(loc);
  const std::vector<float> steps(Steps->begin(), Steps->end());
  iso::TMultiResult& result = KeptMultiResult();
  {
    TMaxCostGuard guard(MaxCost);
    MaxCost = steps.back();
    MultiTrees(
        1, nullptr, [&](TCalc& c, std::int32_t) { c.IsoCostDyn(loc); }, result);
  }
  const TFloatPoint origin = FNW.Location2Coordinate(loc, 0);
  const TCoordinateUnit unit = FNW.CoordinateUnit();
  const double tolerance = angle * M_PI / 180;
  std::vector<TFloatPointArrayEx2> rings(steps.size());
  bool haveCentre = false;
  TFloatPoint centre;
  const TFloatPointArrayEx2* previous = nullptr;
  // The points where the cost reaches the steps so far: reached within every later step too,
  // so each band's points hold the smaller bands' points.
  std::vector<TFloatPoint> cuts;
  for (std::size_t k = 0; k < steps.size(); ++k) {
    const double step = steps[k];
    std::vector<TFloatPoint> points{origin};
    for (const std::int32_t node : result.reached) {
      if (result.best[static_cast<std::size_t>(node)] <= step)
        points.push_back(FNW.Node2Coordinate(node));
    }
    if (IncludeLinks) {
      // Where a reached part stops short of the rest of its link: the cost reaches the step.
      std::vector<std::pair<std::int32_t, double>> bandCuts;
      ForEachLinkPart(
          result, &loc, 0, step, false,
          [&](std::int32_t link, const iso::TLinkPart& part, double base, double scale) {
            const double f = part.forward ? part.to : part.from;
            const double reach = part.cost0 + (part.to - part.from) * part.rate;
            if (reach + 1e-9 * std::max(1.0, step) < step) return;  // a meeting
            if ((part.forward && f >= 1) || (!part.forward && f <= 0)) return;
            bandCuts.emplace_back(link, base + f * scale);
          });
      for (const auto& [link, f] : bandCuts)
        cuts.push_back(FNW.Location2Coordinate({link, f}, 0));
      points.insert(points.end(), cuts.begin(), cuts.end());
    }
    if (points.size() < 3) continue;
    const auto outline = [&](const TFloatPoint& c, double h) {
      TConvexList list;
      for (const TFloatPoint& p : points)
        list.Add({p, 0, 0, false});
      SelectOutline(list, c, unit, h, previous);
      return OutlineRing(list);
    };
    // The centre of the first band's bounding box, kept for the later bands. The rings are
    // drawn in angle order around it, which makes a simple ring only when the centre lies
    // inside the band's hull: when the box's centre does not (an L-shaped band), the mean of
    // the hull's corners is taken; a band whose points lie on one line has no ring. So does a
    // first band whose ring is thinner around its centre than kCentreMargin: with the centre
    // all but on its edges (points along one straight street), the later rings would have
    // edges all but along lines through the centre, where rounding turns them over.
    const double margin = haveCentre ? 0 : kCentreMargin;
    TFloatPoint c = centre;
    if (!haveCentre) c = BoxCentre(points);
    TFloatPointArrayEx2 ring = outline(c, tolerance);
    if (!haveCentre && !RingIsStarAround(ring, c, margin)) {
      c = HullCentre(points);
      ring = outline(c, tolerance);
    }
    // The outline holds every corner of the hull (SelectOutline's hull step and HullRing find
    // the same corners), but drawn in angle order it need not go once round the centre (points
    // at equal angles, a refinement that turns back): then the hull itself.
    if (!RingIsStarAround(ring, c, margin)) ring = HullRing(points);
    if (!RingIsStarAround(ring, c, margin)) continue;
    centre = c;
    haveCentre = true;
    // Smoothing that would take the ring across the centre keeps the ring as it was.
    TFloatPointArrayEx2 smooth = ring;
    SmoothRing(smooth, Fpasses, Frounded, false, unit, Fdeviation);
    if (RingIsStarAround(smooth, centre, margin)) ring = std::move(smooth);
    // Each band holds the band before it, whatever smoothing did to either (both rings go
    // once round the centre: the union never leaves one out).
    if (previous != nullptr) ring = StarUnion(ring, *previous, centre);
    rings[k] = std::move(ring);
    previous = &rings[k];
  }
  // A doughnut's hole is the ring of the band before it. Bands reached through the same edge of
  // the network share stretches of outline, and a hole may not touch its shell along a line: the
  // hole is drawn a hair's breadth towards the centre (the rings are star-shaped around it),
  // leaving a sliver of no width that matters. Rounding could in principle turn two corners of
  // the shrunk ring past each other or leave it touching the band's ring; such a hole is refused
  // before anything is written rather than written as a polygon that crosses itself.
  std::vector<TFloatPointArrayEx2> holes(steps.size());
  if (doughnut) {
    std::size_t inner = steps.size();
    for (std::size_t k = 0; k < steps.size(); ++k) {
      if (rings[k].Last < 3) continue;
      if (inner < steps.size()) {
        TFloatPointArrayEx2 h = rings[inner];
        for (TFloatPoint& p : h.Pnt) {
          p.x = centre.x + (p.x - centre.x) * (1 - kHoleShrink);
          p.y = centre.y + (p.y - centre.y) * (1 - kHoleShrink);
        }
        if (!StarRingInside(h, rings[k], centre)) {
          throw Exception(Format("Band %d: the ring of band %d does not fit inside it as a hole",
                                 static_cast<std::int32_t>(k + 1),
                                 static_cast<std::int32_t>(inner + 1)));
        }
        OrientRing(h, false);
        holes[k] = std::move(h);
      }
      inner = k;
    }
  }
  std::unique_ptr<TGISWriter> writer = FNW.GISoutputInit(filename, GF);
  if (GF == gfArray) writer->GISarray = &FGISarray;
  writer->StartHeader(3, otRegion);
  writer->AddField("Sequence", gfInteger, 9, 0);
  writer->AddField("Cost_start", gfFloat, 0, 0);
  writer->AddField("Cost_end", gfFloat, 0, 0);
  double innerStep = 0;
  for (std::size_t k = 0; k < steps.size(); ++k) {
    TFloatPointArrayEx2& ring = rings[k];
    if (ring.Last < 3) continue;
    OrientRing(ring, true);
    const bool hole = holes[k].Last >= 3;
    const std::string attrib = std::to_string(k + 1) + "," + FormatGeneral(hole ? innerStep : 0) +
                               "," + FormatGeneral(steps[k]);
    RequireRoom(*writer);
    writer->AddObject(hole ? 2 : 1, false, attrib);
    writer->AddSection1(0, ring, false);
    if (hole) writer->AddSection1(1, holes[k], false);
    innerStep = steps[k];
  }
  CloseLayer(*writer, GF);
}

}  // namespace kvnet
