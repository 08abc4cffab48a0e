// Rings and polygons: the geometry shared by every operation that writes areas (drive-time bands,
// Voronoi cells, alpha shapes).
//
// A ring is a TFloatPointArrayEx2 whose points 0..Last are in use; the last point may repeat the
// first (a closed ring) or not, the routines here treat both alike. Nesting follows the even-odd
// rule: a ring lies inside another when its first point does, and a ring inside an odd number of
// rings is a hole. Polygons are a list of groups, each an outer ring followed by its holes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "foundation/kvnet_types.h"

namespace kvnet {

using TRingList = std::vector<TFloatPointArrayEx2>;
// Ring positions of one polygon: the outer ring first, then its holes.
using TRingGroup = std::vector<std::int32_t>;

// The points in use (0..Last) of a ring.
std::span<const TFloatPoint> RingPoints(const TFloatPointArrayEx2& ring);
// A ring of these points, closed with the first point when it is not closed already.
TFloatPointArrayEx2 MakeRing(std::span<const TFloatPoint> points);

// Even-odd test with half-open edges: the edge from vertex k - 1 to vertex k counts when p.y lies
// between the two y values, lower end included and upper end excluded, and p lies left of the
// edge. So of an axis-parallel square the left and lower edges belong to it, the right and upper
// edges do not, and tiles sharing edges count every point once. A ring of fewer than 3 points
// contains nothing.
bool PointInRing(const TFloatPoint& p, std::span<const TFloatPoint> ring);

// Orientation at the lowest vertex (smallest y, among equal y the largest x) with its nearest
// different neighbours: clockwise when (vertex - previous) x (next - previous) <= 0, decided
// exactly (Orientation). A ring of fewer than 3 different points counts as clockwise.
bool RingIsClockwise(std::span<const TFloatPoint> ring);
// Reverses the ring in place when its orientation differs from the one asked for.
void OrientRing(TFloatPointArrayEx2& ring, bool clockwise);
// Twice the signed area (positive counter-clockwise), by the shoelace sum.
double RingArea2(std::span<const TFloatPoint> ring);

// inside[a][b]: ring a lies inside ring b (its first point is inside b). Every ordered pair of
// different rings is tested, except that once a is inside b, b is taken as not inside a.
// hole[a]: the number of rings that contain a is odd.
struct TRingNesting {
  std::vector<std::vector<bool>> inside;
  std::vector<bool> hole;
};
TRingNesting NestRings(const TRingList& rings);

// Groups rings into polygons: the unassigned outer ring of lowest position starts a group, then
// each unassigned hole, in position order, joins it when it lies in the group's outer ring and
// in no other unassigned ring. Ends when no unassigned outer ring is left: holes that no outer
// ring took (possible only with rings that cross) are left out rather than drawn as areas.
std::vector<TRingGroup> GroupRings(const TRingNesting& nesting);

// Section indices of one multi-polygon object written group by group, ring by ring: the number
// of sections before the ring, negated for a group's outer ring (the first section has 0).
std::vector<std::int32_t> SectionIndices(const std::vector<TRingGroup>& groups);

// The side of c from the line through a and b, exactly: +1 left (a, b, c counter-clockwise),
// -1 right, 0 on the line. A floating-point estimate decides where its error bound allows; the
// rest are summed exactly (products split by fused multiply-add, sums kept as non-overlapping
// expansions). Exact as long as no product of two coordinates overflows or underflows.
int Orientation(const TFloatPoint& a, const TFloatPoint& b, const TFloatPoint& c);

// Whether segments ab and cd meet: both segment parameters within 0..1 (touching counts);
// parallel segments never meet.
bool SegmentsCross(const TFloatPoint& a, const TFloatPoint& b, const TFloatPoint& c,
                   const TFloatPoint& d);

}  // namespace kvnet
