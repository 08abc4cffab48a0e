// Oracles for searches between positions on links: the cost on the network with the start and
// target links split at the positions, the check that a location route is a walk, and random
// positions.
#pragma once

#include <functional>
#include <random>

#include "foundation/kvnet_types.h"
#include "routing/kvnet_calc.h"
#include "support/kvnet_test_networkx.h"

namespace kvnet {
class TNetwork;
}

namespace kvnet::test {

// Whether a link may be travelled from-to (forward) or to-from by its one-way code.
bool MayTravel(const TNetwork& net, std::int32_t link, bool forward);

// A link's cost in a direction (forward: from-to); infinity for a direction that may not be used
// (a link in a skip list or beyond a vehicle limit).
using TLinkCostFn = std::function<double(std::int32_t, bool)>;

// The cost from start to target on the network with both links split at the positions, by
// Dijkstra over the nodes and two extra points (infinity when unreachable); cost(link, forward)
// gives a link's cost in a direction. The approach sides keep only the allowed directions at the
// split points.
double SplitGraphCost(const TNetwork& net, const TLocation& start, const TLocation& target,
                      const TLinkCostFn& cost, TApproach startSide = apIgnore,
                      TApproach targetSide = apIgnore);

// The arcs SplitGraphCost searches, for another oracle: every allowed direction of the network's
// valid links between node numbers (NetworkArcs), and the arcs that leave the start position as
// vertex source and reach the target position as vertex sink (AddSplitArcs; two vertices above
// the node numbers, one pair per query when several queries share the network's arcs).
std::vector<TArc> NetworkArcs(const TNetwork& net, const TLinkCostFn& cost);
void AddSplitArcs(std::vector<TArc>& arcs, const TNetwork& net, const TLocation& start,
                  const TLocation& target, const TLinkCostFn& cost, std::int64_t source,
                  std::int64_t sink, TApproach startSide = apIgnore,
                  TApproach targetSide = apIgnore);

// A location route is a walk: consecutive links join, the first is the start link and the last
// the target link, each travelled in an allowed direction (GoogleTest expectations).
void ExpectLocationWalk(const TNetwork& net, const TRoute& route, const TLocation& start,
                        const TLocation& target);

// A random position on a valid link: the ends and the middle often, other positions at random.
TLocation RandomLocation(const TNetwork& net, std::mt19937& rng);

}  // namespace kvnet::test
