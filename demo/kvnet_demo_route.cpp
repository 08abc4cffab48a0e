// Page "Route": routes between nodes and between positions on links, in node mode and in turn
// mode.
#include <algorithm>
#include <cstdlib>

#include "foundation/kvnet_format.h"
#include "foundation/kvnet_random.h"
#include "gisout/kvnet_giswriter.h"
#include "kvnet_demo_analysis.h"
#include "kvnet_demo_sample.h"
#include "kvnet_demo_session.h"
#include "routes/kvnet_routecalc.h"
#include "store/kvnet_network.h"
#include "store/kvnet_network_export.h"

namespace kvnet::demo {
namespace {

// The whole route as one polyline.
void WriteRouteLine(TDemoSession& session, const std::string& name, const TRoute& route) {
  TNetwork& net = session.Network();
  TFloatPointArrayEx line = net.GetGISSectionRoute(route);
  std::unique_ptr<TGISWriter> writer = session.Writer(name);
  writer->StartHeader(1, otPline);
  writer->AddField("ID", gfInteger, 0, 0);
  writer->AddObject(1, false, "1");
  writer->AddSection(0, line);
  session.Finish(*writer, name);
}

// The shortest route between two nodes drawn by the seeded generator.
void RouteNode2Node(TDemoSession& session) {
  TNetwork& net = session.Network();
  std::ostream& memo = session.Memo();
  TRouteCalc calc(net);
  calc.SetShortest(false);
  TRandom random;
  random.SetSeed(987654321);
  const std::int32_t node1 = net.RandomNode(random);
  const std::int32_t node2 = net.RandomNode(random);
  const float d = calc.Route(node1, node2);
  memo << '\n';
  if (d != -1) {
    memo << "Road distance from node " << node1 << " to node " << node2 << " is "
         << FormatGeneral(d) << " km\n";
    if (session.WithOutput() && session.Format() != gfArray) {
      const TRoute route = calc.RouteFind(node2);
      WriteRouteLine(session, "route1", route);
      WriteRouteLinks(session, "route2", route);
    }
  } else {
    memo << "No road route was found between node " << node1 << " and node " << node2 << '\n';
  }
  memo << "Direct distance is "
       << FormatGeneral(static_cast<float>(net.DistanceBetweenNodes(node1, node2))) << " km\n"
       << "Created output tabels route1 and route2\n";
}

// The shortest route in turn mode, which obeys the rules of turn.txt and of Open.
void RouteTurn(TDemoSession& session) {
  TRouteCalc calc(session.Network(), /*aTurnmode=*/true);
  calc.SetShortest(true);
  std::ostream& memo = session.Memo();
  const float d = calc.Route(kRouteFrom, kRouteTo);
  memo << '\n';
  if (d == -1) {
    memo << "No road route was found between node " << kRouteFrom << " and node " << kRouteTo
         << '\n';
    return;
  }
  const TRoute route = calc.RouteFind(kRouteTo);
  memo << "Road distance from node " << kRouteFrom << " to node " << kRouteTo << " is "
       << FormatGeneral(d) << " km\n\nList of links, making up the route:\n";
  for (const std::int32_t link : route.links)
    memo << link << '\n';
  memo << "\nThis avoided turn " << kFileTurnFrom << '-' << kFileTurnTo
       << " as defined in file turns.txt\n";
}

// The route's links, the first and the last cut at the two positions in travel direction.
void WriteRouteDynLinks(TDemoSession& session, const std::string& name, const TRoute& route) {
  TNetwork& net = session.Network();
  std::unique_ptr<TGISWriter> writer = session.Writer(name);
  writer->StartHeader(2, otPline);
  writer->AddField("LinkID", gfInteger, 0, 0);
  writer->AddField("Roadname", gfChar, RoadNameFieldWidth(net, 1, *writer), 0);
  TFloatPointArrayEx line;
  const std::size_t last = route.links.size() - 1;
  for (std::size_t i = 0; i <= last; ++i) {
    const std::int32_t entry = route.links[i];
    const std::int32_t link = std::abs(entry);
    net.GetGISSection(link, line);
    // From the start position, to the target position, or the whole link, in travel direction
    // (a route on one link runs from the first position to the second).
    const double from = i == 0 ? route.percent1 : entry > 0 ? 0 : 1;
    const double to = i == last ? route.percent2 : entry > 0 ? 1 : 0;
    if (from == to) {  // nothing of the link is driven: its point twice
      const TFloatPoint at = net.Location2Coordinate({link, from}, 0);
      line.Pnt = {at, at};
      line.Count = 2;
    } else {
      line = net.ExtractSection(line, from, to);
    }
    writer->AddObject(1, false,
                      std::to_string(link) + "," + QuoteAttribute(net.Link2RoadName(1, link)));
    writer->AddSection(0, line);
  }
  session.Finish(*writer, name);
}

// The shortest route between two random positions on links, avoiding node 5121.
void RouteDynSeg(TDemoSession& session) {
  TNetwork& net = session.Network();
  std::ostream& memo = session.Memo();
  TRouteCalc calc(net);
  calc.SetShortest(false);
  TRandom random;
  random.SetSeed(987654321);
  const TLocation loc1 = net.RandomLocation(random);
  const TLocation loc2 = net.RandomLocation(random);
  TBitArray skip(static_cast<std::int64_t>(net.NodeCount()) + 1);
  skip.SetBit(kSkipNode, true);
  calc.SetSkipNodeList(&skip);
  TRoute route;
  const float d = calc.RouteDynEx(loc1, loc2, route);
  memo << '\n';
  if (d != -1) {
    memo << "Road distance between locations is " << FormatGeneral(d) << " km\n";
    if (session.WithOutput() && session.Format() != gfArray) {
      WriteRouteLine(session, "routedyn1", route);
      WriteRouteDynLinks(session, "routedyn2", route);
    }
  } else {
    memo << "No road route was found between locations\n";
  }
  const double direct =
      net.DistanceBetweenPoints(net.Location2Coordinate(loc1, 0), net.Location2Coordinate(loc2, 0));
  memo << "Direct distance is " << FormatGeneral(static_cast<float>(direct)) << " km\n"
       << "Created output tabels routedyn1 and routedyn2\n";
}

constexpr TDemoCommand kCommands[] = {
    {"route-node2node", "Node-2-node route", RouteNode2Node},
    {"route-dynseg", "Dynamic segmentation route", RouteDynSeg},
    {"route-turn", "Route with turn restriction", RouteTurn},
    {"subnet", "SubNet", SubNetScenario},
    {"subnetex", "SubNetEx", SubNetExScenario},
    {"bridges", "Bridges", BridgesScenario},
    {"unused-links", "Unused Links", UnusedLinksScenario},
    {"subnetsimple", "SubNetSimple", SubNetSimpleScenario},
    {"tree", "Tree", TreeScenario},
    {"center-location", "Center Location", CenterLocationScenario},
    {"altroute", "AltRoute", AltRouteScenario},
    {"traffic-assignment", "Traffic Assignment", TrafficAssignmentScenario},
};

}  // namespace

void WriteRouteLinks(TDemoSession& session, const std::string& name, const TRoute& route) {
  TNetwork& net = session.Network();
  std::unique_ptr<TGISWriter> writer = session.Writer(name);
  writer->StartHeader(2, otPline);
  writer->AddField("LinkID", gfInteger, 0, 0);
  writer->AddField("Roadname", gfChar, RoadNameFieldWidth(net, 1, *writer), 0);
  TFloatPointArrayEx line;
  for (const std::int32_t entry : route.links) {
    const std::int32_t link = std::abs(entry);
    net.GetGISSection(link, line);
    if (entry < 0) TNetwork::SwapList(line);
    // A name may hold quotes and commas: as a quoted value with its quotes doubled.
    writer->AddObject(1, false,
                      std::to_string(link) + "," + QuoteAttribute(net.Link2RoadName(1, link)));
    writer->AddSection(0, line);
  }
  session.Finish(*writer, name);
}

std::span<const TDemoCommand> RoutePageCommands() {
  return kCommands;
}

}  // namespace kvnet::demo
