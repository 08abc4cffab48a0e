// The network analyses against networkx (run by the system's Python) on seeded random networks:
// sub-networks against weakly connected components, one-way traps against strongly connected
// components, bridges against networkx's bridges and against a path search with the link
// removed, the spanning tree's total, the links of shortest-path trees. Centres against brute
// force; the small cases of each analysis on hand-made networks.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <variant>

#include "foundation/kvnet_exceptions.h"
#include "import/kvnet_import.h"
#include "import/kvnet_importattributes.h"
#include "routes/kvnet_routecalc.h"
#include "routing/kvnet_calc.h"
#include "store/kvnet_network.h"
#include "support/kvnet_test_networks.h"
#include "support/kvnet_test_support.h"

namespace kvnet {
namespace {

using test::ParseLinks;
using test::TNetworkDir;
using test::TNetworkWriterOptions;
using test::TSupportLink;

// This is a fixed interpreter path; the oracle runs only when networkx imports under it.
constexpr const char* kPython = "/usr/bin/python3";

// The oracle: reads the valid links (id, from, to, length, open from-to, open to-from, dead-end
// bit) and a few requests, and prints one line of answers per request.
constexpr const char* kOracle = R"PY(
import sys
import networkx as nx
lines = open(sys.argv[1]).read().split('\n')
links = {}
requests = []
for line in lines:
    f = line.split()
    if not f:
        continue
    if f[0] == 'L':
        links[int(f[1])] = (int(f[2]), int(f[3]), float(f[4]), f[5] == '1', f[6] == '1', f[7] == '1')
    elif f[0] == 'N':
        nodes = int(f[1])
    else:
        requests.append(f)
U = nx.MultiGraph()
U.add_nodes_from(range(1, nodes + 1))
D = nx.MultiDiGraph()
D.add_nodes_from(range(1, nodes + 1))
for k, (a, b, w, ft, tf, cds) in links.items():
    U.add_edge(a, b, key=k, weight=w)
    if ft:
        D.add_edge(a, b, key=k, weight=w)
    if tf:
        D.add_edge(b, a, key=k, weight=w)
def link_of(g, a, b):
    # the cheapest arc from a to b (lowest id on ties)
    return min(g[a][b].items(), key=lambda kv: (kv[1]['weight'], kv[0]))[0]
for r in requests:
    out = [r[0]]
    if r[0] == 'wcc':
        comp = {}
        for i, c in enumerate(nx.connected_components(U)):
            for n in c:
                comp[n] = i
        out += ['%d:%d' % (k, comp[a]) for k, (a, b, w, ft, tf, cds) in sorted(links.items())]
    elif r[0] == 'scc':
        comp = {}
        for i, c in enumerate(nx.strongly_connected_components(D)):
            for n in c:
                comp[n] = i
        out += [str(k) for k, (a, b, w, ft, tf, cds) in sorted(links.items())
                if ft != tf and comp[a] != comp[b] and w > 0]
    elif r[0] == 'bridges':
        S = nx.Graph(U)
        multi = {frozenset((a, b)) for a, b, k in U.edges(keys=True) if U.number_of_edges(a, b) > 1}
        br = {frozenset(e) for e in nx.bridges(S)} - multi
        out += [str(k) for k, (a, b, w, ft, tf, cds) in sorted(links.items())
                if frozenset((a, b)) in br and not cds and w > 0]
    elif r[0] == 'dibridges':
        for k, (a, b, w, ft, tf, cds) in sorted(links.items()):
            if not (ft and tf) or cds or w == 0:
                continue
            D.remove_edge(a, b, key=k)
            D.remove_edge(b, a, key=k)
            if not nx.has_path(D, b, a):
                out.append(str(k))
            D.add_edge(a, b, key=k, weight=w)
            D.add_edge(b, a, key=k, weight=w)
    elif r[0] == 'mst':
        first = int(r[1])
        a = links[first][0]
        S = nx.Graph()
        for u, v, k, d in U.edges(keys=True, data=True):
            if not S.has_edge(u, v) or S[u][v]['weight'] > d['weight']:
                S.add_edge(u, v, weight=d['weight'])
        C = S.subgraph(nx.node_connected_component(S, a))
        out.append(repr(sum(d['weight'] for u, v, d in nx.minimum_spanning_edges(C, data=True))))
    elif r[0] == 'unused':
        unused = {k for k, (a, b, w, ft, tf, cds) in links.items() if w > 0}
        roots = set()
        for k in sorted(links):
            if k not in unused:
                continue
            root = links[k][0]
            if root in roots:
                continue
            roots.add(root)
            pred, dist = nx.dijkstra_predecessor_and_distance(D, root)
            for n, ps in pred.items():
                if ps:
                    unused.discard(link_of(D, ps[0], n))
        out += [str(k) for k in sorted(unused)]
    elif r[0] == 'tree':
        root = int(r[1])
        used = set()
        for t in r[2:]:
            t = int(t)
            if t != root and nx.has_path(D, root, t):
                p = nx.dijkstra_path(D, root, t)
                used |= {link_of(D, p[i], p[i + 1]) for i in range(len(p) - 1)}
        out += [str(k) for k in sorted(used)]
    print(' '.join(out))
)PY";

// The one-line import runs through the shell; any nonzero exit status fills reason and returns
// false.
bool OracleAvailable(std::string& reason) {
  const std::string command = std::string(kPython) + " -c 'import networkx' 2>/dev/null";
  if (std::system(command.c_str()) != 0) {
    reason = "networkx under /usr/bin/python3 is missing (Debian's python3-networkx)";
    return false;
  }
  return true;
}

// The do/while(false) wrapper lets the macro stand as one statement after an if; the reason goes
// to KVNET_MISSING.
#define KVNET_REQUIRE_NETWORKX()                    \
  do {                                              \
    std::string why;                                \
    if (!OracleAvailable(why)) KVNET_MISSING(why); \
  } while (false)

// Runs the oracle on the network's links as the searches see them (one-way codes unless
// ignoreOneway) and returns the words of each answer line by request name.
std::map<std::string, std::vector<std::string>> AskOracle(const TNetwork& net,
                                                          const std::vector<std::string>& requests,
                                                          bool ignoreOneway = false) {
  // The temporary directory holds the script, its input and its output for this single run.
  test::TTempDir dir;
  {
    // The inner block closes both streams before the shell starts Python, so the files are
    // complete on disk.
    std::ofstream script(dir.File("oracle.py"));
    script << kOracle;
    std::ofstream in(dir.File("input.txt"));
    // Seventeen significant digits carry each length to Python as the same double, so totals can
    // be compared with tight tolerances.
    in.precision(17);
    in << "N " << net.NodeCount() << '\n';
    // Link ids are written as they are (1-based), so the oracle's answers use the same numbers as
    // the arrays here.
    for (std::int32_t link = 1; link <= net.LinkCount(); ++link) {
      // Zero-length links are left out, and the oracle's ids are compared only against ids the C++
      // side also counts.
      if (net.LinkLength(link) == 0) continue;  // non-valid
      const std::uint16_t code = net.OneWayGet(link);
      // Bit 0x0400 closes from-to and 0x0200 closes to-from; ignoreOneway opens both. For example,
      // code 0x0200 gives ft 1 and tf 0. The bools print as 1 or 0, which the oracle compares with
      // '1'.
      const bool ft = ignoreOneway || (code & 0x0400) == 0;
      const bool tf = ignoreOneway || (code & 0x0200) == 0;
      in << "L " << link << ' ' << net.Link2FromNode(link) << ' ' << net.Link2ToNode(link) << ' '
         << static_cast<double>(net.LinkLength(link)) << ' ' << ft << ' ' << tf << ' '
         << net.GetCulDeSac(link) << '\n';
    }
    // Requests follow the links; the oracle treats any line not starting with L or N as a request
    // named by its first word.
    for (const std::string& r : requests)
      in << r << '\n';
  }
  // The oracle's standard output goes to output.txt in the same directory.
  const std::string command = std::string(kPython) + ' ' + dir.File("oracle.py") + ' ' +
                              dir.File("input.txt") + " > " + dir.File("output.txt");
  // A failing exit only records a test failure; the file is still read, so answers may come back
  // empty.
  EXPECT_EQ(std::system(command.c_str()), 0) << "the oracle failed";
  std::map<std::string, std::vector<std::string>> answers;
  std::ifstream out(dir.File("output.txt"));
  std::string line;
  // Each line echoes the request name first; the other words become that request's list. A request
  // name that is sent twice keeps only its last line.
  while (std::getline(out, line)) {
    std::istringstream words(line);
    std::string name;
    words >> name;
    std::vector<std::string> list;
    for (std::string w; words >> w;)
      list.push_back(w);
    answers[name] = list;
  }
  return answers;
}

// Collects the ids whose entry is exactly 1, ascending, as decimal strings; this matches the
// oracle's sorted str(k) words. Index 0 is skipped.
std::vector<std::string> Marked(const TIntegerArray& ia) {
  std::vector<std::string> out;
  for (std::size_t link = 1; link < ia.size(); ++link) {
    if (ia[link] == 1) out.push_back(std::to_string(link));
  }
  return out;
}

// Does the same for a bit array, starting from bit 1.
std::vector<std::string> SetBits(const TBitArray& ba) {
  std::vector<std::string> out;
  for (std::int64_t link = 1; link < ba.Size(); ++link) {
    if (ba.GetBit(link)) out.push_back(std::to_string(link));
  }
  return out;
}

// A random network of km coordinates: nodes scattered (so that lengths differ), links between
// random pairs, some with a shape point, a share one-way, now and then a non-valid link; several
// pieces when the links are few.
struct TRandomNet {
  // Members are destroyed in reverse order, so net closes before dir takes its files away.
  std::unique_ptr<TNetworkDir> dir;
  TNetwork net;
  std::vector<TSupportLink> links;

  // The seed alone fixes the network. points ranges from 6 to 30, and count is points - 3 plus 0
  // to points + 9; for example, points 6 gives 3 to 18 links. With few links the network often
  // falls into several pieces.
  TRandomNet(std::uint32_t seed, double onewayShare, bool nonValid = true) {
    std::mt19937 rng(seed);
    const int points = 6 + static_cast<int>(rng() % 25);
    const int count = points - 3 + static_cast<int>(rng() % (points + 10));
    std::uniform_real_distribution<double> coord(0, 10);
    std::vector<TFloatPoint> p;
    for (int i = 0; i < points; ++i)
      p.push_back({coord(rng), coord(rng)});
    std::uniform_real_distribution<double> unit(0, 1);
    std::set<std::pair<std::size_t, std::size_t>> pairs;
    for (int i = 0; i < count; ++i) {
      TSupportLink link;
      const auto a = static_cast<std::size_t>(rng() % static_cast<std::uint32_t>(points));
      auto b = static_cast<std::size_t>(rng() % static_cast<std::uint32_t>(points));
      // A link from a point to itself is avoided by moving b to the next point, wrapping around:
      // with 6 points, a = 5 gives b = 0.
      if (b == a) b = (a + 1) % static_cast<std::size_t>(points);
      link.points = {p[a]};
      // A repeated pair gets a shape point of its own, so that no two links tie.
      const bool repeated = !pairs.insert({std::min(a, b), std::max(a, b)}).second;
      if (repeated) link.points.push_back({(p[a].x + p[b].x) / 2 + coord(rng) / 10, p[a].y});
      // A first-time pair gets an extra middle point with a one-in-four chance.
      if (!repeated && rng() % 4 == 0)
        link.points.push_back({(p[a].x + p[b].x) / 2 + 0.3, (p[a].y + p[b].y) / 2});
      // When nonValid is set, about one link in thirty keeps only its start point; this is the
      // zero-length non-valid link that the checks skip.
      if (!nonValid || rng() % 30 != 0) link.points.push_back(p[b]);
      // Each chosen link gets one of the two one-way codes with equal chance.
      if (unit(rng) < onewayShare) link.attribute = rng() % 2 == 0 ? 0x0200 : 0x0400;
      links.push_back(link);
    }
    TNetworkWriterOptions options;
    options.unit = cuKm;
    options.allowLoops = false;
    dir = std::make_unique<TNetworkDir>(links, options);
    net.SetDirectory(dir->Path());
    net.Open(true, true, false, 0);
  }
};

// ---- sub-networks

// The sub-network numbers of the links partition them as the oracle's "link:component" words
// do, and sub-network 0 is the largest.
void ExpectSamePartition(const TIntegerArray& ia, std::int32_t k,
                         const std::vector<std::string>& oracle) {
  // Two maps check that the labelling is a one-to-one match. emplace keeps the first pairing and
  // returns it, so a later link that pairs differently fails the comparison.
  std::map<std::int32_t, std::int32_t> ours2theirs;
  std::map<std::int32_t, std::int32_t> theirs2ours;
  std::map<std::int32_t, std::int32_t> size;
  for (const std::string& item : oracle) {
    const std::int32_t link = std::stoi(item.substr(0, item.find(':')));
    const std::int32_t theirs = std::stoi(item.substr(item.find(':') + 1));
    const std::int32_t ours = ia[static_cast<std::size_t>(link)];
    // An ASSERT inside a void helper returns from the helper only; the calling test keeps running.
    ASSERT_TRUE(ours >= 0 && ours <= k);
    ++size[ours];
    EXPECT_EQ(ours2theirs.emplace(ours, theirs).first->second, theirs) << "link " << link;
    EXPECT_EQ(theirs2ours.emplace(theirs, ours).first->second, ours) << "link " << link;
  }
  // Every label must be 0 to k, and label 0 must have at least as many links as any other label;
  // ties pass.
  for (const auto& [label, n] : size)
    EXPECT_LE(n, size[0]) << "sub-network 0 is the largest";
  // k + 1 distinct labels among valid links means the returned k counts the pieces exactly.
  EXPECT_EQ(static_cast<std::int32_t>(ours2theirs.size()), k + 1);
}

TEST(SubNet, PartitionsEqualWeaklyConnectedComponents) {
  KVNET_REQUIRE_NETWORKX();
  for (std::uint32_t seed = 1; seed <= 25; ++seed) {
    SCOPED_TRACE(seed);
    TRandomNet r(seed, 0.3);
    TCalc calc(r.net);
    TIntegerArray ia;
    // SubNet returns the highest label, so the network has k + 1 pieces.
    const std::int32_t k = calc.SubNet(ia);
    ExpectSamePartition(ia, k, AskOracle(r.net, {"wcc"})["wcc"]);
    // SubNetSimple is expected to be true exactly when there is more than one piece.
    EXPECT_EQ(calc.SubNetSimple(), k > 0) << "seed " << seed;
    // Turn mode without turn rules reaches what node mode reaches.
    TCalc turn(r.net, true);
    TIntegerArray it;
    // Turn mode is expected to return the same highest label here.
    EXPECT_EQ(turn.SubNet(it), k) << "seed " << seed;
    // The labels themselves may differ between the modes, so the check compares, for every pair of
    // valid links, whether both modes put them in the same piece.
    for (std::size_t link = 1; link < ia.size(); ++link) {
      if (r.net.LinkLength(static_cast<std::int32_t>(link)) == 0) continue;
      for (std::size_t other = 1; other < ia.size(); ++other) {
        if (r.net.LinkLength(static_cast<std::int32_t>(other)) == 0) continue;
        EXPECT_EQ(ia[link] == ia[other], it[link] == it[other]) << "seed " << seed;
      }
    }
    // After all these calls IgnoreOneway must read false.
    EXPECT_FALSE(calc.IgnoreOneway);
  }
}

// The ten-link chain must get label 0 and the three links near the origin label 1. The order goes
// by size, not by which piece holds node 1.
TEST(SubNet, LargestPartIsZeroWhicheverHoldsNodeOne) {
  // Ten links in a chain far away, three near the origin: node numbering puts degree first.
  std::string text = "0 0, 1 0; 1 0, 2 0; 2 0, 3 0";
  // Consecutive chain links share an end point, for example 100 50 to 101 50 and then 101 50 to
  // 102 50, so the chain is one piece.
  for (int i = 0; i < 10; ++i)
    text += "; " + std::to_string(100 + i) + " 50, " + std::to_string(101 + i) + " 50";
  TNetworkWriterOptions options;
  options.unit = cuKm;
  TNetworkDir dir(ParseLinks(text), options);
  TNetwork net;
  net.SetDirectory(dir.Path());
  net.Open(true, false, false, 0);
  TCalc calc(net);
  TIntegerArray ia;
  // A result of 1 means two pieces.
  EXPECT_EQ(calc.SubNet(ia), 1);
  for (std::int32_t link = 1; link <= 3; ++link)
    EXPECT_EQ(ia[static_cast<std::size_t>(link)], 1);
  for (std::int32_t link = 4; link <= 13; ++link)
    EXPECT_EQ(ia[static_cast<std::size_t>(link)], 0);
  EXPECT_TRUE(calc.SubNetSimple());
}

// Links 1 to 4 run 0 0, 1 0, 1 1, 0 1 and back. With 0x0200 each is open only from-to, so the
// square is still a closed circuit. Links 5 and 6 form the tail.
TEST(SubNet, OneWayStreetsDoNotSplitAndLimitsDo) {
  // A square of one-way links in one direction with a tail; link 5 carries a weight limit of 3.
  std::vector<TSupportLink> links =
      ParseLinks("0 0, 1 0; 1 0, 1 1; 1 1, 0 1; 0 1, 0 0; 1 1, 2 2; 2 2, 3 3");
  for (std::size_t i = 0; i < 4; ++i)
    links[i].attribute = 0x0200;
  TNetworkWriterOptions options;
  options.unit = cuKm;
  // Only the fifth entry is nonzero, which gives link 5 the limit value 3.
  options.limits[1] = {0, 0, 0, 0, 3, 0};
  TNetworkDir dir(links, options);
  TNetwork net;
  net.SetDirectory(dir.Path());
  net.Open(true, false, false, 0);
  net.OpenLimit(1, 1, false);
  TCalc calc(net);
  // The value 5 is above link 5's 3, so link 5 fails the limit.
  calc.SetLimit(1, 5);
  // Without limits, one-way codes do not split the network, so SubNetSimple is false and SubNet
  // finds a single piece.
  EXPECT_FALSE(calc.SubNetSimple());
  TIntegerArray ia;
  EXPECT_EQ(calc.SubNet(ia), 0);
  EXPECT_EQ(calc.Limit(1), 5) << "the limits come back";
  // Under the limits link 5 is cut off: the square (4 links) is 0, link 6 beyond it is a piece
  // of its own, and the failing link gets a fresh number after them.
  EXPECT_EQ(calc.SubNetLimits(ia), 2);
  EXPECT_EQ((std::vector<std::int32_t>{ia[1], ia[2], ia[3], ia[4]}),
            (std::vector<std::int32_t>{0, 0, 0, 0}));
  EXPECT_EQ(ia[6], 1);
  EXPECT_EQ(ia[5], 2);
}

// ---- one-way traps and bridges

TEST(SubNetEx, EqualsOneWayLinksBetweenStronglyConnectedComponents) {
  KVNET_REQUIRE_NETWORKX();
  for (std::uint32_t seed = 100; seed < 125; ++seed) {
    // The oracle marks a link when it is open in one direction only, has a nonzero length, and its
    // ends lie in different strongly connected components.
    TRandomNet r(seed, 0.35);
    const auto oracle = AskOracle(r.net, {"scc"})["scc"];
    TRouteCalc calc(r.net);
    TIntegerArray fast;
    // The return value is the number of marked links.
    EXPECT_EQ(calc.SubNetEx(fast), static_cast<std::int32_t>(oracle.size())) << "seed " << seed;
    EXPECT_EQ(Marked(fast), oracle) << "seed " << seed;
    // A skip-node list (empty) takes the route per link: the same answer.
    TBitArray noNodes(r.net.NodeCount() + 1);
    calc.SetSkipNodeList(&noNodes);
    TIntegerArray routed;
    calc.SubNetEx(routed);
    // Both ways of computing must mark identical arrays.
    EXPECT_EQ(routed, fast) << "seed " << seed;
  }
}

TEST(Bridges, EqualNetworkxBridgesOnTwoWayNetworks) {
  KVNET_REQUIRE_NETWORKX();
  for (std::uint32_t seed = 200; seed < 230; ++seed) {
    // A one-way share of 0 gives a fully two-way network.
    TRandomNet r(seed, 0);
    // Links that share their end nodes with another link are not bridges in the oracle; neither
    // are dead-end links or zero-length links.
    const auto oracle = AskOracle(r.net, {"bridges"})["bridges"];
    TRouteCalc calc(r.net);
    TIntegerArray ia;
    EXPECT_EQ(calc.Bridges(ia), static_cast<std::int32_t>(oracle.size())) << "seed " << seed;
    EXPECT_EQ(Marked(ia), oracle) << "seed " << seed;
  }
}

TEST(Bridges, WithOneWayLinksEqualAPathSearchWithoutTheLink) {
  KVNET_REQUIRE_NETWORKX();
  for (std::uint32_t seed = 300; seed < 330; ++seed) {
    TRandomNet r(seed, 0.3);
    // Records each link's one-way bits so that the loop at the end can check that Bridges leaves
    // them as they were.
    std::vector<std::uint16_t> codes;
    for (std::int32_t link = 1; link <= r.net.LinkCount(); ++link)
      codes.push_back(r.net.AttributeOf(link) & kAttrOneway);
    // The directed oracle takes only two-way, non-dead-end, nonzero links, and marks one when
    // removing it leaves no path from its to-node back to its from-node.
    const auto oracle = AskOracle(r.net, {"dibridges"})["dibridges"];
    TRouteCalc calc(r.net);
    // IgnoreOneway is set to true and must still be true after Bridges. The expected answer is
    // nevertheless the directed oracle's.
    calc.IgnoreOneway = true;  // switched off for the test, and back afterwards
    TIntegerArray fast;
    calc.Bridges(fast);
    EXPECT_EQ(Marked(fast), oracle) << "seed " << seed;
    EXPECT_TRUE(calc.IgnoreOneway);
    TBitArray noNodes(r.net.NodeCount() + 1);
    calc.SetSkipNodeList(&noNodes);
    TIntegerArray routed;
    calc.Bridges(routed);
    EXPECT_EQ(routed, fast) << "seed " << seed;
    for (std::int32_t link = 1; link <= r.net.LinkCount(); ++link)
      EXPECT_EQ(r.net.AttributeOf(link) & kAttrOneway, codes[static_cast<std::size_t>(link - 1)]);
  }
}

// Links 1-4 and 5-8 are the two squares, and link 9 is the only connection between them. Link 10
// leaves 0 0 as a dead end. Link 11 leaves 6 1 towards 7 2.
TEST(Bridges, OnlyConnectionBetweenMeshesAndDeadEnds) {
  // Two squares joined by link 9; link 10 is a dead end; link 11 a one-way trap into a dead end.
  std::vector<TSupportLink> links = ParseLinks(
      "0 0, 1 0; 1 0, 1 1; 1 1, 0 1; 0 1, 0 0; 5 0, 6 0; 6 0, 6 1; 6 1, 5 1; 5 1, 5 0;"
      "1 0, 5 0; 0 0, -1 -1; 6 1, 7 2");
  // Vector index 10 is link 11, because links are numbered from 1.
  links[10].attribute = 0x0200;
  TNetworkWriterOptions options;
  options.unit = cuKm;
  TNetworkDir dir(links, options);
  TNetwork net;
  net.SetDirectory(dir.Path());
  net.Open(true, false, false, 0);
  TRouteCalc calc(net);
  TIntegerArray ia;
  // Only link 9 counts: link 10 is a dead end, and link 11 is one-way.
  EXPECT_EQ(calc.Bridges(ia), 1);
  EXPECT_EQ(ia[9], 1);
  EXPECT_EQ(ia[10], 0) << "a dead end is not reported";
  // Link 11 is open from-to only, so nothing comes back from 7 2; that makes it the single one-way
  // trap.
  EXPECT_EQ(calc.SubNetEx(ia), 1);
  EXPECT_EQ(ia[11], 1);
}

// ---- spanning tree, unused links, tree

TEST(MST, TotalEqualsNetworkxOnTheCheapestLinksComponent) {
  KVNET_REQUIRE_NETWORKX();
  for (std::uint32_t seed = 400; seed < 425; ++seed) {
    TRandomNet r(seed, 0.3);
    TCalc calc(r.net);
    calc.SetShortest(false);
    TBitArray links;
    calc.MST(links);
    // The strict < keeps the lowest id when two valid links have the same length.
    std::int32_t cheapest = 0;
    double total = 0;
    for (std::int32_t link = 1; link <= r.net.LinkCount(); ++link) {
      if (r.net.LinkLength(link) == 0) continue;  // non-valid
      if (cheapest == 0 || r.net.LinkLength(link) < r.net.LinkLength(cheapest)) cheapest = link;
      if (links.GetBit(link)) total += r.net.LinkLength(link);
    }
    ASSERT_NE(cheapest, 0);
    // The tree must contain the cheapest link. The oracle spans only that link's component,
    // keeping the cheapest of any links that join the same two nodes.
    EXPECT_TRUE(links.GetBit(cheapest));
    const auto oracle = AskOracle(r.net, {"mst " + std::to_string(cheapest)})["mst"];
    ASSERT_EQ(oracle.size(), 1U);
    // Totals are in km; a tolerance of 1e-4 absorbs rounding in the summed lengths.
    EXPECT_NEAR(total, std::stod(oracle[0]), 1e-4) << "seed " << seed;
  }
}

TEST(MST, SpansValidLinksOnly) {
  // Link 1 is a single point (non-valid, length 0, no nodes): it must not start the tree.
  std::vector<TSupportLink> links = ParseLinks("5 5, 5 5; 0 0, 1 0; 1 0, 3 0; 0 0, 0 2");
  TNetworkWriterOptions options;
  options.unit = cuKm;
  TNetworkDir dir(links, options);
  TNetwork net;
  net.SetDirectory(dir.Path());
  net.Open(true, false, false, 0);
  ASSERT_EQ(net.LinkLength(1), 0);
  TCalc calc(net);
  TBitArray ba;
  calc.MST(ba);
  EXPECT_EQ(SetBits(ba), (std::vector<std::string>{"2", "3", "4"}));
}

TEST(UnusedLinks, EqualLinksOutsideOracleShortestPathTrees) {
  KVNET_REQUIRE_NETWORKX();
  for (std::uint32_t seed = 500; seed < 520; ++seed) {
    TRandomNet r(seed, 0.3);
    // The oracle visits links in id order. It grows a shortest-path tree from each new from-node,
    // and each tree arc frees the cheapest link between its two nodes (the lowest id on ties). The
    // links left over are the unused ones.
    const auto oracle = AskOracle(r.net, {"unused"})["unused"];
    TCalc calc(r.net);
    // MaxCost is set to 10 beforehand, and afterwards UnusedLinks is expected to have set it to 0.
    calc.MaxCost = 10;
    TBitArray ba;
    calc.UnusedLinks(ba);
    EXPECT_EQ(SetBits(ba), oracle) << "seed " << seed;
    EXPECT_EQ(calc.MaxCost, 0);
  }
  TRandomNet r(1, 0);
  TCalc turn(r.net, true);
  TBitArray ba;
  try {
    // Turn mode must raise with the exact message below.
    turn.UnusedLinks(ba);
    FAIL() << "turn mode must refuse";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "UnusedLinks is not possible in turnmode");
  }
}

TEST(Tree, LayerHoldsTheLinksOfOracleShortestPaths) {
  KVNET_REQUIRE_NETWORKX();
  for (std::uint32_t seed = 600; seed < 615; ++seed) {
    TRandomNet r(seed, 0.3);
    std::mt19937 rng(seed);
    // Six random targets may repeat or equal the root. The oracle skips the root and any target it
    // cannot reach.
    TIntegerList nl;
    std::string request = "tree 1";
    for (int i = 0; i < 6; ++i) {
      const auto node =
          static_cast<std::int32_t>(1 + rng() % static_cast<std::uint32_t>(r.net.NodeCount()));
      nl.Add(node);
      request += ' ' + std::to_string(node);
    }
    const auto oracle = AskOracle(r.net, {request})["tree"];
    TCalc calc(r.net);
    // Tree writes the layer into the network's GIS array. The first attribute of each record is
    // compared, in record order, against the oracle's sorted link ids, so the records must come in
    // ascending id order.
    calc.Tree("unused", gfArray, 1, nl);
    const TGISArray& array = r.net.GISarray();
    std::vector<std::string> written;
    for (std::int32_t i = 0; i < array.RecCount; ++i) {
      const TGISValue& v = array.Rec[static_cast<std::size_t>(i)].Attr[0];
      // Each id may be stored as an int32 or a double; both forms become integer text.
      written.push_back(std::holds_alternative<std::int32_t>(v)
                            ? std::to_string(std::get<std::int32_t>(v))
                            : std::to_string(static_cast<std::int64_t>(std::get<double>(v))));
    }
    EXPECT_EQ(written, oracle) << "seed " << seed;
  }
}

// ---- Steiner tree and centres

TEST(SteinerTree, JoinsTheTerminalsAndNamesAnUnreachableOne) {
  // A plus-shaped network (centre 0 0) and a separate link far away.
  std::vector<TSupportLink> links =
      ParseLinks("0 0, 1 0; 0 0, -1 0; 0 0, 0 1; 0 0, 0 -1; 1 0, 2 0; 50 50, 51 50");
  TNetworkWriterOptions options;
  options.unit = cuKm;
  TNetworkDir dir(links, options);
  TNetwork net;
  net.SetDirectory(dir.Path());
  net.Open(true, false, false, 0);
  // Node ids are looked up by coordinates because nothing here fixes how the network numbers its
  // nodes.
  const auto at = [&](double x, double y) { return test::NodeAt(net, x, y); };
  TCalc calc(net);
  TIntegerList nodes;
  for (const auto& [x, y] : std::vector<std::pair<double, double>>{{2, 0}, {-1, 0}, {0, 1}})
    nodes.Add(at(x, y));
  TBitArray ba;
  calc.SteinerTree(nodes, ba);
  // Links 1 and 5 reach 2 0, link 2 reaches -1 0, and link 3 reaches 0 1; link 4 and the far link
  // 6 stay out.
  EXPECT_EQ(SetBits(ba), (std::vector<std::string>{"1", "2", "3", "5"}));
  EXPECT_FALSE(calc.IgnoreOneway);
  nodes.Clear();
  for (const auto& [x, y] : std::vector<std::pair<double, double>>{{2, 0}, {-1, 0}, {51, 50}})
    nodes.Add(at(x, y));
  try {
    calc.SteinerTree(nodes, ba);
    FAIL() << "an unreachable terminal must raise";
  } catch (const Exception& e) {
    // The far terminal sits at index 2 of the list, counted from zero, and that index appears in
    // the message.
    EXPECT_STREQ(e.what(), "Element 2 is not connected");
  }
}

// All-pairs costs by Floyd-Warshall over the links as the searches see them.
std::vector<std::vector<double>> AllPairs(const TNetwork& net, bool ignoreOneway) {
  // Rows and columns go up to NodeCount, so 1-based node ids index them directly.
  const auto n = static_cast<std::size_t>(net.NodeCount()) + 1;
  // 1e300 marks an unreachable pair. Adding two of them gives 2e300, which is still a finite
  // double, so the relaxation below never overflows.
  const double inf = 1e300;
  std::vector<std::vector<double>> d(n, std::vector<double>(n, inf));
  for (std::size_t i = 1; i < n; ++i)
    d[i][i] = 0;
  for (std::int32_t link = 1; link <= net.LinkCount(); ++link) {
    if (net.LinkLength(link) == 0) continue;  // non-valid
    const auto a = static_cast<std::size_t>(net.Link2FromNode(link));
    const auto b = static_cast<std::size_t>(net.Link2ToNode(link));
    const double w = net.LinkLength(link);
    const std::uint16_t code = net.OneWayGet(link);
    // Where several links join the same nodes, the shortest one is kept for each direction.
    if (ignoreOneway || (code & 0x0400) == 0) d[a][b] = std::min(d[a][b], w);
    if (ignoreOneway || (code & 0x0200) == 0) d[b][a] = std::min(d[b][a], w);
  }
  // Floyd-Warshall needs the intermediate node k in the outermost loop.
  for (std::size_t k = 1; k < n; ++k)
    for (std::size_t i = 1; i < n; ++i)
      for (std::size_t j = 1; j < n; ++j)
        d[i][j] = std::min(d[i][j], d[i][k] + d[k][j]);
  return d;
}

TEST(CenterNode, EqualsBruteForceAndSkipsNodesSomeWeightCannotReach) {
  for (std::uint32_t seed = 700; seed < 730; ++seed) {
    TRandomNet r(seed, 0.3);
    std::mt19937 rng(seed);
    TCostArray weights(static_cast<std::size_t>(r.net.NodeCount()) + 1, 0);
    for (std::size_t i = 1; i < weights.size(); ++i)
      weights[i] = rng() % 3 == 0 ? static_cast<float>(1 + rng() % 5) : 0;
    const auto d = AllPairs(r.net, false);
    std::int32_t expected = 0;
    double best = 0;
    bool anyWeight = false;
    for (std::size_t c = 1; c < weights.size(); ++c) {
      double total = 0;
      bool reachable = true;
      for (std::size_t i = 1; i < weights.size(); ++i) {
        if (weights[i] <= 0) continue;
        anyWeight = true;
        // The cost counts from each weighted node i to the candidate c. A candidate that some
        // weighted node cannot reach is dropped.
        if (d[i][c] >= 1e300) reachable = false;
        total += d[i][c] * weights[i];
      }
      // The 1e-6 margin keeps the lowest node id on near-ties.
      if (reachable && (expected == 0 || total < best - 1e-6)) {
        expected = static_cast<std::int32_t>(c);
        best = total;
      }
    }
    // With no weight at all, the expected answer is 0.
    if (!anyWeight) expected = 0;
    TCalc calc(r.net);
    EXPECT_EQ(calc.CenterNode(weights), expected) << "seed " << seed;
  }
  TRandomNet r(1, 0);
  TCalc calc(r.net);
  EXPECT_EQ(calc.CenterNode(TCostArray(static_cast<std::size_t>(r.net.NodeCount()) + 1, 0)), 0);
  // A three-entry array with every weight 1 must raise.
  EXPECT_THROW(calc.CenterNode(TCostArray(3, 1)), Exception);
}

TEST(CenterLocation1, LiesHalfwayBetweenTheDoubleSweepEnds) {
  for (std::uint32_t seed = 800; seed < 830; ++seed) {
    TRandomNet r(seed, 0.3);
    const auto d = AllPairs(r.net, true);
    const auto n = static_cast<std::size_t>(r.net.NodeCount());
    // Returns the farthest node that can be reached, taking the lowest id on ties. It is never 0,
    // because d[from][from] is 0.
    const auto farthest = [&](std::size_t from) {
      std::size_t best = 0;
      for (std::size_t j = 1; j <= n; ++j) {
        if (d[from][j] < 1e300 && (best == 0 || d[from][j] > d[from][best])) best = j;
      }
      return best;
    };
    const std::size_t a = farthest(1);
    const std::size_t b = farthest(a);
    TRouteCalc calc(r.net);
    calc.SetShortest(false);
    calc.IgnoreOneway = true;
    const TLocation loc = calc.CenterLocation1();
    // a == b means node 1 reaches no other node; the location must then have link 0.
    if (a == b) {
      EXPECT_EQ(loc.link, 0);
      continue;
    }
    ASSERT_GE(loc.link, 1) << "seed " << seed;
    const auto from = static_cast<std::size_t>(r.net.Link2FromNode(loc.link));
    const auto to = static_cast<std::size_t>(r.net.Link2ToNode(loc.link));
    const double len = r.net.LinkLength(loc.link);
    const double half = d[a][b] / 2;
    // A point lies percent of the link's length away from its from-node. For example, with a
    // length of 2 and percent 0.25, it is 0.5 from the from-end and 1.5 from the to-end. The
    // nearer way round is the one that counts.
    const double viaFrom = d[a][from] + loc.percent * len;
    const double viaTo = d[a][to] + (1 - loc.percent) * len;
    EXPECT_NEAR(std::min(viaFrom, viaTo), half, 1e-3) << "seed " << seed;
    // The same point must also lie half the a-b distance short of b.
    const double backFrom = d[from][b] + loc.percent * len;
    const double backTo = d[to][b] + (1 - loc.percent) * len;
    EXPECT_NEAR(std::min(backFrom, backTo), half, 1e-3) << "seed " << seed;
  }
}

// ---- curb

TEST(CulDeSacCurb, GridLinksDeadEndsAndOneWayTraps) {
  // A 3 x 3 grid of two-way links with a dead-end branch (link 13); link 14 is a one-way link
  // off the grid whose way back runs against the one-way link 15.
  std::string text;
  // Appends x1 y1, x2 y2, separated from the previous segment by ';'. std::to_string prints six
  // decimals, which ParseLinks reads as numbers.
  const auto seg = [&](double x1, double y1, double x2, double y2) {
    if (!text.empty()) text += ';';
    text += std::to_string(x1) + ' ' + std::to_string(y1) + ", " + std::to_string(x2) + ' ' +
            std::to_string(y2);
  };
  for (int y = 0; y <= 2; ++y)
    for (int x = 0; x < 2; ++x)
      seg(x, y, x + 1, y);  // links 1..6
  for (int x = 0; x <= 2; ++x)
    for (int y = 0; y < 2; ++y)
      seg(x, y, x, y + 1);  // links 7..12
  seg(2, 2, 3, 3);          // 13: dead end
  seg(2, 0, 4, 0);          // 14: one-way out
  seg(2, 1, 4, 0);          // 15: one-way towards (4, 0), against the way back
  std::vector<TSupportLink> links = ParseLinks(text);
  // Vector indices 13 and 14 are links 14 and 15. With 0x0200 both are open from-to only, so from
  // 4 0 there is no way back into the grid.
  links[13].attribute = 0x0200;
  links[14].attribute = 0x0200;
  TNetworkWriterOptions options;
  options.unit = cuKm;
  TNetworkDir dir(links, options);
  TNetwork net;
  net.SetDirectory(dir.Path());
  net.Open(true, false, false, 0);
  TRouteCalc calc(net);
  TIntegerArray ia;
  calc.CulDeSacCurb(ia);
  EXPECT_EQ(ia[3], 0) << "a grid link";
  EXPECT_EQ(ia[13], 0) << "a dead end";
  EXPECT_EQ(ia[14], 1) << "a one-way link without a way back";
}

// ---- Baltimore

TEST(NetworkAnalyses, BaltimoreAgainstNetworkx) {
  KVNET_REQUIRE_NETWORKX();
  // Reads the Baltimore data set's location into data.
  KVNET_REQUIRE_DATA_SET(data, "baltimore");
  const test::TTempDir dir;
  // The shapefile's geometry is imported into the temporary directory; the DBF then adds one
  // attribute column and the road-name column there.
  TImport import;
  import.SetDirectory(dir.Path().string());
  import.Add(data + "/link.shp");
  import.Execute();
  TImportAttributes attributes;
  attributes.SetDirectory(dir.Path().string());
  attributes.Add(data + "/link.dbf");
  attributes.ExecuteAttribute(0, "attribute4", fkDBF);
  attributes.ExecuteRoadname(0, "streetname", fkDBF);
  TNetwork net;
  net.SetDirectory(dir.Path().string());
  net.Open(true, true, false, 0);
  std::int32_t cheapest = 0;
  for (std::int32_t link = 1; link <= net.LinkCount(); ++link) {
    if (net.LinkLength(link) == 0) continue;
    if (cheapest == 0 || net.LinkLength(link) < net.LinkLength(cheapest)) cheapest = link;
  }
  // A single oracle run answers three requests, which are then looked up by name.
  auto oracle = AskOracle(net, {"wcc", "scc", "mst " + std::to_string(cheapest)});

  TRouteCalc calc(net);
  calc.SetShortest(false);
  TIntegerArray ia;
  const std::int32_t k = calc.SubNet(ia);
  EXPECT_GT(k, 0) << "Baltimore's cut-out has pieces";
  ExpectSamePartition(ia, k, oracle["wcc"]);
  TIntegerArray traps;
  EXPECT_EQ(calc.SubNetEx(traps), static_cast<std::int32_t>(oracle["scc"].size()));
  EXPECT_EQ(Marked(traps), oracle["scc"]);
  TBitArray tree;
  calc.MST(tree);
  double total = 0;
  for (std::int32_t link = 1; link <= net.LinkCount(); ++link) {
    if (tree.GetBit(link)) total += net.LinkLength(link);
  }
  ASSERT_EQ(oracle["mst"].size(), 1U);
  // The Baltimore total is much larger than a random network's, hence the wider 1e-3 tolerance.
  EXPECT_NEAR(total, std::stod(oracle["mst"][0]), 1e-3);

  // Interrupted road names along random routes: the same seed gives the same layer.
  net.OpenRoadName(1, true);
  // Runs RoadNameTest with the given seed and flattens each record of the written layer into its
  // attribute texts.
  const auto names = [&](std::uint32_t seed) {
    calc.RoadNameTest("roadnames", gfArray, 300, 1, seed);
    std::vector<std::vector<std::string>> records;
    const TGISArray& array = net.GISarray();
    for (std::int32_t r = 0; r < array.RecCount; ++r) {
      std::vector<std::string> values;
      for (const TGISValue& v : array.Rec[static_cast<std::size_t>(r)].Attr)
        values.push_back(GISValueToText(v));
      records.push_back(values);
    }
    return records;
  };
  const auto first = names(7);
  EXPECT_FALSE(first.empty());
  for (const auto& record : first) {
    // Each record has four attributes. The second is at least 1, and the last two (a name and its
    // suggestion) must differ.
    ASSERT_EQ(record.size(), 4U);
    EXPECT_GE(std::stoi(record[1]), 1);
    EXPECT_NE(record[2], record[3]) << "a suggestion differs from the name it replaces";
  }
  // The same seed must give exactly the same records, and another seed different ones.
  EXPECT_EQ(names(7), first);
  EXPECT_NE(names(8), first) << "another seed draws other routes";

  // Bridges on the network without one-way codes (opened without attributes).
  TNetwork twoWay;
  twoWay.SetDirectory(dir.Path().string());
  // Opened without attributes, so the one-way codes are not read; the oracle and Bridges both see
  // a two-way network.
  twoWay.Open(false, true, false, 0);
  const auto bridges = AskOracle(twoWay, {"bridges"})["bridges"];
  TRouteCalc bridgeCalc(twoWay);
  TIntegerArray marked;
  EXPECT_EQ(bridgeCalc.Bridges(marked), static_cast<std::int32_t>(bridges.size()));
  EXPECT_EQ(Marked(marked), bridges);
  // A non-empty list keeps the equality above from passing trivially.
  EXPECT_FALSE(bridges.empty());
}

}  // namespace
}  // namespace kvnet
