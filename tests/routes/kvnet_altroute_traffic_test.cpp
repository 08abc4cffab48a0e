// Alternative routes on hand-made networks whose alternatives are known (three ways of different
// length, a short bypass next to a real detour), their checks and cancel; traffic assignment
// against the sum of one route per trip (the location form against the stretches each route
// covers, computed here piece by piece), the pieces of the 5/15/10 example, trips on one link and
// the errors list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "foundation/kvnet_exceptions.h"
#include "routes/kvnet_routecalc.h"
#include "spatial/kvnet_spatialsearch.h"
#include "store/kvnet_network.h"
#include "support/kvnet_test_networks.h"

namespace kvnet {
namespace {

using test::NodeAt;
using test::ParseLinks;
using test::TNetworkDir;
using test::TNetworkWriterOptions;

struct TOpenNet {
  std::unique_ptr<TNetworkDir> dir;
  TNetwork net;
  explicit TOpenNet(const std::vector<test::TSupportLink>& links) {
    TNetworkWriterOptions options;
    options.unit = cuKm;
    options.allowLoops = false;
    options.spatialIndex = true;
    dir = std::make_unique<TNetworkDir>(links, options);
    net.SetDirectory(dir->Path());
    net.Open(true, true, true, 0);
  }
};

// Every link follows on from the one before through the route's node.
void ExpectValidRoute(const TNetwork& net, const TRoute& route) {
  ASSERT_FALSE(route.links.empty());
  ASSERT_EQ(route.nodes.size() + 1, route.links.size());
  const auto head = [&](std::int32_t link) {
    return link > 0 ? net.Link2ToNode(link) : net.Link2FromNode(-link);
  };
  const auto tail = [&](std::int32_t link) {
    return link > 0 ? net.Link2FromNode(link) : net.Link2ToNode(-link);
  };
  for (std::size_t i = 0; i < route.nodes.size(); ++i) {
    EXPECT_EQ(head(route.links[i]), route.nodes[i]);
    EXPECT_EQ(tail(route.links[i + 1]), route.nodes[i]);
  }
}

bool Passes(const TRoute& route, std::int32_t node) {
  for (const std::int32_t n : route.nodes)
    if (n == node) return true;
  return false;
}

// ---- alternative routes

// Three ways from S (0,0) to T (10,0) through M1, M2, M3 of about 10, 12 and 15 km; the trip runs
// from the middle of link 1 (west of S) to the middle of link 2 (east of T).
constexpr const char* kThreeWays =
    "-0.2 0, 0 0; 10 0, 10.2 0;"        // 1, 2: the shared ends
    "0 0, 5 0; 5 0, 10 0;"              // 3, 4: through M1
    "0 0, 5 3.3166; 5 3.3166, 10 0;"    // 5, 6: through M2
    "0 0, 5 -5.5902; 5 -5.5902, 10 0";  // 7, 8: through M3

struct TThreeWays : TOpenNet {
  std::int32_t m1, m2, m3;
  TThreeWays() : TOpenNet(ParseLinks(kThreeWays)) {
    m1 = NodeAt(net, 5, 0);
    m2 = NodeAt(net, 5, 3.3166);
    m3 = NodeAt(net, 5, -5.5902);
    net.CreateArrayCost(2);  // array 1 is the scratch array
  }
  void Prepare(TRouteCalc& calc) {
    calc.SetCost(1);
    calc.SetCheapest(false);
  }
};

TEST(AltRouteDyn, PenaltyFindsTheThreeWaysInOrderOfLength) {
  TThreeWays fx;
  const TLocation loc1{1, 0.5};
  const TLocation loc2{2, 0.5};
  TRouteCalc calc(fx.net);
  fx.Prepare(calc);
  TAltRouteList arl;
  // Factor 2: M2 (12) beats M1 penalised (20), then M3 (15); the fourth search repeats M1.
  calc.AltRouteDyn(loc1, loc2, -1, 1, 0, 0, 2.0, arl);
  ASSERT_EQ(arl.Count(), 3);
  const std::int32_t middle[3] = {fx.m1, fx.m2, fx.m3};
  for (std::int32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ExpectValidRoute(fx.net, arl[i].route);
    EXPECT_TRUE(Passes(arl[i].route, middle[i]));
    EXPECT_NEAR(arl[i].distance, fx.net.RouteLength(arl[i].route), 1e-4);
    EXPECT_EQ(arl[i].sortvar, arl[i].distance);
    EXPECT_EQ(arl[i].time, 0) << "no time array: no time";
  }
  EXPECT_NEAR(arl[0].distance, 10.2, 1e-3);
  EXPECT_NEAR(arl[1].distance, 12.2, 1e-3);
  EXPECT_NEAR(arl[2].distance, 15.2, 1e-3);
  // The first alternative is the shortest route.
  TRouteCalc plain(fx.net);
  TRoute shortest;
  plain.RouteDynEx(loc1, loc2, shortest);
  EXPECT_EQ(arl[0].route.links, shortest.links);

  // Stop rules: the wanted number; Factor 1.3 lets the penalised M1 (13) beat M3 (15), so the
  // third search repeats M1 and ends the list at two.
  for (const auto& [numRoutes, factor, expected] :
       {std::tuple{1, 2.0, 1}, std::tuple{2, 2.0, 2}, std::tuple{5, 2.0, 3}, std::tuple{0, 1.3, 2},
        std::tuple{0, 1.0001, 1}}) {
    calc.AltRouteDyn(loc1, loc2, -1, 1, numRoutes, 0, factor, arl);
    EXPECT_EQ(arl.Count(), expected) << numRoutes << " routes, factor " << factor;
  }
}

TEST(AltRouteDyn, OrderedByTimeWithATimeArray) {
  TThreeWays fx;
  fx.net.CreateArrayTime(1);  // 60 km/h: minutes = kilometres
  fx.net.SetTime(0, 7, 2.2f);
  fx.net.SetTime(0, 8, 2.2f);
  TRouteCalc calc(fx.net);
  fx.Prepare(calc);
  TAltRouteList arl;
  // Factor 3: M3 (4.4 min), then M1 (10), then M2 (12), then M3 again (13.2 < 30, 36).
  calc.AltRouteDyn({1, 0.5}, {2, 0.5}, 0, 1, 0, 0, 3.0, arl);
  ASSERT_EQ(arl.Count(), 3);
  EXPECT_TRUE(Passes(arl[0].route, fx.m3));
  EXPECT_TRUE(Passes(arl[1].route, fx.m1));
  EXPECT_TRUE(Passes(arl[2].route, fx.m2));
  EXPECT_NEAR(arl[0].time, 4.4 + 0.2, 1e-4);
  EXPECT_NEAR(arl[2].time, 12.2, 1e-3);
  for (std::int32_t i = 0; i < 3; ++i)
    EXPECT_EQ(arl[i].sortvar, arl[i].time);
  EXPECT_NEAR(arl[0].distance, 15.2, 1e-3);
}

TEST(AltRouteDyn, ShortIndependentStretchesAreRejected) {
  // Straight S-X-Y-T (10 km), a bypass X-Z-Y of 1.08 km beside the 1 km X-Y, and a detour
  // through W of 19.5 km. Factor 2: the bypass costs 19.08, the detour 19.5, the straight way 20.
  TOpenNet fx(
      ParseLinks("-0.2 0, 0 0; 10 0, 10.2 0;"              // 1, 2
                 "0 0, 4.5 0; 4.5 0, 5.5 0; 5.5 0, 10 0;"  // 3, 4, 5
                 "4.5 0, 5 0.2; 5 0.2, 5.5 0;"             // 6, 7: bypass
                 "0 0, 5 8.3702; 5 8.3702, 10 0"));        // 8, 9: detour
  fx.net.CreateArrayCost(2);
  const std::int32_t z = NodeAt(fx.net, 5, 0.2);
  const std::int32_t w = NodeAt(fx.net, 5, 8.3702);
  TRouteCalc calc(fx.net);
  calc.SetCost(1);
  calc.SetCheapest(false);
  TAltRouteList arl;
  // No check: the bypass is the second route.
  calc.AltRouteDyn({1, 0.5}, {2, 0.5}, -1, 1, 2, 0, 2.0, arl);
  ASSERT_EQ(arl.Count(), 2);
  EXPECT_TRUE(Passes(arl[1].route, z));
  // 0.2 x 10.2 km = 2.04 km: the bypass is too short and the detour comes second.
  calc.AltRouteDyn({1, 0.5}, {2, 0.5}, -1, 1, 2, 0.2, 2.0, arl);
  ASSERT_EQ(arl.Count(), 2);
  EXPECT_TRUE(Passes(arl[1].route, w));
  EXPECT_FALSE(Passes(arl[1].route, z));
  ExpectValidRoute(fx.net, arl[1].route);
}

TEST(AltRouteDyn, RefusesBadArgumentsBeforeTouchingAnything) {
  TThreeWays fx;
  fx.net.SetCost(1, 3, 77.0f);  // a value the operation's first fill would overwrite
  const float before = fx.net.GetCost(1, 3);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct TCase {
    const char* name;
    std::int32_t timeIndex;
    std::int32_t tmpCostIndex;
    double smallDev;
    double factor;
    bool cheapest;
    const char* message;
  };
  const TCase cases[] = {
      {"time index", 0, 1, 0, 2, true, "TimeIndex must be smaller than -1 (is 0)"},
      {"cost index", -1, 2, 0, 2, true, "TmpCostIndex must be 0 to 1 (is 2)"},
      {"factor 1", -1, 1, 0, 1, true, "Factor must be greater than 1"},
      {"NaN factor", -1, 1, 0, nan, true, "Factor must be greater than 1"},
      {"infinite factor", -1, 1, 0, HUGE_VAL, true, "Factor must be greater than 1"},
      {"NaN deviation", -1, 1, nan, 2, true, "SmallDeviationsFactor"},
      {"shortest", -1, 1, 0, 2, false, "Call SetCheapest first"},
      {"other array", -1, 0, 0, 2, true, "must route on cost array 0"},
      // Several faults: the checks run in their order.
      {"order", 0, 2, nan, 1, false, "TimeIndex must be smaller than -1 (is 0)"},
      {"order without time", -1, 2, nan, 1, false, "TmpCostIndex must be 0 to 1 (is 2)"},
      {"order of factor", -1, 1, nan, 1, false, "Factor must be greater than 1"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TRouteCalc calc(fx.net);
    if (c.cheapest) {
      fx.Prepare(calc);
    } else {
      calc.SetShortest(false);
    }
    TAltRouteList arl;
    arl.Add(TAltRoute{});
    try {
      calc.AltRouteDyn({1, 0.5}, {2, 0.5}, c.timeIndex, c.tmpCostIndex, 0, c.smallDev, c.factor,
                       arl);
      ADD_FAILURE() << "no exception";
    } catch (const EOutOfRange& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    } catch (const Exception& e) {
      // Only the cost array the calculator routes on is the calculator's own fault.
      EXPECT_STREQ(c.name, "other array") << e.what();
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    EXPECT_EQ(arl.Count(), 1);
    EXPECT_EQ(fx.net.GetCost(1, 3), before);
  }
}

TEST(AltRouteDyn, ANegativeSmallDeviationsFactorSwitchesTheCheckOffLikeZero) {
  TThreeWays fx;
  TRouteCalc calc(fx.net);
  fx.Prepare(calc);
  TAltRouteList off;
  TAltRouteList negative;
  calc.AltRouteDyn({1, 0.5}, {2, 0.5}, -1, 1, 0, 0, 2.0, off);
  calc.AltRouteDyn({1, 0.5}, {2, 0.5}, -1, 1, 0, -1, 2.0, negative);
  ASSERT_EQ(negative.Count(), off.Count());
  for (std::int32_t i = 0; i < off.Count(); ++i)
    EXPECT_EQ(negative[i].route.links, off[i].route.links);
}

TEST(AltRouteDyn, CancelStopsAfterTheAcceptedRoute) {
  TThreeWays fx;
  TRouteCalc calc(fx.net);
  fx.Prepare(calc);
  int calls = 0;
  calc.OnProgress = [&](TProgress&, int, bool& cancel) {
    ++calls;
    cancel = true;
  };
  TAltRouteList arl;
  calc.AltRouteDyn({1, 0.5}, {2, 0.5}, -1, 1, 0, 0, 2.0, arl);
  EXPECT_EQ(arl.Count(), 1);
  EXPECT_GE(calls, 1);
}

TEST(AltRouteDyn, NoRouteLeavesTheListEmpty) {
  TOpenNet fx(ParseLinks("0 0, 1 0; 5 0, 6 0"));
  fx.net.CreateArrayCost(1);
  TRouteCalc calc(fx.net);
  calc.SetCost(0);
  calc.SetCheapest(false);
  TAltRouteList arl;
  arl.Add(TAltRoute{});
  calc.AltRouteDyn({1, 0.5}, {2, 0.5}, -1, 0, 0, 0.1, 1.5, arl);
  EXPECT_EQ(arl.Count(), 0);
}

// ---- traffic assignment

// Records of the array layer by link: the attribute values after the id.
std::multimap<std::int32_t, std::vector<double>> Records(const TGISArray& array) {
  std::multimap<std::int32_t, std::vector<double>> out;
  for (std::int32_t r = 0; r < array.RecCount; ++r) {
    const TRec& rec = array.Rec[static_cast<std::size_t>(r)];
    std::vector<double> values;
    for (std::size_t f = 1; f < rec.Attr.size(); ++f)
      values.push_back(std::get<double>(rec.Attr[f]));
    out.emplace(std::get<std::int32_t>(rec.Attr[0]), values);
  }
  return out;
}

// P (0,0) - Q (1,0) - R (5,0) - S (6,0) as links 1, 2, 3, and link 4 far away (it gives the
// search area its height).
struct TChain : TOpenNet {
  TChain() : TOpenNet(ParseLinks("0 0, 1 0; 1 0, 5 0; 5 0, 6 0; 20 -3, 21 3")) {}
};

TEST(TrafficAssignmentDyn, PiecesOfTheStartAndEndLinks) {
  TChain fx;
  TTrafficList tl;
  tl.Add({{2, 0.1}, {5.5, 0.1}, 10});  // starts at 0.25 on link 2, ends on link 3
  tl.Add({{0.5, 0.1}, {4, 0.1}, 5});   // starts on link 1, ends at 0.75 on link 2
  tl.Add({{0.5, 0}, {20.5, 0}, 1});    // no route
  tl.Add({{0.5, 0}, {20.5, 0}, 0});    // volume 0: ignored
  TRouteCalc calc(fx.net);
  std::unique_ptr<TIntegerList> errors;
  calc.TrafficAssignmentDyn("traffic", gfArray, tl, errors);
  ASSERT_TRUE(errors);
  ASSERT_EQ(errors->Count(), 1);
  EXPECT_EQ((*errors)[0], 2);
  using R = std::vector<double>;
  const std::multimap<std::int32_t, R> expected = {{1, R{0.5, 1, 5, 0}},
                                                   {2, R{0, 0.25, 5, 0}},
                                                   {2, R{0.25, 0.75, 15, 0}},
                                                   {2, R{0.75, 1, 10, 0}},
                                                   {3, R{0, 0.5, 10, 0}}};
  EXPECT_EQ(Records(calc.GISarray()), expected);
  // The pieces' geometry is their part of the link.
  const TRec& piece = calc.GISarray().Rec[2];
  ASSERT_EQ(piece.Coord.size(), 1u);
  EXPECT_NEAR(piece.Coord[0].front().x, 2, 1e-9);
  EXPECT_NEAR(piece.Coord[0].back().x, 4, 1e-9);

  // A trip on link 2 alone, to-from from 0.5 to 0.25, loads only that stretch.
  tl.Add({{3, -0.1}, {2, -0.1}, 2});
  calc.TrafficAssignmentDyn("traffic", gfArray, tl, errors);
  const std::multimap<std::int32_t, R> withOneLink = {
      {1, R{0.5, 1, 5, 0}},     {2, R{0, 0.25, 5, 0}},  {2, R{0.25, 0.5, 15, 2}},
      {2, R{0.5, 0.75, 15, 0}}, {2, R{0.75, 1, 10, 0}}, {3, R{0, 0.5, 10, 0}}};
  EXPECT_EQ(Records(calc.GISarray()), withOneLink);
}

TEST(TrafficAssignment, NodesErrorsAndSkippedTrips) {
  TChain fx;
  TTrafficList tl;
  tl.Add({{0.1, 0.1}, {5.1, 0.1}, 10});  // P to R
  tl.Add({{0.1, 0}, {0.2, 0}, 7});       // both at P: skipped, no error
  tl.Add({{6, 0.1}, {1, 0.1}, 3});       // S to Q
  tl.Add({{0, 0}, {21, 0}, 4});          // no route
  TRouteCalc calc(fx.net);
  std::unique_ptr<TIntegerList> errors;
  calc.TrafficAssignment("traffic", gfArray, tl, errors);
  ASSERT_TRUE(errors);
  ASSERT_EQ(errors->Count(), 1);
  EXPECT_EQ((*errors)[0], 3);
  using R = std::vector<double>;
  const std::multimap<std::int32_t, R> expected = {{1, R{10, 0}}, {2, R{10, 3}}, {3, R{0, 3}}};
  EXPECT_EQ(Records(calc.GISarray()), expected);
  // Without the failing trip there is no list.
  tl.Delete(3);
  calc.TrafficAssignment("traffic", gfArray, tl, errors);
  EXPECT_FALSE(errors);
}

TEST(TrafficAssignment, BadTripsRaiseBeforeAnyRouting) {
  TChain fx;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const TTraffic bad[] = {{{nan, 0}, {1, 0}, 1},
                          {{0, 0}, {1, HUGE_VAL}, 1},
                          {{0, 0}, {1, 0}, std::numeric_limits<float>::quiet_NaN()}};
  test::TTempDir dir;
  for (const bool dyn : {false, true}) {
    for (const TTraffic& trip : bad) {
      TTrafficList tl;
      tl.Add({{0, 0}, {5, 0}, 1});
      tl.Add(trip);
      TRouteCalc calc(fx.net);
      calc.OnProgress = [](TProgress&, int, bool&) { ADD_FAILURE() << "a trip was routed"; };
      std::unique_ptr<TIntegerList> errors = std::make_unique<TIntegerList>();
      const std::string file = dir.File("traffic");
      try {
        if (dyn) {
          calc.TrafficAssignmentDyn(file, gfCSV, tl, errors);
        } else {
          calc.TrafficAssignment(file, gfCSV, tl, errors);
        }
        ADD_FAILURE() << "no exception";
      } catch (const Exception& e) {
        EXPECT_NE(std::string(e.what()).find("rip 1"), std::string::npos) << e.what();
      }
      EXPECT_TRUE(std::filesystem::is_empty(dir.Path())) << "nothing written";
    }
    // A trip of volume 0 is neither routed nor reported: its points are not looked at.
    TTrafficList tl;
    tl.Add({{0, 0}, {5, 0}, 1});
    tl.Add({{nan, 0}, {1, 0}, 0});
    TRouteCalc calc(fx.net);
    std::unique_ptr<TIntegerList> errors;
    test::TTempDir zeroDir;
    if (dyn) {
      calc.TrafficAssignmentDyn(zeroDir.File("zero"), gfCSV, tl, errors);
    } else {
      calc.TrafficAssignment(zeroDir.File("zero"), gfCSV, tl, errors);
    }
    EXPECT_FALSE(errors);
  }
}

// Whether a location route covers position x of link (in its direction dir, +1 or -1).
bool Covers(const TRoute& route, std::int32_t link, double x, int dir) {
  const std::size_t n = route.links.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (std::abs(route.links[i]) != link || (route.links[i] > 0 ? 1 : -1) != dir) continue;
    double lo = 0;
    double hi = 1;
    const double p = route.percent1;
    const double q = route.percent2;
    if (n == 1) {
      lo = std::min(p, q);
      hi = std::max(p, q);
    } else if (i == 0) {
      (dir > 0 ? lo : hi) = p;
    } else if (i == n - 1) {
      (dir > 0 ? hi : lo) = q;
    }
    if (lo < x && x < hi) return true;
  }
  return false;
}

TEST(TrafficAssignment, VolumesEqualTheSumOfOneRoutePerTrip) {
  std::size_t written = 0;
  for (std::uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    TOpenNet fx(test::RandomGridLinks(rng));
    std::uniform_real_distribution<double> coord(-0.3, 5.3);
    TTrafficList tl;
    for (int i = 0; i < 25; ++i)
      tl.Add(
          {{coord(rng), coord(rng)}, {coord(rng), coord(rng)}, 1.0f + static_cast<float>(i % 3)});
    TRouteCalc calc(fx.net);
    std::unique_ptr<TIntegerList> errors;

    // Nodes: each trip's route from the nearest node to the nearest node.
    calc.TrafficAssignment("t", gfArray, tl, errors);
    std::map<std::int32_t, std::vector<double>> nodeExpected;
    TRouteCalc oracle(fx.net);
    TSpatialSearch search(fx.net);
    std::vector<std::int32_t> failed;
    for (std::int32_t i = 0; i < tl.Count(); ++i) {
      const std::int32_t a = search.NearestNodeSimple(tl[i].P1);
      const std::int32_t b = search.NearestNodeSimple(tl[i].P2);
      if (a == b) continue;
      if (oracle.Route(a, b) <= 0) {
        failed.push_back(i);
        continue;
      }
      for (const std::int32_t link : oracle.RouteFind(b).links) {
        auto& v = nodeExpected[std::abs(link)];
        v.resize(2);
        v[link > 0 ? 0 : 1] += tl[i].Volume;
      }
    }
    std::multimap<std::int32_t, std::vector<double>> expected(nodeExpected.begin(),
                                                              nodeExpected.end());
    EXPECT_EQ(Records(calc.GISarray()), expected);
    EXPECT_EQ(errors ? std::vector<std::int32_t>(errors->begin(), errors->end())
                     : std::vector<std::int32_t>{},
              failed);

    // Locations: every written piece carries what the trips' routes cover at its middle, and
    // nothing loaded lies outside the pieces.
    calc.TrafficAssignmentDyn("t", gfArray, tl, errors);
    std::vector<TRoute> routes;
    failed.clear();
    for (std::int32_t i = 0; i < tl.Count(); ++i) {
      TRoute route;
      const float cost = oracle.RouteDynEx(search.NearestLocationSimple(tl[i].P1),
                                           search.NearestLocationSimple(tl[i].P2), route);
      if (cost <= 0) {
        failed.push_back(i);
        route = TRoute{};
      }
      routes.push_back(route);
    }
    EXPECT_EQ(errors ? std::vector<std::int32_t>(errors->begin(), errors->end())
                     : std::vector<std::int32_t>{},
              failed);
    const auto load = [&](std::int32_t link, double x, int dir) {
      double sum = 0;
      for (std::int32_t i = 0; i < tl.Count(); ++i) {
        if (Covers(routes[static_cast<std::size_t>(i)], link, x, dir)) sum += tl[i].Volume;
      }
      return sum;
    };
    const auto pieces = Records(calc.GISarray());
    written += pieces.size();
    for (const auto& [link, v] : pieces) {
      const double mid = (v[0] + v[1]) / 2;
      EXPECT_EQ(v[2], load(link, mid, 1)) << "link " << link << " at " << mid;
      EXPECT_EQ(v[3], load(link, mid, -1)) << "link " << link << " at " << mid;
    }
    for (std::int32_t link = 1; link <= fx.net.LinkCount(); ++link) {
      std::vector<double> cuts = {0, 1};
      for (const TRoute& r : routes) {
        if (r.links.empty()) continue;
        if (std::abs(r.links.front()) == link) cuts.push_back(r.percent1);
        if (std::abs(r.links.back()) == link) cuts.push_back(r.percent2);
      }
      std::sort(cuts.begin(), cuts.end());
      for (std::size_t c = 0; c + 1 < cuts.size(); ++c) {
        const double mid = (cuts[c] + cuts[c + 1]) / 2;
        if (cuts[c] == cuts[c + 1] || load(link, mid, 1) + load(link, mid, -1) == 0) continue;
        bool covered = false;
        const auto range = pieces.equal_range(link);
        for (auto it = range.first; it != range.second; ++it)
          covered = covered || (it->second[0] < mid && mid < it->second[1]);
        EXPECT_TRUE(covered) << "link " << link << " at " << mid;
      }
    }
  }
  EXPECT_GT(written, 100U) << "the trips load the networks";
}

}  // namespace
}  // namespace kvnet
