// Topology repair searches of TSpatialSearch: dead ends close to a link or a node they are not
// joined to, links that cross without a junction, pairs of dead ends that should be one node,
// and ends that should be snapped onto a nearby link. The results are layers of short lines or
// location lists and node groups for TNetwork::ExportLinks.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "foundation/kvnet_exceptions.h"
#include "foundation/kvnet_format.h"
#include "foundation/kvnet_hash.h"
#include "gisout/kvnet_giswriter.h"
#include "spatial/kvnet_spatialsearch.h"
#include "store/kvnet_coordunit.h"
#include "store/kvnet_network.h"
#include "store/kvnet_network_checks.h"
#include "store/kvnet_quadtree.h"

namespace kvnet {

namespace {

// Sets bits and remembers which, so that clearing costs only what was set.
class TTouchedBits {
 public:
  explicit TTouchedBits(std::int64_t size) : FBits(size) {}
  bool Get(std::int32_t i) const { return FBits.GetBit(i); }
  void Set(std::int32_t i) {
    FBits.SetBit2(i, true);
    FTouched.push_back(i);
  }
  void Reset() {
    for (const std::int32_t i : FTouched)
      FBits.SetBit2(i, false);
    FTouched.clear();
  }

 private:
  TBitArray FBits;
  std::vector<std::int32_t> FTouched;
};

// The crossing of segments a-b and c-d as fractions along both (ends included), or none when
// they are parallel or miss. Parallel means a sine of the angle between them below 1e-10, so
// the test does not depend on the segments' lengths or the coordinate unit.
bool SegmentCrossing(const TFloatPoint& a, const TFloatPoint& b, const TFloatPoint& c,
                     const TFloatPoint& d, double& s, double& t) {
  const double rx = b.x - a.x;
  const double ry = b.y - a.y;
  const double qx = d.x - c.x;
  const double qy = d.y - c.y;
  const double det = rx * qy - ry * qx;
  if (std::fabs(det) < 1e-10 * std::hypot(rx, ry) * std::hypot(qx, qy) || det == 0) return false;
  s = ((c.x - a.x) * qy - (c.y - a.y) * qx) / det;
  t = ((c.x - a.x) * ry - (c.y - a.y) * rx) / det;
  return s >= 0 && s <= 1 && t >= 0 && t <= 1;
}

bool SamePoint(const TFloatPoint& a, const TFloatPoint& b) {
  return a.x == b.x && a.y == b.y;
}

bool BoxesOverlap(const TFloatRect& a, const TFloatRect& b) {
  return a.xmin <= b.xmax && b.xmin <= a.xmax && a.ymin <= b.ymax && b.ymin <= a.ymax;
}

// The same test with every side of both boxes moved out by margin.
bool BoxesNear(const TFloatRect& a, const TFloatRect& b, double margin) {
  return a.xmin - margin <= b.xmax && b.xmin - margin <= a.xmax && a.ymin - margin <= b.ymax &&
         b.ymin - margin <= a.ymax;
}

TFloatRect SegmentBox(const TFloatPoint& a, const TFloatPoint& b) {
  return {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}

double BoxSize(const TFloatRect& r) {
  return std::max(r.xmax - r.xmin, r.ymax - r.ymin);
}

// The links of one leaf with their polylines, read once for all pairs of the leaf. Storage is
// kept between leaves.
struct TLeafLinks {
  struct TItem {
    std::int32_t link = 0;
    std::int32_t from = 0;
    std::int32_t to = 0;
    std::size_t first = 0;  // the polyline's first point in points, its first segment in boxes
    std::int32_t count = 0;
    TFloatRect box;
  };
  std::vector<TItem> items;
  std::vector<TFloatPoint> points;
  std::vector<TFloatRect> boxes;  // boxes[first + k]: segment k of the item's polyline

  void Clear() {
    items.clear();
    points.clear();
    boxes.clear();
  }
  void Add(const TNetwork& net, std::int32_t link, TFloatPointArrayEx& line) {
    net.GetGISSection(link, line);
    TItem item{link, net.FromNodeOf(link), net.ToNodeOf(link), points.size(), line.Count, {}};
    const TFloatPoint& p0 = line.Pnt[0];
    item.box = {p0.x, p0.y, p0.x, p0.y};
    for (std::int32_t i = 0; i < line.Count; ++i) {
      const TFloatPoint& p = line.Pnt[static_cast<std::size_t>(i)];
      points.push_back(p);
      boxes.push_back(i + 1 < line.Count ? SegmentBox(p, line.Pnt[static_cast<std::size_t>(i) + 1])
                                         : TFloatRect{p.x, p.y, p.x, p.y});
      item.box.xmin = std::min(item.box.xmin, p.x);
      item.box.ymin = std::min(item.box.ymin, p.y);
      item.box.xmax = std::max(item.box.xmax, p.x);
      item.box.ymax = std::max(item.box.ymax, p.y);
    }
    items.push_back(item);
  }
};

// A set of pairs of link ids (open addressing, linear probing; 0 marks a free slot, which no
// pair of ids >= 1 gives).
class TPairSet {
 public:
  // True when the pair was not in the set before.
  bool Insert(std::uint64_t key) {
    if ((FCount + 1) * 2 > FSlots.size()) Grow();
    std::size_t i = Hash(key) & (FSlots.size() - 1);
    while (FSlots[i] != 0) {
      if (FSlots[i] == key) return false;
      i = (i + 1) & (FSlots.size() - 1);
    }
    FSlots[i] = key;
    ++FCount;
    return true;
  }

 private:
  static std::size_t Hash(std::uint64_t key) { return static_cast<std::size_t>(MixBits(key)); }
  void Grow() {
    std::vector<std::uint64_t> old(std::max<std::size_t>(1024, FSlots.size() * 2), 0);
    old.swap(FSlots);
    FCount = 0;
    for (const std::uint64_t key : old) {
      if (key != 0) Insert(key);
    }
  }
  std::vector<std::uint64_t> FSlots;
  std::size_t FCount = 0;
};

// Visits every leaf of the tree below cell (children in the order 1..4) without recursion.
template <typename F>
void ForEachLeaf(const TQuadTreeCell& root, F&& action) {
  std::vector<const TQuadTreeCell*> stack{&root};
  while (!stack.empty()) {
    const TQuadTreeCell* cell = stack.back();
    stack.pop_back();
    if (!cell->Divided) {
      action(*cell);
      continue;
    }
    for (std::size_t i = cell->QTCellArray.size(); i-- > 0;) {
      if (cell->QTCellArray[i]) stack.push_back(cell->QTCellArray[i].get());
    }
  }
}

}  // namespace

std::int32_t TSpatialSearch::FindNonConnected(const std::string& filename, TGISFormat GF,
                                              double Radius) {
  const TQuadTree& tree = CheckSpatialIndex();
  TLayerOutput out(FNW, filename, GF, FGISarray, FGeoJSON);
  TGISWriter& writer = out.Writer();
  writer.Pen.Width = 10;
  writer.StartHeader(3, otPline);
  writer.AddField("Node", gfInteger, 0, 0);
  writer.AddField("Link", gfInteger, 0, 0);
  writer.AddField("distance", gfFloat, 8, 0);
  SetProgressMaxValue(FNW.NodeCount());
  TTouchedBits marked(static_cast<std::int64_t>(FNW.LinkCount()) + 1);
  for (std::int32_t n = 1; n <= FNW.NodeCount(); ++n) {
    const TFloatPoint p = FNW.Node2Coordinate(n);
    TFloatRect window = SearchRect(p, Radius / FNW.DistFactor());
    marked.Reset();
    tree.VisitLeaves(window, nullptr, [&](const TQuadTreeCell& leaf) {
      for (const TSubLink& run : leaf.SLL) {
        if (marked.Get(run.Link)) continue;
        marked.Set(run.Link);
        const std::int32_t from = FNW.FromNodeOf(run.Link);
        const std::int32_t to = FNW.ToNodeOf(run.Link);
        if (n == from || n == to) continue;
        double percent = 0;
        std::int32_t side = 0;
        double distance = 0;
        TFloatPoint pnew;
        FNW.DistanceToLink(p, run.Link, percent, side, distance, pnew);
        if (distance < Radius && !FNW.NodesConnected(n, from) && !FNW.NodesConnected(n, to)) {
          // Every link near the node is reported, not only the first one of a leaf.
          RequireRoom(writer);
          writer.AddLine2(p, pnew, Format("%d,%d,%s", n, run.Link, FormatGeneral(distance)));
        }
      }
    });
    ProgressExecute(n);
  }
  ProgressExecuteZero();
  return out.Finish();
}

std::int32_t TSpatialSearch::FindNonConnectedNodes(const std::string& filename, TGISFormat GF,
                                                   double Radius) {
  CheckSpatialIndex();
  TLayerOutput out(FNW, filename, GF, FGISarray, FGeoJSON);
  TGISWriter& writer = out.Writer();
  writer.Pen.Width = 10;
  writer.StartHeader(3, otPline);
  writer.AddField("Node1", gfInteger, 0, 0);
  writer.AddField("Node2", gfInteger, 0, 0);
  writer.AddField("distance", gfFloat, 0, 0);
  SetProgressMaxValue(FNW.NodeCount());
  TIntegerList near;
  for (std::int32_t n = 1; n <= FNW.NodeCount(); ++n) {
    const TFloatPoint p = FNW.Node2Coordinate(n);
    SelectNodesList(p, Radius, near);
    for (const std::int32_t m : near) {
      if (m <= n || FNW.NodesConnected(n, m)) continue;
      const TFloatPoint q = FNW.Node2Coordinate(m);
      RequireRoom(writer);
      writer.AddLine2(p, q,
                      Format("%d,%d,%s", n, m, FormatGeneral(FNW.DistanceBetweenPoints(p, q))));
    }
    ProgressExecute(n);
  }
  ProgressExecuteZero();
  return out.Finish();
}

void TSpatialSearch::FindOverpasses(TLocationList& LL) {
  const TQuadTree& tree = CheckSpatialIndex();
  const TCoordinateUnit unit = FNW.CoordinateUnit();
  SetProgressMaxValue(tree.CellCount());
  // A pair of links is examined once. Only pairs that can meet again in a later leaf are
  // remembered: both links must lie in more than one leaf.
  std::vector<std::uint8_t> leafCount(static_cast<std::size_t>(FNW.LinkCount()) + 1, 0);
  ForEachLeaf(*tree.MainCell(), [&](const TQuadTreeCell& leaf) {
    std::int32_t last = 0;
    for (const TSubLink& run : leaf.SLL) {
      if (run.Link == last) continue;
      last = run.Link;
      std::uint8_t& count = leafCount[static_cast<std::size_t>(run.Link)];
      if (count < 2) ++count;
    }
  });
  TPairSet examined;
  TLeafLinks cache;
  std::vector<std::int32_t> itemOfLink(static_cast<std::size_t>(FNW.LinkCount()) + 1, -1);
  // The position of a point on segment i of a polyline, as a fraction of the link's length.
  const auto position = [&](const TFloatPoint* line, std::int32_t link, std::int32_t i,
                            const TFloatPoint& x) {
    double along = 0;
    for (std::int32_t k = 1; k <= i; ++k)
      along += UnitDistance(unit, line[k - 1], line[k]);
    along += UnitDistance(unit, line[i], x);
    const double length = FNW.LengthOf(link);
    return length > 0 ? std::clamp(along * FNW.DistFactor() / length, 0.0, 1.0) : 0.0;
  };
  std::int32_t leaves = 0;
  ForEachLeaf(*tree.MainCell(), [&](const TQuadTreeCell& leaf) {
    // The leaf's links in the order they first appear among its runs; pairs of runs, taken in
    // order and each pair of links once, are pairs of these items in order.
    cache.Clear();
    for (const TSubLink& run : leaf.SLL) {
      std::int32_t& item = itemOfLink[static_cast<std::size_t>(run.Link)];
      if (item >= 0) continue;
      item = static_cast<std::int32_t>(cache.items.size());
      cache.Add(FNW, run.Link, list1);
    }
    for (const TLeafLinks::TItem& item : cache.items)
      itemOfLink[static_cast<std::size_t>(item.link)] = -1;
    const std::size_t n = cache.items.size();
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = i + 1; j < n; ++j) {
        const TLeafLinks::TItem* A = &cache.items[i];
        const TLeafLinks::TItem* B = &cache.items[j];
        if (A->link > B->link) std::swap(A, B);
        if (A->from == B->from || A->from == B->to || A->to == B->from || A->to == B->to) continue;
        if (!BoxesOverlap(A->box, B->box)) continue;
        if (leafCount[static_cast<std::size_t>(A->link)] > 1 &&
            leafCount[static_cast<std::size_t>(B->link)] > 1) {
          const std::uint64_t key =
              (static_cast<std::uint64_t>(A->link) << 32) | static_cast<std::uint32_t>(B->link);
          if (!examined.Insert(key)) continue;
        }
        const TFloatPoint* a = &cache.points[A->first];
        const TFloatPoint* b = &cache.points[B->first];
        const TFloatRect* boxA = &cache.boxes[A->first];
        const TFloatRect* boxB = &cache.boxes[B->first];
        const TFloatPoint& a0 = a[0];
        const TFloatPoint& a1 = a[A->count - 1];
        const TFloatPoint& b0 = b[0];
        const TFloatPoint& b1 = b[B->count - 1];
        // Segments whose boxes are apart by more than a small share of their size cannot pass
        // the exact test, whose rounding errors are far smaller; every crossing is taken, so
        // that a later split makes each of them a node.
        const double sizeB = BoxSize(B->box);
        for (std::int32_t sa = 0; sa + 1 < A->count; ++sa) {
          const double sizeA = BoxSize(boxA[sa]);
          if (!BoxesNear(boxA[sa], B->box, 1e-4 * (sizeA + sizeB))) continue;
          for (std::int32_t sb = 0; sb + 1 < B->count; ++sb) {
            if (!BoxesNear(boxA[sa], boxB[sb], 1e-4 * (sizeA + BoxSize(boxB[sb])))) continue;
            double s = 0;
            double t = 0;
            if (!SegmentCrossing(a[sa], a[sa + 1], b[sb], b[sb + 1], s, t)) continue;
            const TFloatPoint x{a[sa].x + s * (a[sa + 1].x - a[sa].x),
                                a[sa].y + s * (a[sa + 1].y - a[sa].y)};
            if (SamePoint(x, a0) || SamePoint(x, a1) || SamePoint(x, b0) || SamePoint(x, b1)) {
              continue;
            }
            LL.Add4(TLocation{A->link, position(a, A->link, sa, x)}, x);
            LL.Add4(TLocation{B->link, position(b, B->link, sb, x)}, x);
          }
        }
      }
    }
    ProgressExecute(++leaves);
  });
  LL.RemoveDuplicates();
  LL.RemoveStartEndPos();
  ProgressExecuteZero();
}

void TSpatialSearch::JoinNodes(double Radius, TIntegerLists& Nodelists) {
  CheckSpatialIndex();
  Nodelists.Clear();
  const std::span<const std::int32_t> counts = FNW.DegreeCounts();
  const std::int32_t first = counts.size() > 2 ? counts[2] + 1 : 1;
  const std::int32_t last = counts.size() > 1 ? counts[1] : 0;
  SetProgressMaxValue(FNW.NodeCount());
  TIntegerList near;
  TIntegerList back;
  for (std::int32_t n = first; n <= last; ++n) {
    SelectNodesList(FNW.Node2Coordinate(n), Radius, near);
    if (near.Count() == 2) {
      const std::int32_t m = near[0] == n ? near[1] : near[0];
      if (n < m && (near[0] == n || near[1] == n) && !FNW.NodesConnected(n, m)) {
        SelectNodesList(FNW.Node2Coordinate(m), Radius, back);
        if (back.Count() == 2) Nodelists.Add(near);
      }
    }
    ProgressExecute(n);
  }
  ProgressExecuteZero();
}

std::int32_t TSpatialSearch::SplitAndSnap(double Radius, TLocationList& LL) {
  CheckSpatialIndex();
  const std::span<const std::int32_t> counts = FNW.DegreeCounts();
  const std::int32_t first = counts.size() > 3 ? counts[3] + 1 : 1;
  const std::int32_t last = counts.size() > 1 ? counts[1] : 0;
  // The allowed-link filter lives only during this call, also when an exception passes.
  TBitArray allowed(static_cast<std::int64_t>(FNW.LinkCount()) + 1);
  allowed.SetAllTrue();
  struct TFilterGuard {
    const TBitArray*& filter;
    ~TFilterGuard() { filter = nullptr; }
  } guard{FBA};
  FBA = &allowed;
  SetProgressMaxValue(std::max(last - first + 1, 1));
  std::int32_t count = 0;
  std::vector<std::int32_t> cleared;
  for (std::int32_t q = first; q <= last; ++q) {
    // Neither the node's own links nor the links at their far ends are candidates.
    for (const std::int32_t slot : FNW.NodeSlots(q)) {
      const std::int32_t l = std::abs(slot);
      cleared.push_back(l);
      const std::int32_t far = FNW.FromNodeOf(l) == q ? FNW.ToNodeOf(l) : FNW.FromNodeOf(l);
      for (const std::int32_t s : FNW.NodeSlots(far))
        cleared.push_back(std::abs(s));
    }
    for (const std::int32_t l : cleared)
      allowed.SetBit2(l, false);
    const TFloatPoint p = FNW.Node2Coordinate(q);
    TLocation loc;
    std::int32_t side = 0;
    double distance = 0;
    TFloatPoint pnew;
    NearestLocation(p, loc, side, distance, pnew);
    for (const std::int32_t l : cleared)
      allowed.SetBit2(l, true);
    cleared.clear();
    if (loc.link != 0 && distance < Radius && loc.percent != 0 && loc.percent != 1) {
      ++count;
      LL.Add4(loc, pnew);
      for (const std::int32_t slot : FNW.NodeSlots(q)) {
        const std::int32_t l = std::abs(slot);
        LL.Add4(TLocation{l, FNW.FromNodeOf(l) == q ? -2.0 : -1.0}, pnew);
      }
    }
    ProgressExecute(q - first + 1);
  }
  LL.RemoveDuplicates();
  LL.RemoveStartEndPos();
  ProgressExecuteZero();
  return count;
}

}  // namespace kvnet
