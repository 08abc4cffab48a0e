// Page "Travelling Salesman", the kerb-side tour: the points of points.txt snapped to their
// nearest streets, each served from the side of the street it lies on, ordered with turn costs
// at the junctions and a U-turn cost at every stop.
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/kvnet_bitarray.h"
#include "foundation/kvnet_exceptions.h"
#include "foundation/kvnet_format.h"
#include "gisout/kvnet_giswriter.h"
#include "kvnet_demo_session.h"
#include "optimize/kvnet_tsp.h"
#include "routes/kvnet_routecalc.h"
#include "spatial/kvnet_spatialsearch.h"
#include "store/kvnet_network.h"
#include "store/kvnet_roadclassspeed.h"
#include "store/kvnet_turn.h"

namespace kvnet::demo {

namespace {

// Sideways offset of a stop's point in the straight-line layers, km.
constexpr double kSideOffset = 0.005;
constexpr float kStopUTurnCost = 5.0f;

// Turn set 0 holds the rules of Open; the tour adds turn costs to it for its own searches and
// puts the set back as it was when it ends, also on an exception.
class TTurnSetRestore {
 public:
  explicit TTurnSetRestore(TNetwork& net) : FNet(net), FSaved(net.TurnList(0).Size()) {
    net.TurnList(0).Clone(FSaved);
  }
  ~TTurnSetRestore() { FSaved.Clone(FNet.TurnList(0)); }
  TTurnSetRestore(const TTurnSetRestore&) = delete;
  TTurnSetRestore& operator=(const TTurnSetRestore&) = delete;

 private:
  TNetwork& FNet;
  TTurnRestrictions FSaved;
};

// The points of points.txt, "x y" per line.
std::vector<TFloatPoint> ReadPoints(const std::string& file) {
  std::ifstream in(file);
  if (!in) throw Exception("Cannot read " + file);
  std::vector<TFloatPoint> points;
  std::string line;
  for (std::int32_t number = 1; std::getline(in, line); ++number) {
    std::istringstream fields(line);
    double x = 0;
    double y = 0;
    if (!(fields >> x >> y)) {
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      throw Exception(Format("%s, line %d: two numbers expected", file.c_str(), number));
    }
    points.push_back({x, y});
  }
  return points;
}

void TspCurb(TDemoSession& session) {
  TNetwork& net = session.Network();
  std::ostream& memo = session.Memo();
  memo << '\n';
  const TTSPmode mode = session.TourMode();
  const bool extra = mode != tspRoundTrip;

  // The stops and the side each lies on.
  const std::vector<TFloatPoint> points = ReadPoints(session.SourceFile("points.txt"));
  const auto n = static_cast<std::int32_t>(points.size());
  TApproachArray desired(static_cast<std::size_t>(n + (extra ? 1 : 0)), apIgnore);
  TLocationList ll;
  {
    TSpatialSearch search(net);
    for (std::int32_t i = 0; i < n; ++i) {
      TLocation loc;
      std::int32_t side = 0;
      double distance = 0;
      TFloatPoint onLink;
      search.NearestLocation(points[static_cast<std::size_t>(i)], loc, side, distance, onLink);
      ll.Add1(loc);
      desired[static_cast<std::size_t>(i)] = side < 0 ? apReverse : apForward;
    }
  }

  // Turn costs by road class at every junction, written as a layer.
  net.CreateArrayTurn(1);
  const TTurnSetRestore restore(net);
  {
    TRoadClassTurnCost costs;
    const float byClass[] = {2.0f, 1.5f, 1.0f, 0.3f, 0.1f, 0.0f};
    for (std::int32_t c = 1; c <= 6; ++c)
      costs.Put(c, byClass[c - 1]);
    const TBitArray skipNodes(static_cast<std::int64_t>(net.NodeCount()) + 1);
    net.TurnAutoProcess(0, false, costs, &skipNodes);
    if (session.Format() != gfArray) {
      net.TurnExportGIS(0, session.LayerPath("turns"), session.Format());
      session.RecordLayer("turns");
    }
  }

  TCostArray uturn(desired.size(), kStopUTurnCost);
  if (extra) uturn.back() = 0;
  TRouteCalc calc(net, /*aTurnmode=*/true);
  calc.SetTime(0);
  calc.SetFastest(false);
  TCurbMatrix mat = calc.MatrixDynCurbIsochrone(ll, extra);
  TTSPCurb tsp;
  tsp.SetMode(mode);
  float previous = -1;
  tsp.OnProgress = [&](TProgress&, int percent, float cost, bool&) {
    if (cost != previous) memo << percent << "%  Cost: " << FormatGeneral(cost) << '\n';
    previous = cost;
  };
  TTSPCurb::MatrixPreProcess(mat);
  tsp.ExecuteCurb(mat, uturn, desired);
  memo << "Cost of route: " << FormatGeneral(tsp.Cost()) << '\n';

  const std::vector<std::int32_t>& order = tsp.SortedIndex();
  const bool straight = session.StraightLines();
  // A stop's point, moved to its side of the street in the straight-line layers.
  const auto stopPoint = [&](std::int32_t p) {
    const double offset = !straight                                           ? 0
                          : desired[static_cast<std::size_t>(p)] == apReverse ? -kSideOffset
                                                                              : kSideOffset;
    return net.Location2Coordinate(ll[p].loc, offset);
  };
  {
    std::unique_ptr<TGISWriter> writer = session.Writer("tspcurbdyn");
    writer->StartHeader(1, otPline);
    writer->AddField("Index", gfInteger, 0, 0);
    const std::int32_t legs = extra ? n - 1 : n;
    for (std::int32_t index = 0; index < legs; ++index) {
      const std::int32_t next = index + 1 == n ? 0 : index + 1;
      const std::int32_t a = order[static_cast<std::size_t>(index)];
      const std::int32_t b = order[static_cast<std::size_t>(next)];
      TFloatPointArrayEx line;
      if (straight) {
        line.Pnt = {stopPoint(a), stopPoint(b)};
        line.Count = 2;
      } else {
        TRoute route;
        const float d = calc.RouteDynApproachEx(ll[a].loc, ll[b].loc, tsp.SideOut(index),
                                                tsp.SideIn(next), route);
        // A leg without a route, or of no length, is a record without geometry.
        if (d > 0) line = net.GetGISSectionRoute(route);
      }
      writer->AddObject(line.Count > 0 ? 1 : 0, false, std::to_string(index));
      if (line.Count > 0) writer->AddSection(0, line);
    }
    session.Finish(*writer, "tspcurbdyn");
  }
  {
    std::unique_ptr<TGISWriter> writer = session.Writer("tspcurbpoint");
    writer->StartHeader(5, otPoint);
    for (const char* field : {"sequence", "dest_side", "side_in", "side_out", "u_turns"})
      writer->AddField(field, gfInteger, 0, 0);
    for (std::int32_t index = 0; index < static_cast<std::int32_t>(order.size()); ++index) {
      const std::int32_t p = order[static_cast<std::size_t>(index)];
      const TApproach dest = desired[static_cast<std::size_t>(p)];
      const TApproach in = tsp.SideIn(index);
      const TApproach out = tsp.SideOut(index);
      const int uTurns = in != out ? 1 : (dest != apIgnore && dest != in) ? 2 : 0;
      writer->AddPoint2(stopPoint(p), Format("%d,%d,%d,%d,%d", index, static_cast<int>(dest),
                                             static_cast<int>(in), static_cast<int>(out), uTurns));
    }
    session.Finish(*writer, "tspcurbpoint");
  }
  if (session.Format() == gfArray) session.ArrayDisplay(net.GISarray());
}

}  // namespace

void TspCurbScenario(TDemoSession& session) {
  TspCurb(session);
}

}  // namespace kvnet::demo
