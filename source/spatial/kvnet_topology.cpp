// Topology repair searches of TSpatialSearch: dead ends close to a link or a node they are not
// joined to, links that cross without a junction, pairs of dead ends that should be one node,
// and ends that should be snapped onto a nearby link. The results are layers of short lines or
// location lists and node groups for TNetwork::ExportLinks.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <unordered_set>
#include <vector>

#include "foundation/kvnet_exceptions.h"
#include "foundation/kvnet_format.h"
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

bool BoxesOverlap(const TFloatPointArrayEx& a, const TFloatPointArrayEx& b) {
  const auto box = [](const TFloatPointArrayEx& l) {
    TFloatRect r{l.Pnt[0].x, l.Pnt[0].y, l.Pnt[0].x, l.Pnt[0].y};
    for (std::int32_t i = 1; i < l.Count; ++i) {
      const TFloatPoint& p = l.Pnt[static_cast<std::size_t>(i)];
      r.xmin = std::min(r.xmin, p.x);
      r.ymin = std::min(r.ymin, p.y);
      r.xmax = std::max(r.xmax, p.x);
      r.ymax = std::max(r.ymax, p.y);
    }
    return r;
  };
  const TFloatRect ra = box(a);
  const TFloatRect rb = box(b);
  return ra.xmin <= rb.xmax && rb.xmin <= ra.xmax && ra.ymin <= rb.ymax && rb.ymin <= ra.ymax;
}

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
  std::unordered_set<std::uint64_t> examined;
  TFloatPointArrayEx& a = list1;
  TFloatPointArrayEx& b = list2;
  // The position of a point on segment i of a polyline, as a fraction of the link's length.
  const auto position = [&](const TFloatPointArrayEx& line, std::int32_t link, std::int32_t i,
                            const TFloatPoint& x) {
    double along = 0;
    for (std::int32_t k = 1; k <= i; ++k) {
      along += UnitDistance(unit, line.Pnt[static_cast<std::size_t>(k) - 1],
                            line.Pnt[static_cast<std::size_t>(k)]);
    }
    along += UnitDistance(unit, line.Pnt[static_cast<std::size_t>(i)], x);
    const double length = FNW.LengthOf(link);
    return length > 0 ? std::clamp(along * FNW.DistFactor() / length, 0.0, 1.0) : 0.0;
  };
  std::int32_t leaves = 0;
  ForEachLeaf(*tree.MainCell(), [&](const TQuadTreeCell& leaf) {
    const std::int32_t runs = leaf.SLL.Count();
    for (std::int32_t i = 0; i < runs; ++i) {
      for (std::int32_t j = i + 1; j < runs; ++j) {
        std::int32_t linkA = leaf.SLL[i].Link;
        std::int32_t linkB = leaf.SLL[j].Link;
        if (linkA == linkB) continue;
        if (linkA > linkB) std::swap(linkA, linkB);
        const std::uint64_t key =
            (static_cast<std::uint64_t>(linkA) << 32) | static_cast<std::uint32_t>(linkB);
        if (!examined.insert(key).second) continue;
        const std::int32_t fa = FNW.FromNodeOf(linkA);
        const std::int32_t ta = FNW.ToNodeOf(linkA);
        const std::int32_t fb = FNW.FromNodeOf(linkB);
        const std::int32_t tb = FNW.ToNodeOf(linkB);
        if (fa == fb || fa == tb || ta == fb || ta == tb) continue;
        FNW.GetGISSection(linkA, a);
        FNW.GetGISSection(linkB, b);
        if (!BoxesOverlap(a, b)) continue;
        const TFloatPoint& a0 = a.Pnt[0];
        const TFloatPoint& a1 = a.Pnt[static_cast<std::size_t>(a.Count) - 1];
        const TFloatPoint& b0 = b.Pnt[0];
        const TFloatPoint& b1 = b.Pnt[static_cast<std::size_t>(b.Count) - 1];
        // Every crossing, so that a later split makes each of them a node.
        for (std::int32_t sa = 0; sa + 1 < a.Count; ++sa) {
          for (std::int32_t sb = 0; sb + 1 < b.Count; ++sb) {
            const auto ia = static_cast<std::size_t>(sa);
            const auto ib = static_cast<std::size_t>(sb);
            double s = 0;
            double t = 0;
            if (!SegmentCrossing(a.Pnt[ia], a.Pnt[ia + 1], b.Pnt[ib], b.Pnt[ib + 1], s, t)) {
              continue;
            }
            const TFloatPoint x{a.Pnt[ia].x + s * (a.Pnt[ia + 1].x - a.Pnt[ia].x),
                                a.Pnt[ia].y + s * (a.Pnt[ia + 1].y - a.Pnt[ia].y)};
            if (SamePoint(x, a0) || SamePoint(x, a1) || SamePoint(x, b0) || SamePoint(x, b1)) {
              continue;
            }
            LL.Add4(TLocation{linkA, position(a, linkA, sa, x)}, x);
            LL.Add4(TLocation{linkB, position(b, linkB, sb, x)}, x);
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
