// Records and lists of the alternative routes and of the traffic assignment: an accepted
// alternative with its length and time, and the partial volumes that trips put on the links they
// start or end on.
#pragma once

#include <cstdint>

#include "foundation/kvnet_baselist.h"
#include "foundation/kvnet_types.h"

namespace kvnet {

// One alternative route; sortvar is its time (by a time array) or its length, the value by
// which alternatives are ordered and told apart.
struct TAltRoute {
  TRoute route;
  float distance = 0;
  float time = 0;
  float sortvar = 0;
};

class TAltRouteList : public TBaseListSort<TAltRoute> {
 public:
  bool IsEqual(const TAltRoute& a, const TAltRoute& b) const override {
    return a.sortvar == b.sortvar;
  }
  bool IsLess(const TAltRoute& a, const TAltRoute& b) const override {
    return a.sortvar < b.sortvar;
  }
  bool IsGreater(const TAltRoute& a, const TAltRoute& b) const override {
    return a.sortvar > b.sortvar;
  }
};

// Volume per link (entry 0 is not a link).
using TVolumeArray = std::vector<float>;

// A trip that starts (Start) or ends at a position on a link; Loc.link is signed by the travel
// direction on that link.
struct TLocationVolume {
  TLocation Loc;
  float Volume = 0;
  bool Start = false;
};

// Ordered by absolute link, percent, then Start (false first).
class TLocationVolumeList : public TBaseListSort<TLocationVolume> {
 public:
  bool IsEqual(const TLocationVolume& a, const TLocationVolume& b) const override;
  bool IsLess(const TLocationVolume& a, const TLocationVolume& b) const override;
  bool IsGreater(const TLocationVolume& a, const TLocationVolume& b) const override;
  // On a sorted list: each item equal to its left neighbour is added to it and deleted.
  void merge();
};

}  // namespace kvnet
