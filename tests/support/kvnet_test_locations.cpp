/*
 * Builds reference results for searches between positions on links. NetworkArcs turns each link of
 * nonzero length into one directed arc for each direction that is usable. AddSplitArcs adds a
 * source vertex for the start position and a sink vertex for the target position. SplitGraphCost
 * runs Dijkstra over the combined arcs. ExpectLocationWalk checks that a route's links join at its
 * listed nodes, and RandomLocation picks test positions on links of nonzero length.
 */
#include "support/kvnet_test_locations.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <queue>

#include "store/kvnet_network.h"

namespace kvnet::test {

namespace {
constexpr double kNone = std::numeric_limits<double>::infinity();
}  // namespace

bool MayTravel(const TNetwork& net, std::int32_t link, bool forward) {
  // Bits 9 and 10 of the attribute hold the one-way code: 0 allows both directions, 1 only
  // forward, 2 only reverse, and 3 neither.
  const int code = (net.AttributeGet(link) >> 9) & 3;
  return code == 0 || (code == 1 && forward) || (code == 2 && !forward);
}

namespace {

// Allowed by the one-way code and not shut by an infinite cost.
bool Usable(const TNetwork& net, std::int32_t link, bool forward, const TLinkCostFn& cost) {
  // A direction must pass the one-way code and have a finite cost.
  return MayTravel(net, link, forward) && std::isfinite(cost(link, forward));
}

}  // namespace

std::vector<TArc> NetworkArcs(const TNetwork& net, const TLinkCostFn& cost) {
  std::vector<TArc> arcs;
  for (std::int32_t link = 1; link <= net.LinkCount(); ++link) {
    // Zero-length links give no arcs.
    if (net.LinkLength(link) == 0) continue;
    const std::int32_t from = net.Link2FromNode(link);
    const std::int32_t to = net.Link2ToNode(link);
    if (Usable(net, link, true, cost)) arcs.push_back({from, to, cost(link, true)});
    if (Usable(net, link, false, cost)) arcs.push_back({to, from, cost(link, false)});
  }
  return arcs;
}

void AddSplitArcs(std::vector<TArc>& arcs, const TNetwork& net, const TLocation& start,
                  const TLocation& target, const TLinkCostFn& cost, std::int64_t source,
                  std::int64_t sink, TApproach startSide, TApproach targetSide) {
  const std::int32_t l = start.link;
  const double p = start.percent;
  // Leaving forward from position p covers the remaining fraction to the to-node; for p = 0.25 and
  // cost 8, that arc costs 6 and the reverse arc to the from-node costs 2.
  const bool leaveFT = Usable(net, l, true, cost) && startSide != apReverse;
  const bool leaveTF = Usable(net, l, false, cost) && startSide != apForward;
  if (leaveFT) arcs.push_back({source, net.Link2ToNode(l), (1 - p) * cost(l, true)});
  if (leaveTF) arcs.push_back({source, net.Link2FromNode(l), p * cost(l, false)});
  const std::int32_t t = target.link;
  const double q = target.percent;
  const bool arriveFT = Usable(net, t, true, cost) && targetSide != apReverse;
  const bool arriveTF = Usable(net, t, false, cost) && targetSide != apForward;
  // Arriving forward enters at the from-node and travels the fraction q; arriving in reverse
  // enters at the to-node and travels 1 - q.
  if (arriveFT) arcs.push_back({net.Link2FromNode(t), sink, q * cost(t, true)});
  if (arriveTF) arcs.push_back({net.Link2ToNode(t), sink, (1 - q) * cost(t, false)});
  // When both positions are on the same link, a direct arc exists if the target lies ahead in that
  // direction; for p == q both directions add a zero-cost arc.
  if (t == l && q >= p && leaveFT && arriveFT)
    arcs.push_back({source, sink, (q - p) * cost(l, true)});
  if (t == l && q <= p && leaveTF && arriveTF)
    arcs.push_back({source, sink, (p - q) * cost(l, false)});
}

double SplitGraphCost(const TNetwork& net, const TLocation& start, const TLocation& target,
                      const TLinkCostFn& cost, TApproach startSide, TApproach targetSide) {
  // Node numbers 1..NodeCount use indices up to NodeCount, so source and sink take the next two
  // indices, n and n + 1.
  const auto n = static_cast<std::size_t>(net.NodeCount()) + 1;
  const std::size_t source = n;
  const std::size_t sink = n + 1;
  std::vector<TArc> arcs = NetworkArcs(net, cost);
  AddSplitArcs(arcs, net, start, target, cost, static_cast<std::int64_t>(source),
               static_cast<std::int64_t>(sink), startSide, targetSide);
  std::vector<std::vector<std::pair<std::size_t, double>>> out(n + 2);
  for (const TArc& arc : arcs)
    out[static_cast<std::size_t>(arc.from)].emplace_back(static_cast<std::size_t>(arc.to),
                                                         arc.weight);
  std::vector<double> dist(n + 2, kNone);
  using TEntry = std::pair<double, std::size_t>;
  std::priority_queue<TEntry, std::vector<TEntry>, std::greater<>> queue;
  dist[source] = 0;
  queue.push({0, source});
  while (!queue.empty()) {
    const auto [d, u] = queue.top();
    queue.pop();
    // Skips stale queue entries whose vertex has since been reached more cheaply.
    if (d > dist[u]) continue;
    for (const auto& [v, w] : out[u]) {
      if (d + w < dist[v]) {
        dist[v] = d + w;
        queue.push({dist[v], v});
      }
    }
  }
  // The result stays infinity when no arc chain reaches the sink.
  return dist[sink];
}

void ExpectLocationWalk(const TNetwork& net, const TRoute& route, const TLocation& start,
                        const TLocation& target) {
  ASSERT_FALSE(route.links.empty());
  // route.nodes holds one junction node between each pair of consecutive links, so it has one
  // fewer entry than links.
  ASSERT_EQ(route.links.size(), route.nodes.size() + 1);
  EXPECT_EQ(std::abs(route.links.front()), start.link);
  EXPECT_EQ(std::abs(route.links.back()), target.link);
  EXPECT_EQ(route.percent1, start.percent);
  EXPECT_EQ(route.percent2, target.percent);
  for (std::size_t k = 0; k < route.links.size(); ++k) {
    // The sign gives the direction: positive means from-to.
    const std::int32_t d = route.links[k];
    EXPECT_TRUE(MayTravel(net, std::abs(d), d > 0)) << d;
    // The last link has no successor, so only its direction is checked.
    if (k + 1 == route.links.size()) break;
    // The head of link k and the tail of link k + 1 must both equal nodes[k].
    const std::int32_t head = d > 0 ? net.Link2ToNode(d) : net.Link2FromNode(-d);
    const std::int32_t next = route.links[k + 1];
    const std::int32_t tail = next > 0 ? net.Link2FromNode(next) : net.Link2ToNode(-next);
    EXPECT_EQ(head, route.nodes[k]);
    EXPECT_EQ(tail, route.nodes[k]);
  }
}

TLocation RandomLocation(const TNetwork& net, std::mt19937& rng) {
  for (;;) {
    // The loop retries until it draws a link of nonzero length, so the network needs at least one
    // such link.
    const auto link = static_cast<std::int32_t>(1 + rng() % net.LinkCount());
    if (net.LinkLength(link) == 0) continue;
    // Ends and middles are common, other positions random.
    const std::uint32_t kind = rng() % 5;
    // Kinds 3 and 4 give k/999 for k in 0..999, so they can also produce exactly 0 and 1.
    const double percent = kind == 0 ? 0 : kind == 1 ? 1 : kind == 2 ? 0.5 : (rng() % 1000) / 999.0;
    return {link, percent};
  }
}

}  // namespace kvnet::test
