// Page "Travelling Salesman", the scenarios that write driving directions: the tour over 20
// nodes with one record per leg ("TSP") and the tour over 20 positions on links with
// turn-by-turn instructions, via stops and a point of interest ("TSP, dynamic segmentation").
// The radio group of the page (tour mode) and its "Straight lines in output" box are the
// session's options --tour-mode and --straight-lines.
#include <memory>
#include <string>
#include <vector>

#include "foundation/kvnet_format.h"
#include "foundation/kvnet_random.h"
#include "gisout/kvnet_giswriter.h"
#include "kvnet_demo_session.h"
#include "optimize/kvnet_tsp.h"
#include "routes/kvnet_drivingdirections.h"
#include "routes/kvnet_routecalc.h"
#include "store/kvnet_network.h"

namespace kvnet::demo {
namespace {

constexpr std::int32_t kPOILink = 7556;

void MemoTour(std::ostream& memo, const TTSP& tsp) {
  memo << "Cost of route: " << FormatGeneral(tsp.Cost()) << "\nOrder:\n";
  for (const std::int32_t i : tsp.SortedIndex())
    memo << i << '\n';
}

// The legs of the tour in visiting order (with the closing leg for a round trip).
std::int32_t LegCount(TTSPmode mode, std::int32_t count) {
  return mode == tspRoundTrip ? count : count - 1;
}

// The tour over 20 random nodes: the solver's order, one record per leg, the legs as routes and
// the stops as points.
void Tsp(TDemoSession& session) {
  TNetwork& net = session.Network();
  std::ostream& memo = session.Memo();
  memo << '\n';
  TIntegerList nl;
  TRandom random;
  random.SetSeed(987654321);
  for (int i = 0; i < 20; ++i)
    nl.Add(net.RandomNode(random));
  nl.Sort();
  nl.RemoveDuplicates();
  TRouteCalc calc(net);
  calc.SetTime(0);
  calc.SetFastest(false);
  calc.SetMaxSpeed(80);
  TMatrix m = calc.Matrix(nl, session.TourMode() != tspRoundTrip, false);
  TTSP tsp;
  tsp.SetMode(session.TourMode());
  tsp.Execute(m);
  MemoTour(memo, tsp);
  const std::vector<std::int32_t>& order = tsp.SortedIndex();

  {
    std::unique_ptr<TGISWriter> writer = session.Writer("tsp_driving");
    TDrivingDirections dd(calc);
    dd.SetConcatenationMode(cmCompact);
    dd.SetRoundTrip(session.TourMode() == tspRoundTrip);
    dd.SetSortedIndex(order);
    dd.RouteList(writer.get(), nl);
    session.Finish(*writer, "tsp_driving");
    memo << "Driving directions output\n";
    session.ArrayDisplay(net.GISarray());
  }
  {
    std::unique_ptr<TGISWriter> writer = session.Writer("tsp");
    writer->StartHeader(1, otPline);
    writer->AddField("sequence", gfInteger, 0, 0);
    const auto count = static_cast<std::int32_t>(order.size());
    for (std::int32_t j = 0; j < LegCount(session.TourMode(), count); ++j) {
      const std::int32_t a = nl[order[static_cast<std::size_t>(j)]];
      const std::int32_t b = nl[order[static_cast<std::size_t>((j + 1) % count)]];
      TFloatPointArrayEx line;
      if (session.StraightLines()) {
        line.Pnt = {net.Node2Coordinate(a), net.Node2Coordinate(b)};
        line.Count = 2;
      } else if (calc.Route(a, b) > 0) {
        line = net.GetGISSectionRoute(calc.RouteFind(b));
      }
      writer->AddObject(line.Count > 0 ? 1 : 0, false, std::to_string(j));
      if (line.Count > 0) writer->AddSection(0, line);
    }
    session.Finish(*writer, "tsp");
    memo << "\nTSP, lines output:\n";
    session.ArrayDisplay(net.GISarray());
  }
  {
    std::unique_ptr<TGISWriter> writer = session.Writer("tsppoint");
    writer->StartHeader(1, otPoint);
    writer->AddField("sequence", gfInteger, 0, 0);
    for (std::size_t j = 0; j < order.size(); ++j)
      writer->AddPoint2(net.Node2Coordinate(nl[order[j]]), std::to_string(j));
    session.Finish(*writer, "tsppoint");
    memo << "\nTSP, points output:\n";
    session.ArrayDisplay(net.GISarray());
  }
}

// The tour over 20 random positions on links, written as driving directions with a via record
// per stop (5 minutes each), a point of interest and clock times, timed to end at 1:00.
void TspDyn(TDemoSession& session) {
  TNetwork& net = session.Network();
  std::ostream& memo = session.Memo();
  memo << '\n';
  TLocationList ll;
  TRandom random;
  random.SetSeed(987654321);
  for (int i = 0; i < 20; ++i)
    ll.Add1(net.RandomLocation(random));
  TRouteCalc calc(net);
  calc.SetTime(0);
  calc.SetFastest(false);
  TMatrix m = calc.MatrixDyn(ll, session.TourMode() != tspRoundTrip, false);
  TTSP tsp;
  tsp.SetMode(session.TourMode());
  tsp.Execute(m);
  MemoTour(memo, tsp);
  const std::vector<std::int32_t>& order = tsp.SortedIndex();

  {
    TViaArray via;
    for (std::int32_t j = 0; j < ll.Count(); ++j)
      via.push_back({"Location" + std::to_string(j), 5});
    TPOIList poi;
    poi.Add(TPOI{"Very interesting point !!", {kPOILink, 0.5}, apForward});
    TTurnTexts texts;
    std::unique_ptr<TGISWriter> writer = session.Writer("tspdyn_driving");
    TDrivingDirections dd(calc);
    dd.SetConcatenationMode(cmDrivingDirections);
    dd.SetRoadFileID(1);
    dd.SetRoundTrip(session.TourMode() == tspRoundTrip);
    dd.SetSortedIndex(order);
    dd.SetTimeStampFormat(tf24hour);
    dd.SetStoptime(1.0f / 24);
    dd.SetSpeed(true);
    dd.SetViaList(via);
    dd.SetPOI(&poi);
    dd.SetTurnText(&texts);
    dd.RouteListDyn(writer.get(), ll);
    session.Finish(*writer, "tspdyn_driving");
  }
  {
    std::unique_ptr<TGISWriter> writer = session.Writer("tspdyn");
    writer->StartHeader(1, otPline);
    writer->AddField("sequence", gfInteger, 0, 0);
    const auto count = static_cast<std::int32_t>(order.size());
    for (std::int32_t j = 0; j < LegCount(session.TourMode(), count); ++j) {
      const TLocation& a = ll[order[static_cast<std::size_t>(j)]].loc;
      const TLocation& b = ll[order[static_cast<std::size_t>((j + 1) % count)]].loc;
      if (a.link == b.link && a.percent == b.percent) continue;
      TFloatPointArrayEx line;
      if (session.StraightLines()) {
        line.Pnt = {net.Location2Coordinate(a, 0), net.Location2Coordinate(b, 0)};
        line.Count = 2;
      } else {
        TRoute route;
        if (calc.RouteDynEx(a, b, route) != -1) line = net.GetGISSectionRoute(route);
      }
      writer->AddObject(line.Count > 0 ? 1 : 0, false, std::to_string(j));
      if (line.Count > 0) writer->AddSection(0, line);
    }
    session.Finish(*writer, "tspdyn");
  }
  {
    std::unique_ptr<TGISWriter> writer = session.Writer("tspdynpoint");
    writer->StartHeader(1, otPoint);
    writer->AddField("sequence", gfInteger, 0, 0);
    for (std::size_t j = 0; j < order.size(); ++j)
      writer->AddPoint2(net.Location2Coordinate(ll[order[j]].loc, 0), std::to_string(j));
    session.Finish(*writer, "tspdynpoint");
  }
}

constexpr TDemoCommand kCommands[] = {
    {"tsp", "TSP", Tsp},
    {"tsp-dyn", "TSP, dynamic segmentation (driving directions output)", TspDyn},
    {"tsp-curb", "TSP, curb-side", TspCurbScenario},
};

}  // namespace

std::span<const TDemoCommand> TravellingSalesmanPageCommands() {
  return kCommands;
}

}  // namespace kvnet::demo
