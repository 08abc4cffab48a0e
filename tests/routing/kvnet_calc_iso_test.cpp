// Multi-facility trees and link-part layers: IsoCostMulti against networkx (a super-source with
// the offsets as arc weights, and each facility's own tree for the facility that wins), threads
// 1 and 2 alike; the link-part and band rules on a table of cases; the layers read back by GDAL.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>

#include "foundation/kvnet_exceptions.h"
#include "foundation/kvnet_random.h"
#include "import/kvnet_import.h"
#include "routing/kvnet_calc.h"
#include "routing/kvnet_calc_iso_parts.h"
#include "store/kvnet_network.h"
#include "support/kvnet_network_generator.h"
#include "support/kvnet_test_gdal.h"
#include "support/kvnet_test_locations.h"
#include "support/kvnet_test_networks.h"
#include "support/kvnet_test_networkx.h"
#include "support/kvnet_test_support.h"

namespace kvnet {
namespace {

using test::TKmNetwork;
using test::TNetworkDir;
using test::TNetworkWriterOptions;
using test::TSupportLink;

constexpr double kInf = std::numeric_limits<double>::infinity();

// Costs in quarters, exact in single precision, so equal sums are equal and ties are real.
void QuarterCosts(TNetwork& net, std::mt19937& rng) {
  net.CreateArrayCost(2);
  for (std::int32_t k = 1; k <= net.LinkCount(); ++k) {
    if (net.LinkLength(k) == 0) continue;
    net.SetCost(0, k, 0.25f * static_cast<float>(1 + rng() % 8));
    net.SetCost(1, k, 0.25f * static_cast<float>(1 + rng() % 8));
  }
}

// One multi-facility question for the oracle: the super-source's costs and every facility's
// own costs to every node.
struct TMultiCase {
  const TNetwork* net;
  TIntegerList nl;
  TCostArray offset;
  float maxCost;
  TCostArray best;
  TWordArray facility;
  std::string where;
  test::TLinkCostFn cost;  // the link costs the calculator used
};

// Asks networkx for all cases at once and checks costs and facilities: the cost of a node is
// the super-source's; its facility is the first whose own cost (within MaxCost) plus offset
// equals the best, checked where the best is unique unless exact (tieExact).
void CheckAgainstNetworkx(const std::vector<TMultiCase>& cases, bool tieExact, double tolerance) {
  std::vector<test::TArc> arcs;
  std::vector<std::pair<std::int64_t, std::int64_t>> pairs;
  std::int64_t base = 0;
  std::vector<std::int64_t> bases;
  for (const TMultiCase& c : cases) {
    const std::int64_t source = base;  // the super-source: node number 0 of this copy
    for (const test::TArc& arc : test::NetworkArcs(*c.net, c.cost))
      arcs.push_back({arc.from + base, arc.to + base, arc.weight});
    for (std::int32_t i = 0; i < c.nl.Count(); ++i)
      arcs.push_back({source, base + c.nl[i], c.offset[static_cast<std::size_t>(i)]});
    for (std::int32_t v = 1; v <= c.net->NodeCount(); ++v)
      pairs.emplace_back(source, base + v);
    for (std::int32_t i = 0; i < c.nl.Count(); ++i) {
      for (std::int32_t v = 1; v <= c.net->NodeCount(); ++v)
        pairs.emplace_back(base + c.nl[i], base + v);
    }
    bases.push_back(base);
    base += c.net->NodeCount() + 1;
  }
  std::string reason;
  const auto costs = test::NetworkxCosts(arcs, pairs, &reason);
  if (!costs) KVNET_MISSING(reason);
  std::size_t k = 0;
  std::int32_t uniqueChecked = 0;
  for (const TMultiCase& c : cases) {
    const std::int32_t n = c.net->NodeCount();
    const double* superCost = &(*costs)[k];
    const double* own = superCost + n;
    k += static_cast<std::size_t>(n) * (1 + static_cast<std::size_t>(c.nl.Count()));
    ASSERT_EQ(c.best.size(), static_cast<std::size_t>(n) + 1) << c.where;
    for (std::int32_t v = 1; v <= n; ++v) {
      // Facility i reaches v when its own tree does within MaxCost.
      double want = kInf;
      std::int32_t first = -1;
      std::int32_t atBest = 0;
      for (std::int32_t i = 0; i < c.nl.Count(); ++i) {
        const double ci = own[static_cast<std::size_t>(i) * static_cast<std::size_t>(n) +
                              static_cast<std::size_t>(v - 1)];
        if (ci == kInf || (c.maxCost > 0 && ci > c.maxCost)) continue;
        const double total = ci + c.offset[static_cast<std::size_t>(i)];
        if (total < want - tolerance) {
          want = total;
          first = i;
          atBest = 1;
        } else if (std::fabs(total - want) <= tolerance) {
          ++atBest;
        }
      }
      if (c.maxCost == 0 && want != kInf) {
        EXPECT_NEAR(superCost[v - 1], want, tolerance) << c.where;
      } else if (c.maxCost == 0) {
        EXPECT_EQ(superCost[v - 1], kInf) << c.where;
      }
      const std::string where = c.where + " node " + std::to_string(v);
      if (want == kInf) {
        EXPECT_EQ(c.best[static_cast<std::size_t>(v)], InfiniteCost) << where;
        EXPECT_EQ(c.facility[static_cast<std::size_t>(v)], 65535) << where;
        continue;
      }
      EXPECT_NEAR(c.best[static_cast<std::size_t>(v)], want, tolerance) << where;
      if (atBest == 1 || tieExact) {
        EXPECT_EQ(c.facility[static_cast<std::size_t>(v)], first) << where;
        uniqueChecked += atBest == 1 ? 0 : 1;
      }
    }
  }
  if (tieExact) {
    EXPECT_GT(uniqueChecked, 0) << "no tie was met: the tie rule went unchecked";
  }
}

TEST(IsoCostMulti, EqualsTheSuperSourceTreeWithTheEarlierFacilityOnTies) {
  std::vector<std::unique_ptr<TKmNetwork>> networks;
  std::vector<TMultiCase> cases;
  for (std::uint32_t seed = 1; seed <= 10; ++seed) {
    std::mt19937 rng(seed * 7919);
    networks.push_back(std::make_unique<TKmNetwork>(test::RandomGridLinks(rng)));
    TNetwork& net = networks.back()->net;
    QuarterCosts(net, rng);
    TMultiCase c{&net,
                 {},
                 {},
                 seed % 3 == 0 ? 2.0f : 0.0f,
                 {},
                 {},
                 "seed " + std::to_string(seed),
                 [&net](std::int32_t link, bool forward) {
                   return static_cast<double>(net.GetCost(forward ? 0 : 1, link));
                 }};
    for (int i = 0; i < 5; ++i) {
      c.nl.Add(1 + static_cast<std::int32_t>(rng() % static_cast<std::uint32_t>(net.NodeCount())));
      c.offset.push_back(0.25f * static_cast<float>(rng() % 3));
    }
    c.nl.Add(c.nl[0]);  // the same node again, later: never wins
    c.offset.push_back(c.offset[0]);
    TCalc calc(net);
    calc.SetCostFT(0);
    calc.SetCostTF(1);
    calc.SetCheapest(false);
    calc.MaxCost = c.maxCost;
    TCostArray best2;
    TWordArray facility2;
    calc.IsoCostMulti(c.nl, &c.offset, c.best, c.facility);
    calc.SetThreads(2);
    calc.IsoCostMulti(c.nl, &c.offset, best2, facility2);
    EXPECT_EQ(best2, c.best) << c.where;
    EXPECT_EQ(facility2, c.facility) << c.where;
    EXPECT_EQ(calc.MaxCost, c.maxCost);
    cases.push_back(std::move(c));
  }
  CheckAgainstNetworkx(cases, true, 1e-9);
}

// A calculator keeps its merged result between calls and resets only what the last call
// reached: a small area after a large one (and after a threaded call) must equal a fresh
// calculator's answer, with no cost or facility left over.
TEST(IsoCostMulti, LaterCallsForgetEarlierAreas) {
  std::mt19937 rng(4242);
  TKmNetwork network(test::RandomGridLinks(rng));
  TNetwork& net = network.net;
  const auto facilities = [&](int count) {
    TIntegerList nl;
    for (int i = 0; i < count; ++i)
      nl.Add(1 + static_cast<std::int32_t>(rng() % static_cast<std::uint32_t>(net.NodeCount())));
    return nl;
  };
  TCalc calc(net);
  calc.SetShortest(false);
  struct TCall {
    TIntegerList nl;
    float maxCost;
    std::int32_t threads;
  };
  const std::vector<TCall> calls{{facilities(5), 0, 1},    {facilities(2), 1.5f, 1},
                                 {facilities(4), 0, 2},    {facilities(1), 0.5f, 1},
                                 {facilities(3), 2.0f, 2}, {facilities(1), 0, 1}};
  for (std::size_t k = 0; k < calls.size(); ++k) {
    const TCall& call = calls[k];
    calc.MaxCost = call.maxCost;
    calc.SetThreads(call.threads);
    TCostArray best;
    TWordArray facility;
    calc.IsoCostMulti(call.nl, nullptr, best, facility);
    TCalc fresh(net);
    fresh.SetShortest(false);
    fresh.MaxCost = call.maxCost;
    TCostArray freshBest;
    TWordArray freshFacility;
    fresh.IsoCostMulti(call.nl, nullptr, freshBest, freshFacility);
    EXPECT_EQ(best, freshBest) << "call " << k;
    EXPECT_EQ(facility, freshFacility) << "call " << k;
    std::size_t reached = 0;
    for (const float c : best)
      reached += c < InfiniteCost ? 1 : 0;
    EXPECT_GT(reached, 0u) << "call " << k;
    if (call.maxCost > 0) {
      EXPECT_LT(reached, best.size() - 1) << "call " << k;
    }
  }
}

// Threaded calls keep their worker calculators and the workers' partial results: each call
// must equal a one-thread answer after the settings and the area changed, with nothing left
// over from the call before (the network is large enough for both workers to take trees).
TEST(IsoCostMulti, ThreadedCallsTakeTheSettingsOfEachCall) {
  test::TRoadNetworkOptions options;
  options.columns = options.rows = 60;
  TKmNetwork network(test::GenerateRoadNetwork(options));
  TNetwork& net = network.net;
  TIntegerList nl;
  for (std::int32_t i = 0; i < 32; ++i)
    nl.Add(1 + i * (net.NodeCount() / 32));
  TCalc calc(net);
  calc.SetShortest(false);
  calc.SetThreads(2);
  struct TCall {
    float maxCost;
    bool ignoreOneway;
  };
  for (const TCall call : {TCall{0, false}, TCall{800, true}, TCall{300, false}}) {
    calc.MaxCost = call.maxCost;
    calc.IgnoreOneway = call.ignoreOneway;
    TCostArray best;
    TWordArray facility;
    calc.IsoCostMulti(nl, nullptr, best, facility);
    TCalc single(net);
    single.SetShortest(false);
    single.MaxCost = call.maxCost;
    single.IgnoreOneway = call.ignoreOneway;
    TCostArray singleBest;
    TWordArray singleFacility;
    single.IsoCostMulti(nl, nullptr, singleBest, singleFacility);
    EXPECT_EQ(best, singleBest) << "MaxCost " << call.maxCost;
    EXPECT_EQ(facility, singleFacility) << "MaxCost " << call.maxCost;
  }
}

// With one thread the facility trees run on the calculator itself; its handler hears of the
// facilities only, rising to 100 and then the closing 0, not each tree's own 0..100.
TEST(IsoCostMulti, ProgressCountsFacilitiesOnOneThread) {
  std::mt19937 rng(99);
  TKmNetwork network(test::RandomGridLinks(rng));
  TCalc calc(network.net);
  calc.SetShortest(false);
  std::vector<int> reports;
  calc.OnProgress = [&](TProgress&, int percent, bool&) { reports.push_back(percent); };
  TIntegerList nl;
  for (std::int32_t i = 1; i <= 5; ++i)
    nl.Add(i);
  TCostArray best;
  TWordArray facility;
  calc.IsoCostMulti(nl, nullptr, best, facility);
  ASSERT_GE(reports.size(), 3u);
  EXPECT_EQ(reports.back(), 0);
  reports.pop_back();
  EXPECT_EQ(reports.back(), 100);
  EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end())) << ::testing::PrintToString(reports);
}

TEST(IsoCostMulti, EqualsTheSuperSourceTreeOnBaltimore) {
  KVNET_REQUIRE_DATA_SET(data, "baltimore");
  const test::TTempDir netDir;
  TImport import;
  import.SetDirectory(netDir.Path().string());
  import.Add(data + "/link.shp");
  import.Execute();
  TNetwork net;
  net.SetDirectory(netDir.Path().string());
  net.Open(false, true, false, 0);
  TMultiCase c{&net,
               {},
               {},
               0,
               {},
               {},
               "Baltimore",
               [&net](std::int32_t link, bool) {
                 return static_cast<double>(net.LinkLength(link)); }};
  TRandom random;
  random.SetSeed(4711);
  for (int i = 0; i < 10; ++i) {
    c.nl.Add(net.RandomNode(random));
    c.offset.push_back(static_cast<float>(i % 3) * 0.1f);
  }
  TCalc calc(net);
  calc.SetShortest(false);
  calc.SetThreads(2);
  calc.IsoCostMulti(c.nl, &c.offset, c.best, c.facility);
  // Float sums against double sums: facilities only where the best is clear.
  CheckAgainstNetworkx({c}, false, 1e-4);
}

TEST(IsoCostMulti, RefusesMismatchedOffsets) {
  TKmNetwork fixture(test::SampleLinks());
  TCalc calc(fixture.net);
  TIntegerList nl;
  nl.Add(1);
  nl.Add(2);
  const TCostArray offset{0.5f};
  TCostArray best;
  TWordArray facility;
  EXPECT_THROW(
      {
        try {
          calc.IsoCostMulti(nl, &offset, best, facility);
        } catch (const Exception& e) {
          EXPECT_STREQ(e.what(), "NL and Offset need to have same amount of elements");
          throw;
        }
      },
      Exception);
  EXPECT_TRUE(best.empty());
}

// The reached parts of a link recomputed by hand from the end costs, and their band pieces.
TEST(IsoLinkParts, TableOfEndCosts) {
  struct TCase {
    const char* name;
    iso::TLinkEnds e;
    double M;
    bool serviceArea;
    std::vector<iso::TLinkPart> want;
  };
  const double inf = InfiniteCost;
  const TCase cases[] = {
      // The two sides meet at (6 + 4 - 3) / 8 = 0.875.
      {"meeting",
       {3, 6, 0, 1, 4, 4, true, true},
       10,
       false,
       {{0, 0.875, 3, 4, true, 0}, {0.875, 1, 6, 4, false, 1}}},
      {"apart", {3, 6, 0, 1, 4, 4, true, true}, 6, false, {{0, 0.75, 3, 4, true, 0}}},
      {"gap",
       {1, 2, 0, 1, 10, 10, true, true},
       4,
       false,
       {{0, 0.3, 1, 10, true, 0}, {0.8, 1, 2, 10, false, 1}}},
      {"one end", {1, inf, 0, 65535, 4, 4, true, true}, 3, false, {{0, 0.5, 1, 4, true, 0}}},
      {"far end within", {1, inf, 0, 65535, 4, 4, true, true}, 9, false, {{0, 1, 1, 4, true, 0}}},
      {"one-way from the unreached end", {inf, 1, 65535, 0, 4, 4, true, false}, 9, false, {}},
      {"one-way, both reached", {1, 2, 0, 1, 4, 4, true, false}, 9, false, {{0, 1, 1, 4, true, 0}}},
      {"service area, one facility",
       {3, 6, 2, 2, 4, 4, true, true},
       inf,
       true,
       {{0, 1, 3, 4, true, 2}}},
      {"service area, two facilities",
       {3, 6, 0, 1, 4, 4, true, true},
       inf,
       true,
       {{0, 0.875, 3, 4, true, 0}, {0.875, 1, 6, 4, false, 1}}},
      // End costs that break the triangle inequality and links that cost nothing stay in 0..1.
      {"triangle broken", {0, 9, 0, 1, 1, 1, true, true}, 20, false, {{0, 1, 0, 1, true, 0}}},
      {"free link",
       {2, 2, 0, 1, 0, 0, true, true},
       5,
       false,
       {{0, 0.5, 2, 0, true, 0}, {0.5, 1, 2, 0, false, 1}}},
      {"end beyond the bound", {7, inf, 0, 65535, 4, 4, true, true}, 5, false, {}},
  };
  std::vector<iso::TLinkPart> parts;
  for (const TCase& c : cases) {
    iso::LinkParts(c.e, c.M, c.serviceArea, parts);
    ASSERT_EQ(parts.size(), c.want.size()) << c.name;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      EXPECT_DOUBLE_EQ(parts[i].from, c.want[i].from) << c.name << " part " << i;
      EXPECT_DOUBLE_EQ(parts[i].to, c.want[i].to) << c.name << " part " << i;
      EXPECT_EQ(parts[i].cost0, c.want[i].cost0) << c.name << " part " << i;
      EXPECT_EQ(parts[i].forward, c.want[i].forward) << c.name << " part " << i;
      EXPECT_EQ(parts[i].site, c.want[i].site) << c.name << " part " << i;
      EXPECT_GE(parts[i].from, 0) << c.name;
      EXPECT_LE(parts[i].to, 1) << c.name;
    }
  }
}

TEST(IsoLinkParts, BandPiecesOfTheMeetingLink) {
  const float steps[] = {5, 10};
  std::vector<iso::TBandPiece> pieces;
  // From the from-node (cost 3) over 0.875 of a link costing 4: 3..5 in band 1, 5..6.5 in band 2.
  iso::BandPieces({0, 0.875, 3, 4, true, 0}, steps, pieces);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_DOUBLE_EQ(pieces[0].to, 0.5);
  EXPECT_EQ(pieces[0].band, 0);
  EXPECT_DOUBLE_EQ(pieces[0].cost1, 3);
  EXPECT_DOUBLE_EQ(pieces[0].cost2, 5);
  EXPECT_DOUBLE_EQ(pieces[1].from, 0.5);
  EXPECT_DOUBLE_EQ(pieces[1].to, 0.875);
  EXPECT_EQ(pieces[1].band, 1);
  EXPECT_DOUBLE_EQ(pieces[1].cost2, 6.5);
  // From the to-node (cost 6) over the last 0.125: one piece, 6..6.5 in band 2.
  iso::BandPieces({0.875, 1, 6, 4, false, 1}, steps, pieces);
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_DOUBLE_EQ(pieces[0].to, 0.125);
  EXPECT_EQ(pieces[0].band, 1);
  EXPECT_DOUBLE_EQ(pieces[0].cost1, 6);
  EXPECT_DOUBLE_EQ(pieces[0].cost2, 6.5);
  // A part ending exactly on a step gets no empty piece in the next band.
  iso::BandPieces({0, 0.5, 3, 4, true, 0}, steps, pieces);
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_DOUBLE_EQ(pieces[0].cost2, 5);
}

// A straight road of three 1 km links A-B-C-D with the facility at A and steps 1.5, 2.5: the
// layer holds A-B whole in band 1, B-C cut at 0.5, C-D up to 0.5 in band 2.
TEST(IsoLinkDriveTime, LayerReadBackByGdal) {
  KVNET_REQUIRE_OGRINFO();
  TKmNetwork fixture({{{{0, 0}, {1, 0}}}, {{{1, 0}, {2, 0}}}, {{{2, 0}, {3, 0}}}});
  TNetwork& net = fixture.net;
  TCalc calc(net);
  calc.SetShortest(false);
  TIntegerList nl;
  nl.Add(test::NodeAt(net, 0, 0));
  TStepList steps;
  steps.Add(1.5f);
  steps.Add(2.5f);
  const std::vector<std::string> names{"Depot \"A\""};
  test::TTempDir dir;
  calc.MaxCost = 7;
  calc.IsoLinkDriveTime(dir.File("drive"), gfSHP, nl, nullptr, &steps, &names);
  EXPECT_EQ(calc.MaxCost, 7);
  const test::TOgrLayer layer = test::OgrLayer(dir.File("drive.shp"));
  ASSERT_TRUE(layer.opened) << layer.messages;
  struct TWant {
    std::int32_t link, step;
    double cost1, cost2, x1, x2;
  };
  const TWant want[] = {
      {1, 1, 0, 1, 0, 1}, {2, 1, 1, 1.5, 1, 1.5}, {2, 2, 1.5, 2, 1.5, 2}, {3, 2, 2, 2.5, 2, 2.5}};
  ASSERT_EQ(layer.features.size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    const auto& f = layer.features[i];
    EXPECT_EQ(f.values.at("Center"), "Depot \"A\"");
    EXPECT_EQ(std::stoi(f.values.at("Link")), want[i].link) << i;
    EXPECT_EQ(std::stoi(f.values.at("Step")), want[i].step) << i;
    EXPECT_DOUBLE_EQ(std::stod(f.values.at("Cost1")), want[i].cost1) << i;
    EXPECT_DOUBLE_EQ(std::stod(f.values.at("Cost2")), want[i].cost2) << i;
    const std::vector<TFloatPoint> line = test::LinePoints(f.geometry);
    ASSERT_GE(line.size(), 2u) << f.geometry;
    EXPECT_NEAR(line.front().x, want[i].x1, 1e-9) << i;
    EXPECT_NEAR(line.back().x, want[i].x2, 1e-9) << i;
  }
  // From the middle of link 2 with offset 1: the same cuts, costs carrying the offset.
  calc.IsoLinkDriveTimeDyn(dir.File("dyn"), gfSHP, {2, 0.5}, 1, &steps);
  const test::TOgrLayer dyn = test::OgrLayer(dir.File("dyn.shp"));
  ASSERT_TRUE(dyn.opened) << dyn.messages;
  double covered = 0;
  for (const auto& f : dyn.features) {
    const std::vector<TFloatPoint> line = test::LinePoints(f.geometry);
    ASSERT_GE(line.size(), 2u);
    covered += std::fabs(line.back().x - line.front().x);
    EXPECT_GE(std::stod(f.values.at("Cost1")), 1);
    EXPECT_LE(std::stod(f.values.at("Cost2")), 2.5);
  }
  EXPECT_NEAR(covered, 3.0, 1e-9);  // 1.5 km each way from x = 1.5
  // Errors, checked before anything changes.
  const auto message = [&](const std::function<void()>& call) {
    try {
      call();
    } catch (const Exception& e) {
      return std::string(e.what());
    }
    return std::string("no exception");
  };
  TStepList empty;
  EXPECT_EQ(
      message([&] { calc.IsoLinkDriveTime(dir.File("x"), gfSHP, nl, nullptr, &empty, nullptr); }),
      "Steplist is empty");
  const std::vector<std::string> two{"a", "b"};
  EXPECT_EQ(
      message([&] { calc.IsoLinkDriveTime(dir.File("x"), gfSHP, nl, nullptr, &steps, &two); }),
      "Stringlist need to have same length as Nodelist");
  EXPECT_EQ(message([&] {
              calc.IsoLinkDriveTimeDyn(dir.File("x"), gfSHP, {2, 0.5}, 2.5f, &steps);
            }),
            "Offset is larger than the steplist");
  EXPECT_EQ(message([&] {
              calc.IsoLinkDriveTimeDyn(dir.File("x"), gfSHP, {2, 0.5}, -1, &steps);
            }),
            "Offset must be >= 0");
}

// Two facilities at the ends of the road: every link goes to the nearer one, the middle link is
// split where both arrive at the same cost, and threads 1 and 2 write the same layer.
TEST(IsoLinkServiceArea, SplitsBetweenFacilities) {
  KVNET_REQUIRE_OGRINFO();
  TKmNetwork fixture({{{{0, 0}, {1, 0}}}, {{{1, 0}, {2, 0}}}, {{{2, 0}, {3, 0}}}});
  TNetwork& net = fixture.net;
  TCalc calc(net);
  calc.SetShortest(false);
  TIntegerList nl;
  nl.Add(test::NodeAt(net, 0, 0));
  nl.Add(test::NodeAt(net, 3, 0));
  const TCostArray offset{0, 0.5f};
  test::TTempDir dir;
  calc.IsoLinkServiceArea(dir.File("one"), gfCSV, nl, &offset);
  calc.SetThreads(2);
  calc.IsoLinkServiceArea(dir.File("two"), gfCSV, nl, &offset);
  EXPECT_EQ(test::ReadFileBytes(dir.File("one.csv")), test::ReadFileBytes(dir.File("two.csv")));
  calc.IsoLinkServiceArea(dir.File("area"), gfSHP, nl, &offset);
  const test::TOgrLayer layer = test::OgrLayer(dir.File("area.shp"));
  ASSERT_TRUE(layer.opened) << layer.messages;
  // Facility 0 reaches x at cost x, facility 1 at 3.5 - x: they meet at x = 1.75.
  struct TWant {
    int center, link;
    double x1, x2;
  };
  const TWant want[] = {{0, 1, 0, 1}, {0, 2, 1, 1.75}, {1, 2, 2, 1.75}, {1, 3, 2, 3}};
  ASSERT_EQ(layer.features.size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    const auto& f = layer.features[i];
    EXPECT_EQ(std::stoi(f.values.at("Center")), want[i].center) << i;
    EXPECT_EQ(std::stoi(f.values.at("Link")), want[i].link) << i;
    const std::vector<TFloatPoint> line = test::LinePoints(f.geometry);
    ASSERT_GE(line.size(), 2u);
    EXPECT_NEAR(line.front().x, want[i].x1, 1e-9) << i;
    EXPECT_NEAR(line.back().x, want[i].x2, 1e-9) << i;
  }
}

}  // namespace
}  // namespace kvnet
