// The trips of a traffic assignment: an origin, a destination and a volume each, in the
// caller's order (positions are 0-based).
#pragma once

#include "foundation/kvnet_baselist.h"
#include "foundation/kvnet_types.h"

namespace kvnet {

struct TTraffic {
  TFloatPoint P1;
  TFloatPoint P2;
  float Volume = 0;
};

class TTrafficList : public TBaseList<TTraffic> {};

}  // namespace kvnet
