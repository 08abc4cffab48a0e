// Ring smoothing and the outline of a drive-time band.
//
// SmoothRing rounds a ring (or an open line) by corner cutting and then drops points that turn
// by less than a deviation. The outline selection picks, from the points of one band, those of a
// ring around them: the convex hull, refined into a concave outline by an angular tolerance, and
// kept from crossing the ring of the band before.
#pragma once

#include <cstdint>

#include "foundation/kvnet_baselist.h"
#include "foundation/kvnet_types.h"
#include "store/kvnet_coordunit.h"

namespace kvnet {

struct TConvexListItem {
  TFloatPoint P;
  double angle =
      0;            // radians in [0, 2 pi): direction from the centre, counter-clockwise from north
  double dist = 0;  // distance from the centre (central angle in radians for angular units)
  bool incl = false;
};

// Ordered by angle.
class TConvexList : public TBaseListSort<TConvexListItem> {
 public:
  bool IsEqual(const TConvexListItem& a, const TConvexListItem& b) const override {
    return a.angle == b.angle;
  }
  bool IsLess(const TConvexListItem& a, const TConvexListItem& b) const override {
    return a.angle < b.angle;
  }
  bool IsGreater(const TConvexListItem& a, const TConvexListItem& b) const override {
    return a.angle > b.angle;
  }
  void include(std::int32_t index);
  void exclude(std::int32_t index);
  std::int32_t CountIncluded() const;
};

// Replaces ring (points 0..Last) in place. Nothing happens when passes and deviation are both 0,
// the ring has fewer than 3 points or the result would exceed 1,000,000 points. passes 0..5,
// rounded >= 2 when passes > 0, deviation >= 0 (degrees); other values raise EOutOfRange.
void SmoothRing(TFloatPointArrayEx2& ring, std::int32_t passes, std::int32_t rounded, bool open,
                TCoordinateUnit coord, std::int32_t deviation);

// Sets incl of the items that make the band's ring (and sorts the list by angle): all of 3
// items; else the convex hull, refined when tolerance (radians) > 0 and kept from crossing
// previous (a ring with Last >= 1; nullptr or Last < 1: none).
void SelectOutline(TConvexList& list, const TFloatPoint& centre, TCoordinateUnit coord,
                   double tolerance, const TFloatPointArrayEx2* previous);

// The included items in angle order, closed with the first; Last = -1 below 3 items.
TFloatPointArrayEx2 OutlineRing(const TConvexList& list);

// The convex hull of the points as a closed ring (counter-clockwise, no point on an edge between
// two corners), by sorting on x and y; Last = -1 when the points lie on one line.
TFloatPointArrayEx2 HullRing(const std::vector<TFloatPoint>& points);

// Whether every ray from centre meets the ring exactly once: its distinct points go round centre
// once, each edge turning the same way around it (never along a line through it). Such a ring is
// simple, and centre lies strictly inside it. Decided exactly (Orientation), so that a ring
// accepted here is simple in its written coordinates. With margin > 0, centre must also lie at
// least margin times the ring's extent (the larger side of its bounding box) from the line of
// every edge.
bool RingIsStarAround(const TFloatPointArrayEx2& ring, const TFloatPoint& centre,
                      double margin = 0);

// Whether inner lies strictly inside outer (no point in common), both star-shaped around centre;
// false when either is not. Exact.
bool StarRingInside(const TFloatPointArrayEx2& inner, const TFloatPointArrayEx2& outer,
                    const TFloatPoint& centre);

// The union of two rings that are star-shaped around centre (RingIsStarAround): along every ray
// from centre, the farther of the two rings. The result is star-shaped around centre again,
// counter-clockwise, and contains both: its points are the corners of either ring on or outside
// the other, decided exactly, and the crossings of the two outlines, each a representable point
// strictly between its neighbours' directions (within a few units in the last place of the true
// crossing, on or outside both rings where such a point exists; a crossing with no room between
// its neighbours is left out, which fills in the inward corner it would make). Raises Exception
// when either ring is not star-shaped around centre, rather than leaving it out.
TFloatPointArrayEx2 StarUnion(const TFloatPointArrayEx2& a, const TFloatPointArrayEx2& b,
                              const TFloatPoint& centre);

}  // namespace kvnet
