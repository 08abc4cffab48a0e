// Driving directions on hand-built networks whose answers are known: turn angles at a junction,
// roundabout exits, a change of road name, sharp bends, tours with via stops and points of
// interest, the five layouts against the routes' own lengths and times, clock texts, the
// argument checks, and the choice of street sides against trying every combination.
#include "routes/kvnet_drivingdirections.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "foundation/kvnet_exceptions.h"
#include "gisout/kvnet_gisarray.h"
#include "gisout/kvnet_giswriter.h"
#include "routes/kvnet_routecalc.h"
#include "routes/kvnet_turntexts.h"
#include "store/kvnet_network.h"
#include "store/kvnet_roadnamefile.h"
#include "support/kvnet_test_networks.h"
#include "support/kvnet_test_support.h"

namespace kvnet {
namespace {

constexpr std::uint16_t kRoundabout = 1u << kBitRoundAbout;
constexpr std::uint16_t kOneWayFT = 1u << kBitOnewayFT;

struct TNamedLink {
  std::string line;  // "x y, x y, ..." in kilometres
  std::string name;
  std::uint16_t attribute = 0;
};

// A network in kilometres with road-name set 1, a time array (60 km/h: minutes = km) and a cost
// array (= length).
class TNamedNetwork {
 public:
  explicit TNamedNetwork(const std::vector<TNamedLink>& links, bool arrays = true)
      : dir(Support(links), Options()) {
    std::string csv;
    for (const TNamedLink& l : links)
      csv += "\"" + l.name + "\"\r\n";
    test::WriteFileBytes(input.File("names.csv"), csv);
    TRoadNameFile writer;
    writer.Import1({input.File("names.csv")}, dir.Path(), 65001, 1, 0);
    net.SetDirectory(dir.Path());
    net.Open(true, true, false, 0);
    net.OpenRoadName(1, true);
    if (arrays) {
      net.CreateArrayTime(1);
      net.CreateArrayCost(1);
    }
  }
  std::int32_t Node(double x, double y) const {
    const std::int32_t n = test::NodeAt(net, x, y);
    EXPECT_NE(n, 0) << x << " " << y;
    return n;
  }

  test::TTempDir input;
  test::TNetworkDir dir;
  TNetwork net;

 private:
  static std::vector<test::TSupportLink> Support(const std::vector<TNamedLink>& links) {
    std::vector<test::TSupportLink> out;
    for (const TNamedLink& l : links) {
      test::TSupportLink s = test::ParseLinks(l.line).at(0);
      s.attribute = l.attribute;
      out.push_back(s);
    }
    return out;
  }
  static test::TNetworkWriterOptions Options() {
    test::TNetworkWriterOptions o;
    o.unit = cuKm;
    o.allowLoops = false;
    return o;
  }
};

using TRow = std::map<std::string, std::string>;

// Runs fn with an array writer and returns the records as field name -> value text.
std::vector<TRow> Table(TNetwork& net, const std::function<void(TGISWriter*)>& fn,
                        std::vector<std::vector<TFloatPoint>>* geometry = nullptr) {
  TGISArray array;
  std::unique_ptr<TGISWriter> writer = net.GISoutputInit("directions", gfArray);
  writer->GISarray = &array;
  fn(writer.get());
  std::vector<TRow> rows;
  for (std::int32_t r = 0; r < array.RecCount; ++r) {
    const TRec& rec = array.Rec[static_cast<std::size_t>(r)];
    TRow row;
    for (std::size_t f = 0; f < array.Field.size(); ++f)
      row[array.Field[f].Name] = GISValueToText(rec.Attr[f]);
    rows.push_back(row);
    if (geometry != nullptr) {
      std::vector<TFloatPoint> pts;
      for (const auto& part : rec.Coord)
        pts.insert(pts.end(), part.begin(), part.end());
      geometry->push_back(pts);
    }
  }
  return rows;
}

double Num(const TRow& row, const std::string& field) {
  return std::stod(row.at(field));
}

using test::Failure;

// A junction at (0, 0) reached from the west on "Oak St"; one road leaves it for each kind of
// turn.
std::vector<TNamedLink> JunctionLinks() {
  return {
      {"-1 0, 0 0", "Oak St"},       {"0 0, 2 0", "Straight St"},
      {"0 0, 0 1", "Left St"},       {"0 0, 0 -1", "Right St"},
      {"0 0, -0.6 0.6", "Sharp St"}, {"0 0, -1 -0.26794919243", "Back St"},
  };
}

TEST(DrivingDirections, TurnsAtAJunctionHaveTheirAnglesAndTexts) {
  TNamedNetwork fx(JunctionLinks());
  TRouteCalc calc(fx.net);
  calc.SetFastest(false);
  TTurnTexts texts;
  TDrivingDirections dd(calc);
  dd.SetRoadFileID(1);
  dd.SetTurnText(&texts);
  dd.SetRoundTrip(false);
  struct TCase {
    TFloatPoint to;
    std::string road;
    std::int32_t turn;
    std::string text;
    double length;
  };
  const TCase cases[] = {
      {{2, 0}, "Straight St", 0, "Straight on", 2},
      {{0, 1}, "Left St", 90, "Turn to the left", 1},
      {{0, -1}, "Right St", 270, "Turn to the right", 1},
      {{-0.6, 0.6}, "Sharp St", 135, "Sharp turn to the left", std::hypot(0.6, 0.6)},
      {{-1, -0.26794919243}, "Back St", 195, "U-turn like", std::hypot(1, 0.26794919243)},
  };
  const std::int32_t from = fx.Node(-1, 0);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.road);
    const std::int32_t to = fx.Node(c.to.x, c.to.y);
    const auto rows = Table(fx.net, [&](TGISWriter* w) { dd.Route(w, from, to); });
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].at("Name"), "Oak St");
    EXPECT_EQ(rows[0].at("Turn"), std::to_string(c.turn));
    EXPECT_EQ(rows[0].at("TurnText"), c.text);
    EXPECT_DOUBLE_EQ(Num(rows[0], "Dist"), 1);
    EXPECT_DOUBLE_EQ(Num(rows[0], "Time"), 1);  // 60 km/h
    EXPECT_EQ(rows[1].at("Name"), c.road);
    EXPECT_EQ(rows[1].at("Turn"), "0");
    EXPECT_EQ(rows[1].at("TurnText"), "Straight on");
    EXPECT_NEAR(Num(rows[1], "Dist"), c.length, 1e-6);
    // Totals are the route's own length and time.
    calc.Route(from, to);
    const TRoute route = calc.RouteFind(to);
    EXPECT_NEAR(Num(rows[1], "TotalDist"), fx.net.RouteLength(route), 1e-6);
    EXPECT_NEAR(Num(rows[1], "TotalTime"), calc.RouteTime(route), 1e-5);
    EXPECT_NEAR(Num(rows[1], "TotalDirectDist"), 1 + std::hypot(c.to.x, c.to.y), 1e-6);
  }
}

// A one-way roundabout (counter-clockwise diamond) with an arm at each corner.
std::vector<TNamedLink> RoundaboutLinks() {
  const std::uint16_t ring = kRoundabout | kOneWayFT;
  return {
      {"4 0, 1 0", "East Rd"},      {"1 0, 0 1", "Ring", ring},  {"0 1, -1 0", "Ring", ring},
      {"-1 0, 0 -1", "Ring", ring}, {"0 -1, 1 0", "Ring", ring}, {"0 1, 0 4", "North Rd"},
      {"-1 0, -4 0", "West Rd"},    {"0 -1, 0 -4", "South Rd"},
  };
}

TEST(DrivingDirections, RoundaboutExitsAreCounted) {
  TNamedNetwork fx(RoundaboutLinks());
  TRouteCalc calc(fx.net);
  calc.SetShortest(false);
  TTurnTexts texts;
  TDrivingDirections dd(calc);
  dd.SetRoadFileID(1);
  dd.SetTurnText(&texts);
  dd.SetRoundTrip(false);
  const std::int32_t east = fx.Node(4, 0);
  struct TCase {
    TFloatPoint to;
    std::string road;
    std::int32_t turn;
    std::int32_t ringLinks;
    bool countAll;
  };
  const TCase cases[] = {
      {{0, 4}, "North Rd", 361, 1, false},
      {{-4, 0}, "West Rd", 362, 2, false},
      {{0, -4}, "South Rd", 363, 3, false},
      // Counting every junction also counts none of the entry's own node (degree 3).
      {{-4, 0}, "West Rd", 362, 2, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.road);
    dd.SetRoundAboutCounting(c.countAll);
    const auto rows =
        Table(fx.net, [&](TGISWriter* w) { dd.Route(w, east, fx.Node(c.to.x, c.to.y)); });
    ASSERT_EQ(rows.size(), 2u);
    // The record of the road before the roundabout includes the roundabout's links.
    EXPECT_EQ(rows[0].at("Name"), "East Rd");
    EXPECT_EQ(rows[0].at("Turn"), std::to_string(c.turn));
    EXPECT_EQ(rows[0].at("TurnText"),
              "Take exit " + std::to_string(c.turn - 360) + " from roundabout");
    EXPECT_NEAR(Num(rows[0], "Dist"), 3 + c.ringLinks * std::sqrt(2.0), 1e-6);
    EXPECT_EQ(rows[1].at("Name"), c.road);
    EXPECT_EQ(rows[1].at("Turn"), "0");
  }
}

TEST(DrivingDirections, ARoundaboutExitBeyondTheTextsRaisesBeforeAnythingIsWritten) {
  // A ring of 24 one-way links, each junction with an arm of its own.
  std::vector<TNamedLink> links;
  const int n = 24;
  const auto corner = [n](int i) {
    const double a = 2 * M_PI * i / n;
    return std::to_string(10 * std::cos(a)) + " " + std::to_string(10 * std::sin(a));
  };
  const auto outer = [n](int i) {
    const double a = 2 * M_PI * i / n;
    return std::to_string(12 * std::cos(a)) + " " + std::to_string(12 * std::sin(a));
  };
  for (int i = 0; i < n; ++i)
    links.push_back({corner(i) + ", " + corner((i + 1) % n), "Ring", kRoundabout | kOneWayFT});
  for (int i = 0; i < n; ++i)
    links.push_back({outer(i) + ", " + corner(i), "Arm " + std::to_string(i)});
  TNamedNetwork fx(links);
  TRouteCalc calc(fx.net);
  calc.SetShortest(false);
  TTurnTexts texts;
  TDrivingDirections dd(calc);
  dd.SetRoadFileID(1);
  dd.SetTurnText(&texts);
  dd.SetRoundTrip(false);
  const auto arm = [&](int i) {
    return fx.net.Link2FromNode(n + i + 1);  // the outer end of arm i
  };
  // Exit 19 still has a text.
  auto rows = Table(fx.net, [&](TGISWriter* w) { dd.Route(w, arm(0), arm(19)); });
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].at("TurnText"), "Take exit 19 from roundabout");
  // Exit 20 has none: nothing is written, the files are gone and the writer is closed.
  test::TTempDir out;
  std::unique_ptr<TGISWriter> writer = fx.net.GISoutputInit(out.File("dd"), gfMIF);
  EXPECT_EQ(Failure([&] { dd.Route(writer.get(), arm(0), arm(20)); }),
            "Index for TTurnTexts is invalid");
  EXPECT_FALSE(std::filesystem::exists(out.File("dd.mif")));
  EXPECT_FALSE(std::filesystem::exists(out.File("dd.mid")));
  EXPECT_TRUE(dd.Routes().empty());
  // Without texts the code is written as it is.
  dd.SetTurnText(nullptr);
  rows = Table(fx.net, [&](TGISWriter* w) { dd.Route(w, arm(0), arm(20)); });
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].at("Turn"), "380");
  EXPECT_EQ(rows[0].count("TurnText"), 0u);
}

// Main St runs east and bends 70 degrees left, then 50 degrees left, then becomes Elm St.
std::vector<TNamedLink> BendLinks() {
  const double c70 = std::cos(70 * M_PI / 180);
  const double s70 = std::sin(70 * M_PI / 180);
  const double c120 = std::cos(120 * M_PI / 180);
  const double s120 = std::sin(120 * M_PI / 180);
  const TFloatPoint b{1 + c70, s70};
  const TFloatPoint c{b.x + c120, b.y + s120};
  const auto p = [](const TFloatPoint& q) {
    return std::to_string(q.x) + " " + std::to_string(q.y);
  };
  return {
      {"0 0, 1 0", "Main St"},
      {"1 0, " + p(b), "Main St"},
      {p(b) + ", " + p(c), "Main St"},
      {p(c) + ", " + p({c.x - 1, c.y}), "Elm St"},
  };
}

TEST(DrivingDirections, NameChangesAndSharpBendsEndInstructions) {
  TNamedNetwork fx(BendLinks());
  TRouteCalc calc(fx.net);
  calc.SetShortest(false);
  TTurnTexts texts;
  TDrivingDirections dd(calc);
  dd.SetRoadFileID(1);
  dd.SetTurnText(&texts);
  dd.SetRoundTrip(false);
  const std::int32_t from = fx.Node(0, 0);
  const std::int32_t to = fx.net.Link2ToNode(4);
  // No sharp-turn rule: one record per road name; the name change is a 60-degree turn.
  auto rows = Table(fx.net, [&](TGISWriter* w) { dd.Route(w, from, to); });
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].at("Name"), "Main St");
  EXPECT_NEAR(Num(rows[0], "Dist"), 3, 1e-6);
  EXPECT_EQ(rows[0].at("Turn"), "60");
  EXPECT_EQ(rows[0].at("TurnText"), "Slight turn to the left");
  EXPECT_EQ(rows[1].at("Name"), "Elm St");
  // SharpTurn 60: the 70-degree bend splits Main St, the 50-degree bend does not.
  dd.SetSharpTurn(60);
  rows = Table(fx.net, [&](TGISWriter* w) { dd.Route(w, from, to); });
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].at("Name"), "Main St");
  EXPECT_EQ(rows[0].at("Turn"), "70");
  EXPECT_NEAR(Num(rows[0], "Dist"), 1, 1e-6);
  EXPECT_EQ(rows[1].at("Name"), "Main St");
  EXPECT_EQ(rows[1].at("Turn"), "60");
  EXPECT_NEAR(Num(rows[1], "Dist"), 2, 1e-6);
  EXPECT_NEAR(Num(rows[2], "TotalDist"), 4, 1e-6);
  // The same way back: right bends are measured the other way round.
  rows = Table(fx.net, [&](TGISWriter* w) { dd.Route(w, to, from); });
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].at("Name"), "Elm St");
  EXPECT_EQ(rows[0].at("Turn"), "300");
  EXPECT_EQ(rows[1].at("Turn"), "290");
  EXPECT_EQ(rows[1].at("TurnText"), "Turn to the right");
}

// A straight road of four links named alike, with a side road in the middle.
std::vector<TNamedLink> LineLinks() {
  return {
      {"0 0, 1 0", "Long Rd"}, {"1 0, 2 0", "Long Rd"}, {"2 0, 3 0", "Long Rd"},
      {"3 0, 4 0", "Long Rd"}, {"2 0, 2 1", "Side Rd"},
  };
}

TEST(DrivingDirections, AOneRoadTourIsOneRecord) {
  TNamedNetwork fx(LineLinks());
  TRouteCalc calc(fx.net);
  calc.SetShortest(false);
  TTurnTexts texts;
  TDrivingDirections dd(calc);
  dd.SetRoadFileID(1);
  dd.SetTurnText(&texts);
  dd.SetRoundTrip(false);
  TIntegerList nl;
  nl.Add(fx.Node(0, 0));
  nl.Add(fx.Node(3, 0));
  nl.Add(fx.Node(4, 0));
  const auto rows = Table(fx.net, [&](TGISWriter* w) { dd.RouteList(w, nl); });
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("Name"), "Long Rd");
  EXPECT_EQ(rows[0].at("Turn"), "0");
  EXPECT_EQ(rows[0].at("TurnText"), "Straight on");
  EXPECT_NEAR(Num(rows[0], "Dist"), 4, 1e-6);
  EXPECT_NEAR(dd.CalcDirectDist(), 4, 1e-9);
}

TEST(DrivingDirections, AStopBetweenTwoRoadsEndsTheRecordOfTheFirst) {
  // Without via records the legs run on into each other; the road before the stop keeps its
  // own name.
  TNamedNetwork fx(LineLinks());
  TRouteCalc calc(fx.net);
  calc.SetShortest(false);
  TDrivingDirections dd(calc);
  dd.SetRoadFileID(1);
  dd.SetRoundTrip(false);
  TIntegerList nl;
  nl.Add(fx.Node(0, 0));
  nl.Add(fx.Node(2, 0));
  nl.Add(fx.Node(2, 1));
  const auto rows = Table(fx.net, [&](TGISWriter* w) { dd.RouteList(w, nl); });
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].at("Name"), "Long Rd");
  EXPECT_EQ(rows[0].at("Turn"), "0");
  EXPECT_NEAR(Num(rows[0], "Dist"), 2, 1e-9);
  EXPECT_EQ(rows[1].at("Name"), "Side Rd");
  EXPECT_NEAR(Num(rows[1], "Dist"), 1, 1e-9);
}

TEST(DrivingDirections, ATourWithViaStopsAndAPointOfInterest) {
  TNamedNetwork fx(LineLinks());
  TRouteCalc calc(fx.net);
  calc.SetShortest(false);
  TTurnTexts texts;
  TPOIList poi;
  poi.Add(TPOI{"Bakery", {3, 0.5}, apForward});
  poi.Add(TPOI{"Other side", {3, 0.6}, apReverse});
  poi.Add(TPOI{"Beyond the stop", {4, 0.9}, apIgnore});
  TDrivingDirections dd(calc);
  dd.SetRoadFileID(1);
  dd.SetTurnText(&texts);
  dd.SetPOI(&poi);
  dd.SetTimeStampFormat(tf24hour);
  dd.SetStarttime(0.5f);
  dd.SetViaList({{"Depot", 10}, {"Customer \"A\"", 5}, {"Corner", 0}});
  // Stops: on Long Rd at 0.5 km, on Long Rd at 3.5 km, on Side Rd at its middle.
  TLocationList ll;
  ll.Add2(1, 0.5);
  ll.Add2(4, 0.5);
  ll.Add2(5, 0.5);
  const auto rows = Table(fx.net, [&](TGISWriter* w) { dd.RouteListDyn(w, ll); });
  // Depot; Long Rd up to the bakery's link, the bakery (the point for the other direction is
  // left out); Long Rd to the customer; the customer; Long Rd back to the bakery's link, where
  // the point for this direction is; Long Rd to the side road (turn right); Side Rd to the
  // corner; the corner; Side Rd back (turn right); Long Rd to the depot; the depot again. The
  // point beyond the second stop is never passed.
  std::vector<std::string> names;
  for (const TRow& r : rows)
    names.push_back(r.at("Name") + "|" + r.at("Turn") + "|" + r.at("ID"));
  const std::vector<std::string> want = {
      "Depot|-1|1",    "Long Rd|0|0",     "Bakery|-1|0",   "Long Rd|0|0", "Customer \"A\"|-1|2",
      "Long Rd|0|0",   "Other side|-1|0", "Long Rd|270|0", "Side Rd|0|0", "Corner|-1|3",
      "Side Rd|270|0", "Long Rd|0|0",     "Depot|-1|4",
  };
  EXPECT_EQ(names, want);
  ASSERT_EQ(rows.size(), want.size());
  EXPECT_EQ(rows[0].at("TurnText"), "");
  EXPECT_EQ(rows[7].at("TurnText"), "Turn to the right");
  const std::vector<std::pair<std::size_t, double>> dists = {{1, 1.5}, {3, 1.5},  {5, 0.5}, {7, 1},
                                                             {8, 0.5}, {10, 0.5}, {11, 1.5}};
  for (const auto& [row, km] : dists)
    EXPECT_NEAR(Num(rows[row], "Dist"), km, 1e-6) << row;
  // Via records carry the time spent at the stop, the depot's twice.
  EXPECT_DOUBLE_EQ(Num(rows[0], "Time"), 10);
  EXPECT_DOUBLE_EQ(Num(rows[4], "Time"), 5);
  EXPECT_DOUBLE_EQ(Num(rows[12], "Time"), 10);
  EXPECT_NEAR(Num(rows[12], "TotalTime"), 7 + 25, 1e-5);
  EXPECT_NEAR(Num(rows[12], "TotalDist"), 7, 1e-6);
  // Clock times from noon, at the start of each record.
  EXPECT_EQ(rows[0].at("TimeStamp"), "12:00");
  EXPECT_EQ(rows[1].at("TimeStamp"), "12:10");
  EXPECT_EQ(rows[4].at("TimeStamp"), "12:13");
  EXPECT_EQ(rows[12].at("TimeStamp"), "12:22");
}

TEST(DrivingDirections, SortedIndexOrdersTheTourAndNumbersTheViaRecords) {
  TNamedNetwork fx(LineLinks());
  TRouteCalc calc(fx.net);
  calc.SetShortest(false);
  TDrivingDirections dd(calc);
  dd.SetConcatenationMode(cmCompact);
  dd.SetViaList({{"Zero", 1}, {"One", 2}, {"Two", 3}});
  dd.SetSortedIndex({2, 0, 1});
  TIntegerList nl;
  nl.Add(fx.Node(0, 0));
  nl.Add(fx.Node(1, 0));
  nl.Add(fx.Node(4, 0));
  const auto rows = Table(fx.net, [&](TGISWriter* w) { dd.RouteList(w, nl); });
  std::vector<std::string> got;
  for (const TRow& r : rows)
    got.push_back(r.at("ID") + ":" + r.at("Name") + ":" + r.at("Dist"));
  const std::vector<std::string> want = {"1:Two:0", "0::4", "2:Zero:0", "0::1",
                                         "3:One:0", "0::3", "4:Two:0"};
  EXPECT_EQ(got, want);
  EXPECT_NEAR(Num(rows.back(), "TotalTime"), 8 + 1 + 2 + 3 + 3, 1e-5);
  // Without RoundTrip: two legs and the final stop.
  dd.SetRoundTrip(false);
  EXPECT_EQ(Table(fx.net, [&](TGISWriter* w) { dd.RouteList(w, nl); }).size(), 5u);
}

// A grid of 1 km blocks (4 x 4 nodes) with names by row and column; row 2 is one-way eastwards.
// Links 1..12 are the rows (3 per row, west to east), 13..24 the columns (3 per column).
std::vector<TNamedLink> GridLinks() {
  std::vector<TNamedLink> links;
  const auto p = [](int x, int y) { return std::to_string(x) + " " + std::to_string(y); };
  for (int y = 0; y <= 3; ++y) {
    for (int x = 0; x < 3; ++x) {
      links.push_back({p(x, y) + ", " + p(x + 1, y), "Row " + std::to_string(y),
                       static_cast<std::uint16_t>(y == 2 ? kOneWayFT : 0)});
    }
  }
  for (int x = 0; x <= 3; ++x) {
    for (int y = 0; y < 3; ++y)
      links.push_back({p(x, y) + ", " + p(x, y + 1), "Column " + std::to_string(x)});
  }
  return links;
}

TEST(DrivingDirections, EveryLayoutAddsUpToTheRoutes) {
  TNamedNetwork fx(GridLinks());
  TRouteCalc calc(fx.net);
  calc.SetFastest(false);
  calc.SetCostFT(0);
  calc.SetCostTF(0);
  TTurnTexts texts;
  TLocationList ll;
  ll.Add4({1, 0.25}, {0.25, -0.1});
  ll.Add4({8, 0.6}, {1.6, 2.2});
  ll.Add2(20, 0.5);  // no point: no way off the road
  ll.Add4({11, 0.9}, {1.9, 3.3});
  // The routes as the calculator finds them.
  double length = 0;
  double time = 0;
  double cost = 0;
  std::int32_t drivenLinks = 0;
  for (std::int32_t i = 0; i < ll.Count(); ++i) {
    TRoute r;
    calc.RouteDynEx(ll[i].loc, ll[(i + 1) % ll.Count()].loc, r);
    length += fx.net.RouteLength(r);
    time += calc.RouteTime(r);
    cost += calc.RouteCost(r);
    drivenLinks += static_cast<std::int32_t>(r.links.size());
  }
  // The three stops with a point, each reached and left once.
  const double offRoad = 2 * (0.1 + 0.2 + 0.3);
  for (const TConcatenationMode mode :
       {cmVeryCompact, cmCompact, cmCompactOffRoad, cmDrivingDirections, cmSeparate}) {
    for (const float speed : {0.0f, 6.0f}) {
      SCOPED_TRACE(testing::Message() << "mode " << static_cast<int>(mode) << " speed " << speed);
      TDrivingDirections dd(calc);
      dd.SetConcatenationMode(mode);
      dd.SetRoadFileID(1);
      dd.SetTurnText(&texts);
      dd.SetCost(true);
      dd.SetTotalCost(true);
      dd.SetDirectDist(true);
      dd.SetSpeed(true);
      dd.SetOffRoadSpeed(speed);
      std::vector<std::vector<TFloatPoint>> geometry;
      const auto rows = Table(
          fx.net, [&](TGISWriter* w) { dd.RouteListDyn(w, ll); }, &geometry);
      ASSERT_FALSE(rows.empty());
      const TRow& last = rows.back();
      const double off = speed > 0 ? offRoad : 0;
      EXPECT_NEAR(Num(last, "TotalDist"), length + off, 1e-5);
      EXPECT_NEAR(Num(last, "TotalTime"), time + off / 6 * 60, 1e-4);
      EXPECT_NEAR(Num(last, "TotalCost"), cost, 1e-5);
      double sum = 0;
      for (const TRow& r : rows) {
        sum += Num(r, "Dist");
        const double t = Num(r, "Time");
        EXPECT_NEAR(Num(r, "Speed"), t != 0 ? Num(r, "Dist") / t * 60 : 0, 1e-6);
      }
      EXPECT_NEAR(sum, length + off, 1e-5);
      if (mode == cmVeryCompact) {
        EXPECT_EQ(rows.size(), 1u);
      }
      if (mode == cmCompact) {
        EXPECT_EQ(rows.size(), 4u);
      }
      if (mode == cmCompactOffRoad) {
        EXPECT_EQ(rows.size(), speed > 0 ? 4u + 6u : 4u);
      }
      if (mode == cmSeparate) {
        EXPECT_EQ(rows.front().count("DirectDist"), 0u);
        EXPECT_LE(rows.size(), static_cast<std::size_t>(drivenLinks) + (speed > 0 ? 6 : 0));
        EXPECT_EQ(rows.front().count("LinkID"), 1u);
      }
      if (mode == cmDrivingDirections) {
        // Consecutive records join up: each starts where the one before ended.
        for (std::size_t i = 1; i < geometry.size(); ++i) {
          ASSERT_FALSE(geometry[i].empty());
          EXPECT_NEAR(geometry[i].front().x, geometry[i - 1].back().x, 1e-9) << i;
          EXPECT_NEAR(geometry[i].front().y, geometry[i - 1].back().y, 1e-9) << i;
        }
      }
    }
  }
}

TEST(DrivingDirections, MilesAndTheStartTimeFromTheStopTime) {
  TNamedNetwork fx(LineLinks());
  TRouteCalc calc(fx.net);
  calc.SetFastest(false);
  TDrivingDirections dd(calc);
  dd.SetConcatenationMode(cmCompact);
  dd.SetSpeed(true);
  dd.SetDirectDist(true);
  dd.SetDistanceUnit(duMiles);
  dd.SetTimeStampFormat(tfFloat);
  dd.SetViaList({{"A", 30}, {"B", 15}});
  dd.SetStoptime(1.0f / 24);  // the tour ends at 1:00
  TIntegerList nl;
  nl.Add(fx.Node(0, 0));
  nl.Add(fx.Node(4, 0));
  const auto rows = Table(fx.net, [&](TGISWriter* w) { dd.RouteList(w, nl); });
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_NEAR(Num(rows[1], "Dist"), 4 / 1.609344, 1e-9);
  EXPECT_NEAR(Num(rows[1], "DirectDist"), 4 / 1.609344, 1e-9);
  EXPECT_NEAR(Num(rows[1], "Speed"), 60 / 1.609344, 1e-9);  // miles per hour
  EXPECT_NEAR(dd.CalcDirectDist(), 8 / 1.609344, 1e-9);
  // 8 minutes of driving and 30 + 15 + 30 at the stops: the start is 83 minutes before 1:00,
  // the evening before.
  const double start = 1.0 / 24 - 83.0 / 1440 + 1;
  EXPECT_NEAR(Num(rows[0], "TimeStamp"), start, 1e-6);
  EXPECT_NEAR(Num(rows[4], "TimeStamp"), start + 53.0 / 1440, 1e-6);  // 30 + 4 + 15 + 4
  EXPECT_NEAR(dd.Starttime2(), start, 1e-6);
  // A stop time far in the future is brought into one day at once.
  dd.SetStoptime(1e7f + 0.25f);
  EXPECT_EQ(Table(fx.net, [&](TGISWriter* w) { dd.RouteList(w, nl); }).size(), 5u);
  EXPECT_GE(dd.Starttime2(), 0);
  EXPECT_LT(dd.Starttime2(), 1);
}

TEST(DrivingDirections, ClockAndMinuteTexts) {
  const std::vector<std::pair<double, std::string>> minutes = {
      {75.5, "1h 15m 30s"}, {0.25, "15s"}, {5, "5m 00s"}, {61.1, "1h 01m 06s"}, {0, "0s"}};
  for (const auto& [x, text] : minutes)
    EXPECT_EQ(TDrivingDirections::MinutesText(x), text) << x;
  struct TClock {
    double minutes;
    std::string h24;
    std::string h12;
  };
  const TClock clocks[] = {
      {0, "0:00", "12:00 AM"},           {720, "12:00", "12:00 PM"},
      {59.7, "1:00", "1:00 AM"},         {23 * 60 + 59.6, "0:00", "12:00 AM"},
      {13 * 60 + 5, "13:05", "1:05 PM"}, {11 * 60 + 59.4, "11:59", "11:59 AM"},
      {1440 + 90, "1:30", "1:30 AM"},
  };
  for (const TClock& c : clocks) {
    EXPECT_EQ(TDrivingDirections::ClockText(c.minutes / 1440, false), "\"" + c.h24 + "\"")
        << c.minutes;
    EXPECT_EQ(TDrivingDirections::ClockText(c.minutes / 1440, true), "\"" + c.h12 + "\"")
        << c.minutes;
  }
}

// A leg from 7 km to 2 km along a one-way street leaves it at its end, goes round the block and
// comes back onto it: the street appears at both ends of the instructions, each with the part
// travelled, and the totals are the route's.
TEST(DrivingDirections, ALegThatLeavesAndReentersItsOwnLink) {
  TNamedNetwork fx({{"0 0, 10 0", "South St", kOneWayFT},
                    {"10 0, 10 10", "East St"},
                    {"10 10, 0 10", "North St"},
                    {"0 10, 0 0", "West St"}});
  TRouteCalc calc(fx.net);
  calc.SetShortest(false);
  TTurnTexts texts;
  TDrivingDirections dd(calc);
  dd.SetRoadFileID(1);
  dd.SetTurnText(&texts);
  dd.SetRoundTrip(false);
  std::vector<std::vector<TFloatPoint>> geometry;
  const auto rows = Table(
      fx.net,
      [&](TGISWriter* w) {
        dd.RouteDyn(w, {1, 0.7}, {1, 0.2});
      },
      &geometry);
  std::vector<std::string> got;
  for (const TRow& r : rows)
    got.push_back(r.at("Name") + "|" + r.at("Turn") + "|" + r.at("Dist"));
  EXPECT_EQ(got, (std::vector<std::string>{"South St|90|3", "East St|90|10", "North St|90|10",
                                           "West St|90|10", "South St|0|2"}));
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_NEAR(Num(rows.back(), "TotalDist"), 35, 1e-9);
  ASSERT_FALSE(geometry.front().empty());
  EXPECT_NEAR(geometry.front().front().x, 7, 1e-9);  // from the start position
  EXPECT_NEAR(geometry.back().back().x, 2, 1e-9);    // to the end position
}

// A round trip over one stop is one closing leg from the stop to itself: nothing to drive, the
// stop's record at the start and at the end, and its time counted twice.
TEST(DrivingDirections, ARoundTripWithOneStop) {
  TNamedNetwork fx(LineLinks());
  TRouteCalc calc(fx.net);
  calc.SetShortest(false);
  TDrivingDirections dd(calc);
  dd.SetRoadFileID(1);
  dd.SetViaList({{"Depot", 10}});
  TLocationList ll;
  ll.Add2(2, 0.5);
  const auto rows = Table(fx.net, [&](TGISWriter* w) { dd.RouteListDyn(w, ll); });
  std::vector<std::string> got;
  for (const TRow& r : rows)
    got.push_back(r.at("Name") + "|" + r.at("ID"));
  EXPECT_EQ(got, (std::vector<std::string>{"Depot|1", "Depot|2"}));
  ASSERT_FALSE(rows.empty());
  EXPECT_NEAR(Num(rows.back(), "TotalDist"), 0, 1e-12);
  EXPECT_NEAR(Num(rows.back(), "TotalTime"), 20, 1e-9);
  dd.SetRoundTrip(false);  // no leg at all: nothing to write
  EXPECT_EQ(Table(fx.net, [&](TGISWriter* w) { dd.RouteListDyn(w, ll); }).size(), 0u);
}

TEST(DrivingDirections, AViaStopWithoutNameAndTimeIsLeftOutOfInstructionsOnly) {
  TNamedNetwork fx(LineLinks());
  TRouteCalc calc(fx.net);
  calc.SetShortest(false);
  TDrivingDirections dd(calc);
  dd.SetRoadFileID(1);
  dd.SetRoundTrip(false);
  dd.SetViaList({{"Start", 0}, {"", 0}});
  TIntegerList nl;
  nl.Add(fx.Node(0, 0));
  nl.Add(fx.Node(4, 0));
  EXPECT_EQ(Table(fx.net, [&](TGISWriter* w) { dd.RouteList(w, nl); }).size(), 2u);
  dd.SetConcatenationMode(cmCompact);
  EXPECT_EQ(Table(fx.net, [&](TGISWriter* w) { dd.RouteList(w, nl); }).size(), 3u);
}

TEST(DrivingDirections, ArgumentsAreCheckedBeforeAnythingIsWritten) {
  TNamedNetwork fx(LineLinks());
  TRouteCalc calc(fx.net);
  calc.SetShortest(false);
  TIntegerList nl;
  nl.Add(fx.Node(0, 0));
  nl.Add(fx.Node(4, 0));
  TLocationList ll;
  ll.Add2(1, 0.5);
  ll.Add2(4, 0.5);
  TGISArray array;
  std::unique_ptr<TGISWriter> writer = fx.net.GISoutputInit("x", gfArray);
  writer->GISarray = &array;
  TGISWriter* w = writer.get();
  using TSetup = std::function<void(TDrivingDirections&)>;
  struct TCase {
    TSetup setup;
    bool dyn;
    std::string message;
  };
  const TCase cases[] = {
      {[](TDrivingDirections&) {}, false,
       "RoadFileID need to be defined for DrivingDirections mode"},
      {[](TDrivingDirections& d) { d.SetRoadFileID(2); }, false, "Roadnamefile 2 is not open"},
      {[](TDrivingDirections& d) {
         d.SetRoadFileID(1);
         d.SetViaList({{"a", 0}});
       },
       false, "ViaList and list of nodes need to be of the same length"},
      {[](TDrivingDirections& d) {
         d.SetRoadFileID(1);
         d.SetSortedIndex({0});
       },
       false, "SortedIndex and list of nodes need to be of the same length"},
      {[](TDrivingDirections& d) {
         d.SetRoadFileID(1);
         d.SetOffRoadSpeed(5);
       },
       false, "Offroadspeed do not apply to node based routing"},
      {[](TDrivingDirections& d) {
         d.SetRoadFileID(1);
         d.SetSortedIndex({0, 2});
       },
       false, "SortedIndex entry must be from 0 to 1: 2"},
      {[](TDrivingDirections& d) {
         d.SetRoadFileID(1);
         d.SetViaList({{"a", 0}});
       },
       true, "ViaList and list of locations need to be of the same length"},
      {[](TDrivingDirections& d) {
         d.SetRoadFileID(1);
         d.SetSortedIndex({1});
       },
       true, "SortedIndex and list of locations need to be of the same length"},
      {[](TDrivingDirections& d) {
         d.SetRoadFileID(1);
         d.SetOffRoadSpeed(-1);
       },
       true, "OffRoadSpeed should be >=0"},
      {[](TDrivingDirections& d) {
         d.SetRoadFileID(1);
         d.SetOffRoadSpeed(5);
       },
       true, "When Offroadspeed is set, LL need to contain coordinates"},
      {[](TDrivingDirections& d) {
         d.SetRoadFileID(1);
         d.SetSideInArray({apIgnore});
       },
       true, "SideIn and list of locations need to be of the same length"},
      {[](TDrivingDirections& d) {
         d.SetRoadFileID(1);
         d.SetSideOutArray({apIgnore, apIgnore, apIgnore});
       },
       true, "SideOut and list of locations need to be of the same length"},
      {[](TDrivingDirections& d) {
         d.SetRoadFileID(1);
         d.SetSideInArray({apIgnore, apForward});
       },
       true, "SideIn and SideOut both need to be defined or undefined"},
  };
  for (const TCase& c : cases) {
    TDrivingDirections dd(calc);
    c.setup(dd);
    EXPECT_EQ(Failure([&] {
                if (c.dyn) {
                  dd.RouteListDyn(w, ll);
                } else {
                  dd.RouteList(w, nl);
                }
              }),
              c.message);
    EXPECT_EQ(array.RecCount, 0);
  }
  TDrivingDirections dd(calc);
  dd.SetRoadFileID(1);
  EXPECT_EQ(Failure([&] { dd.RouteList(nullptr, nl); }), "Output object need to be instantiated");
  dd.SetOffRoadSpeed(1);
  EXPECT_EQ(Failure([&] {
              dd.RouteDyn(w, {1, 0.5}, {4, 0.5});
            }),
            "OffRoadSpeed must be 0 in RouteDyn");
  dd.SetOffRoadSpeed(0);
  TIntegerList bad;
  bad.Add(1);
  bad.Add(99);
  EXPECT_NE(Failure([&] { dd.RouteList(w, bad); }), "no exception");
  EXPECT_EQ(array.RecCount, 0);
}

TEST(DrivingDirections, MissingArraysSwitchTheirOutputsOff) {
  TNamedNetwork fx(LineLinks(), /*arrays=*/false);  // no time and no cost array
  TRouteCalc calc(fx.net);
  calc.SetShortest(false);
  TDrivingDirections dd(calc);
  dd.SetRoadFileID(1);
  dd.SetCost(true);
  dd.SetSpeed(true);
  dd.SetTimeStampFormat(tf12hour);
  TIntegerList nl;
  nl.Add(fx.Node(0, 0));
  nl.Add(fx.Node(4, 0));
  const auto rows = Table(fx.net, [&](TGISWriter* w) { dd.RouteList(w, nl); });
  ASSERT_FALSE(rows.empty());
  EXPECT_FALSE(dd.Cost() || dd.TotalCost() || dd.Time() || dd.TotalTime() || dd.Speed());
  EXPECT_EQ(dd.TimeStampFormat(), tfSkip);
  EXPECT_EQ(rows[0].count("Time"), 0u);
  EXPECT_EQ(rows[0].count("Cost"), 0u);
  EXPECT_EQ(rows[0].count("Dist"), 1u);
}

TEST(DrivingDirections, NoRouteRaisesAndRestoresTheCalculator) {
  auto links = LineLinks();
  links.push_back({"10 10, 11 10", "Island Rd"});
  TNamedNetwork fx(links);
  TRouteCalc calc(fx.net);
  calc.SetShortest(false);
  calc.Hierarchy = true;
  TDrivingDirections dd(calc);
  dd.SetRoadFileID(1);
  dd.SetRoundTrip(false);
  TGISArray array;
  std::unique_ptr<TGISWriter> writer = fx.net.GISoutputInit("x", gfArray);
  writer->GISarray = &array;
  const std::int32_t a = fx.Node(0, 0);
  const std::int32_t b = fx.Node(10, 10);
  EXPECT_EQ(Failure([&] { dd.Route(writer.get(), a, b); }),
            "No route found between node " + std::to_string(a) + " and " + std::to_string(b));
  EXPECT_TRUE(calc.Hierarchy);
  EXPECT_EQ(array.RecCount, 0);
  TLocationList ll;
  ll.Add2(1, 0.5);
  ll.Add2(2, 0.5);
  ll.Add2(6, 0.5);
  EXPECT_EQ(Failure([&] { dd.RouteListDyn(writer.get(), ll); }),
            "No route found between item 1 and 2");
  EXPECT_TRUE(calc.Hierarchy);
  EXPECT_TRUE(dd.Routes().empty());
}

// ---- sides of the street

using TLegCosts = std::vector<std::array<std::array<double, 2>, 2>>;

// Every combination of sides, the first stop varying slowest, apForward first: the first
// combination with the smallest sum of each stretch wins.
double Exhaustive(const TLegCosts& cost, const std::vector<bool>& fixed, TApproachArray& in,
                  TApproachArray& out) {
  const std::size_t legs = cost.size();
  in.assign(legs + 1, apIgnore);
  out.assign(legs + 1, apIgnore);
  double total = 0;
  bool feasible = true;
  std::size_t f0 = 0;
  while (f0 < legs) {
    std::size_t f1 = f0 + 1;
    while (f1 < legs && !fixed[f1])
      ++f1;
    const std::size_t vars = f1 - f0 + 1;
    double best = std::numeric_limits<double>::infinity();
    std::uint64_t bestCombo = 0;
    for (std::uint64_t combo = 0; combo < (1ull << vars); ++combo) {
      const auto side = [&](std::size_t p) { return (combo >> (vars - 1 - (p - f0))) & 1; };
      double sum = 0;
      for (std::size_t p = f0; p < f1; ++p)
        sum += cost[p][side(p)][side(p + 1)];
      if (sum < best) {
        best = sum;
        bestCombo = combo;
      }
    }
    if (best == std::numeric_limits<double>::infinity()) {
      feasible = false;
    } else {
      total += best;
      for (std::size_t p = f0; p <= f1; ++p) {
        const TApproach s = ((bestCombo >> (vars - 1 - (p - f0))) & 1) != 0 ? apReverse : apForward;
        if (p < f1) out[p] = s;
        if (p > f0) in[p] = s;
      }
    }
    f0 = f1;
  }
  return feasible ? total : -1;
}

TEST(DrivingDirections, SideChoiceEqualsTryingEveryCombination) {
  std::mt19937 rng(20261213);
  const double inf = std::numeric_limits<double>::infinity();
  for (int round = 0; round < 3000; ++round) {
    const std::size_t legs = 1 + rng() % 12;
    TLegCosts cost(legs);
    for (auto& leg : cost) {
      for (auto& row : leg) {
        for (double& c : row) {
          // Few distinct values, so that ties are common; now and then no route.
          const unsigned r = rng() % 20;
          c = r == 0 ? inf : static_cast<double>(1 + rng() % 4) * 0.25;
        }
      }
    }
    std::vector<bool> fixed(legs + 1);
    for (std::size_t p = 0; p <= legs; ++p)
      fixed[p] = p == 0 || p == legs || rng() % 4 == 0;
    TApproachArray in1;
    TApproachArray out1;
    TApproachArray in2;
    TApproachArray out2;
    const double fast = ChooseSides(cost, fixed, in1, out1);
    const double slow = Exhaustive(cost, fixed, in2, out2);
    ASSERT_EQ(fast, slow) << round;
    ASSERT_EQ(in1, in2) << round;
    ASSERT_EQ(out1, out2) << round;
  }
  // 60 free stops in a row: the exhaustive search would try 2^62 combinations.
  TLegCosts chain(61, {{{1, 2}, {2, 1}}});
  std::vector<bool> fixed(62, false);
  fixed.front() = fixed.back() = true;
  TApproachArray in;
  TApproachArray out;
  EXPECT_EQ(ChooseSides(chain, fixed, in, out), 61);
  EXPECT_EQ(out[0], apForward);
  EXPECT_EQ(in[61], apForward);
}

TEST(DrivingDirections, CalcSideInOutArrayOnANetwork) {
  TNamedNetwork fx(GridLinks());
  for (const bool turnmode : {false, true}) {
    SCOPED_TRACE(turnmode);
    TRouteCalc calc(fx.net, turnmode);
    calc.SetShortest(false);
    calc.UTurnAllowed = true;
    TDrivingDirections dd(calc);
    TLocationList ll;
    for (const std::int32_t link : {1, 8, 20, 14, 5, 22})
      ll.Add2(link, 0.3 + 0.1 * (link % 4));
    for (const bool roundTrip : {true, false}) {
      dd.SetRoundTrip(roundTrip);
      const float total = dd.CalcSideInOutArray(ll);
      // The oracle: the same leg costs, every combination.
      const std::int32_t n = ll.Count();
      const std::size_t legs = static_cast<std::size_t>(n - 1 + (roundTrip ? 1 : 0));
      TLegCosts cost(legs);
      const TApproach sides[2] = {apForward, apReverse};
      for (std::size_t j = 0; j < legs; ++j) {
        for (std::size_t s = 0; s < 2; ++s) {
          for (std::size_t t = 0; t < 2; ++t) {
            const float c = calc.RouteDynApproach(
                ll[static_cast<std::int32_t>(j)].loc,
                ll[static_cast<std::int32_t>((j + 1) % static_cast<std::size_t>(n))].loc, sides[s],
                sides[t]);
            cost[j][s][t] = c == -1 ? std::numeric_limits<double>::infinity() : c;
          }
        }
      }
      std::vector<bool> fixed(legs + 1);
      for (std::size_t p = 0; p <= legs; ++p) {
        const std::int32_t link =
            ll[static_cast<std::int32_t>(p % static_cast<std::size_t>(n))].loc.link;
        fixed[p] = p == 0 || p == legs || fx.net.GetCulDeSac(link) || fx.net.OneWayGet(link) != 0;
      }
      TApproachArray in;
      TApproachArray out;
      const double want = Exhaustive(cost, fixed, in, out);
      EXPECT_GT(want, 0);
      EXPECT_NEAR(total, want, 1e-5);
      for (std::size_t p = 0; p <= legs; ++p) {
        const auto stop = p % static_cast<std::size_t>(n);
        if (p > 0) {
          EXPECT_EQ(dd.SideInArray()[stop], in[p]) << p;
        }
        if (p < legs) {
          EXPECT_EQ(dd.SideOutArray()[stop], out[p]) << p;
        }
      }
      // A free stop is arrived at and left on one side.
      for (std::size_t p = 1; p < legs; ++p) {
        if (!fixed[p]) {
          EXPECT_EQ(dd.SideInArray()[p], dd.SideOutArray()[p]) << p;
        }
      }
      // The tour routed with these sides costs what was promised.
      TDrivingDirections tour(calc);
      tour.SetConcatenationMode(cmVeryCompact);
      tour.SetRoundTrip(roundTrip);
      tour.SetSideInArray(dd.SideInArray());
      tour.SetSideOutArray(dd.SideOutArray());
      tour.SetTotalDist(true);
      const auto rows = Table(fx.net, [&](TGISWriter* w) { tour.RouteListDyn(w, ll); });
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_NEAR(Num(rows[0], "TotalDist"), total, 1e-5);
    }
  }
}

}  // namespace
}  // namespace kvnet
