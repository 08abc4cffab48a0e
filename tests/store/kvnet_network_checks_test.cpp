// Network checks, joins and walks: parallel links and one-way flow against networkx, polyline
// faults against Shapely and a table of spikes, traces against a breadth-first search that
// stops at valves, Euler walks checked for validity where networkx finds a circuit, and the
// groups of Join against connected components.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <queue>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "foundation/kvnet_codepage.h"
#include "foundation/kvnet_exceptions.h"
#include "gisout/kvnet_gisarray.h"
#include "store/kvnet_network.h"
#include "support/kvnet_test_gdal.h"
#include "support/kvnet_test_networks.h"
#include "support/kvnet_test_python.h"

namespace kvnet {
namespace {

using test::ParseLinks;
using test::TNetworkDir;
using test::TSupportLink;
using test::WriteRoadNames;

constexpr std::uint16_t kFT = 1U << kBitOnewayFT;
constexpr std::uint16_t kTF = 1U << kBitOnewayTF;

void OpenNetwork(TNetwork& net, const TNetworkDir& dir) {
  net.SetDirectory(dir.Path());
  net.Open(true, true, false, 0);
}

// The integer attribute of field f of every record of the network's array output.
std::vector<std::int32_t> Column(const TNetwork& net, std::size_t f) {
  std::vector<std::int32_t> values;
  const TGISArray& a = net.GISarray();
  for (std::int32_t r = 0; r < a.RecCount; ++r) {
    const TGISValue& v = a.Rec[static_cast<std::size_t>(r)].Attr[f];
    if (const auto* i = std::get_if<std::int32_t>(&v)) {
      values.push_back(*i);
    } else if (const auto* d = std::get_if<double>(&v)) {
      values.push_back(static_cast<std::int32_t>(*d));
    } else if (const auto* b = std::get_if<bool>(&v)) {
      values.push_back(*b ? 1 : 0);
    } else {
      ADD_FAILURE() << "field " << f << " holds no number";
    }
  }
  return values;
}

// Links between random points of a 5 x 5 grid (metres), many of them parallel; attribute from
// attr(rng).
template <typename A>
std::vector<TSupportLink> GridLinks(std::mt19937& rng, int count, A attr) {
  std::uniform_int_distribution<int> cell(0, 4);
  std::vector<TSupportLink> links;
  while (static_cast<int>(links.size()) < count) {
    const TFloatPoint a{cell(rng) * 100.0, cell(rng) * 100.0};
    TFloatPoint b{a.x + 100, a.y};
    if (rng() % 2 == 0) b = {a.x, a.y + 100};
    TSupportLink link;
    link.points = {a, b};
    if (rng() % 3 == 0)
      link.points.insert(link.points.begin() + 1, {(a.x + b.x) / 2 + 10, (a.y + b.y) / 2 + 10});
    if (rng() % 2 == 0) std::reverse(link.points.begin(), link.points.end());
    link.attribute = attr(rng);
    links.push_back(link);
  }
  return links;
}

// ---- parallel links

constexpr const char* kParallelScript = R"(import sys, networkx as nx
groups = {}
for line in open(sys.argv[1]):
    g, link, u, v = line.split()
    groups.setdefault(g, nx.MultiGraph()).add_edge(u, v, key=int(link))
for g, G in groups.items():
    for u, v in set(tuple(sorted(e)) for e in G.edges()):
        if u != v and G.number_of_edges(u, v) > 1:
            print(g, ' '.join(str(k) for k in sorted(G[u][v])))
)";

TEST(NetworkChecks, ParallelLinkGroupsEqualNetworkxParallelEdges) {
  std::ostringstream input;
  std::map<int, std::set<std::set<std::int32_t>>> ours;
  std::map<int, std::map<std::int32_t, bool>> sameLength;
  std::mt19937 rng(23);
  for (int g = 0; g < 6; ++g) {
    const TNetworkDir dir(GridLinks(rng, 30, [](std::mt19937&) { return std::uint16_t{0}; }));
    const auto& w = dir.Written();
    for (std::int32_t l = 1; l <= w.linkCount; ++l) {
      input << g << ' ' << l << ' ' << w.fromNode[static_cast<std::size_t>(l)] << ' '
            << w.toNode[static_cast<std::size_t>(l)] << '\n';
    }
    TNetwork net;
    OpenNetwork(net, dir);
    const std::int32_t n = net.ParallelLinks("", gfArray);
    const std::vector<std::int32_t> link = Column(net, 0);
    const std::vector<std::int32_t> group = Column(net, 1);
    const std::vector<std::int32_t> same = Column(net, 2);
    ASSERT_EQ(static_cast<std::size_t>(n), link.size());
    std::map<std::int32_t, std::set<std::int32_t>> byGroup;
    for (std::size_t i = 0; i < link.size(); ++i)
      byGroup[group[i]].insert(link[i]);
    for (const auto& [number, members] : byGroup) {
      ours[g].insert(members);
      bool equal = true;
      for (const std::int32_t l : members)
        equal = equal && net.LinkLength(l) == net.LinkLength(*members.begin());
      sameLength[g][number] = equal;
    }
    for (std::size_t i = 0; i < link.size(); ++i)
      EXPECT_EQ(same[i] != 0, sameLength[g][group[i]]) << "link " << link[i];
  }
  KVNET_PYTHON_ORACLE(out, kParallelScript, input.str(), "networkx");
  std::map<int, std::set<std::set<std::int32_t>>> theirs;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    int g = 0;
    words >> g;
    std::set<std::int32_t> members;
    for (std::int32_t l = 0; words >> l;)
      members.insert(l);
    theirs[g].insert(members);
  }
  for (int g = 0; g < 6; ++g)
    EXPECT_EQ(ours[g], theirs[g]) << "network " << g;
  EXPECT_FALSE(theirs.empty());
}

TEST(NetworkChecks, ParallelLinksWithoutFindingsLeaveNoLayer) {
  const TNetworkDir dir(ParseLinks("0 0, 100 0; 100 0, 100 100; 100 100, 0 0"));
  TNetwork net;
  OpenNetwork(net, dir);
  const std::string file = dir.File("parallel");
  EXPECT_EQ(net.ParallelLinks(file, gfSHP), 0);
  EXPECT_FALSE(std::filesystem::exists(file + ".shp"));
  EXPECT_FALSE(std::filesystem::exists(file + ".dbf"));

  const TNetworkDir pair(ParseLinks("0 0, 100 0; 0 0, 50 40, 100 0; 100 0, 100 100"));
  TNetwork two;
  OpenNetwork(two, pair);
  EXPECT_EQ(two.ParallelLinks("", gfArray), 2);
  EXPECT_EQ(Column(two, 1), (std::vector<std::int32_t>{1, 1}));
  EXPECT_EQ(Column(two, 2), (std::vector<std::int32_t>{0, 0}));
}

// ---- object check

TEST(NetworkChecks, ObjectCheckCodesOnATableOfPolylines) {
  struct TCase {
    const char* line;
    std::int32_t duplicate, selfInter, sharpTurn;
  };
  const TCase cases[] = {
      {"0 0, 100 0, 100 100", 0, 0, 0},                      // a plain bend
      {"0 0, 100 0, 100 100, 0 100, 0 0, 50 -50", 1, 0, 0},  // closes on itself: repeated vertex
      // Turns back by 175 degrees at its middle point.
      {"0 0, 1000 0, 3.8053 87.1557", 0, 0, 5},
      {"0 0, 100 0, 50 0", 0, 0, 0},                     // exactly 180 degrees adds 0
      {"0 0, 100 0, 100 100, 50 -50", 0, 1, 0},          // crosses its first segment
      {"0 0, 100 0, 100 100, 50 100, 50 -50", 0, 1, 0},  // crossing a vertical segment
      {"0 0, 100 0, 100 50, 200 50, 200 -10, 50 -10, 50 10", 0, 1, 0},  // crossing after many
      {"0 0, 100 0, 100 100, 0 100, 0 1", 0, 0, 0},           // comes close, never crosses
      {"0 0, 200 0, 200 50, 100 50, 100 0.000001", 0, 0, 0},  // stops just short of a segment
  };
  for (const TCase& c : cases) {
    const TNetworkDir dir(ParseLinks(c.line));
    TNetwork net;
    OpenNetwork(net, dir);
    const std::int32_t n = net.ObjectCheck("", gfArray, 10);
    const bool fault = c.duplicate + c.selfInter + c.sharpTurn != 0;
    ASSERT_EQ(n, fault ? 1 : 0) << c.line;
    if (!fault) continue;
    EXPECT_EQ(Column(net, 1)[0], c.duplicate) << c.line;
    EXPECT_EQ(Column(net, 2)[0], c.selfInter) << c.line;
    EXPECT_EQ(Column(net, 3)[0], c.sharpTurn) << c.line;
  }
}

constexpr const char* kSimpleScript = R"(import sys
from shapely.geometry import LineString
for line in open(sys.argv[1]):
    v = [float(x) for x in line.split()]
    print(1 if LineString(list(zip(v[0::2], v[1::2]))).is_simple else 0)
)";

TEST(NetworkChecks, ObjectCheckSelfIntersectionsEqualShapely) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> coordinate(0, 1000);
  std::vector<TSupportLink> links;
  std::ostringstream input;
  input.precision(17);
  for (int i = 0; i < 150; ++i) {
    TSupportLink link;
    const int points = 3 + static_cast<int>(rng() % 5);
    // Each line in its own square so that no two share an end.
    for (int k = 0; k < points; ++k)
      link.points.push_back({coordinate(rng) + 2000.0 * i, coordinate(rng)});
    for (const TFloatPoint& p : link.points)
      input << p.x << ' ' << p.y << ' ';
    input << '\n';
    links.push_back(link);
  }
  const TNetworkDir dir(links);
  TNetwork net;
  OpenNetwork(net, dir);
  // A turn angle of 0 leaves out the spike test.
  net.ObjectCheck("", gfArray, 0);
  std::map<std::int32_t, std::int32_t> selfInter;
  const std::vector<std::int32_t> link = Column(net, 0);
  const std::vector<std::int32_t> flag = Column(net, 2);
  for (std::size_t i = 0; i < link.size(); ++i)
    selfInter[link[i]] = flag[i];
  KVNET_PYTHON_ORACLE(out, kSimpleScript, input.str(), "shapely");
  std::istringstream simple(out);
  int crossing = 0;
  for (std::int32_t l = 1; l <= 150; ++l) {
    int isSimple = -1;
    simple >> isSimple;
    ASSERT_NE(isSimple, -1);
    crossing += isSimple == 0 ? 1 : 0;
    EXPECT_EQ(selfInter[l], isSimple == 0 ? 1 : 0) << "link " << l;
  }
  EXPECT_GT(crossing, 20);
  EXPECT_LT(crossing, 140);
}

// ---- one-way walks

// Every node of a 6 x 6 grid gets one one-way link to a random neighbour (chains that merge and
// close into cycles), plus a few two-way links.
std::vector<TSupportLink> OneWayChains(std::mt19937& rng) {
  std::vector<TSupportLink> links;
  for (int x = 0; x < 6; ++x) {
    for (int y = 0; y < 6; ++y) {
      const int dx[] = {1, -1, 0, 0};
      const int dy[] = {0, 0, 1, -1};
      int k = 0;
      do {
        k = static_cast<int>(rng() % 4);
      } while (x + dx[k] < 0 || x + dx[k] > 5 || y + dy[k] < 0 || y + dy[k] > 5);
      TSupportLink link;
      TFloatPoint a{x * 100.0, y * 100.0};
      TFloatPoint b{(x + dx[k]) * 100.0, (y + dy[k]) * 100.0};
      // Half of them digitised against the flow.
      if (rng() % 2 == 0) {
        link.points = {a, {(a.x + b.x) / 2 + 7, (a.y + b.y) / 2 + 7}, b};
        link.attribute = kFT;
      } else {
        link.points = {b, {(a.x + b.x) / 2 - 7, (a.y + b.y) / 2 - 7}, a};
        link.attribute = kTF;
      }
      links.push_back(link);
      if (rng() % 6 == 0) links.push_back(TSupportLink{{a, {a.x + 30, a.y + 60}}, 0});
    }
  }
  return links;
}

// Per line "link tail head" of each one-way link in flow direction; then "?" and the queried
// links. Prints per query the sorted ancestors and then the sorted descendants in the line graph.
constexpr const char* kFlowScript = R"(import sys, networkx as nx
G = nx.DiGraph(); tails = {}; heads = {}; queries = []
for line in open(sys.argv[1]):
    w = line.split()
    if w[0] == '?': queries = [int(x) for x in w[1:]]; continue
    l, t, h = int(w[0]), w[1], w[2]
    tails.setdefault(t, []).append(l); heads.setdefault(h, []).append(l); G.add_node(l)
for h, ls in heads.items():
    for a in ls:
        for b in tails.get(h, []):
            if a != b: G.add_edge(a, b)
for q in queries:
    print(' '.join(str(x) for x in sorted(nx.ancestors(G, q) | {q})))
    print(' '.join(str(x) for x in sorted(nx.descendants(G, q) | {q})))
)";

std::set<std::int32_t> Words(const std::string& line) {
  std::set<std::int32_t> s;
  std::istringstream in(line);
  for (std::int32_t v = 0; in >> v;)
    s.insert(v);
  return s;
}

TEST(NetworkChecks, UpStreamAndDownStreamEqualNetworkxAncestorsAndDescendants) {
  std::mt19937 rng(77);
  const TNetworkDir dir(OneWayChains(rng));
  const auto& w = dir.Written();
  TNetwork net;
  OpenNetwork(net, dir);
  std::ostringstream input;
  std::vector<std::int32_t> queries;
  for (std::int32_t l = 1; l <= w.linkCount; ++l) {
    const int code = (net.AttributeGet(l) >> 9) & 3;
    if (code == 0) continue;
    const auto k = static_cast<std::size_t>(l);
    const std::int32_t tail = code == 1 ? w.fromNode[k] : w.toNode[k];
    const std::int32_t head = code == 1 ? w.toNode[k] : w.fromNode[k];
    input << l << ' ' << tail << ' ' << head << '\n';
    queries.push_back(l);
  }
  input << '?';
  for (const std::int32_t q : queries)
    input << ' ' << q;
  input << '\n';
  KVNET_PYTHON_ORACLE(out, kFlowScript, input.str(), "networkx");
  std::istringstream lines(out);
  for (const std::int32_t q : queries) {
    std::string up;
    std::string down;
    std::getline(lines, up);
    std::getline(lines, down);
    TBitArray bits;
    net.UpStream(q, bits);
    std::set<std::int32_t> ours;
    for (std::int32_t l = 1; l < bits.Size(); ++l) {
      if (bits.GetBit(l)) ours.insert(l);
    }
    EXPECT_EQ(ours, Words(up)) << "upstream of " << q;
    TIntegerList list;
    net.DownStream(q, list);
    const std::set<std::int32_t> walked(list.begin(), list.end());
    EXPECT_EQ(walked.size(), static_cast<std::size_t>(list.Count())) << "a link repeats";
    EXPECT_EQ(walked, Words(down)) << "downstream of " << q;
  }
}

TEST(NetworkChecks, WalksEndOnAOneWayRingAndIgnoreTwoWayLinks) {
  // A one-way ring of four links, a two-way link 5 hanging off it.
  std::vector<TSupportLink> links =
      ParseLinks("0 0, 100 0; 100 0, 100 100; 100 100, 0 100; 0 100, 0 0; 100 0, 200 0");
  for (int i = 0; i < 4; ++i)
    links[static_cast<std::size_t>(i)].attribute = kFT;
  const TNetworkDir dir(links);
  TNetwork net;
  OpenNetwork(net, dir);
  TIntegerList list;
  net.DownStream(1, list);
  EXPECT_EQ(list.Count(), 4);
  TBitArray up;
  net.UpStream(1, up);
  EXPECT_EQ(up.CountTrue(), 4);
  TBitArray reached;
  net.Trace2(1, reached);
  // Downstream the two-way link at (100,0) stops at once; upstream goes round the ring to the
  // same node and ends there.
  EXPECT_EQ(reached.CountTrue(), 4);

  TIntegerList unchanged;
  unchanged.Add(99);
  net.DownStream(5, unchanged);
  EXPECT_EQ(unchanged.Count(), 1);
  EXPECT_THROW(net.DownStream(6, unchanged), EOutOfRange);
  EXPECT_THROW(net.UpStream(0, up), EOutOfRange);
}

TEST(NetworkChecks, Trace2FollowsTheFlowBothWaysUntilAJunctionMixesIt) {
  // 1 -> 2 -> 3 in a line, 4 leaves the end of 3 and 5 too (a split: still downstream), and 6
  // flows into the start of 1 from a node where the two-way link 7 also ends.
  std::vector<TSupportLink> links = ParseLinks(
      "0 0, 100 0; 100 0, 200 0; 200 0, 300 0; 300 0, 400 50; 300 0, 400 -50; -100 0, 0 0; "
      "-200 0, -100 0");
  for (int i = 0; i < 6; ++i)
    links[static_cast<std::size_t>(i)].attribute = kFT;
  const TNetworkDir dir(links);
  TNetwork net;
  OpenNetwork(net, dir);
  TBitArray reached;
  net.Trace2(2, reached);
  std::set<std::int32_t> got;
  for (std::int32_t l = 1; l < reached.Size(); ++l) {
    if (reached.GetBit(l)) got.insert(l);
  }
  EXPECT_EQ(got, (std::set<std::int32_t>{1, 2, 3, 4, 5, 6}));
}

TEST(NetworkChecks, TraceEqualsABreadthFirstSearchStoppingAtValves) {
  for (unsigned seed = 1; seed <= 8; ++seed) {
    std::mt19937 rng(seed);
    const TNetworkDir dir(GridLinks(rng, 35, [](std::mt19937&) { return std::uint16_t{0}; }));
    const auto& w = dir.Written();
    TNetwork net;
    OpenNetwork(net, dir);
    TBitArray valves(static_cast<std::int64_t>(w.nodeCount) + 1);
    for (std::int32_t n = 1; n <= w.nodeCount; ++n)
      valves.SetBit(n, rng() % 4 == 0);
    const std::int32_t start = 1 + static_cast<std::int32_t>(rng() % w.linkCount);
    if (w.fromNode[static_cast<std::size_t>(start)] == 0) continue;
    // The oracle: nodes are expanded unless they are valves; every link at an expanded node is
    // reached.
    std::set<std::int32_t> links{start};
    std::set<std::int32_t> valvesHit;
    std::set<std::int32_t> seen;
    std::queue<std::int32_t> q;
    for (const std::int32_t n :
         {w.fromNode[static_cast<std::size_t>(start)], w.toNode[static_cast<std::size_t>(start)]}) {
      if (seen.insert(n).second) q.push(n);
    }
    while (!q.empty()) {
      const std::int32_t n = q.front();
      q.pop();
      if (valves.GetBit(n)) {
        valvesHit.insert(n);
        continue;
      }
      for (std::int32_t l = 1; l <= w.linkCount; ++l) {
        const auto k = static_cast<std::size_t>(l);
        if (w.fromNode[k] != n && w.toNode[k] != n) continue;
        links.insert(l);
        for (const std::int32_t m : {w.fromNode[k], w.toNode[k]}) {
          if (seen.insert(m).second) q.push(m);
        }
      }
    }
    TBitArray valvesReached;
    TBitArray linksReached;
    net.Trace(start, valves, valvesReached, linksReached);
    std::set<std::int32_t> gotLinks;
    std::set<std::int32_t> gotValves;
    for (std::int32_t l = 1; l < linksReached.Size(); ++l) {
      if (linksReached.GetBit(l)) gotLinks.insert(l);
    }
    for (std::int32_t n = 1; n < valvesReached.Size(); ++n) {
      if (valvesReached.GetBit(n)) gotValves.insert(n);
    }
    EXPECT_EQ(gotLinks, links) << "seed " << seed;
    EXPECT_EQ(gotValves, valvesHit) << "seed " << seed;
  }
  const TNetworkDir dir(ParseLinks("0 0, 100 0"));
  TNetwork net;
  OpenNetwork(net, dir);
  TBitArray a;
  TBitArray b;
  EXPECT_THROW(net.Trace(1, TBitArray(1), a, b), EInvalidParameter);
}

// ---- Euler

// Arcs "graph tail head" of every required traversal; prints per graph, in order, 1 when
// networkx finds an Euler circuit, else 0.
constexpr const char* kEulerScript = R"(import sys, networkx as nx
graphs = {}
for line in open(sys.argv[1]):
    g, a, b = line.split(); graphs.setdefault(int(g), nx.MultiDiGraph()).add_edge(a, b)
for g in sorted(graphs):
    print(1 if nx.is_eulerian(graphs[g]) else 0)
)";

TEST(NetworkChecks, EulerWalksAreValidAndOneCircuitWhereNetworkxFindsOne) {
  std::ostringstream arcs;
  std::vector<std::int32_t> cycles;
  for (unsigned seed = 1; seed <= 10; ++seed) {
    std::mt19937 rng(seed);
    const TNetworkDir dir(GridLinks(rng, 40, [](std::mt19937&) { return std::uint16_t{0}; }));
    const auto& w = dir.Written();
    TNetwork net;
    OpenNetwork(net, dir);
    // Counts from random closed walks, so that they balance.
    TIntegerArray ft(static_cast<std::size_t>(w.linkCount) + 1, 0);
    TIntegerArray tf(ft.size(), 0);
    std::vector<std::vector<std::int32_t>> at(static_cast<std::size_t>(w.nodeCount) + 1);
    for (std::int32_t l = 1; l <= w.linkCount; ++l) {
      const auto k = static_cast<std::size_t>(l);
      if (w.fromNode[k] == 0 || w.fromNode[k] == w.toNode[k]) continue;
      at[static_cast<std::size_t>(w.fromNode[k])].push_back(l);
      at[static_cast<std::size_t>(w.toNode[k])].push_back(-l);
    }
    const int walks = 1 + static_cast<int>(seed % 3);
    for (int walk = 0; walk < walks; ++walk) {
      const std::int32_t start = 1 + static_cast<std::int32_t>(rng() % w.nodeCount);
      std::int32_t node = start;
      for (int steps = 0; steps < 5000 && (steps == 0 || node != start); ++steps) {
        const auto& options = at[static_cast<std::size_t>(node)];
        if (options.empty()) break;
        const std::int32_t e = options[rng() % options.size()];
        const auto k = static_cast<std::size_t>(std::abs(e));
        (e > 0 ? ft : tf)[k] += 1;
        node = e > 0 ? w.toNode[k] : w.fromNode[k];
      }
      ASSERT_EQ(node, start) << "a random walk did not close";
    }
    for (std::int32_t l = 1; l <= w.linkCount; ++l) {
      const auto k = static_cast<std::size_t>(l);
      for (int i = 0; i < ft[k]; ++i)
        arcs << seed << ' ' << w.fromNode[k] << ' ' << w.toNode[k] << '\n';
      for (int i = 0; i < tf[k]; ++i)
        arcs << seed << ' ' << w.toNode[k] << ' ' << w.fromNode[k] << '\n';
    }
    TIntegerLists linklists;
    TIntegerLists nodelists;
    net.Euler(ft, tf, linklists, nodelists);
    ASSERT_EQ(linklists.Count(), nodelists.Count());
    TIntegerArray usedFT(ft.size(), 0);
    TIntegerArray usedTF(ft.size(), 0);
    for (std::int32_t c = 0; c < linklists.Count(); ++c) {
      const TIntegerList& links = linklists[c];
      const TIntegerList& nodes = nodelists[c];
      ASSERT_EQ(links.Count(), nodes.Count());
      for (std::int32_t i = 0; i < links.Count(); ++i) {
        const std::int32_t e = links[i];
        const auto k = static_cast<std::size_t>(std::abs(e));
        (e > 0 ? usedFT : usedTF)[k] += 1;
        const std::int32_t tail = e > 0 ? w.fromNode[k] : w.toNode[k];
        const std::int32_t head = e > 0 ? w.toNode[k] : w.fromNode[k];
        EXPECT_EQ(nodes[i], head);
        EXPECT_EQ(tail, nodes[i == 0 ? nodes.Count() - 1 : i - 1]) << "the walk is not closed";
      }
    }
    EXPECT_EQ(usedFT, ft);
    EXPECT_EQ(usedTF, tf);
    cycles.push_back(linklists.Count());
  }
  KVNET_PYTHON_ORACLE(out, kEulerScript, arcs.str(), "networkx");
  std::istringstream answers(out);
  int circuits = 0;
  for (std::size_t g = 0; g < cycles.size(); ++g) {
    int eulerian = -1;
    answers >> eulerian;
    ASSERT_NE(eulerian, -1);
    circuits += eulerian;
    // One closed walk where networkx finds a circuit, several where the traversals fall apart.
    if (eulerian == 1) {
      EXPECT_EQ(cycles[g], 1) << "graph " << g + 1;
    } else {
      EXPECT_GT(cycles[g], 1) << "graph " << g + 1;
    }
  }
  EXPECT_GT(circuits, 3);
}

TEST(NetworkChecks, EulerRaisesOnCountsThatDoNotBalance) {
  const TNetworkDir dir(ParseLinks("0 0, 100 0; 100 0, 100 100"));
  TNetwork net;
  OpenNetwork(net, dir);
  TIntegerLists links;
  TIntegerLists nodes;
  EXPECT_THROW(net.Euler({0, 1, 0}, {0, 0, 0}, links, nodes), EInvalidParameter);
  EXPECT_THROW(net.Euler({0, 1}, {0, 1}, links, nodes), EInvalidParameter);
  EXPECT_THROW(net.Euler({0, -1, 0}, {0, -1, 0}, links, nodes), EInvalidParameter);
  EXPECT_EQ(links.Count(), 0);
  net.Euler({0, 1, 1}, {0, 1, 1}, links, nodes);
  ASSERT_EQ(links.Count(), 1);
  EXPECT_EQ(links[0].Count(), 4);
}

// ---- Join

// Per line "link u v attribute"; prints the connected components of each attribute's links.
constexpr const char* kComponentsScript = R"(import sys, networkx as nx
graphs = {}
for line in open(sys.argv[1]):
    l, u, v, a = line.split()
    graphs.setdefault(a, nx.MultiGraph()).add_edge(u, v, key=int(l))
for G in graphs.values():
    for c in nx.connected_components(G):
        print(' '.join(str(k) for k in sorted(k for u, v, k in G.subgraph(c).edges(keys=True))))
)";

std::set<std::set<std::int32_t>> Groups(const TIntegerArray& IA) {
  std::map<std::int32_t, std::set<std::int32_t>> byGroup;
  for (std::size_t l = 1; l < IA.size(); ++l) {
    if (IA[l] != 0) byGroup[IA[l]].insert(static_cast<std::int32_t>(l));
  }
  std::set<std::set<std::int32_t>> groups;
  for (const auto& [g, members] : byGroup)
    groups.insert(members);
  return groups;
}

TEST(NetworkChecks, JoinConnectedGroupsEqualComponentsPerAttribute) {
  std::ostringstream input;
  std::set<std::set<std::int32_t>> ours;
  std::mt19937 rng(4);
  std::int32_t offset = 0;
  for (int g = 0; g < 5; ++g) {
    const TNetworkDir dir(GridLinks(
        rng, 40, [](std::mt19937& r) { return static_cast<std::uint16_t>(r() % 2 == 0 ? 3 : 4); }));
    const auto& w = dir.Written();
    TNetwork net;
    OpenNetwork(net, dir);
    TIntegerArray IA;
    net.Join("", gfArray, 1, 0, true, IA);
    ASSERT_EQ(IA.size(), static_cast<std::size_t>(w.linkCount) + 1);
    for (std::int32_t l = 1; l <= w.linkCount; ++l) {
      const auto k = static_cast<std::size_t>(l);
      if (w.fromNode[k] == 0) continue;
      // Networks numbered apart so that one oracle run serves all.
      input << l + offset << ' ' << g << '_' << w.fromNode[k] << ' ' << g << '_' << w.toNode[k]
            << ' ' << g << '_' << net.AttributeGet(l) << '\n';
    }
    for (std::set<std::int32_t> group : Groups(IA)) {
      std::set<std::int32_t> shifted;
      for (const std::int32_t l : group)
        shifted.insert(l + offset);
      ours.insert(shifted);
    }
    offset += 1000;
  }
  KVNET_PYTHON_ORACLE(out, kComponentsScript, input.str(), "networkx");
  std::set<std::set<std::int32_t>> theirs;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    theirs.insert(Words(line));
  EXPECT_EQ(ours, theirs);
}

TEST(NetworkChecks, JoinWithoutTopologyGroupsEveryLinkOfOneValue) {
  std::mt19937 rng(9);
  const TNetworkDir dir(
      GridLinks(rng, 30, [](std::mt19937& r) { return static_cast<std::uint16_t>(1 + r() % 3); }));
  TNetwork net;
  OpenNetwork(net, dir);
  TIntegerArray IA;
  net.Join("", gfArray, 0, 0, true, IA);
  std::map<std::uint16_t, std::set<std::int32_t>> byValue;
  for (std::int32_t l = 1; l <= net.LinkCount(); ++l) {
    if (net.LinkLength(l) != 0) byValue[net.AttributeGet(l)].insert(l);
  }
  std::set<std::set<std::int32_t>> expected;
  for (const auto& [value, links] : byValue)
    expected.insert(links);
  EXPECT_EQ(Groups(IA), expected);
}

TEST(NetworkChecks, JoinChainsCutARingInTwoHalvesAndWriteNoStrayTurnFile) {
  // A ring of eight equal links through nodes of degree 2.
  const TNetworkDir dir(
      ParseLinks("0 0, 100 0; 100 0, 200 0; 200 0, 200 100; 200 100, 200 200; 200 200, 100 200; "
                 "100 200, 0 200; 0 200, 0 100; 0 100, 0 0"));
  TNetwork net;
  OpenNetwork(net, dir);
  const auto strays = [] {
    return std::filesystem::exists("_0.turn") || std::filesystem::exists(".turn");
  };
  ASSERT_FALSE(strays());
  TIntegerArray IA;
  net.Join("", gfArray, 2, 0, true, IA);
  EXPECT_FALSE(strays());
  std::map<std::int32_t, int> sizes;
  for (std::size_t l = 1; l < IA.size(); ++l)
    ++sizes[IA[l]];
  EXPECT_EQ(sizes, (std::map<std::int32_t, int>{{1, 4}, {2, 4}}));

  const std::string file = dir.File("join");
  net.Join(file, gfSHP, 2, 0, true, IA);
  EXPECT_TRUE(std::filesystem::exists(file + ".shp"));
  EXPECT_TRUE(std::filesystem::exists(file + "_0.turn"));

  EXPECT_THROW(net.Join("", gfArray, 4, 0, false, IA), EOutOfRange);
  EXPECT_THROW(net.Join("", gfArray, 0, 0, false, IA), EOutOfRange);
  EXPECT_THROW(net.Join("", gfArray, 1, 3, false, IA), Exception);
}

// Rings of degree-2 nodes whose attribute changes along the way (a, b): a group runs over the
// link numbered 1 when its values go on there, and only a ring of one value all round is cut in
// two halves.
TEST(NetworkChecks, JoinChainsCutRingsOnlyWhereTheValuesChange) {
  struct TCase {
    std::string values;
    std::set<std::set<std::int32_t>> groups;
  };
  const TCase cases[] = {
      {"aabbaa", {{5, 6, 1, 2}, {3, 4}}},         {"aabaaa", {{4, 5, 6, 1, 2}, {3}}},
      {"aaaaab", {{1, 2, 3, 4, 5}, {6}}},         {"babbbb", {{1, 3, 4, 5, 6}, {2}}},
      {"ababab", {{1}, {2}, {3}, {4}, {5}, {6}}}, {"aaaaaa", {{1, 2, 3}, {4, 5, 6}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.values);
    // Around the rectangle (0,0) (200,0) (200,100) (0,100); link 5 is digitised backwards.
    std::vector<TSupportLink> links = ParseLinks(
        "0 0, 100 0; 100 0, 200 0; 200 0, 200 100; 200 100, 100 100; "
        "0 100, 100 100; 0 100, 0 0");
    for (std::size_t i = 0; i < links.size(); ++i)
      links[i].attribute = c.values[i] == 'a' ? 3 : 4;
    const TNetworkDir dir(links);
    TNetwork net;
    OpenNetwork(net, dir);
    TIntegerArray IA;
    // An array layer: the rows stay in the network, only the turn file goes to the folder.
    const test::TTempDir out;
    net.Join(out.File("rings"), gfArray, 2, 0, true, IA);
    EXPECT_EQ(Groups(IA), c.groups);
    // One record per group, each a line without a gap.
    const TGISArray& rows = net.GISarray();
    ASSERT_EQ(rows.RecCount, static_cast<std::int32_t>(c.groups.size()));
    for (std::int32_t r = 0; r < rows.RecCount; ++r) {
      const auto& parts = rows.Rec[static_cast<std::size_t>(r)].Coord;
      for (std::size_t k = 1; k < parts.size(); ++k) {
        EXPECT_EQ(parts[k].front().x, parts[k - 1].back().x) << "record " << r;
        EXPECT_EQ(parts[k].front().y, parts[k - 1].back().y) << "record " << r;
      }
    }
  }
}

// Progress runs from 0 to 100 over the links joined, whatever the topology: here four links
// with eight end nodes and a link without nodes.
TEST(NetworkChecks, JoinProgressReachesAHundredWithTheLastLink) {
  const TNetworkDir dir(ParseLinks("0 0, 100 0; 200 0, 300 0; 400 0, 500 0; 600 0, 700 0; 0 0"));
  TNetwork net;
  OpenNetwork(net, dir);
  std::vector<int> reported;
  net.OnProgress = [&](TProgress&, int value, bool&) { reported.push_back(value); };
  for (std::int32_t topology = 0; topology <= 3; ++topology) {
    SCOPED_TRACE(topology);
    reported.clear();
    TIntegerArray IA;
    net.Join("", gfArray, topology, 0, true, IA);
    ASSERT_GE(reported.size(), 3U);
    EXPECT_EQ(reported.back(), 0);
    EXPECT_EQ(reported[reported.size() - 2], 100);
    EXPECT_TRUE(std::is_sorted(reported.begin() + 1, reported.end() - 1));
  }
}

// Road names with letters outside ASCII keep every letter in the layers of Join and ExportLinks:
// the column is as wide as the longest name in the format's own encoding (two bytes a letter in
// a double-byte code page, UTF-8 bytes in the UTF-8 formats), read back by GDAL. A name the code
// page cannot hold is not compared.
TEST(NetworkChecks, JoinKeepsRoadNamesWithLettersOutsideAscii) {
  KVNET_REQUIRE_OGRINFO();
  const std::vector<std::string> names = {"Ærøvej Øst", "Main", "千代田区丸の内通り"};
  const TNetworkDir dir(ParseLinks("0 0, 100 0; 200 0, 300 0; 400 0, 500 0"));
  WriteRoadNames(dir, 1, names);
  TNetwork net;
  OpenNetwork(net, dir);
  net.OpenRoadName(1, true);
  for (const auto& [codepage, gf, extension] :
       {std::tuple{932, gfSHP, ".shp"}, std::tuple{936, gfMIF, ".mif"},
        std::tuple{1252, gfSHP, ".shp"}, std::tuple{1252, gfMIF8, ".mif"},
        std::tuple{1252, gfGML2, ".xml"}}) {
    SCOPED_TRACE(extension + std::to_string(codepage));
    net.SetCodepage(static_cast<std::uint16_t>(codepage));
    const std::uint16_t written = gf == gfSHP || gf == gfMIF ? codepage : kCodePageUtf8;
    for (const bool join : {true, false}) {
      const std::string file = dir.File((join ? "join" : "links") + std::to_string(gf));
      TIntegerArray IA;
      if (join) {
        net.Join(file, gf, 0, 1, false, IA);  // a group per name, numbered by link
      } else {
        net.ExportLinks(file, gf, nullptr, nullptr, nullptr);
      }
      const test::TOgrLayer layer = test::OgrLayer(file + extension);
      ASSERT_TRUE(layer.opened) << layer.messages;
      ASSERT_EQ(layer.features.size(), names.size());
      for (const auto& feature : layer.features) {
        const std::string& name = names.at(std::stoul(feature.values.at("ID")) - 1);
        bool replaced = false;
        Utf8ToCodePage(name, written, &replaced);
        if (!replaced) {
          EXPECT_EQ(feature.values.at("Roadname1"), name) << join;
        }
      }
    }
  }
}

// Topology 0 walks every group in one pass; the records (order, values and geometry) and the
// groups are those the walk gave when it scanned all links once per group, kept in a fixture,
// on chains of random grid walks with fifty attribute values and twenty road names.
TEST(NetworkChecks, JoinWithoutTopologyKeepsItsRecordsOnManyGroups) {
  std::mt19937 rng(12);
  std::vector<TSupportLink> links;
  std::uniform_int_distribution<int> cell(0, 14);
  std::uniform_int_distribution<int> steps(1, 5);
  std::uniform_int_distribution<int> value(1, 50);
  std::vector<std::string> names;
  while (links.size() < 240) {
    TFloatPoint p{cell(rng) * 100.0, cell(rng) * 100.0};
    auto word = static_cast<std::uint16_t>(value(rng));
    const std::int32_t name = static_cast<std::int32_t>(rng() % 20);
    for (int s = steps(rng); s > 0; --s) {
      const int direction = static_cast<int>(rng() % 4);
      TFloatPoint q = p;
      (direction < 2 ? q.x : q.y) += direction % 2 == 0 ? 100 : -100;
      TSupportLink link;
      link.points = {p, q};
      if (rng() % 4 == 0) link.points.insert(link.points.begin() + 1, {p.x + 30, q.y + 20});
      if (rng() % 6 == 0) word = static_cast<std::uint16_t>(value(rng));
      link.attribute = word;
      links.push_back(link);
      names.push_back("Road " + std::to_string(name));
      p = q;
    }
  }
  const TNetworkDir dir(links);
  WriteRoadNames(dir, 1, names);
  TNetwork net;
  OpenNetwork(net, dir);
  net.OpenRoadName(1, true);
  const test::TTempDir out;
  std::ostringstream text;
  for (const std::int32_t roadFile : {0, 1}) {
    TIntegerArray IA;
    net.Join(out.File("groups"), gfArray, 0, roadFile, true, IA);
    text << "groups";
    for (std::size_t l = 1; l < IA.size(); ++l)
      text << ' ' << IA[l];
    text << '\n';
    const TGISArray& rows = net.GISarray();
    for (std::int32_t r = 0; r < rows.RecCount; ++r) {
      const TRec& rec = rows.Rec[static_cast<std::size_t>(r)];
      for (const TGISValue& v : rec.Attr)
        text << GISValueToText(v) << ';';
      for (const auto& part : rec.Coord) {
        text << " |";
        for (const TFloatPoint& p : part)
          text << ' ' << p.x << ',' << p.y;
      }
      text << '\n';
    }
  }
  const std::string expected = test::ReadFileBytes(test::FixturePath("join/topology0.txt"));
  EXPECT_EQ(text.str(), expected);
}

TEST(NetworkChecks, JoinRealJunctionsKeepsDeadEndBranchesWithTheirChain) {
  // A square A(0,0) B(300,0) C(300,300) D(0,300) with the diagonal 8 from A to C. Its bottom side
  // is cut into 1, 2, 3 with a dead-end branch 4; B and D join only two links each, so the
  // chains run on from A to C (1..5) and from C to A (6, 7).
  const TNetworkDir dir(
      ParseLinks("0 0, 100 0; 100 0, 200 0; 200 0, 300 0; 100 0, 100 50; 300 0, 300 300; "
                 "300 300, 0 300; 0 300, 0 0; 0 0, 300 300"));
  TNetwork net;
  OpenNetwork(net, dir);
  TIntegerArray IA;
  net.Join("", gfArray, 3, 0, true, IA);
  ASSERT_EQ(IA.size(), 9U);
  EXPECT_EQ(Groups(IA), (std::set<std::set<std::int32_t>>{{1, 2, 3, 4, 5}, {6, 7}, {8}}));
}

TEST(NetworkChecks, ValidCodePageNeedsAnOpenRoadNameFile) {
  const TNetworkDir dir(ParseLinks("0 0, 100 0"));
  TNetwork net;
  OpenNetwork(net, dir);
  try {
    net.ValidCodePage(false);
    FAIL() << "no road-name file is open";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "No roadfiles are open");
  }
}

// The code page chosen for the road names: the default 1252 when every name fits it, else the
// first page of the dBASE list (TAB false) or of the character-set list (TAB true) that holds
// every non-empty name of every open road-name file, 0 when none does. The expected pages were
// found by encoding the names strictly with Python's codecs in the lists' order.
TEST(NetworkChecks, ValidCodePageFindsThePageThatHoldsEveryName) {
  struct TCase {
    std::vector<std::string> file1, file2;  // names per link; file2 empty: not written
    std::uint16_t dbf, tab;
  };
  const TCase cases[] = {
      {{"Main Street", "", "Straße Ærø"}, {}, 1252, 1252},
      {{"Main Street", "Łódź", ""}, {}, 1250, 1250},
      // Each file fits 1252 alone; together only a Cyrillic page holds them.
      {{"Main Street", "", ""}, {"", "Улица Ленина", ""}, 1251, 1251},
      // Lithuanian: no Windows page before the Baltic one, which only the TAB list has.
      {{"Ąžuolų gatvė", "Main", ""}, {}, 10029, 1257},
      // Thai and Cyrillic share no single-byte page; only the TAB list ends with UTF-8.
      {{"ถนน", "Улица", ""}, {}, 0, 65001},
  };
  for (const TCase& c : cases) {
    const TNetworkDir dir(ParseLinks("0 0, 100 0; 100 0, 200 0; 200 0, 300 0"));
    for (const std::int32_t file : {1, 2}) {
      const std::vector<std::string>& names = file == 1 ? c.file1 : c.file2;
      if (!names.empty()) WriteRoadNames(dir, file, names);
    }
    TNetwork net;
    OpenNetwork(net, dir);
    net.OpenRoadName(1, true);
    if (!c.file2.empty()) net.OpenRoadName(2, true);
    EXPECT_EQ(net.ValidCodePage(false), c.dbf) << c.file1[0];
    EXPECT_EQ(net.ValidCodePage(true), c.tab) << c.file1[0];
  }
}

}  // namespace
}  // namespace kvnet
