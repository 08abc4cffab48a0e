// The shortest route between two coordinates, each snapped to its nearest node, written as a
// shape file that runs in travel direction.
//
//   kvnet_example_route <network folder> <x1> <y1> <x2> <y2> <output path without extension>
//
// Coordinates are in the network's unit (longitude and latitude for the Baltimore sample).
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

#include "foundation/kvnet_bitarray.h"
#include "foundation/kvnet_format.h"
#include "gisout/kvnet_giswriter.h"
#include "routes/kvnet_routecalc.h"
#include "spatial/kvnet_spatialsearch.h"
#include "store/kvnet_network.h"

namespace {

// With its spatial index (spatialindex.bin, built by the import): TSpatialSearch raises without
// it, and TCalc::SetSmartInit stays off without it. Routing alone does not need it.
void OpenNetwork(kvnet::TNetwork& net, const std::string& folder) {
  net.SetDirectory(folder);
  net.Open(/*attributes=*/true, /*coord3Cache=*/true, /*spatialindex=*/true, /*externalid=*/0);
  net.OpenRoadName(1, /*cache=*/true);
}

// Links not for driving (bit 12 of the attribute word: footways, paths, steps) and the nodes
// that only such links reach. Bit k of a selection stands for link (node) k.
void SelectNonDrive(const kvnet::TNetwork& net, kvnet::TBitArray& links, kvnet::TBitArray& nodes) {
  // Road class 0..31, hierarchy 0..7, any road name; bits 8..15: 1 = set, 2 = either.
  net.Select(links, 0, 31, 0, 7, 0, 0, 2, 2, 2, 2, /*bit12=*/1, 2, 2, 2);
  nodes.SetSize(net.NodeCount() + 1);
  for (std::int32_t node = 1; node <= net.NodeCount(); ++node) {
    bool walkOnly = true;
    for (std::int32_t i = 1; i <= net.Degree(node); ++i)
      walkOnly = walkOnly && links.GetBit(net.Node2Link(node, i));
    nodes.SetBit(node, walkOnly);
  }
}

// The node nearest to a coordinate, leaving out the nodes set in skip.
std::int32_t SnapToNode(kvnet::TNetwork& net, const kvnet::TFloatPoint& p,
                        const kvnet::TBitArray& skip) {
  kvnet::TSpatialSearch search(net);  // one per thread; several may share the network
  search.SetSkipNodes(&skip);
  std::int32_t node = 0;
  double km = 0;
  search.NearestNode(p, node, km);  // node 0 when the network has no node
  std::cout << "node " << node << " is " << kvnet::FormatGeneral(km) << " km away\n";
  return node;
}

// nodes[0] is the start and nodes.back() the end; links[i] joins nodes[i] and nodes[i + 1] and
// is negative when travelled against its digitised direction. Empty when there is no route.
kvnet::TRoute ShortestRoute(kvnet::TNetwork& net, std::int32_t from, std::int32_t to,
                            const kvnet::TBitArray& skip) {
  kvnet::TRouteCalc calc(net);  // one calculator per thread; the network is only read
  calc.SetShortest(/*turncosts=*/false);
  calc.SetSkipLinkList(&skip);  // LinkCount() + 1 bits, referenced while the calculator lives
  const float km = calc.Route(from, to);  // -1 when there is no route
  std::cout << "route: " << kvnet::FormatGeneral(km) << " km\n";
  return calc.RouteFind(to);
}

// GetGISSectionRoute joins the polylines of the links in travel direction, turning those that
// are travelled backwards, into one polyline from the start node to the end node.
void WriteRoute(const kvnet::TNetwork& net, const kvnet::TRoute& route, const std::string& path) {
  kvnet::TFloatPointArrayEx line = net.GetGISSectionRoute(route);
  auto writer = net.GISoutputInit(path, kvnet::gfSHP);  // .shp, .shx, .dbf, .prj and .cpg
  writer->StartHeader(2, kvnet::otPline);
  writer->AddField("Links", kvnet::gfInteger, 0, 0);
  writer->AddField("Km", kvnet::gfFloat, 0, 0);
  writer->AddObject(
      1, false,
      std::to_string(route.links.size()) + "," + kvnet::FormatGeneral(net.RouteLength(route)));
  writer->AddSection(0, line);
  writer->Close();  // a writer destroyed by an exception removes its files instead
}

// The streets along the route, each once per stretch.
void PrintStreets(const kvnet::TNetwork& net, const kvnet::TRoute& route) {
  std::string last;
  for (const std::int32_t link : route.links) {
    const std::string name = net.Link2RoadName(1, std::abs(link));
    if (!name.empty() && name != last) std::cout << "  " << name << '\n';
    last = name;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::cerr << "usage: kvnet_example_route <network folder> <x1> <y1> <x2> <y2> <output>\n";
    return 2;
  }
  try {
    kvnet::TNetwork net;
    OpenNetwork(net, argv[1]);
    kvnet::TBitArray nonDriveLinks;
    kvnet::TBitArray nonDriveNodes;
    SelectNonDrive(net, nonDriveLinks, nonDriveNodes);
    const kvnet::TFloatPoint p1{std::stod(argv[2]), std::stod(argv[3])};
    const kvnet::TFloatPoint p2{std::stod(argv[4]), std::stod(argv[5])};
    const std::int32_t from = SnapToNode(net, p1, nonDriveNodes);
    const std::int32_t to = SnapToNode(net, p2, nonDriveNodes);
    const kvnet::TRoute route = ShortestRoute(net, from, to, nonDriveLinks);
    if (route.nodes.empty() || route.links.empty()) {
      std::cerr << "no route from node " << from << " to node " << to << '\n';
      return 1;
    }
    PrintStreets(net, route);
    WriteRoute(net, route, argv[6]);
    const kvnet::TFloatPoint start = net.Node2Coordinate(from);
    const kvnet::TFloatPoint end = net.Node2Coordinate(to);
    std::cout << route.links.size() << " links from " << kvnet::FormatGeneral(start.x) << ' '
              << kvnet::FormatGeneral(start.y) << " to " << kvnet::FormatGeneral(end.x) << ' '
              << kvnet::FormatGeneral(end.y) << '\n';
  } catch (const std::exception& e) {
    std::cerr << "error: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
