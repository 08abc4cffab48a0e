// Shortest paths against Boost.Graph on the same directed graph, in the same run: one-to-all
// trees (TCalc::IsoCost against dijkstra_shortest_paths) and one-to-one routes with the
// straight-line estimate (TRouteCalc::Route against astar_search), on the generated network of
// about a million links and on the Baltimore network. Arcs are the links in their allowed
// directions, weighted by length in kilometres. The benchmark also counts heap allocations per
// search once the calculator has warmed up.
#include <algorithm>
#include <atomic>
#include <boost/graph/astar_search.hpp>
#include <boost/graph/compressed_sparse_row_graph.hpp>
#include <boost/graph/dijkstra_shortest_paths.hpp>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "foundation/kvnet_random.h"
#include "routes/kvnet_routecalc.h"
#include "store/kvnet_network.h"
#include "store/kvnet_turn.h"
#include "support/kvnet_bench_networks.h"
#include "support/kvnet_bench_ratio.h"

// Counts every allocation of the process. (GCC cannot see that delete below pairs with the new
// replaced here.)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
// Shared by every thread, and incremented with relaxed ordering because only the total matters.
// The benchmarks read it before and after one search, so the difference also takes in any
// allocation made by another thread in that span.
std::atomic<std::int64_t> gAllocations{0};
}  // namespace

// Replaces the global single-object new for the whole process. The standard library's default
// array forms forward to this one, so arrays are counted too.
void* operator new(std::size_t size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  // A request of zero bytes still allocates one byte. This keeps the standard rule that a
  // successful new returns a non-null pointer, which malloc(0) may not give.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// The replaced new uses malloc, so both plain and sized delete must release with free to match.
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace {

using kvnet::TNetwork;

// Arc property of every Boost graph in this file. Its weight is a link length, or for the line
// graph the length of the link entered.
struct TArc {
  float weight;
};
using TBoostGraph = boost::compressed_sparse_row_graph<boost::directedS, boost::no_property, TArc>;

// An open network with its Boost twin and fixed query nodes.
struct TRoutingFixture {
  // Opened once for each network and shared by the library side and by the peer's heuristics.
  std::unique_ptr<TNetwork> net;
  // Vertex v is network node v, for v from 1 to NodeCount(). Vertex 0 has no link, so searches
  // from 1 and up never reach it.
  std::unique_ptr<TBoostGraph> graph;
  // Built after the arcs are renumbered through SearchNode, with the same vertex count and weights
  // in the same order.
  std::unique_ptr<TBoostGraph> searchOrderGraph;  // the same arcs with the library's node order
  // Sixteen tree sources, used in turn by every tree benchmark so that both sides get the same
  // queries.
  std::vector<std::int32_t> sources;
  // Sixty-four source and target pairs, shared by the one-to-one and turn-mode route benchmarks.
  std::vector<std::pair<std::int32_t, std::int32_t>> pairs;
  // Scratch distance and predecessor maps for the Boost searches on graph and searchOrderGraph.
  // They are sized by graph's vertex count, which both graphs share, and each search overwrites
  // them.
  std::vector<float> distance;
  std::vector<TBoostGraph::vertex_descriptor> predecessor;

  // The arc list is built first and fed to graph. It is then renumbered in place and fed again for
  // the search-order twin. Both steps need the weights vector to stay in the arcs' order.
  explicit TRoutingFixture(const kvnet::bench::TBenchNetworkDir& dir) {
    net = std::make_unique<TNetwork>();
    net->SetDirectory(dir.directory);
    net->Open(true, true, false, 0);
    std::vector<std::pair<std::int32_t, std::int32_t>> arcs;
    std::vector<TArc> weights;
    for (std::int32_t link = 1; link <= net->LinkCount(); ++link) {
      const float length = net->LengthOf(link);
      // Links of zero length are left out of the peer's graph. They also carry no arc in either
      // direction.
      if (length == 0) continue;
      const std::int32_t from = net->FromNodeOf(link);
      const std::int32_t to = net->ToNodeOf(link);
      const std::uint16_t word = net->AttributeOf(link);
      if ((word & 0x0400) == 0) {  // not one-way against the digitised direction
        arcs.emplace_back(from, to);
        weights.push_back({length});
      }
      // The reverse arc is added only while bit 0x0200 is clear. A link with neither bit set gives
      // two arcs; with both bits set it gives none.
      if ((word & 0x0200) == 0) {
        arcs.emplace_back(to, from);
        weights.push_back({length});
      }
    }
    // The CSR constructor sorts the unsorted arcs by source, so it needs iterators it can pass
    // over more than once. The vector iterators meet that. It copies the arcs, which is why the
    // vector can be renumbered afterwards.
    graph = std::make_unique<TBoostGraph>(boost::edges_are_unsorted_multi_pass, arcs.begin(),
                                          arcs.end(), weights.begin(),
                                          static_cast<std::size_t>(net->NodeCount()) + 1);
    // This has to come after graph is built. Renumbering before it would give graph the search
    // order too.
    for (auto& [from, to] : arcs) {
      from = net->SearchNode(from);
      to = net->SearchNode(to);
    }
    searchOrderGraph = std::make_unique<TBoostGraph>(
        boost::edges_are_unsorted_multi_pass, arcs.begin(), arcs.end(), weights.begin(),
        static_cast<std::size_t>(net->NodeCount()) + 1);
    // A fixed seed, so the sources and pairs are the same in every run and for both sides of a
    // ratio.
    kvnet::TRandom r;
    r.SetSeed(987654321);
    for (int i = 0; i < 16; ++i)
      sources.push_back(net->RandomNode(r));
    for (int i = 0; i < 64; ++i)
      pairs.emplace_back(net->RandomNode(r), net->RandomNode(r));
    // Sized once here so that no peer iteration allocates its maps.
    distance.resize(boost::num_vertices(*graph));
    predecessor.resize(boost::num_vertices(*graph));
  }
};

// Each network's fixture is built lazily by the first benchmark that asks for it, and then kept
// for the rest of the process. That keeps the cost of reading a network and building its graphs
// out of every timed loop.
TRoutingFixture& Fixture(bool baltimore) {
  static std::unique_ptr<TRoutingFixture> generated;
  static std::unique_ptr<TRoutingFixture> real;
  auto& slot = baltimore ? real : generated;
  // Callers check Skip first, so BaltimoreNetwork() is dereferenced here only when it returned a
  // network.
  if (!slot)
    slot = std::make_unique<TRoutingFixture>(baltimore ? *kvnet::bench::BaltimoreNetwork()
                                                       : kvnet::bench::GeneratedNetwork());
  return *slot;
}

// Marks the benchmark as skipped, with a message, when the Baltimore data is missing. The caller
// must then return before touching its fixture.
bool Skip(benchmark::State& state, bool baltimore) {
  if (baltimore && kvnet::bench::BaltimoreNetwork() == nullptr) {
    state.SkipWithError("Baltimore data not available");
    return true;
  }
  return false;
}

void Tree_kvnet(benchmark::State& state) {
  const bool baltimore = state.range(0) != 0;
  if (Skip(state, baltimore)) return;
  TRoutingFixture& f = Fixture(baltimore);
  kvnet::TCalc calc(*f.net);
  // The warm-up runs before any count is taken. Later searches reuse the grown labels and queue,
  // so allocations_per_search shows what a search allocates once those buffers have reached their
  // size.
  calc.IsoCost(f.sources[0]);  // warm up: labels and queue reach their size
  std::size_t i = 0;
  std::int64_t allocations = 0;
  for (auto _ : state) {
    const std::int64_t before = gAllocations.load();
    // The modulo cycles through the sixteen sources. For example, the seventeenth iteration uses
    // sources[0] again.
    calc.IsoCost(f.sources[i++ % f.sources.size()]);
    allocations += gAllocations.load() - before;
    // Reads one result so the search cannot be optimised away.
    benchmark::DoNotOptimize(calc.NodeCost(1));
  }
  // kAvgIterations divides the summed count by the number of iterations. A total of 0 over 500
  // searches reports 0, and 1000 reports 2.
  state.counters["allocations_per_search"] =
      benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
  state.counters["nodes"] = f.net->NodeCount();
}

void Tree_peer(benchmark::State& state) {
  const bool baltimore = state.range(0) != 0;
  if (Skip(state, baltimore)) return;
  TRoutingFixture& f = Fixture(baltimore);
  std::size_t i = 0;
  for (auto _ : state) {
    // Runs the full one-to-all Dijkstra from the same source the library side uses in that
    // iteration, with weights read straight from the arc property.
    boost::dijkstra_shortest_paths(
        *f.graph, static_cast<TBoostGraph::vertex_descriptor>(f.sources[i++ % f.sources.size()]),
        boost::weight_map(boost::get(&TArc::weight, *f.graph))
            .distance_map(boost::make_iterator_property_map(
                f.distance.begin(), boost::get(boost::vertex_index, *f.graph)))
            .predecessor_map(boost::make_iterator_property_map(
                f.predecessor.begin(), boost::get(boost::vertex_index, *f.graph))));
    benchmark::DoNotOptimize(f.distance[1]);
  }
  state.counters["nodes"] = f.net->NodeCount();
}

// Not a peer of the same graph: Boost on the arcs renumbered in the library's search order,
// to show how much of the difference the node layout makes.
void TreeSearchOrder(benchmark::State& state) {
  // Tree sources are given as network nodes, so each one is mapped through SearchNode below before
  // the search on the renumbered graph.
  const bool baltimore = state.range(0) != 0;
  if (Skip(state, baltimore)) return;
  TRoutingFixture& f = Fixture(baltimore);
  std::size_t i = 0;
  for (auto _ : state) {
    const auto source = f.net->SearchNode(f.sources[i++ % f.sources.size()]);
    boost::dijkstra_shortest_paths(
        *f.searchOrderGraph, static_cast<TBoostGraph::vertex_descriptor>(source),
        boost::weight_map(boost::get(&TArc::weight, *f.searchOrderGraph))
            .distance_map(boost::make_iterator_property_map(
                f.distance.begin(), boost::get(boost::vertex_index, *f.searchOrderGraph)))
            .predecessor_map(boost::make_iterator_property_map(
                f.predecessor.begin(), boost::get(boost::vertex_index, *f.searchOrderGraph))));
    // distance[1] here belongs to vertex 1 of the search-order numbering, not to network node 1.
    benchmark::DoNotOptimize(f.distance[1]);
  }
}

// The straight-line estimate of the peer: the same factor x distance as TRouteCalc uses.
class TEstimate : public boost::astar_heuristic<TBoostGraph, float> {
 public:
  // The target's coordinate is looked up once, when the estimate is made. Each vertex then needs
  // one coordinate lookup and one distance.
  TEstimate(const TNetwork& net, std::int32_t target)
      : FNet(net), FTarget(net.Node2Coordinate(target)) {}
  float operator()(TBoostGraph::vertex_descriptor v) const {
    // Vertex 0 has no node, so it gets 0, which can never overestimate, instead of a coordinate.
    if (v == 0) return 0;
    return static_cast<float>(
        FNet.LengthAlpha() *
        FNet.DistanceBetweenPoints(FNet.Node2Coordinate(static_cast<std::int32_t>(v)), FTarget));
  }

 private:
  const TNetwork& FNet;
  kvnet::TFloatPoint FTarget;
};

struct TFound {};

class TStopAtTarget : public boost::default_astar_visitor {
 public:
  // astar_search has no built-in stop at a target. This visitor ends the search by throwing once
  // the target is taken from the queue.
  explicit TStopAtTarget(TBoostGraph::vertex_descriptor target) : FTarget(target) {}
  void examine_vertex(TBoostGraph::vertex_descriptor v, const TBoostGraph&) const {
    // When the target is examined its distance is settled, so the search can end here. The caller
    // catches TFound and reads distance[t].
    if (v == FTarget) throw TFound();
  }

 private:
  TBoostGraph::vertex_descriptor FTarget;
};

void Route_kvnet(benchmark::State& state) {
  const bool baltimore = state.range(0) != 0;
  if (Skip(state, baltimore)) return;
  TRoutingFixture& f = Fixture(baltimore);
  kvnet::TRouteCalc calc(*f.net);
  // One untimed route on the first pair. It grows the calculator's buffers before the allocation
  // count starts.
  calc.Route(f.pairs[0].first, f.pairs[0].second);
  std::size_t i = 0;
  std::int64_t allocations = 0;
  for (auto _ : state) {
    const auto& [s, t] = f.pairs[i++ % f.pairs.size()];
    const std::int64_t before = gAllocations.load();
    benchmark::DoNotOptimize(calc.Route(s, t));
    allocations += gAllocations.load() - before;
  }
  state.counters["allocations_per_search"] =
      benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}

void Route_peer(benchmark::State& state) {
  const bool baltimore = state.range(0) != 0;
  if (Skip(state, baltimore)) return;
  TRoutingFixture& f = Fixture(baltimore);
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& [s, t] = f.pairs[i++ % f.pairs.size()];
    // A query that finds its target ends through TFound. A query whose target cannot be reached
    // ends normally, after the whole reachable graph has been searched.
    try {
      boost::astar_search(
          *f.graph, static_cast<TBoostGraph::vertex_descriptor>(s), TEstimate(*f.net, t),
          boost::weight_map(boost::get(&TArc::weight, *f.graph))
              .distance_map(boost::make_iterator_property_map(
                  f.distance.begin(), boost::get(boost::vertex_index, *f.graph)))
              .predecessor_map(boost::make_iterator_property_map(
                  f.predecessor.begin(), boost::get(boost::vertex_index, *f.graph)))
              .visitor(TStopAtTarget(static_cast<TBoostGraph::vertex_descriptor>(t))));
    } catch (const TFound&) {
    }
    // Reads the target's distance so the search result stays observable.
    benchmark::DoNotOptimize(f.distance[static_cast<std::size_t>(t)]);
  }
}

// ---- routes between positions on links

// Random positions, and for each the end node nearer to it (the node the position lies by).
struct TLocationPairs {
  // Sixty-four pairs of random positions on links, from a seed of their own.
  std::vector<std::pair<kvnet::TLocation, kvnet::TLocation>> locations;
  // For each position pair, the end node of each position's link that lies nearer to it. These
  // give node routes that can be compared with routes between the positions.
  std::vector<std::pair<std::int32_t, std::int32_t>> nearestNodes;
  explicit TLocationPairs(const TNetwork& net) {
    kvnet::TRandom r;
    r.SetSeed(24681357);
    // A position at percent 0.3 maps to the link's from-node, and one at 0.7 maps to its to-node.
    // Exactly 0.5 goes to the from-node.
    const auto nearest = [&](const kvnet::TLocation& loc) {
      return loc.percent <= 0.5 ? net.Link2FromNode(loc.link) : net.Link2ToNode(loc.link);
    };
    for (int i = 0; i < 64; ++i) {
      const kvnet::TLocation from = net.RandomLocation(r);
      const kvnet::TLocation to = net.RandomLocation(r);
      locations.emplace_back(from, to);
      nearestNodes.emplace_back(nearest(from), nearest(to));
    }
  }
};

TLocationPairs& LocationPairs() {
  static std::unique_ptr<TLocationPairs> pairs;
  // Built on the generated network only, on first use, and kept for the process.
  if (!pairs) pairs = std::make_unique<TLocationPairs>(*Fixture(false).net);
  return *pairs;
}

void RouteDyn_kvnet(benchmark::State& state) {
  TRoutingFixture& f = Fixture(false);
  const TLocationPairs& pairs = LocationPairs();
  kvnet::TRouteCalc calc(*f.net);
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& [from, to] = pairs.locations[i++ % pairs.locations.size()];
    benchmark::DoNotOptimize(calc.RouteDyn(from, to));
  }
}

// The library's own node route between the nearest nodes. It stands in the peer's place for the
// "vs node route" ratio.
void RouteNearestNodes(benchmark::State& state) {
  TRoutingFixture& f = Fixture(false);
  const TLocationPairs& pairs = LocationPairs();
  kvnet::TRouteCalc calc(*f.net);
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& [from, to] = pairs.nearestNodes[i++ % pairs.nearestNodes.size()];
    benchmark::DoNotOptimize(calc.Route(from, to));
  }
}

// The same A* as Route_peer, run on the nearest-node pairs instead of the fixture's random pairs.
void RouteNearestNodes_peer(benchmark::State& state) {
  TRoutingFixture& f = Fixture(false);
  const TLocationPairs& pairs = LocationPairs();
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& [s, t] = pairs.nearestNodes[i++ % pairs.nearestNodes.size()];
    try {
      boost::astar_search(
          *f.graph, static_cast<TBoostGraph::vertex_descriptor>(s), TEstimate(*f.net, t),
          boost::weight_map(boost::get(&TArc::weight, *f.graph))
              .distance_map(boost::make_iterator_property_map(
                  f.distance.begin(), boost::get(boost::vertex_index, *f.graph)))
              .predecessor_map(boost::make_iterator_property_map(
                  f.predecessor.begin(), boost::get(boost::vertex_index, *f.graph)))
              .visitor(TStopAtTarget(static_cast<TBoostGraph::vertex_descriptor>(t))));
    } catch (const TFound&) {
    }
    benchmark::DoNotOptimize(f.distance[static_cast<std::size_t>(t)]);
  }
}

// ---- turn mode

// The generated network with turn rules at about 5% of its junctions, and the peer's line graph
// of the same rules: one vertex per directed link (a link travelled from-to or to-from), an arc
// for every allowed move from the link one arrives on to the link one leaves on, weighted by the
// length of the link entered, and one source vertex per node with an arc to each link leaving it.
struct TTurnFixture {
  // Refers to the generated network's fixture, whose network receives the turn rules made below.
  TRoutingFixture& base;
  std::unique_ptr<TBoostGraph> lineGraph;
  // The number of rules actually added. Junctions that were drawn but whose two chosen slots named
  // the same link add none.
  std::int64_t rules = 0;
  // Sized to the line graph, which has more vertices than the node graph, so the base fixture's
  // maps cannot be reused.
  std::vector<float> distance;
  std::vector<TBoostGraph::vertex_descriptor> predecessor;

  // Vertex of a directed link (> 0 from-to); node n's source vertex is n.
  std::size_t Vertex(std::int32_t directed) const {
    const auto nodes = static_cast<std::size_t>(base.net->NodeCount()) + 1;
    // With NodeCount() 10, nodes is 11. Link 3 travelled from-to is then vertex 11 + 6 = 17, and
    // travelled to-from it is 11 + 7 = 18.
    return nodes + static_cast<std::size_t>(directed > 0 ? 2 * directed : -2 * directed + 1);
  }

  explicit TTurnFixture(TRoutingFixture& f) : base(f) {
    TNetwork& net = *f.net;
    // Rules go into the shared network's turn list 0, so they stay there for the rest of the
    // process.
    kvnet::TTurnRestrictions& turns = net.TurnList(0);
    kvnet::TRandom r;
    r.SetSeed(55555);
    // A slot may be left only when its entry at this node is positive.
    const auto mayLeave = [&](std::int32_t node, std::int32_t slot) {
      return net.NodeSlots(node)[static_cast<std::size_t>(slot)] > 0;
    };
    // Gives the signed directed link that starts at this node: link itself when the node is its
    // from-node, otherwise -link.
    const auto directedFrom = [&](std::int32_t node, std::int32_t link) {
      return net.FromNodeOf(link) == node ? link : -link;
    };
    for (std::int32_t node = 1; node <= net.NodeCount(); ++node) {
      const auto degree = static_cast<std::int32_t>(net.NodeSlots(node).size());
      // Because of the short-circuit, a random number is drawn only for junctions of degree three
      // or more. Changing the degree test would therefore change which junctions get rules.
      if (degree < 3 || r.NextInt(100) >= 5) continue;
      // One prohibited turn between two different links of the junction.
      const std::int32_t a =
          std::abs(net.NodeSlots(node)[static_cast<std::size_t>(r.NextInt(degree))]);
      const std::int32_t b =
          std::abs(net.NodeSlots(node)[static_cast<std::size_t>(r.NextInt(degree))]);
      // Two draws can hit the same link. Such a junction is skipped, which keeps each rule between
      // two different links.
      if (a == b) continue;
      // The rule gets value -1, which the check below treats as a prohibition when its first link
      // is the arriving one.
      turns.AddSimple(a, b, -1);
      ++rules;
    }
    std::vector<std::pair<std::size_t, std::size_t>> arcs;
    std::vector<TArc> weights;
    for (std::int32_t node = 1; node <= net.NodeCount(); ++node) {
      const kvnet::TSlotView slots = net.NodeSlots(node);
      for (std::size_t out = 0; out < slots.size(); ++out) {
        if (!mayLeave(node, static_cast<std::int32_t>(out))) continue;
        const std::int32_t leave = std::abs(slots[out]);
        const std::int32_t e = directedFrom(node, leave);
        // Every move into the leaving link costs that link's length. The distance at a directed
        // link's vertex is therefore the cost of reaching its head.
        const TArc w{net.LengthOf(leave)};
        // An arc from the node's source vertex lets a search that starts at node n leave by any
        // link allowed to leave it.
        arcs.emplace_back(static_cast<std::size_t>(node), Vertex(e));
        weights.push_back(w);
        for (std::size_t in = 0; in < slots.size(); ++in) {
          const std::int32_t arrive = std::abs(slots[in]);
          // Arriving on a link means travelling it towards this node: it must leave the other end.
          const std::int32_t d = -directedFrom(node, arrive);
          // Example: link 7 runs from node 4 to node 9. At node 9, directedFrom gives -7, so d is
          // 7, arrival runs from-to, and the other end is node 4.
          const std::int32_t other = d > 0 ? net.FromNodeOf(arrive) : net.ToNodeOf(arrive);
          // The arriving link is kept only if its far end lists it as a positive slot, which is
          // the same sign rule mayLeave uses.
          const bool mayArrive =
              std::any_of(net.NodeSlots(other).begin(), net.NodeSlots(other).end(),
                          [&](std::int32_t entry) { return entry == arrive; });
          if (!mayArrive) continue;
          // Leaving on the link one arrived on is a U-turn. It is allowed only on a cul-de-sac
          // link.
          if (arrive == leave && !net.CulDeSacOf(arrive)) continue;  // no U-turn
          kvnet::TIntegerList list;
          bool prohibited = false;
          // Only rules indexed under the leaving link are checked. Among them, a two-link rule
          // that starts with the arriving link and has a negative value removes the move.
          if (turns.GetList(leave, list)) {
            for (const std::int32_t position : list) {
              const auto& tr = turns.GetTR(position);
              prohibited |= tr.links.Count() == 2 && tr.links[0] == arrive && tr.value < 0;
            }
          }
          if (prohibited) continue;
          // One arc per allowed turn, from the arriving directed link to the leaving one.
          arcs.emplace_back(Vertex(d), Vertex(e));
          weights.push_back(w);
        }
      }
    }
    // The largest index is the to-from vertex of the last link, so this adds one to get the count.
    // With 10 nodes and 5 links it is 11 + 11 + 1 = 23. Vertices 11 and 12, which would belong to
    // link 0, get no arcs.
    const std::size_t vertices = Vertex(-net.LinkCount()) + 1;
    lineGraph = std::make_unique<TBoostGraph>(boost::edges_are_unsorted_multi_pass, arcs.begin(),
                                              arcs.end(), weights.begin(), vertices);
    distance.resize(vertices);
    predecessor.resize(vertices);
  }
};

TTurnFixture& TurnFixture() {
  static std::unique_ptr<TTurnFixture> fixture;
  // The first turn benchmark to run builds this, and with it the rules on the generated network.
  if (!fixture) fixture = std::make_unique<TTurnFixture>(Fixture(false));
  return *fixture;
}

// The turn-mode calculators, and node mode on the same network for the second ratio.
void TurnTree_kvnet(benchmark::State& state) {
  TTurnFixture& f = TurnFixture();
  // The second argument makes this the turn-mode calculator. The untimed IsoCost below grows its
  // buffers before timing starts.
  kvnet::TCalc calc(*f.base.net, true);
  calc.SetShortest(true);
  calc.IsoCost(f.base.sources[0]);
  std::size_t i = 0;
  for (auto _ : state) {
    calc.IsoCost(f.base.sources[i++ % f.base.sources.size()]);
    benchmark::DoNotOptimize(calc.LinkCost(1));
  }
  // Reports how many prohibited turns the network carries.
  state.counters["rules"] = static_cast<double>(f.rules);
}

void TurnTree_peer(benchmark::State& state) {
  TTurnFixture& f = TurnFixture();
  std::size_t i = 0;
  for (auto _ : state) {
    // Node n's source vertex is n, so a network node is itself the start vertex in the line graph.
    const auto source =
        static_cast<TBoostGraph::vertex_descriptor>(f.base.sources[i++ % f.base.sources.size()]);
    boost::dijkstra_shortest_paths(
        *f.lineGraph, source,
        boost::weight_map(boost::get(&TArc::weight, *f.lineGraph))
            .distance_map(boost::make_iterator_property_map(
                f.distance.begin(), boost::get(boost::vertex_index, *f.lineGraph)))
            .predecessor_map(boost::make_iterator_property_map(
                f.predecessor.begin(), boost::get(boost::vertex_index, *f.lineGraph))));
    // Vertex 1 is node 1's source vertex, which is reached only when it is the start.
    benchmark::DoNotOptimize(f.distance[1]);
  }
  // The arcs a turn-mode tree relaxes: one per allowed turn.
  state.counters["arcs"] = static_cast<double>(boost::num_edges(*f.lineGraph));
}

// Node mode on the very network that now carries the turn rules. It stands in the peer's place for
// the "vs node mode" ratio.
void NodeTree_sameNetwork(benchmark::State& state) {
  TTurnFixture& f = TurnFixture();
  kvnet::TCalc calc(*f.base.net);
  calc.IsoCost(f.base.sources[0]);
  std::size_t i = 0;
  for (auto _ : state) {
    calc.IsoCost(f.base.sources[i++ % f.base.sources.size()]);
    benchmark::DoNotOptimize(calc.NodeCost(1));
  }
  // The arcs a node-mode tree relaxes: one per allowed direction of a link.
  state.counters["arcs"] = static_cast<double>(boost::num_edges(*f.base.graph));
}

// The peer's estimate on the line graph: from the head of a directed link (or from the node of
// a source vertex) to the target.
class TLineEstimate : public boost::astar_heuristic<TBoostGraph, float> {
 public:
  TLineEstimate(const TTurnFixture& f, std::int32_t target)
      : FF(f), FTarget(f.base.net->Node2Coordinate(target)) {}
  // Measures from the node at the head of the directed link, times LengthAlpha, to the target.
  // This is the same factor and distance as TEstimate.
  float operator()(TBoostGraph::vertex_descriptor v) const {
    const TNetwork& net = *FF.base.net;
    return static_cast<float>(net.LengthAlpha() *
                              net.DistanceBetweenPoints(net.Node2Coordinate(Head(v)), FTarget));
  }
  // Also used by TStopAtHead to recognise a vertex that ends at the target.
  std::int32_t Head(TBoostGraph::vertex_descriptor v) const {
    const TNetwork& net = *FF.base.net;
    const auto nodes = static_cast<std::size_t>(net.NodeCount()) + 1;
    // Source vertices stand for their own node. Vertex 0 has no node and is given node 1.
    if (v < nodes) return v == 0 ? 1 : static_cast<std::int32_t>(v);
    // k is 2 x link for from-to and 2 x link + 1 for to-from. Vertex 18 with 11 nodes gives k 7,
    // link 3, odd, so the head is FromNodeOf(3).
    const auto k = static_cast<std::int32_t>(v - nodes);
    const std::int32_t link = k / 2;
    // Slot k 0 or 1 would be link 0, which has no arcs. Node 1 is returned so the lookup stays
    // valid.
    if (link == 0) return 1;
    return k % 2 == 0 ? net.ToNodeOf(link) : net.FromNodeOf(link);
  }

 private:
  const TTurnFixture& FF;
  kvnet::TFloatPoint FTarget;
};

class TStopAtHead : public boost::default_astar_visitor {
 public:
  // Keeps a reference to the estimate, so that estimate must outlive the search. TurnRoute_peer
  // guarantees this by declaring it before the call.
  TStopAtHead(const TLineEstimate& estimate, std::int32_t target, std::size_t nodes)
      : FEstimate(estimate), FTarget(target), FNodes(nodes) {}
  void examine_vertex(TBoostGraph::vertex_descriptor v, const TBoostGraph&) const {
    // Source vertices are not counted as arrivals. The search therefore stops only at a directed
    // link that ends at the target, whose distance includes the last link. When s equals t, it
    // goes on until some link comes back to t.
    if (v >= FNodes && FEstimate.Head(v) == FTarget) throw TFound();
  }

 private:
  const TLineEstimate& FEstimate;
  std::int32_t FTarget;
  std::size_t FNodes;
};

void TurnRoute_kvnet(benchmark::State& state) {
  TTurnFixture& f = TurnFixture();
  kvnet::TRouteCalc calc(*f.base.net, true);
  calc.SetShortest(true);
  // An untimed first route grows the turn-mode calculator's buffers, as in the node-mode
  // benchmarks.
  calc.Route(f.base.pairs[0].first, f.base.pairs[0].second);
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& [s, t] = f.base.pairs[i++ % f.base.pairs.size()];
    benchmark::DoNotOptimize(calc.Route(s, t));
  }
}

void TurnRoute_peer(benchmark::State& state) {
  TTurnFixture& f = TurnFixture();
  // Vertices below this number are source vertices. TStopAtHead uses it to tell them from directed
  // links.
  const auto nodes = static_cast<std::size_t>(f.base.net->NodeCount()) + 1;
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& [s, t] = f.base.pairs[i++ % f.base.pairs.size()];
    // Made fresh for each pair because the target coordinate is fixed at construction.
    // astar_search copies it, and the visitor keeps a reference to this local one.
    const TLineEstimate estimate(f, t);
    try {
      boost::astar_search(
          *f.lineGraph, static_cast<TBoostGraph::vertex_descriptor>(s), estimate,
          boost::weight_map(boost::get(&TArc::weight, *f.lineGraph))
              .distance_map(boost::make_iterator_property_map(
                  f.distance.begin(), boost::get(boost::vertex_index, *f.lineGraph)))
              .predecessor_map(boost::make_iterator_property_map(
                  f.predecessor.begin(), boost::get(boost::vertex_index, *f.lineGraph)))
              .visitor(TStopAtHead(estimate, t, nodes)));
    } catch (const TFound&) {
    }
    benchmark::DoNotOptimize(f.distance[1]);
  }
}

// Node-mode routes on the same pairs and the same network, for the "vs node mode" route ratio. No
// untimed warm-up route comes first.
void NodeRoute_sameNetwork(benchmark::State& state) {
  TTurnFixture& f = TurnFixture();
  kvnet::TRouteCalc calc(*f.base.net);
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& [s, t] = f.base.pairs[i++ % f.base.pairs.size()];
    benchmark::DoNotOptimize(calc.Route(s, t));
  }
}

// Arguments: 0 = generated network, 1 = Baltimore.
BENCHMARK(Tree_kvnet)
    ->Name("One-to-all tree, generated 965k links/kvnet")
    ->Arg(0)
    ->Unit(benchmark::kMillisecond);
// Each "/peer" name matches a "/kvnet" name with the same prefix, and that pair forms one ratio.
// Baltimore is timed in microseconds because its network is far smaller.
BENCHMARK(Tree_peer)
    ->Name("One-to-all tree, generated 965k links/peer")
    ->Arg(0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(TreeSearchOrder)
    ->Name("One-to-all tree, generated 965k links, Boost in the library's node order")
    ->Arg(0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Tree_kvnet)
    ->Name("One-to-all tree, Baltimore 9777 links/kvnet")
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(Tree_peer)
    ->Name("One-to-all tree, Baltimore 9777 links/peer")
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(Route_kvnet)
    ->Name("One-to-one route, generated 965k links/kvnet")
    ->Arg(0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Route_peer)
    ->Name("One-to-one route, generated 965k links/peer")
    ->Arg(0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Route_kvnet)
    ->Name("One-to-one route, Baltimore 9777 links/kvnet")
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(Route_peer)
    ->Name("One-to-one route, Baltimore 9777 links/peer")
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond);

// Routes between positions: against A* between the nodes nearest to the positions ("/peer"),
// and against the library's own route between those nodes ("vs node route").
BENCHMARK(RouteDyn_kvnet)
    ->Name("Route between positions, generated 965k links/kvnet")
    ->Unit(benchmark::kMillisecond);
// The peer routes between nodes, not positions, so this ratio also includes the library's handling
// of the position ends.
BENCHMARK(RouteNearestNodes_peer)
    ->Name("Route between positions, generated 965k links/peer")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(RouteDyn_kvnet)
    ->Name("Route between positions vs node route, generated 965k links/kvnet")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(RouteNearestNodes)
    ->Name("Route between positions vs node route, generated 965k links/peer")
    ->Unit(benchmark::kMillisecond);

// Turn mode: against Boost on the line graph ("/peer"), and against node mode on the same
// network ("vs node mode": node mode stands in the peer's place).
BENCHMARK(TurnTree_kvnet)
    ->Name("Turn-mode tree, generated 965k links, 5% junctions with rules/kvnet")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(TurnTree_peer)
    ->Name("Turn-mode tree, generated 965k links, 5% junctions with rules/peer")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(TurnTree_kvnet)
    ->Name("Turn-mode tree vs node mode, generated 965k links/kvnet")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(NodeTree_sameNetwork)
    ->Name("Turn-mode tree vs node mode, generated 965k links/peer")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(TurnRoute_kvnet)
    ->Name("Turn-mode route, generated 965k links, 5% junctions with rules/kvnet")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(TurnRoute_peer)
    ->Name("Turn-mode route, generated 965k links, 5% junctions with rules/peer")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(TurnRoute_kvnet)
    ->Name("Turn-mode route vs node mode, generated 965k links/kvnet")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(NodeRoute_sameNetwork)
    ->Name("Turn-mode route vs node mode, generated 965k links/peer")
    ->Unit(benchmark::kMillisecond);

}  // namespace

// Defines main and reports the ratios between the matched "/kvnet" and "/peer" runs named above.
KVNET_BENCHMARK_MAIN_WITH_RATIOS()
