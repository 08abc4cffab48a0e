// Distance and time matrices: both families against Dijkstra on random networks (nodes) and on
// the network split at the positions (locations), threads 1, 2 and 4 giving identical results,
// the tables read back by GDAL, cancellation, and the node filter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <queue>
#include <random>
#include <sstream>

#include "foundation/kvnet_exceptions.h"
#include "foundation/kvnet_random.h"
#include "gisout/kvnet_giswriter.h"
#include "gisout/kvnet_giswritershp.h"
#include "import/kvnet_import.h"
#include "import/kvnet_importattributes.h"
#include "routes/kvnet_matrix_table.h"
#include "routes/kvnet_routecalc.h"
#include "store/kvnet_network.h"
#include "support/kvnet_network_generator.h"
#include "support/kvnet_test_gdal.h"
#include "support/kvnet_test_locations.h"
#include "support/kvnet_test_networks.h"
#include "support/kvnet_test_networkx.h"
#include "support/kvnet_test_support.h"

namespace kvnet {
namespace {

using test::TNetworkDir;
using test::TNetworkWriterOptions;
using test::TSupportLink;

// Infinity marks a node the oracle never reached. ExpectCell turns it into the sentinel each
// family uses for a pair without route: InfiniteCost for the tree family and -1 for the route
// family.
constexpr double kNone = std::numeric_limits<double>::infinity();

using test::TKmNetwork;

// Costs per direction in cost arrays 0 (from-to) and 1 (to-from), and times in time array 0.
void RandomCosts(TNetwork& net, std::mt19937& rng) {
  // Array 0 holds the from-to cost and array 1 the to-from cost. The tests select them with
  // SetCostFT(0) and SetCostTF(1), and DirectedCost reads them the same way.
  net.CreateArrayCost(2);
  net.CreateArrayTime(1);
  for (std::int32_t k = 1; k <= net.LinkCount(); ++k) {
    // Zero-length links get no drawn values. NodeDijkstra skips them as well, so the oracle never
    // uses whatever these arrays hold for them.
    if (net.LinkLength(k) == 0) continue;
    // Costs run from 0.25*2 = 0.5 to 0.25*9 = 2.25 in quarter steps (rng()%8 = 3 gives 1.25), and
    // times run from 0.5 to 3.0. All are positive, which Dijkstra needs.
    net.SetCost(0, k, 0.25f * static_cast<float>(2 + rng() % 8));
    net.SetCost(1, k, 0.25f * static_cast<float>(2 + rng() % 8));
    net.SetTime(0, k, 0.5f * static_cast<float>(1 + rng() % 6));
  }
}

// Travelling forward along a link reads cost array 0 and travelling backward reads array 1. The
// float is widened to double for the oracle's sums.
double DirectedCost(const TNetwork& net, std::int32_t link, bool forward) {
  return static_cast<double>(net.GetCost(forward ? 0 : 1, link));
}

// Dijkstra over the nodes with the directed costs and the one-way codes: the oracle.
std::vector<double> NodeDijkstra(const TNetwork& net, std::int32_t source) {
  // The adjacency lists are indexed by node number, 1..NodeCount, which is why there is one extra
  // slot; slot 0 stays empty.
  std::vector<std::vector<std::pair<std::int32_t, double>>> out(
      static_cast<std::size_t>(net.NodeCount()) + 1);
  for (std::int32_t k = 1; k <= net.LinkCount(); ++k) {
    if (net.LinkLength(k) == 0) continue;
    const std::int32_t a = net.Link2FromNode(k);
    const std::int32_t b = net.Link2ToNode(k);
    // Each link adds at most two arcs, one per direction. test::MayTravel decides from the one-way
    // code whether each direction is allowed.
    if (test::MayTravel(net, k, true)) out[a].push_back({b, DirectedCost(net, k, true)});
    if (test::MayTravel(net, k, false)) out[b].push_back({a, DirectedCost(net, k, false)});
  }
  std::vector<double> dist(out.size(), kNone);
  using TItem = std::pair<double, std::int32_t>;
  // std::greater on (distance, node) pairs turns the priority queue into a min-heap, so the
  // nearest pending node comes out first.
  std::priority_queue<TItem, std::vector<TItem>, std::greater<>> queue;
  dist[static_cast<std::size_t>(source)] = 0;
  queue.push({0, source});
  while (!queue.empty()) {
    const auto [d, u] = queue.top();
    queue.pop();
    // Lazy deletion: a node may be queued several times. Entries older than its settled distance
    // are skipped instead of being decreased in place.
    if (d > dist[static_cast<std::size_t>(u)]) continue;
    for (const auto& [v, w] : out[static_cast<std::size_t>(u)]) {
      if (d + w < dist[static_cast<std::size_t>(v)]) {
        dist[static_cast<std::size_t>(v)] = d + w;
        queue.push({d + w, v});
      }
    }
  }
  // The result is indexed by node number. The source holds 0, and every node it cannot reach keeps
  // kNone.
  return dist;
}

// The tolerance is relative with a floor: want 12.5 allows 0.00125, while any want up to 1 allows
// 1e-4. This absorbs float rounding in the matrices.
void ExpectCell(float got, double want, float none, const std::string& where) {
  if (want == kNone) {
    // A missing route must match the sentinel exactly, not approximately.
    EXPECT_EQ(got, none) << where;
  } else {
    EXPECT_NEAR(got, want, 1e-4 * std::max(1.0, want)) << where;
  }
}

// Node numbers are drawn uniformly from 1..NodeCount, so repeats can occur. NodeCount must be
// nonzero, since the modulo would otherwise divide by zero.
TIntegerList RandomNodes(const TNetwork& net, std::mt19937& rng, std::int32_t n) {
  TIntegerList nl;
  for (std::int32_t i = 0; i < n; ++i)
    nl.Add(1 + static_cast<std::int32_t>(rng() % static_cast<std::uint32_t>(net.NodeCount())));
  return nl;
}

// For 40 seeds and both node and turn mode, Matrix, Matrix2, RMatrix and RMatrix2 are checked cell
// by cell against NodeDijkstra. The tree family is also checked for identical output on 2 and 4
// threads.
TEST(Matrix, NodeMatricesOfBothFamiliesMatchDijkstraOnEveryThreadCount) {
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    // Each seed gives its own reproducible stream. The grid, its costs and the stop lists are all
    // drawn from it in that order.
    std::mt19937 rng(seed * 7919);
    TKmNetwork fixture(test::RandomGridLinks(rng));
    TNetwork& net = fixture.net;
    RandomCosts(net, rng);
    const TIntegerList nl = RandomNodes(net, rng, 7);
    const TIntegerList nl2 = RandomNodes(net, rng, 4);
    for (const bool turnMode : {false, true}) {
      TRouteCalc calc(net, turnMode);
      calc.SetCostFT(0);
      calc.SetCostTF(1);
      calc.SetCheapest(false);
      const std::string where = "seed " + std::to_string(seed) + (turnMode ? " turn" : " node");
      calc.SetThreads(1);
      // With the second argument true, the result has one row and one column more than the list (8
      // for 7 nodes). The checks below require that extra row and column to stay zero.
      const TMatrix m = calc.Matrix(nl, true, false);
      const TMatrix m2 = calc.Matrix2(nl, nl2);
      const TMatrix r = calc.RMatrix(nl, true, false);
      const TMatrix r2 = calc.RMatrix2(nl, nl2);
      // Matrix2 is origins by destinations, 7 by 4, and has no extra row or column.
      ASSERT_EQ(m.size(), 8u);
      ASSERT_EQ(m2.size(), 7u);
      ASSERT_EQ(m2[0].size(), 4u);
      for (std::int32_t i = 0; i < nl.Count(); ++i) {
        // One Dijkstra run per origin serves both the square and the rectangular matrices.
        const std::vector<double> d = NodeDijkstra(net, nl[i]);
        for (std::int32_t j = 0; j < nl.Count(); ++j) {
          const std::string cell =
              where + " [" + std::to_string(i) + "][" + std::to_string(j) + "]";
          // The diagonal expects 0 even when a node was drawn twice, because d of the source
          // itself is 0.
          ExpectCell(m[i][j], i == j ? 0 : d[nl[j]], InfiniteCost, cell);
          ExpectCell(r[i][j], i == j ? 0 : d[nl[j]], -1, cell + " route");
        }
        for (std::int32_t j = 0; j < nl2.Count(); ++j) {
          ExpectCell(m2[i][j], d[nl2[j]], InfiniteCost, where + " Matrix2");
          ExpectCell(r2[i][j], d[nl2[j]], -1, where + " RMatrix2");
        }
        // The extra column of every real row is 0.
        EXPECT_EQ(m[i][7], 0);
        EXPECT_EQ(r[i][7], 0);
      }
      // The extra row is zero across all 8 columns, its own extra cell included.
      for (std::size_t j = 0; j < 8; ++j) {
        EXPECT_EQ(m[7][j], 0);
        EXPECT_EQ(r[7][j], 0);
      }
      // The symmetric forms mirror the upper triangle.
      const TMatrix s = calc.Matrix(nl, false, true);
      // Only the mirroring of rs is checked here. Its values are covered by r above, since the
      // upper triangle comes from the same per-origin trees.
      const TMatrix rs = calc.RMatrix(nl, false, true);
      for (std::int32_t i = 0; i < nl.Count(); ++i) {
        EXPECT_EQ(s[i][i], 0);
        for (std::int32_t j = i + 1; j < nl.Count(); ++j) {
          // The lower triangle of s is a copy of the upper triangle of m, not a cost computed from
          // j. With directed costs, s[j][i] can therefore differ from m[j][i].
          EXPECT_EQ(s[i][j], m[i][j]) << where;
          EXPECT_EQ(s[j][i], m[i][j]) << where;
          EXPECT_EQ(rs[j][i], rs[i][j]) << where;
        }
      }
      // On more threads the matrices must equal the single-thread ones exactly (EXPECT_EQ, no
      // tolerance), so splitting origins among workers must not change any float.
      for (const std::int32_t threads : {2, 4}) {
        calc.SetThreads(threads);
        EXPECT_EQ(calc.Matrix(nl, true, false), m) << where << " threads " << threads;
        EXPECT_EQ(calc.Matrix2(nl, nl2), m2) << where << " threads " << threads;
        // Threads compute every origin's own tree, symmetric or not.
        EXPECT_EQ(calc.Matrix(nl, false, true), calc.Matrix(nl, false, false)) << where;
      }
    }
  }
}

// Location matrices (MatrixDyn, MatrixDyn2 and their route forms) are compared with
// test::SplitGraphCost, which splits the network at both positions of a pair, on 40 seeds and in
// node mode only.
TEST(Matrix, LocationMatricesMatchTheSplitNetworkOnEveryThreadCount) {
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    // This uses a different multiplier than the node test, so the two tests draw different
    // networks for the same seed.
    std::mt19937 rng(seed * 104729);
    TKmNetwork fixture(test::RandomGridLinks(rng));
    TNetwork& net = fixture.net;
    RandomCosts(net, rng);
    TLocationList ll;
    TLocationList ll2;
    // Six origins for the square matrices and three destinations for the rectangular ones, each a
    // random position on a link.
    for (int i = 0; i < 6; ++i)
      ll.Add1(test::RandomLocation(net, rng));
    for (int i = 0; i < 3; ++i)
      ll2.Add1(test::RandomLocation(net, rng));
    // The oracle gets the same directed costs the calculator reads from arrays 0 and 1.
    const auto cost = [&](std::int32_t link, bool forward) {
      return DirectedCost(net, link, forward);
    };
    TRouteCalc calc(net, false);
    calc.SetCostFT(0);
    calc.SetCostTF(1);
    calc.SetCheapest(false);
    calc.SetDuplicateLinks(false);  // the split network has no one-way twins
    const std::string where = "seed " + std::to_string(seed);
    const TMatrix m = calc.MatrixDyn(ll, false, false);
    const TMatrix m2 = calc.MatrixDyn2(ll, ll2);
    const TMatrix r = calc.RMatrixDyn(ll, false, false);
    const TMatrix r2 = calc.RMatrixDyn2(ll, ll2);
    for (std::int32_t i = 0; i < ll.Count(); ++i) {
      for (std::int32_t j = 0; j < ll.Count(); ++j) {
        // Same origin and destination is 0 by definition, whatever the split graph would give.
        if (i == j) {
          EXPECT_EQ(m[i][j], 0);
          EXPECT_EQ(r[i][j], 0);
          continue;
        }
        const double want = test::SplitGraphCost(net, ll[i].loc, ll[j].loc, cost);
        ExpectCell(m[i][j], want, InfiniteCost, where + " MatrixDyn");
        ExpectCell(r[i][j], want, -1, where + " RMatrixDyn");
      }
      for (std::int32_t j = 0; j < ll2.Count(); ++j) {
        const double want = test::SplitGraphCost(net, ll[i].loc, ll2[j].loc, cost);
        ExpectCell(m2[i][j], want, InfiniteCost, where + " MatrixDyn2");
        ExpectCell(r2[i][j], want, -1, where + " RMatrixDyn2");
      }
    }
    // Only the tree family is compared across thread counts here.
    for (const std::int32_t threads : {2, 4}) {
      calc.SetThreads(threads);
      EXPECT_EQ(calc.MatrixDyn(ll, false, false), m) << where;
      EXPECT_EQ(calc.MatrixDyn2(ll, ll2), m2) << where;
    }
  }
}

// Declared here because the Networkx test uses it before its definition further down.
std::string ReadFile(const std::string& path);

// Node and location matrices against networkx: random networks with directed costs (node
// matrices in both modes) and Baltimore by length, each network in a vertex range of its own and
// every location pair on the network split at its two positions, in one oracle run. On Baltimore
// threads 1, 2 and 4 give identical matrices and tables, and the route family equals the trees.
TEST(Matrix, NodeAndLocationMatricesEqualNetworkx) {
  // All networks are merged into one arc list, each shifted into its own vertex range. pairs and
  // cells are kept in parallel, so the k-th oracle answer belongs to the k-th cell.
  std::vector<test::TArc> arcs;
  std::vector<std::pair<std::int64_t, std::int64_t>> pairs;
  // Each cell holds the value under test, the sentinel that stands for no route in its family, and
  // a label for failure messages. They are checked only after the single oracle run.
  struct TCell {
    float got;
    float none;
    std::string where;
  };
  std::vector<TCell> cells;
  // Every node id is shifted by base so that networks cannot share vertices; seed 3 places node 12
  // at 3,000,012.
  const auto addNetwork = [&](const TNetwork& net, std::int64_t base,
                              const test::TLinkCostFn& cost) {
    for (test::TArc arc : test::NetworkArcs(net, cost)) {
      arc.from += base;
      arc.to += base;
      arcs.push_back(arc);
    }
  };
  // Off-diagonal pairs are queued for the oracle, while the diagonal is checked at once against 0.
  const auto askNodes = [&](const TMatrix& m, const TIntegerList& nl, std::int64_t base, float none,
                            const std::string& where) {
    for (std::int32_t i = 0; i < nl.Count(); ++i) {
      for (std::int32_t j = 0; j < nl.Count(); ++j) {
        if (i == j) {
          EXPECT_EQ(m[i][j], 0) << where;
          continue;
        }
        pairs.emplace_back(base + nl[i], base + nl[j]);
        cells.push_back({m[i][j], none, where + " " + std::to_string(i) + "," + std::to_string(j)});
      }
    }
  };
  // Location pairs: the split vertices above the network's nodes, two per pair.
  const auto askLocations = [&](const TNetwork& net, const TMatrix& m, const TMatrix& r,
                                const TLocationList& ll, std::int64_t base,
                                const test::TLinkCostFn& cost, const std::string& where) {
    // Split vertices get ids above the network's node numbers, two fresh ones per ordered pair.
    // With 50 nodes, pair (0,1) uses 51 and 52, and pair (0,2) uses 53 and 54, so each pair's
    // split arcs have their own endpoints.
    std::int64_t next = net.NodeCount() + 1;
    for (std::int32_t i = 0; i < ll.Count(); ++i) {
      for (std::int32_t j = 0; j < ll.Count(); ++j) {
        if (i == j) continue;
        std::vector<test::TArc> split;
        // Both positions are spliced into the arc list, with next standing for the origin position
        // and next + 1 for the destination position.
        test::AddSplitArcs(split, net, ll[i].loc, ll[j].loc, cost, next, next + 1);
        for (test::TArc arc : split) {
          arc.from += base;
          arc.to += base;
          arcs.push_back(arc);
        }
        const std::string cell = " " + std::to_string(i) + "," + std::to_string(j);
        // The same vertex pair is asked twice: once for the tree-family value with InfiniteCost as
        // sentinel, once for the route-family value with -1.
        pairs.emplace_back(base + next, base + next + 1);
        cells.push_back({m[i][j], InfiniteCost, where + " MatrixDyn" + cell});
        pairs.emplace_back(base + next, base + next + 1);
        cells.push_back({r[i][j], -1, where + " RMatrixDyn" + cell});
        next += 2;
      }
    }
  };
  // Eight seeds, each placed in its own million-wide id range.
  for (std::uint32_t seed = 1; seed <= 8; ++seed) {
    std::mt19937 rng(seed * 3571);
    TKmNetwork fixture(test::RandomGridLinks(rng));
    TNetwork& net = fixture.net;
    RandomCosts(net, rng);
    const auto cost = [&](std::int32_t link, bool forward) {
      return DirectedCost(net, link, forward);
    };
    // Ranges stay apart as long as node ids plus split ids of one network remain below 1,000,000.
    const std::int64_t base = static_cast<std::int64_t>(seed) * 1000000;
    addNetwork(net, base, cost);
    const TIntegerList nl = RandomNodes(net, rng, 6);
    TLocationList ll;
    for (int i = 0; i < 5; ++i)
      ll.Add1(test::RandomLocation(net, rng));
    const std::string where = "seed " + std::to_string(seed);
    for (const bool turnMode : {false, true}) {
      TRouteCalc calc(net, turnMode);
      calc.SetCostFT(0);
      calc.SetCostTF(1);
      calc.SetCheapest(false);
      calc.SetDuplicateLinks(false);  // the split network has no one-way twins
      // Two threads, so the oracle also checks the threaded path.
      calc.SetThreads(2);
      const std::string mode = where + (turnMode ? " turn" : " node");
      askNodes(calc.Matrix(nl, false, false), nl, base, InfiniteCost, mode + " Matrix");
      askNodes(calc.RMatrix(nl, false, false), nl, base, -1, mode + " RMatrix");
      // Location pairs are collected once per seed, from the node-mode calculator.
      if (!turnMode) {
        askLocations(net, calc.MatrixDyn(ll, false, false), calc.RMatrixDyn(ll, false, false), ll,
                     base, cost, where);
      }
    }
  }
  // The random-network cell count is recorded before the Baltimore cells are added; it sets the
  // reachability floor checked after the oracle run.
  const std::size_t randomCells = cells.size();
  const std::string data = test::DataSetPath("baltimore");
  const test::TTempDir dir;
  const test::TTempDir netDir;
  TNetwork baltimore;
  // An empty data path means the data set is absent. Baltimore is then skipped, and the random
  // networks are still compared.
  if (!data.empty()) {
    // The shapefile is imported into a temporary network directory, then the DBF attributes are
    // added as "attribute4", before the network is opened from that directory.
    TImport import;
    import.SetDirectory(netDir.Path().string());
    import.Add(data + "/link.shp");
    import.Execute();
    TImportAttributes attributes;
    attributes.SetDirectory(netDir.Path().string());
    attributes.Add(data + "/link.dbf");
    attributes.ExecuteAttribute(0, "attribute4", fkDBF);
    baltimore.SetDirectory(netDir.Path().string());
    baltimore.Open(true, true, false, 0);
    // Length is used in both directions, so the direction flag is ignored.
    const auto length = [&](std::int32_t link, bool) {
      return static_cast<double>(baltimore.LinkLength(link));
    };
    // 100,000,000 lies above every seed range (at most 8,000,000 plus a network).
    const std::int64_t base = 100000000;
    addNetwork(baltimore, base, length);
    // Stop nodes come from TRandom and locations from a separate mt19937, both seeded with 4711,
    // so the Baltimore stops are fixed between runs.
    TRandom random;
    random.SetSeed(4711);
    TIntegerList nl;
    for (int i = 0; i < 12; ++i)
      nl.Add(baltimore.RandomNode(random));
    std::mt19937 rng(4711);
    TLocationList ll;
    for (int i = 0; i < 6; ++i)
      ll.Add1(test::RandomLocation(baltimore, rng));
    TRouteCalc calc(baltimore);
    calc.SetDuplicateLinks(false);
    TMatrix m;
    TMatrix md;
    std::string table;
    std::string tableDyn;
    // The first thread count sets the reference matrices and CSV texts, and each later count must
    // reproduce them byte for byte.
    for (const std::int32_t threads : {1, 2, 4}) {
      calc.SetThreads(threads);
      const std::string name = dir.File("b" + std::to_string(threads));
      calc.MatrixOut(name, gfCSV, nl, nl, nullptr, nullptr, true, false, false, true, false, false);
      // A fresh copy is made each time, so whatever MatrixDynOut does to its lists cannot reach
      // ll, which is still used below.
      TLocationList copy = ll;
      calc.MatrixDynOut(name + "d", gfCSV, copy, copy, nullptr, nullptr, true, false, false, true,
                        false, false, false);
      if (threads == 1) {
        m = calc.Matrix(nl, false, false);
        md = calc.MatrixDyn(ll, false, false);
        table = ReadFile(name + ".csv");
        tableDyn = ReadFile(name + "d.csv");
        EXPECT_FALSE(table.empty());
      } else {
        EXPECT_EQ(calc.Matrix(nl, false, false), m) << threads;
        EXPECT_EQ(calc.MatrixDyn(ll, false, false), md) << threads;
        EXPECT_EQ(ReadFile(name + ".csv"), table) << threads;
        EXPECT_EQ(ReadFile(name + "d.csv"), tableDyn) << threads;
      }
    }
    // The route family must agree with the tree matrix: -1 exactly where the tree has
    // InfiniteCost, and otherwise the same cost within the relative tolerance.
    const TMatrix r = calc.RMatrix(nl, false, false);
    for (std::int32_t i = 0; i < nl.Count(); ++i) {
      for (std::int32_t j = 0; j < nl.Count(); ++j) {
        if (m[i][j] == InfiniteCost) {
          EXPECT_EQ(r[i][j], -1);
        } else {
          EXPECT_NEAR(r[i][j], m[i][j], 1e-4 * std::max(1.0f, m[i][j])) << i << "," << j;
        }
      }
    }
    // Only the single-thread results are sent to the oracle; the other thread counts were shown
    // equal to them above.
    askNodes(m, nl, base, InfiniteCost, "Baltimore Matrix");
    askLocations(baltimore, md, calc.RMatrixDyn(ll, false, false), ll, base, length, "Baltimore");
  }
  std::string reason;
  // One networkx run answers every queued pair in order. If it cannot run, reason explains why and
  // the test reports it as missing.
  const auto want = test::NetworkxCosts(arcs, pairs, &reason);
  if (!want) KVNET_MISSING(reason);
  std::size_t reached = 0;
  for (std::size_t k = 0; k < cells.size(); ++k) {
    const double w = (*want)[k];
    ExpectCell(cells[k].got, w, cells[k].none, cells[k].where);
    // reached counts the pairs that have a route, across all networks.
    if (w != kNone) ++reached;
  }
  // More than half of the random-network cells must have a route, so the comparison cannot pass on
  // unreachable sentinels alone.
  EXPECT_GT(reached, randomCells / 2);
  // This is reached only after the random networks were fully compared.
  if (data.empty()) {
    KVNET_MISSING("Baltimore not found under " KVNET_DATA_DIR "; random networks compared");
  }
}

// Each setting is given a value other than its obvious default, then read back through the clone's
// TCalc interface.
TEST(Matrix, CloneCalcCopiesEverySettingThatChangesAResult) {
  TKmNetwork fixture(test::SampleLinks());
  TRouteCalc calc(fixture.net);
  calc.Hierarchy = true;
  calc.Lmax = 3;
  calc.SetHierarchyLevel(40, 30, 20, 10);
  calc.SkipCulDeSacOptimization = true;
  calc.DistanceUnit = duMiles;
  calc.DecimalsDist = 3;
  calc.DecimalsTime = 1;
  calc.TimeFormatAsString = true;
  calc.MaxCost = 7;
  calc.MaxCostExt = 2;
  const std::unique_ptr<TCalc> clone = calc.CloneCalc();
  EXPECT_TRUE(clone->Hierarchy);
  EXPECT_EQ(clone->Lmax, 3);
  EXPECT_TRUE(clone->SkipCulDeSacOptimization);
  EXPECT_EQ(clone->DistanceUnit, duMiles);
  EXPECT_EQ(clone->DecimalsDist, 3);
  EXPECT_EQ(clone->DecimalsTime, 1);
  EXPECT_TRUE(clone->TimeFormatAsString);
  EXPECT_EQ(clone->MaxCost, 7);
  EXPECT_EQ(clone->MaxCostExt, 2);
}

// A network of two parts: a square (nodes a..d) and a separate link far away (e, f).
std::vector<TSupportLink> TwoParts() {
  // Links are separated by ';' and their points by ','. Four links close the unit square, while
  // the fifth, from (10,10) to (11,10), shares no node with it, so no route connects the two
  // parts.
  return test::ParseLinks("0 0, 1 0; 1 0, 1 1; 1 1, 0 1; 0 1, 0 0; 10 10, 11 10");
}

// The file is read in binary, so tables can be compared byte for byte. A file that does not exist
// yields an empty string, which the callers check against.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(MatrixTable, RecordsFieldsAndValuesReadBackByGdal) {
  // This test needs the ogrinfo tool to read the tables back.
  KVNET_REQUIRE_OGRINFO();
  TKmNetwork fixture(TwoParts());
  TNetwork& net = fixture.net;
  // Every link takes 2.5 minutes. From a at (0,0) to b at (1,1) takes two sides, which gives
  // distance 2, time 5 and "5m 00s", with a straight-line distance of sqrt(2).
  net.CreateArrayTime(1);
  for (std::int32_t k = 1; k <= net.LinkCount(); ++k)
    net.SetTime(0, k, 2.5f);
  const std::int32_t far = test::NodeAt(net, 10, 10);
  TIntegerList nl;
  nl.Add(test::NodeAt(net, 0, 0));
  nl.Add(test::NodeAt(net, 1, 1));
  nl.Add(far);
  const std::vector<std::string> names{"a", "b", "c"};
  TCalc calc(net);
  calc.SetTime(0);
  calc.SetShortest(false);
  calc.TimeFormatAsString = true;
  test::TTempDir dir;
  for (const TGISFormat format : {gfCSV, gfMIF, gfSHP}) {
    // File names differ by the numeric format value, so each format writes its own file.
    const std::string file = dir.File("m" + std::to_string(int{format}));
    calc.MatrixOut(file, format, nl, nl, &names, &names, true, true, false, true, false, true);
    const std::string ext = format == gfCSV ? ".csv" : format == gfMIF ? ".mif" : ".shp";
    const test::TOgrLayer layer = test::OgrLayer(file + ext);
    ASSERT_TRUE(layer.opened) << layer.messages;
    ASSERT_EQ(layer.features.size(), 6u) << ext;  // n(n - 1): no stop with itself
    std::vector<std::string> fieldNames;
    for (const auto& f : layer.fields)
      fieldNames.push_back(f.first);
    EXPECT_EQ(fieldNames, (std::vector<std::string>{"ID_from", "ID_to", "Distance", "Time",
                                                    "TimeAsText", "DirectDist"}))
        << ext;
    // Records run origin by origin and destination by destination, skipping a stop with itself, so
    // record 0 is a to b and record 1 is a to c.
    const test::TOgrLayerFeature& ab = layer.features[0];
    EXPECT_EQ(ab.values.at("ID_from"), "a");
    EXPECT_EQ(ab.values.at("ID_to"), "b");
    EXPECT_NEAR(std::stod(ab.values.at("Distance")), 2, 1e-6);
    EXPECT_NEAR(std::stod(ab.values.at("Time")), 5, 1e-6);
    EXPECT_EQ(ab.values.at("TimeAsText"), "5m 00s");
    EXPECT_NEAR(std::stod(ab.values.at("DirectDist")), std::sqrt(2.0), 1e-6);
    if (format != gfCSV) {
      // Either way round the square, the line has three points: a corner, the corner in between,
      // and b.
      EXPECT_EQ(test::LinePoints(ab.geometry).size(), 3u) << ext;
    }
    // No route to the far node: -1 and no geometry.
    const test::TOgrLayerFeature& ac = layer.features[1];
    EXPECT_EQ(ac.values.at("ID_to"), "c");
    EXPECT_EQ(std::stod(ac.values.at("Distance")), -1);
    EXPECT_EQ(std::stod(ac.values.at("Time")), -1);
    EXPECT_TRUE(ac.geometry.empty() || ac.geometry == "(null)" ||
                ac.geometry.find("EMPTY") != std::string::npos)
        << ac.geometry;
  }
  // Symmetric: the upper triangle; MaxCost leaves out the pairs beyond it and without route.
  calc.MaxCost = 1.5f;
  // With symmetric output and MaxCost 1.5, a-b (distance 2, time 5) lies beyond the limit, and a-c
  // and b-c have no route, so no record is left.
  calc.MatrixOut(dir.File("sym"), gfCSV, nl, nl, nullptr, nullptr, true, false, false, false, true,
                 false);
  const std::vector<test::TOgrFeature> sym = test::OgrFeatures(dir.File("sym.csv"));
  EXPECT_EQ(sym.size(), 0u);
  // With MaxCost 0 there is no limit, and the upper triangle of three stops gives 3 records,
  // including the two pairs without route.
  calc.MaxCost = 0;
  calc.MatrixOut(dir.File("sym"), gfCSV, nl, nl, nullptr, nullptr, true, false, false, false, true,
                 false);
  EXPECT_EQ(test::OgrFeatures(dir.File("sym.csv")).size(), 3u);
  // Errors before the table is opened, in order.
  const TIntegerList other = nl;
  // With symmetric output, a second list that is a separate object raises, even though its content
  // equals the first.
  EXPECT_THROW(calc.MatrixOut(dir.File("e"), gfCSV, nl, other, nullptr, nullptr, true, false, false,
                              false, true, false),
               Exception);
  // Two names for three stops.
  const std::vector<std::string> two{"x", "y"};
  try {
    calc.MatrixOut(dir.File("e"), gfCSV, nl, nl, &two, nullptr, true, false, false, false, false,
                   false);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "NL1 and SL1 need to have same length");
  }
  try {
    // The ninth argument asks for cost values, but this network only has a time array.
    calc.MatrixOut(dir.File("e"), gfCSV, nl, nl, nullptr, nullptr, true, false, true, false, false,
                   false);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Cost arrays has not been setup");
  }
}

// The tree family's node and location tables in MIF, asymmetric and symmetric, must be
// byte-identical on 1, 2 and 4 threads. Each comparison covers the .mid and .mif texts together.
TEST(MatrixTable, ThreadedTablesEqualTheSingleThreadTable) {
  std::mt19937 rng(99);
  TKmNetwork fixture(test::RandomGridLinks(rng));
  TNetwork& net = fixture.net;
  RandomCosts(net, rng);
  const TIntegerList nl = RandomNodes(net, rng, 12);
  TLocationList ll;
  for (int i = 0; i < 10; ++i)
    ll.Add1(test::RandomLocation(net, rng));
  TCalc calc(net);
  calc.SetCostFT(0);
  calc.SetCostTF(1);
  calc.SetTime(0);
  calc.SetCheapest(false);
  test::TTempDir dir;
  for (const bool symmetric : {false, true}) {
    std::string first;
    std::string firstDyn;
    for (const std::int32_t threads : {1, 2, 4}) {
      calc.SetThreads(threads);
      const std::string name = dir.File("t" + std::to_string(threads));
      calc.MatrixOut(name, gfMIF, nl, nl, nullptr, nullptr, true, true, true, true, symmetric,
                     true);
      TLocationList copy = ll;
      calc.MatrixDynOut(name + "d", gfMIF, copy, copy, nullptr, nullptr, true, true, true, true,
                        symmetric, true, false);
      // The .mid and .mif contents are joined, so a single comparison covers both the attribute
      // and the geometry text.
      const std::string text = ReadFile(name + ".mid") + ReadFile(name + ".mif");
      const std::string textDyn = ReadFile(name + "d.mid") + ReadFile(name + "d.mif");
      if (threads == 1) {
        first = text;
        firstDyn = textDyn;
        EXPECT_FALSE(first.empty());
      } else {
        EXPECT_EQ(text, first) << threads;
        EXPECT_EQ(textDyn, firstDyn) << threads;
      }
    }
  }
}

// A table that reaches the writer's file limit (lowered here to a few kilobytes) is closed with
// the records written so far, in the order of the complete table, and raises "Matrix is not
// complete"; the job stops there: progress stays far below the end (a job that runs on to its
// last origin or pair reports 99 or 100 %).
TEST(MatrixTable, FullFileStopsTheTableAndRaises) {
  KVNET_REQUIRE_OGRINFO();
  test::TRoadNetworkOptions grid;
  grid.columns = 40;
  grid.rows = 40;
  // A generated 40 by 40 street grid, large enough that 1560 records exceed the lowered file
  // limit.
  TNetworkDir networkDir(test::GenerateRoadNetwork(grid));
  TNetwork net;
  net.SetDirectory(networkDir.Path());
  net.Open(true, true, false, 0);
  std::mt19937 rng(17);
  // 40 stops give 40 * 39 = 1560 records, since no stop is paired with itself.
  const TIntegerList nl = RandomNodes(net, rng, 40);
  test::TTempDir dir;
  struct TCase {
    const char* name;
    bool routeFamily;
    std::int32_t threads;
  };
  for (const TCase& c : {TCase{"tree", false, 1}, TCase{"tree2", false, 2},
                         TCase{"tree4", false, 4}, TCase{"route", true, 1}}) {
    TRouteCalc calc(net);
    calc.SetThreads(c.threads);
    const auto table = [&](const std::string& file) {
      if (c.routeFamily) {
        calc.RMatrixOut(file, gfDBF, nl, nl, nullptr, nullptr, true, false, false, true, false,
                        false);
      } else {
        calc.MatrixOut(file, gfDBF, nl, nl, nullptr, nullptr, true, false, false, true, false,
                       false);
      }
    };
    const std::string complete = dir.File(std::string(c.name) + "_all");
    // The complete table is written before the limit is lowered and is the reference for the order
    // of the records.
    table(complete);
    const std::vector<test::TOgrFeature> all = test::OgrFeatures(complete + ".dbf");
    ASSERT_EQ(all.size(), 40u * 39u) << c.name;

    int highest = -1;
    // Keeps the highest percentage reported during the limited run.
    calc.OnProgress = [&](TProgress&, int percent, bool&) { highest = std::max(highest, percent); };
    struct TLimit {
      // The limit lasts only as long as this object. The destructor restores 0 even when the table
      // raises, so later cases and their complete runs write without a limit.
      TLimit() { TGISWriterDBF::SetFileLimitForTesting(4000); }
      ~TLimit() { TGISWriterDBF::SetFileLimitForTesting(0); }
    };
    const std::string part = dir.File(std::string(c.name) + "_part");
    try {
      TLimit limit;
      table(part);
      ADD_FAILURE() << c.name << ": no exception";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "Matrix is not complete (2 GB limit reached)") << c.name;
    }
    // One thread stops at the origin that filled the file. Workers may finish later origins
    // while the one before them is still running (a loaded machine can hold a thread back for
    // long), so with threads only the records are certain, not how far the items got.
    if (c.threads == 1) {
      EXPECT_LT(highest, 50) << c.name;
    }
    const std::vector<test::TOgrFeature> written = test::OgrFeatures(part + ".dbf");
    // Something must have been written before the limit was hit, and far less than the whole
    // table.
    ASSERT_GT(written.size(), 0u) << c.name;
    ASSERT_LT(written.size(), all.size() / 4) << c.name;
    // Each written record equals the record at the same place in the complete table, so the
    // partial file is an exact prefix.
    for (std::size_t k = 0; k < written.size(); ++k)
      EXPECT_EQ(written[k].values, all[k].values) << c.name << " record " << k;
  }
}

// The route family's tables (node, location and point forms) and the point table of the tree
// family, read back by GDAL in every format: the same records as the tree family's, the -1 of a
// pair without route, and the off-road legs of the points (60 km/h: a minute per kilometre).
TEST(MatrixTable, RouteFamilyAndPointTablesReadBackByGdal) {
  KVNET_REQUIRE_OGRINFO();
  TKmNetwork fixture(TwoParts(), true);
  TNetwork& net = fixture.net;
  net.CreateArrayTime(1);
  for (std::int32_t k = 1; k <= net.LinkCount(); ++k)
    net.SetTime(0, k, 2.5f);
  TIntegerList nl;
  nl.Add(test::NodeAt(net, 0, 0));
  nl.Add(test::NodeAt(net, 1, 1));
  nl.Add(test::NodeAt(net, 10, 10));
  // Midpoints of the square's first two sides and of the far link, and points beside them.
  TLocationList ll;
  // Add2 gives a link and a fraction along it. Going from the middle of side 1 to the middle of
  // side 2 gives distance 0.5 + 0.5 = 1 and time 1.25 + 1.25 = 2.5, as in the location case.
  ll.Add2(1, 0.5);
  ll.Add2(2, 0.5);
  ll.Add2(5, 0.5);
  TLocationList points;
  // Points 0.2 and 0.3 off the network add 0.5 km to the location route, giving distance 1.5. At
  // 60 km/h that half kilometre adds 0.5 minutes to the 2.5, giving time 3.
  points.Add5(0.5, -0.2);
  points.Add5(1.3, 0.5);
  points.Add5(10.5, 10.1);
  const std::vector<std::string> names{"a", "b", "c"};
  TRouteCalc calc(net);
  calc.SetTime(0);
  calc.SetShortest(false);
  test::TTempDir dir;
  struct TCase {
    const char* name;
    double distanceAB;  // the first record: a to b
    double timeAB;
    std::function<void(const std::string&, TGISFormat, bool)> run;  // tree family or route family
  } const kCases[] = {
      {"node", 2, 5,
       [&](const std::string& file, TGISFormat format, bool route) {
         if (route) {
           calc.RMatrixOut(file, format, nl, nl, &names, &names, true, true, false, true, false,
                           true);
         } else {
           calc.MatrixOut(file, format, nl, nl, &names, &names, true, true, false, true, false,
                          true);
         }
       }},
      {"location", 1, 2.5,
       [&](const std::string& file, TGISFormat format, bool route) {
         TLocationList copy = ll;
         if (route) {
           calc.RMatrixDynOut(file, format, copy, copy, &names, &names, true, true, false, true,
                              false, true, false);
         } else {
           calc.MatrixDynOut(file, format, copy, copy, &names, &names, true, true, false, true,
                             false, true, false);
         }
       }},
      {"point", 1.5, 3,
       [&](const std::string& file, TGISFormat format, bool route) {
         TLocationList copy = points;
         if (route) {
           calc.RMatrixPOut(file, format, copy, copy, &names, &names, true, true, false, true,
                            false, true, false, 60, false);
         } else {
           calc.MatrixPOut(file, format, copy, copy, &names, &names, true, true, false, true, false,
                           true, false, 60, false);
         }
       }},
  };
  // Each case runs in every format, once with the tree family and once with the route family; both
  // files are read back before they are compared.
  for (const TCase& c : kCases) {
    for (const TGISFormat format : {gfCSV, gfMIF, gfSHP}) {
      const std::string ext = format == gfCSV ? ".csv" : format == gfMIF ? ".mif" : ".shp";
      SCOPED_TRACE(std::string(c.name) + ext);
      std::vector<test::TOgrLayer> layers;
      for (const bool route : {false, true}) {
        const std::string file = dir.File(std::string(c.name) + (route ? "r" : "t"));
        c.run(file, format, route);
        layers.push_back(test::OgrLayer(file + ext));
        ASSERT_TRUE(layers.back().opened) << layers.back().messages;
      }
      const test::TOgrLayer& tree = layers[0];
      const test::TOgrLayer& routes = layers[1];
      ASSERT_EQ(tree.features.size(), 6u);
      ASSERT_EQ(routes.features.size(), 6u);
      // Both families must produce the same fields, the same values per record and the same line
      // points.
      EXPECT_EQ(routes.fields, tree.fields);
      for (std::size_t k = 0; k < 6; ++k) {
        for (const char* field : {"ID_from", "ID_to", "Distance", "Time", "DirectDist"}) {
          EXPECT_EQ(routes.features[k].values.at(field), tree.features[k].values.at(field))
              << field << " record " << k;
        }
        EXPECT_EQ(test::LinePoints(routes.features[k].geometry),
                  test::LinePoints(tree.features[k].geometry))
            << "record " << k;
      }
      const test::TOgrLayerFeature& ab = routes.features[0];
      EXPECT_EQ(ab.values.at("ID_from"), "a");
      EXPECT_EQ(ab.values.at("ID_to"), "b");
      EXPECT_NEAR(std::stod(ab.values.at("Distance")), c.distanceAB, 1e-6);
      EXPECT_NEAR(std::stod(ab.values.at("Time")), c.timeAB, 1e-6);
      const test::TOgrLayerFeature& ac = routes.features[1];
      EXPECT_EQ(ac.values.at("ID_to"), "c");
      EXPECT_EQ(std::stod(ac.values.at("Distance")), -1);
      EXPECT_EQ(std::stod(ac.values.at("Time")), -1);
      if (format != gfCSV && std::string(c.name) == "point") {
        // The way from a's point onto the network begins the line, the way to b's ends it.
        const std::vector<TFloatPoint> line = test::LinePoints(ab.geometry);
        // The line holds at least a's point, its foot on the network, b's foot and b's point.
        ASSERT_GE(line.size(), 4u) << ab.geometry;
        EXPECT_NEAR(line.front().x, 0.5, 1e-6);
        EXPECT_NEAR(line.front().y, -0.2, 1e-6);
        EXPECT_NEAR(line.back().x, 1.3, 1e-6);
        EXPECT_NEAR(line.back().y, 0.5, 1e-6);
      }
    }
  }
}

TEST(Matrix, CancelStopsPromptlyAndRaisesNothing) {
  // A street grid large enough that a matrix takes several progress reports.
  test::TRoadNetworkOptions options;
  options.columns = 60;
  options.rows = 60;
  // The grid is generated into a temporary network directory and opened from there.
  TNetworkDir dir(test::GenerateRoadNetwork(options));
  TNetwork net;
  net.SetDirectory(dir.Path());
  net.Open(true, true, false, 0);
  std::mt19937 rng(5);
  const TIntegerList nl = RandomNodes(net, rng, 300);
  // The reference run has no cancel handler and the default thread setting.
  const TMatrix complete = TCalc(net).Matrix(nl, false, false);
  for (const std::int32_t threads : {1, 2}) {
    TCalc calc(net);
    calc.SetThreads(threads);
    int reports = 0;
    // Cancels at the first report that reaches 1 %, while counting every report.
    calc.OnProgress = [&](TProgress&, int percent, bool& cancel) {
      ++reports;
      if (percent >= 1) cancel = true;
    };
    TMatrix m;
    // A cancelled matrix returns normally. Cancelled() is the only sign that the run stopped
    // early.
    EXPECT_NO_THROW(m = calc.Matrix(nl, false, false));
    EXPECT_TRUE(calc.Cancelled());
    EXPECT_GE(reports, 1);
    // A row is either finished, and then the same as in a complete run, or never started (all
    // zero). How many rows the workers finish before they see the cancel depends on the threads'
    // timing; on the caller's thread no origin starts after the report that cancelled, before the
    // third origin (2 of 300 done make 1 %).
    ASSERT_EQ(m.size(), complete.size());
    std::int32_t filledRows = 0;
    for (std::size_t i = 0; i < m.size(); ++i) {
      // A row that was never started is all zero. A finished row also has nonzero costs to the
      // other stops, so it is not mistaken for an untouched one.
      const bool untouched = std::all_of(m[i].begin(), m[i].end(), [](float v) { return v == 0; });
      if (untouched) continue;
      EXPECT_EQ(m[i], complete[i]) << "row " << i << ", threads " << threads;
      ++filledRows;
    }
    EXPECT_GT(filledRows, 0) << threads;
    if (threads == 1) {
      EXPECT_EQ(filledRows, 2);
    }
  }
}

TEST(Matrix, NodeFilterKeepsTheBufferAroundTheStops) {
  // Planar, kilometres: stops at (0,0) and (1,1), buffer 2 km.
  TKmNetwork fixture(test::ParseLinks("0 0, 1 1; 1 1, 3 1; 3 1, 3.5 1; -2.5 0, 0 0"));
  const TNetwork& net = fixture.net;
  // The filter has one bit per node. A node is kept when it lies within 2 km of the stops.
  const auto filter = matrix::NodeFilter(net, 2, {TFloatPoint{0, 0}, TFloatPoint{1, 1}});
  ASSERT_NE(filter, nullptr);
  // (3,1) is exactly 2 km east of (1,1), so the bound is inclusive. (3.5,1) is 2.5 km beyond
  // (1,1), and (-2.5,0) is 2.5 km from (0,0).
  EXPECT_TRUE(filter->GetBit(test::NodeAt(net, 3, 1)));  // on the border
  EXPECT_FALSE(filter->GetBit(test::NodeAt(net, 3.5, 1)));
  EXPECT_FALSE(filter->GetBit(test::NodeAt(net, -2.5, 0)));
  // A zero buffer yields no filter at all rather than an empty one.
  EXPECT_EQ(matrix::NodeFilter(net, 0, {TFloatPoint{0, 0}}), nullptr);
}

TEST(Matrix, NodeFilterSouthOfTheEquatorWidensByTheFarthestLatitude) {
  // Degrees at 59-60 degrees south: 10 km of buffer are 0.09 degrees of latitude and, at 60.09
  // degrees south, 0.1803 degrees of longitude. Taken at the rectangle's northern edge (59 south)
  // the margin would be 0.1748 and cut off the node at longitude 0.178.
  TNetworkWriterOptions o;
  // Coordinates are in degrees, so the filter has to convert the km buffer into degrees for each
  // axis.
  o.unit = cuDeg;
  TNetworkDir dir(test::ParseLinks("0 -60, 0 -59; 0 -60, 0.178 -60; 0.178 -60, 0.19 -60"), o);
  TNetwork net;
  net.SetDirectory(dir.Path());
  net.Open(true, true, false, 0);
  const auto filter = matrix::NodeFilter(net, 10, {TFloatPoint{0, -60}, TFloatPoint{0, -59}});
  // 0.178 lies inside the 0.1803-degree margin, and 0.19 lies outside it.
  EXPECT_TRUE(filter->GetBit(test::NodeAt(net, 0.178, -60)));
  EXPECT_FALSE(filter->GetBit(test::NodeAt(net, 0.19, -60)));
}

// The buffer through whole matrices: from (0,0) to (10,0) the short way runs through (5,-5),
// outside a 1 km buffer round the stops, so there every family takes the long link (about
// 60.8 km) on every thread count; with 10 km, and after the call without a buffer, the short way.
// The positions lie half-way along 1 km stubs beyond (0,0) and (10,0).
TEST(Matrix, BufferKeepsEveryFamilyToTheNodesAroundTheStops) {
  TKmNetwork fixture(
      test::ParseLinks("0 0, 5 30, 10 0; 0 0, 5 -5; 5 -5, 10 0; -1 0, 0 0; 10 0, 11 0"));
  TNetwork& net = fixture.net;
  // The long way is about 60.83 km and the short way about 14.14 km.
  const double longWay = 2 * std::hypot(5.0, 30.0);
  const double shortWay = 2 * std::hypot(5.0, 5.0);
  TIntegerList nl;
  nl.Add(fixture.Node(0, 0));
  nl.Add(fixture.Node(10, 0));
  TLocationList ll;
  ll.Add2(4, 0.5);
  ll.Add2(5, 0.5);
  // Each position lies 0.5 km out on its stub, which adds 1 km to either way.
  const double shortLocations = shortWay + 1;
  const double longLocations = longWay + 1;
  // Each entry gives a buffer and the expected node and location costs. A buffer of 0 means no
  // filter, which is why its costs equal those of the 10 km buffer.
  for (const auto& [buffer, nodes, locations] : {std::tuple{1.0, longWay, longLocations},
                                                 {10.0, shortWay, shortLocations},
                                                 {0.0, shortWay, shortLocations}}) {
    for (const std::int32_t threads : {1, 2}) {
      TRouteCalc calc(net);
      calc.SetShortest(false);
      calc.SetThreads(threads);
      calc.MatrixBuffer = buffer;
      const std::string where =
          "buffer " + std::to_string(buffer) + ", threads " + std::to_string(threads);
      // Both families must honour the same buffer on every thread count.
      for (const TMatrix& m : {calc.Matrix(nl, false, false), calc.RMatrix(nl, false, false)}) {
        EXPECT_NEAR(m[0][1], nodes, 1e-3) << where;
        EXPECT_NEAR(m[1][0], nodes, 1e-3) << where;
      }
      for (const TMatrix& m :
           {calc.MatrixDyn(ll, false, false), calc.RMatrixDyn(ll, false, false)}) {
        EXPECT_NEAR(m[0][1], locations, 1e-3) << where;
      }
      // MatrixBuffer is read at each call, so resetting it brings back the short way on the same
      // calculator.
      calc.MatrixBuffer = 0;
      EXPECT_NEAR(calc.Matrix(nl, false, false)[0][1], shortWay, 1e-3) << where;
    }
  }
}

TEST(Matrix, NumberAndTimeTexts) {
  // Minutes become text: 75.5 minutes are 1 h 15 min 30 s. Zero leading units are left out, as in
  // "15s", and the seconds always take two digits.
  EXPECT_EQ(matrix::MinutesText(75.5), "1h 15m 30s");
  EXPECT_EQ(matrix::MinutesText(0.25), "15s");
  EXPECT_EQ(matrix::MinutesText(5), "5m 00s");
  // -1 decimals leaves the number as it is. Zero decimals turns 2.5 into "2", and two decimals
  // round 2.345 up to "2.35".
  EXPECT_EQ(matrix::FormatDecimals(2.345, -1), "2.345");
  EXPECT_EQ(matrix::FormatDecimals(2.5, 0), "2");
  EXPECT_EQ(matrix::FormatDecimals(2.345, 2), "2.35");
}

}  // namespace
}  // namespace kvnet
