// Oracles for searches between positions on links: the cost on the network with the start and
// target links split at the positions, the check that a location route is a walk, and random
// positions.
#pragma once

#include <functional>
#include <random>

#include "foundation/kvnet_types.h"
#include "routing/kvnet_calc.h"

namespace kvnet {
class TNetwork;
}

namespace kvnet::test {

// Whether a link may be travelled from-to (forward) or to-from by its one-way code.
bool MayTravel(const TNetwork& net, std::int32_t link, bool forward);

// The cost from start to target on the network with both links split at the positions, by
// Dijkstra over the nodes and two extra points (infinity when unreachable); cost(link, forward)
// gives a link's cost in a direction. The approach sides keep only the allowed directions at the
// split points.
double SplitGraphCost(const TNetwork& net, const TLocation& start, const TLocation& target,
                      const std::function<double(std::int32_t, bool)>& cost,
                      TApproach startSide = apIgnore, TApproach targetSide = apIgnore);

// A location route is a walk: consecutive links join, the first is the start link and the last
// the target link, each travelled in an allowed direction (GoogleTest expectations).
void ExpectLocationWalk(const TNetwork& net, const TRoute& route, const TLocation& start,
                        const TLocation& target);

// A random position on a valid link: the ends and the middle often, other positions at random.
TLocation RandomLocation(const TNetwork& net, std::mt19937& rng);

}  // namespace kvnet::test
