/*
 * Answers nearest-item and radius queries against the open network's quad-tree index.
 * NearestSearch drives the nearest queries: it runs a leaf action on the leaf holding the point,
 * then on the other leaves a search rectangle reaches, where each action lowers the shared best
 * distance and narrows the rectangle. When the home leaf yields nothing, the rectangle grows from
 * that leaf's size until something turns up. NearestNode and NearestLocation supply leaf actions,
 * while NearestLink and NearestVertex build on the radius selections and on NearestLocationSimple.
 * Radii given to public methods are divided by DistFactor, and returned distances are multiplied
 * by it.
 */
#include "spatial/kvnet_spatialsearch.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numbers>

#include "foundation/kvnet_exceptions.h"
#include "store/kvnet_coord3file.h"
#include "store/kvnet_coordunit.h"
#include "store/kvnet_network.h"
#include "store/kvnet_quadtree.h"
#include "store/kvnet_segmentgeometry.h"

namespace kvnet {

namespace {

// The single-precision 1e38 that stands for "nothing found yet".
const double kNoDistance = static_cast<double>(1e38f);

// The vertices of a link (0 = from-node), read in place from the cached shape points, or copied
// into a scratch polyline when the points are not cached.
class TLinkVertices {
 public:
  // With cached shape points nothing is copied, and the view is the from-node, the cached points,
  // then the to-node, so Count is n + 2. Otherwise the view points into scratch and stays valid
  // only until scratch is refilled.
  void Load(const TNetwork& net, std::int32_t link, TFloatPointArrayEx& scratch) {
    std::int32_t n = 0;
    const TFloatPoint* inner = net.Coord3File().CachedPoints(link - 1, n);
    if (inner == nullptr) {
      net.GetGISSection(link, scratch);
      FPoints = scratch.Pnt.data();
      FInner = nullptr;
      FCount = scratch.Count;
      return;
    }
    const auto from = static_cast<std::size_t>(net.FromNodeOf(link));
    const auto to = static_cast<std::size_t>(net.ToNodeOf(link));
    FFrom = {net.XArray()[from], net.YArray()[from]};
    FTo = {net.XArray()[to], net.YArray()[to]};
    FInner = inner;
    FPoints = nullptr;
    FCount = n + 2;
  }
  std::int32_t Count() const { return FCount; }
  // Example: with 3 cached points Count is 5, index 4 gives FTo and index 2 gives FInner[1].
  const TFloatPoint& operator[](std::int32_t i) const {
    if (FPoints != nullptr) return FPoints[i];
    if (i == 0) return FFrom;
    return i == FCount - 1 ? FTo : FInner[i - 1];
  }

 private:
  TFloatPoint FFrom;
  TFloatPoint FTo;
  const TFloatPoint* FInner = nullptr;
  const TFloatPoint* FPoints = nullptr;
  std::int32_t FCount = 0;
};

// Squared planar distance from p to the segment a-b: a cheap first test before the exact one.
double SegmentDistance2(const TFloatPoint& a, const TFloatPoint& b, const TFloatPoint& p) {
  // The projection parameter t is clamped to [0, 1], so points beyond an end measure to that end,
  // and a zero-length segment measures to a. Example: a=(0,0), b=(2,0), p=(3,1) gives t=1.5
  // clamped to 1, and the result is 1+1=2.
  const double abx = b.x - a.x;
  const double aby = b.y - a.y;
  const double apx = p.x - a.x;
  const double apy = p.y - a.y;
  const double len2 = abx * abx + aby * aby;
  double t = len2 > 0 ? (apx * abx + apy * aby) / len2 : 0;
  t = std::clamp(t, 0.0, 1.0);
  const double dx = apx - t * abx;
  const double dy = apy - t * aby;
  return dx * dx + dy * dy;
}

// Margin of the squared first tests: far above the rounding of either formula.
constexpr double kPrefilterMargin = 1 + 1e-9;

// Borders count as inside.
bool Inside(const TFloatRect& r, const TFloatPoint& p) {
  return r.xmin <= p.x && p.x <= r.xmax && r.ymin <= p.y && p.y <= r.ymax;
}

bool Covers(const TFloatRect& outer, const TFloatRect& inner) {
  return outer.xmin <= inner.xmin && outer.xmax >= inner.xmax && outer.ymin <= inner.ymin &&
         outer.ymax >= inner.ymax;
}

// Direction of travel from A to B in degrees, counter-clockwise from north, in [0, 360).
double TravelDirection(TCoordinateUnit unit, const TFloatPoint& a, const TFloatPoint& b) {
  if (IsAngularUnit(unit)) {
    const double f = RadiansPerUnit(unit);
    return sphere::Course(a.x * f, a.y * f, b.x * f, b.y * f) * sphere::kDegrees;
  }
  if (a.x == b.x) return a.y <= b.y ? 0 : 180;
  double d = std::atan2(b.y - a.y, b.x - a.x) * sphere::kDegrees + 270;
  if (d >= 360) d -= 360;
  return d;
}

// The smaller angle between two directions, in [0, 180]; for example 350 and 10 give 20.
double BearingGap(double d, double q) {
  double diff = std::fabs(d - q);
  if (diff > 180) diff = 360 - diff;
  return diff;
}

}  // namespace

bool TGPSMatchList::IsEqual(const TGPSMatch& a, const TGPSMatch& b) const {
  return a.Distance == b.Distance && a.DifBearing == b.DifBearing &&
         a.OneWayMisMatch == b.OneWayMisMatch;
}

// Matches that keep to the one-way rule sort first. After that, one unit of distance weighs as
// much as 1000 degrees of bearing gap, so distance 2 with a 30 degree gap (2030) beats distance 3
// with no gap (3000).
bool TGPSMatchList::IsLess(const TGPSMatch& a, const TGPSMatch& b) const {
  if (a.OneWayMisMatch != b.OneWayMisMatch) return !a.OneWayMisMatch;
  return a.Distance * 1000 + a.DifBearing < b.Distance * 1000 + b.DifBearing;
}

// Both scratch polylines start with 1000 points.
TSpatialSearch::TSpatialSearch(TNetwork& NW) : FNW(NW) {
  list1.Pnt.resize(1000);
  list2.Pnt.resize(1000);
}

TSpatialSearch::~TSpatialSearch() = default;

// Raises unless the network is open and its index has a root cell.
const TQuadTree& TSpatialSearch::CheckSpatialIndex() const {
  FNW.CheckOpen();
  const TQuadTree* tree = FNW.Quadtree();
  if (tree == nullptr || tree->MainCell() == nullptr) {
    throw Exception("Spatial index need to be open");
  }
  return *tree;
}

// A null set, or an id beyond its size, skips nothing.
bool TSpatialSearch::Skipped(const TBitArray* ba, std::int32_t id) const {
  return ba != nullptr && id < ba->Size() && ba->GetBit(id);
}

// Measured in the network's coordinate unit and not yet scaled by DistFactor.
double TSpatialSearch::PointDistance(const TFloatPoint& a, const TFloatPoint& b) const {
  return UnitDistance(FNW.CoordinateUnit(), a, b);
}

TFloatRect TSpatialSearch::SearchRect(const TFloatPoint& P, double r) const {
  const TCoordinateUnit unit = FNW.CoordinateUnit();
  if (!IsAngularUnit(unit)) return {P.x - r, P.y - r, P.x + r, P.y + r};
  const double f = RadiansPerUnit(unit);
  const double ry = r / f;  // the radius in coordinate units
  TFloatRect rect{P.x, P.y - ry, P.x, P.y + ry};
  // East-west the radius covers more longitude the farther from the equator; the rectangle's
  // edge farthest from it decides (in either hemisphere). Reaching a pole, every longitude does.
  const double farthest = std::max(std::fabs(rect.ymin), std::fabs(rect.ymax)) * f;
  const double cosine = std::cos(farthest);
  // At or past a pole, or with a cosine too small to divide by, the rectangle spans all
  // longitudes.
  if (farthest >= std::numbers::pi / 2 || cosine <= 1e-12) {
    rect.xmin = -DBL_MAX;
    rect.xmax = DBL_MAX;
  } else {
    rect.xmin = P.x - ry / cosine;
    rect.xmax = P.x + ry / cosine;
  }
  return rect;
}

// best starts at kNoDistance, and the result is false only when no visited leaf lowered it.
template <class LeafAction>
bool TSpatialSearch::NearestSearch(const TFloatPoint& P, double& best, const LeafAction& action) {
  const TQuadTree& tree = CheckSpatialIndex();
  FNW.CheckCoordinate(P);
  best = kNoDistance;
  // Starts as the point itself; the leaf actions replace it once they find a distance.
  TFloatRect rect = SearchRect(P, 0);
  const auto visit = [&](std::int32_t index) { action(tree.Leaf(index), rect); };
  const std::int32_t home = tree.FindLeafIndex(P);
  if (home >= 0) visit(home);
  if (best != kNoDistance) {
    // Every other leaf that can still hold something nearer, in walk order.
    rect = SearchRect(P, best);
    tree.WalkLeaves(
        rect, [home](std::int32_t index, std::int32_t) { return index == home; }, visit);
    return true;
  }
  // Grow a rectangle from the home leaf's smaller side until something turns up, or until it
  // covers the whole index.
  FVisited.SetSize(static_cast<std::int64_t>(tree.CellCount()) + 1);
  FVisited.SetAllFalse();
  const auto skipVisited = [this](std::int32_t, std::int32_t id) { return FVisited.GetBit(id); };
  const auto visitOnce = [&](std::int32_t index) {
    visit(index);
    FVisited.SetBit(tree.Leaf(index).cell->ID, true);
  };
  const TQuadTreeCell* homeCell = home >= 0 ? tree.Leaf(home).cell : nullptr;
  if (homeCell != nullptr) FVisited.SetBit(homeCell->ID, true);
  const TFloatRect& cell = homeCell != nullptr ? homeCell->Rect : tree.MainCell()->Rect;
  const TFloatRect& root = tree.MainCell()->Rect;
  const double f = IsAngularUnit(FNW.CoordinateUnit()) ? RadiansPerUnit(FNW.CoordinateUnit()) : 1;
  // The first radius is the home cell's smaller side, or the root's when P lies in no leaf,
  // converted to radians for angular units. A degenerate root falls back to 1e-9. Example: a 400
  // by 250 planar cell tries 250, then 375, then 562.5.
  double r = std::min(cell.xmax - cell.xmin, cell.ymax - cell.ymin) * f;
  if (!(r > 0)) r = std::max(root.xmax - root.xmin, root.ymax - root.ymin) * f;
  if (!(r > 0)) r = 1e-9;
  while (best == kNoDistance) {
    rect = SearchRect(P, r);
    tree.WalkLeaves(rect, skipVisited, visitOnce);
    // Once the rectangle covers the root no leaf is left, so the loop cannot run forever on an
    // index without a match.
    if (best != kNoDistance || Covers(SearchRect(P, r), root)) break;
    r *= 1.5;
  }
  if (best == kNoDistance) return false;
  // The first match of a grown rectangle need not be the nearest. Leaves within that distance that
  // have not been visited yet still have to be checked.
  rect = SearchRect(P, best);
  tree.WalkLeaves(rect, skipVisited, visitOnce);
  return true;
}

// When nothing is found, node is 0 and distance is kNoDistance, which is left unscaled.
void TSpatialSearch::NearestNode(const TFloatPoint& P, std::int32_t& node, double& distance) {
  double best = kNoDistance;
  std::int32_t found = 0;
  const bool planar = !IsAngularUnit(FNW.CoordinateUnit());
  const double* xs = FNW.XArray();
  const double* ys = FNW.YArray();
  const bool any = NearestSearch(P, best, [&](const TQuadTree::TLeafView& leaf, TFloatRect& rect) {
    const double before = best;
    // The squared planar test with a margin avoids the exact distance for nodes that are plainly
    // farther. It is used only for planar units, where coordinates and distance share one scale.
    const double limit2 = best * best * kPrefilterMargin;
    // A leaf that stores one coordinate per node is read directly; otherwise the network's arrays
    // supply them.
    const bool packed = leaf.nodeXY.size() == leaf.nodes.size();
    for (std::size_t i = 0; i < leaf.nodes.size(); ++i) {
      const std::int32_t n = leaf.nodes[i];
      if (Skipped(FSkipNodes, n)) continue;
      const TFloatPoint q = packed ? leaf.nodeXY[i] : TFloatPoint{xs[n], ys[n]};
      if (planar && best < kNoDistance &&
          (q.x - P.x) * (q.x - P.x) + (q.y - P.y) * (q.y - P.y) > limit2) {
        continue;
      }
      const double d = PointDistance(P, q);
      // A strict comparison keeps the first node seen among equal distances.
      if (d < best) {
        best = d;
        found = n;
      }
    }
    if (best != before) rect = SearchRect(P, best);
  });
  node = any ? found : 0;
  distance = any ? best * FNW.DistFactor() : kNoDistance;
}

std::int32_t TSpatialSearch::NearestNodeSimple(const TFloatPoint& P) {
  std::int32_t node = 0;
  double distance = 0;
  NearestNode(P, node, distance);
  return node;
}

// Finds the nearest segment through the index's runs, then measures the position along the link's
// full polyline. With no match, Loc is {0, 0}, side is 1, distance is kNoDistance and Pnew is P.
void TSpatialSearch::NearestLocation(const TFloatPoint& P, TLocation& Loc, std::int32_t& side,
                                     double& distance, TFloatPoint& Pnew) {
  const TCoordinateUnit unit = FNW.CoordinateUnit();
  double best = kNoDistance;
  std::int32_t bestLink = 0;
  std::int32_t bestEnd = 0;  // the end vertex of the nearest segment
  const bool planar = !IsAngularUnit(unit);
  TLinkVertices vertices;
  const bool any = NearestSearch(P, best, [&](const TQuadTree::TLeafView& leaf, TFloatRect& rect) {
    const double before = best;
    // Runs are examined nearest box first; between equal distances the earlier run and segment
    // of the leaf win, as in a scan in list order.
    bool here = false;
    std::int32_t hereRun = 0;
    std::int32_t fetched = 0;
    // Vertices are reloaded only when the link changes between runs. A run covers vertices sub1 to
    // sub2, clamped to the polyline, so its segments start at sub1 and end before last.
    const auto examine = [&](std::int32_t r) {
      const TSubLink& run = leaf.runs[static_cast<std::size_t>(r)];
      if (fetched != run.Link) {
        vertices.Load(FNW, run.Link, list1);
        fetched = run.Link;
      }
      const std::int32_t last = std::min<std::int32_t>(run.sub2, vertices.Count() - 1);
      for (std::int32_t i = run.sub1; i < last; ++i) {
        const TFloatPoint& a = vertices[i];
        const TFloatPoint& b = vertices[i + 1];
        if (planar && best < kNoDistance &&
            SegmentDistance2(a, b, P) > best * best * kPrefilterMargin) {
          continue;
        }
        const TSegmentHit hit = SegmentHit(unit, a, b, P);
        // An equal distance replaces the best only if the best came from this leaf and from a
        // later run. This keeps the list-order result even though runs are examined out of order.
        if (hit.w < best || (hit.w == best && here && r < hereRun)) {
          best = hit.w;
          bestLink = run.Link;
          // Stores the index of the segment's end vertex, which the loop over the full polyline
          // below matches with its own index i.
          bestEnd = i + 1;
          here = true;
          hereRun = r;
        }
      }
    };
    // Boxes are used only for planar units and when there is one per run. Otherwise every bound is
    // 0, and the order falls back to run index.
    const bool boxed = planar && leaf.runBoxes.size() == leaf.runs.size();
    FRunOrder.clear();
    for (std::size_t r = 0; r < leaf.runs.size(); ++r) {
      const std::int32_t link = leaf.runs[r].Link;
      // Skipped links are left out. When FBA is set, only links whose bit is set in it are kept.
      if (Skipped(FSkipLinks, link) ||
          (FBA != nullptr && !(link < FBA->Size() && FBA->GetBit(link)))) {
        continue;
      }
      // Distance to the box is zero inside it. With box x 10..20, P.x=25 gives dx=5, and P.x=15
      // gives 0.
      double bound2 = 0;  // squared distance from P to the run's box
      if (boxed) {
        const TRunBox& box = leaf.runBoxes[r];
        const double dx = std::max(
            {static_cast<double>(box.xmin) - P.x, 0.0, P.x - static_cast<double>(box.xmax)});
        const double dy = std::max(
            {static_cast<double>(box.ymin) - P.y, 0.0, P.y - static_cast<double>(box.ymax)});
        bound2 = dx * dx + dy * dy;
      }
      FRunOrder.emplace_back(bound2, static_cast<std::int32_t>(r));
    }
    // When no distance is known yet, the nearest box is examined first. Its entry is removed by
    // moving the last entry into its place.
    if (best == kNoDistance && !FRunOrder.empty()) {
      // The run nearest by its box gives a first distance that rules most others out.
      const auto first = std::min_element(FRunOrder.begin(), FRunOrder.end());
      examine(first->second);
      *first = FRunOrder.back();
      FRunOrder.pop_back();
    }
    // The remaining runs are sorted by bound and then index. The loop stops at the first bound
    // beyond best, since best only shrinks while the loop runs.
    std::erase_if(FRunOrder, [&](const std::pair<double, std::int32_t>& e) {
      return e.first > best * best * kPrefilterMargin;
    });
    std::sort(FRunOrder.begin(), FRunOrder.end());
    for (const auto& [bound2, r] : FRunOrder) {
      if (bound2 > best * best * kPrefilterMargin) break;
      examine(r);
    }
    if (best != before) rect = SearchRect(P, best);
  });
  if (!any) {
    Loc = TLocation{0, 0};
    side = 1;
    distance = kNoDistance;
    Pnew = P;
    return;
  }
  // Along the whole polyline to the nearest segment.
  FNW.GetGISSection(bestLink, list1);
  double total = 0;
  double along = 0;
  for (std::int32_t i = 1; i < list1.Count; ++i) {
    const TSegmentHit hit = SegmentHit(unit, list1.Pnt[static_cast<std::size_t>(i) - 1],
                                       list1.Pnt[static_cast<std::size_t>(i)], P);
    if (i == bestEnd) {
      along = total + hit.t;
      side = hit.side;
      Pnew = hit.n;
    }
    total += hit.L;
  }
  // A zero-length link gives 0; along at or past the total gives 1.
  double percent = 0;
  if (total > along) {
    percent = along / total;
  } else if (total > 0) {
    percent = 1;
  }
  Loc = TLocation{bestLink, percent};
  distance = best * FNW.DistFactor();
}

TLocation TSpatialSearch::NearestLocationSimple(const TFloatPoint& P) {
  TLocation loc;
  std::int32_t side = 0;
  double distance = 0;
  TFloatPoint pnew;
  NearestLocation(P, loc, side, distance, pnew);
  return loc;
}

// Each item's location is replaced in place by the nearest location of its point.
void TSpatialSearch::NearestLocationSimpleList(TLocationList& LL) {
  for (std::int32_t i = 0; i < LL.Count(); ++i) {
    TLocationListItem item = LL[i];
    item.loc = NearestLocationSimple(item.P);
    LL.SetItem(i, item);
  }
}

// Candidates come from a radius selection. Each segment strictly within SearchRadius is compared
// in both travel directions with 360 - Bearing, the bearing expressed in the counter-clockwise
// convention of TravelDirection. For each direction the segment with the smallest gap is kept, and
// the matches are returned sorted.
TGPSMatchList TSpatialSearch::NearestLink(const TFloatPoint& P, double Bearing,
                                          double SearchRadius) {
  TIntegerList candidates;
  SelectLinksList(P, SearchRadius, candidates);
  const TCoordinateUnit unit = FNW.CoordinateUnit();
  const double factor = FNW.DistFactor();
  const double q = 360 - Bearing;
  TGPSMatchList result;
  for (const std::int32_t link : candidates) {
    // Links whose code is 3 give no match. Code 2 flags the from-to match and code 1 flags the
    // to-from match as one-way mismatches.
    const std::uint16_t code = FNW.OneWayGet(link) >> 9;
    if (code == 3) continue;
    FNW.GetGISSection(link, list2);
    double bestFT = kNoDistance;
    double bestTF = kNoDistance;
    double distFT = 0;
    double distTF = 0;
    double alongFT = 0;
    double alongTF = 0;
    double m = 0;
    for (std::int32_t i = 1; i < list2.Count; ++i) {
      const TFloatPoint& a = list2.Pnt[static_cast<std::size_t>(i) - 1];
      const TFloatPoint& b = list2.Pnt[static_cast<std::size_t>(i)];
      const TSegmentHit hit = SegmentHit(unit, a, b, P);
      const double distance = hit.w * factor;
      if (SearchRadius > distance) {
        const double d = TravelDirection(unit, a, b);
        const double diff = BearingGap(d, q);
        if (diff < bestFT) {
          bestFT = diff;
          distFT = distance;
          alongFT = m + hit.t;
        }
        // The reverse direction wraps past 360: 200 gives 20. A direction of 180 gives 360, which
        // BearingGap treats like 0.
        double d2 = d + 180;
        if (d2 > 360) d2 -= 360;
        const double diff2 = BearingGap(d2, q);
        if (diff2 < bestTF) {
          bestTF = diff2;
          distTF = distance;
          alongTF = m + hit.t;
        }
      }
      m += hit.L;
    }
    if (bestFT != kNoDistance) {
      // The fraction along the link uses the full length m; a zero-length link gives 0.
      result.Add(TGPSMatch{{link, m == 0 ? 0 : alongFT / m}, distFT, bestFT, false, code == 2});
    }
    if (bestTF != kNoDistance) {
      result.Add(TGPSMatch{{link, m == 0 ? 0 : alongTF / m}, distTF, bestTF, true, code == 1});
    }
  }
  result.Sort();
  return result;
}

// The nearest location picks a first link, and its nearest vertex bounds the distance. Every other
// link within that distance is then checked too. With no link, link is 0 and distance is
// kNoDistance.
void TSpatialSearch::NearestVertex(const TFloatPoint& P, std::int32_t& link, std::int32_t& index,
                                   double& distance) {
  const TLocation nearest = NearestLocationSimple(P);
  link = 0;
  index = 0;
  distance = kNoDistance;
  if (nearest.link == 0) return;
  const double factor = FNW.DistFactor();
  const auto examine = [&](std::int32_t candidate) {
    FNW.GetGISSection(candidate, list2);
    for (std::int32_t i = 0; i < list2.Count; ++i) {
      const double d = PointDistance(P, list2.Pnt[static_cast<std::size_t>(i)]) * factor;
      if (d < distance) {
        distance = d;
        link = candidate;
        index = i;
      }
    }
  };
  examine(nearest.link);
  TIntegerList others;
  SelectLinksList(P, distance, others);
  for (const std::int32_t candidate : others) {
    if (candidate != nearest.link) examine(candidate);
  }
}

// Radius is in scaled units. A non-null BA is resized to NodeCount + 1 and cleared. With
// fMBRselect, every node inside the search rectangle is taken instead of only those strictly
// within Radius.
void TSpatialSearch::SelectNodes(const TFloatPoint& P, double Radius, TIntegerList* List,
                                 TBitArray* BA) {
  const TQuadTree& tree = CheckSpatialIndex();
  FNW.CheckCoordinate(P);
  if (List != nullptr) List->Clear();
  if (BA != nullptr) {
    BA->SetSize(static_cast<std::int64_t>(FNW.NodeCount()) + 1);
    BA->SetAllFalse();
  }
  const double radius = Radius / FNW.DistFactor();
  TFloatRect rect = SearchRect(P, radius);
  // The box test uses this copy rather than rect, which is handed to the walk.
  const TFloatRect window = rect;
  tree.VisitLeaves(rect, nullptr, [&](const TQuadTreeCell& leaf) {
    for (const std::int32_t n : leaf.nodes) {
      if (Skipped(FSkipNodes, n)) continue;
      const TFloatPoint p = FNW.Node2Coordinate(n);
      const bool take = fMBRselect ? Inside(window, p) : radius > PointDistance(P, p);
      if (!take) continue;
      if (BA != nullptr) BA->SetBit(n, true);
      if (List != nullptr) List->Add(n);
    }
  });
  if (List != nullptr) List->Sort();
}

void TSpatialSearch::SelectNodesList(const TFloatPoint& P, double Radius, TIntegerList& List) {
  SelectNodes(P, Radius, &List, nullptr);
}

void TSpatialSearch::SelectNodesArray(const TFloatPoint& P, double Radius, TBitArray& BA) {
  SelectNodes(P, Radius, nullptr, &BA);
}

// radius is already in the coordinate measure. BA serves as both the output and the record of
// links already taken, so each link is added once. Box mode takes a run when any of its vertices
// lies in the window; otherwise a run is taken when any of its segments lies strictly within
// radius.
void TSpatialSearch::SelectLinksCore(const TFloatPoint& P, double radius, TIntegerList* List,
                                     TBitArray& BA) {
  const TQuadTree& tree = CheckSpatialIndex();
  const TCoordinateUnit unit = FNW.CoordinateUnit();
  TFloatRect rect = SearchRect(P, radius);
  const TFloatRect window = rect;
  TLinkVertices vertices;
  tree.VisitLeaves(rect, nullptr, [&](const TQuadTreeCell& leaf) {
    std::int32_t fetched = 0;
    for (const TSubLink& run : leaf.SLL) {
      if (Skipped(FSkipLinks, run.Link) || BA.GetBit(run.Link)) continue;
      if (fetched != run.Link) {
        vertices.Load(FNW, run.Link, list1);
        fetched = run.Link;
      }
      const std::int32_t last = std::min<std::int32_t>(run.sub2, vertices.Count() - 1);
      bool take = false;
      if (fMBRselect) {
        for (std::int32_t i = run.sub1; i <= last && !take; ++i)
          take = Inside(window, vertices[i]);
      } else {
        for (std::int32_t i = run.sub1; i < last && !take; ++i) {
          take = radius > SegmentHit(unit, vertices[i], vertices[i + 1], P).w;
        }
      }
      if (!take) continue;
      BA.SetBit(run.Link, true);
      if (List != nullptr) List->Add(run.Link);
    }
  });
  if (List != nullptr) List->Sort();
}

// BA is resized to LinkCount + 1 and cleared, so nothing a caller left in it carries over.
void TSpatialSearch::SelectLinks(const TFloatPoint& P, double Radius, TIntegerList* List,
                                 TBitArray& BA) {
  CheckSpatialIndex();
  FNW.CheckCoordinate(P);
  if (List != nullptr) List->Clear();
  BA.SetSize(static_cast<std::int64_t>(FNW.LinkCount()) + 1);
  BA.SetAllFalse();
  SelectLinksCore(P, Radius / FNW.DistFactor(), List, BA);
}

// The local bit array only prevents duplicates in List.
void TSpatialSearch::SelectLinksList(const TFloatPoint& P, double Radius, TIntegerList& List) {
  TBitArray ba;
  SelectLinks(P, Radius, &List, ba);
}

void TSpatialSearch::SelectLinksArray(const TFloatPoint& P, double Radius, TBitArray& BA) {
  SelectLinks(P, Radius, nullptr, BA);
}

// A link is taken when any vertex of one of its runs lies in R, borders included. A segment that
// crosses R with no vertex inside does not select it. The list is sorted.
void TSpatialSearch::SelectLinksInRect(const TFloatRect& R, TIntegerList& list) {
  const TQuadTree& tree = CheckSpatialIndex();
  list.Clear();
  TBitArray taken(static_cast<std::int64_t>(FNW.LinkCount()) + 1);
  TFloatRect rect = R;
  TLinkVertices vertices;
  tree.VisitLeaves(rect, nullptr, [&](const TQuadTreeCell& leaf) {
    std::int32_t fetched = 0;
    for (const TSubLink& run : leaf.SLL) {
      if (Skipped(FSkipLinks, run.Link) || taken.GetBit(run.Link)) continue;
      if (fetched != run.Link) {
        vertices.Load(FNW, run.Link, list1);
        fetched = run.Link;
      }
      const std::int32_t last = std::min<std::int32_t>(run.sub2, vertices.Count() - 1);
      for (std::int32_t i = run.sub1; i <= last; ++i) {
        if (Inside(R, vertices[i])) {
          taken.SetBit(run.Link, true);
          list.Add(run.Link);
          break;
        }
      }
    }
  });
  list.Sort();
}

// Unlike SelectNodes, this ignores FSkipNodes and leaves the list in visiting order.
void TSpatialSearch::SelectNodesInRect(const TFloatRect& R, TIntegerList& list) {
  const TQuadTree& tree = CheckSpatialIndex();
  list.Clear();
  TFloatRect rect = R;
  tree.VisitLeaves(rect, nullptr, [&](const TQuadTreeCell& leaf) {
    for (const std::int32_t n : leaf.nodes) {
      if (Inside(R, FNW.Node2Coordinate(n))) list.Add(n);
    }
  });
}

}  // namespace kvnet
