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
  const int code = (net.AttributeGet(link) >> 9) & 3;
  return code == 0 || (code == 1 && forward) || (code == 2 && !forward);
}

double SplitGraphCost(const TNetwork& net, const TLocation& start, const TLocation& target,
                      const std::function<double(std::int32_t, bool)>& cost, TApproach startSide,
                      TApproach targetSide) {
  const auto n = static_cast<std::size_t>(net.NodeCount()) + 1;
  const std::size_t source = n;
  const std::size_t sink = n + 1;
  std::vector<std::vector<std::pair<std::size_t, double>>> arcs(n + 2);
  for (std::int32_t link = 1; link <= net.LinkCount(); ++link) {
    if (net.LinkLength(link) == 0) continue;
    const auto from = static_cast<std::size_t>(net.Link2FromNode(link));
    const auto to = static_cast<std::size_t>(net.Link2ToNode(link));
    if (MayTravel(net, link, true)) arcs[from].emplace_back(to, cost(link, true));
    if (MayTravel(net, link, false)) arcs[to].emplace_back(from, cost(link, false));
  }
  const std::int32_t l = start.link;
  const double p = start.percent;
  const bool leaveFT = MayTravel(net, l, true) && startSide != apReverse;
  const bool leaveTF = MayTravel(net, l, false) && startSide != apForward;
  if (leaveFT) arcs[source].emplace_back(net.Link2ToNode(l), (1 - p) * cost(l, true));
  if (leaveTF) arcs[source].emplace_back(net.Link2FromNode(l), p * cost(l, false));
  const std::int32_t t = target.link;
  const double q = target.percent;
  const bool arriveFT = MayTravel(net, t, true) && targetSide != apReverse;
  const bool arriveTF = MayTravel(net, t, false) && targetSide != apForward;
  if (arriveFT) arcs[net.Link2FromNode(t)].emplace_back(sink, q * cost(t, true));
  if (arriveTF) arcs[net.Link2ToNode(t)].emplace_back(sink, (1 - q) * cost(t, false));
  if (t == l && q >= p && leaveFT && arriveFT)
    arcs[source].emplace_back(sink, (q - p) * cost(l, true));
  if (t == l && q <= p && leaveTF && arriveTF)
    arcs[source].emplace_back(sink, (p - q) * cost(l, false));
  std::vector<double> dist(n + 2, kNone);
  using TEntry = std::pair<double, std::size_t>;
  std::priority_queue<TEntry, std::vector<TEntry>, std::greater<>> queue;
  dist[source] = 0;
  queue.push({0, source});
  while (!queue.empty()) {
    const auto [d, u] = queue.top();
    queue.pop();
    if (d > dist[u]) continue;
    for (const auto& [v, w] : arcs[u]) {
      if (d + w < dist[v]) {
        dist[v] = d + w;
        queue.push({dist[v], v});
      }
    }
  }
  return dist[sink];
}

void ExpectLocationWalk(const TNetwork& net, const TRoute& route, const TLocation& start,
                        const TLocation& target) {
  ASSERT_FALSE(route.links.empty());
  ASSERT_EQ(route.links.size(), route.nodes.size() + 1);
  EXPECT_EQ(std::abs(route.links.front()), start.link);
  EXPECT_EQ(std::abs(route.links.back()), target.link);
  EXPECT_EQ(route.percent1, start.percent);
  EXPECT_EQ(route.percent2, target.percent);
  for (std::size_t k = 0; k < route.links.size(); ++k) {
    const std::int32_t d = route.links[k];
    EXPECT_TRUE(MayTravel(net, std::abs(d), d > 0)) << d;
    if (k + 1 == route.links.size()) break;
    const std::int32_t head = d > 0 ? net.Link2ToNode(d) : net.Link2FromNode(-d);
    const std::int32_t next = route.links[k + 1];
    const std::int32_t tail = next > 0 ? net.Link2FromNode(next) : net.Link2ToNode(-next);
    EXPECT_EQ(head, route.nodes[k]);
    EXPECT_EQ(tail, route.nodes[k]);
  }
}

TLocation RandomLocation(const TNetwork& net, std::mt19937& rng) {
  for (;;) {
    const auto link = static_cast<std::int32_t>(1 + rng() % net.LinkCount());
    if (net.LinkLength(link) == 0) continue;
    // Ends and middles are common, other positions random.
    const std::uint32_t kind = rng() % 5;
    const double percent = kind == 0 ? 0 : kind == 1 ? 1 : kind == 2 ? 0.5 : (rng() % 1000) / 999.0;
    return {link, percent};
  }
}

}  // namespace kvnet::test
