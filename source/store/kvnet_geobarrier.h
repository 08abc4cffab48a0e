// Geographic barriers: polylines that a straight connecting line must not cross (a river, a
// railway). Callers test the line from a point to its snapped position on the network and skip
// the snapped link while the line crosses a barrier.
#pragma once

#include <string>
#include <vector>

#include "foundation/kvnet_baselist.h"
#include "foundation/kvnet_types.h"

namespace kvnet {

// A barrier polyline (the last point is not joined back to the first; a closed barrier repeats
// its first point) and the rectangle around its points.
struct TGeoBarrier {
  std::vector<TFloatPoint> points;
  TFloatRect MBR;
};

class TGeoBarrierList : public TBaseList<TGeoBarrier> {
 public:
  // Reads one barrier from a text file: the number of points on the first line, then one line
  // per point with x and y separated by commas or blanks (double quotes group a field). Raises,
  // adding nothing, for a missing file, a count that is not a whole number from 0 to the
  // remaining lines, a point line with fewer than two fields or a field that is not a number.
  void ReadGeoBarrier(const std::string& filename);
  // Computes the barrier's MBR and appends it.
  void AddGeoBarrier(const TGeoBarrier& geoBarrier);
  // True when the segment a-b crosses or touches an edge of any barrier; a segment parallel to
  // an edge (also one running along it) does not cross that edge. Barriers of fewer than two
  // points have no edge.
  bool Intersection(const TFloatPoint& a, const TFloatPoint& b) const;
};

}  // namespace kvnet
