// Fastest routes after creating time arrays: one from speeds per road class, one from the speed
// column of the layer's table; the shortest route is shown beside them.
//
//   kvnet_example_fastest <network folder> <table.dbf> <x1> <y1> <x2> <y2>
//
// The table is the one the network was imported from (record k belongs to link k), with the
// column speed in km/h.
#include <cstdint>
#include <exception>
#include <iostream>
#include <string>

#include "foundation/kvnet_bitarray.h"
#include "foundation/kvnet_format.h"
#include "routes/kvnet_routecalc.h"
#include "spatial/kvnet_spatialsearch.h"
#include "store/kvnet_network.h"
#include "store/kvnet_roadclassspeed.h"

namespace {

// Links not for driving (bit 12 of the attribute word) and the nodes that only they reach, as in
// kvnet_example_route.
void SelectNonDrive(const kvnet::TNetwork& net, kvnet::TBitArray& links, kvnet::TBitArray& nodes) {
  net.Select(links, 0, 31, 0, 7, 0, 0, 2, 2, 2, 2, /*bit12=*/1, 2, 2, 2);
  nodes.SetSize(net.NodeCount() + 1);
  for (std::int32_t node = 1; node <= net.NodeCount(); ++node) {
    bool walkOnly = true;
    for (std::int32_t i = 1; i <= net.Degree(node); ++i)
      walkOnly = walkOnly && links.GetBit(net.Node2Link(node, i));
    nodes.SetBit(node, walkOnly);
  }
}

// Time arrays hold minutes per link. Array 0 from a speed per road class (bits 0-4 of the
// attribute word, so the network is opened with its attributes), array 1 from the speed column.
void CreateTimes(kvnet::TNetwork& net, const std::string& table) {
  net.CreateArrayTime(2);         // arrays 0 and 1, each starting at 60 km/h on every link
  kvnet::TRoadClassSpeed speeds;  // every class 60 km/h until set
  const float kmh[] = {0, 100, 80, 60, 50, 40, 30, 30, 20, 15, 5};  // classes 0..10
  for (std::int32_t roadClass = 1; roadClass <= 10; ++roadClass)
    speeds.Put(roadClass, kmh[roadClass]);
  net.CalculateTime(0, speeds);                        // minutes = km / class speed x 60
  net.ReadSpeed(1, table, 0, "speed", /*mph=*/false);  // the field name wins over index 0
}

// Minutes of the fastest route under time array index (-1 when there is none), and the route.
float FastestRoute(kvnet::TRouteCalc& calc, std::int32_t index, std::int32_t from, std::int32_t to,
                   kvnet::TRoute& route) {
  calc.SetTime(index);  // the array used in both directions at every minute of the week
  calc.SetFastest(/*turncosts=*/false);
  const float minutes = calc.Route(from, to);
  route = calc.RouteFind(to);
  return minutes;
}

void Print(const char* what, const kvnet::TNetwork& net, const kvnet::TRouteCalc& calc,
           const kvnet::TRoute& route) {
  // RouteTime: minutes under the time array of the last SetTime.
  std::cout << what << ": " << kvnet::FormatFixed(calc.RouteTime(route), 3) << " min, "
            << kvnet::FormatFixed(net.RouteLength(route), 3) << " km, " << route.links.size()
            << " links\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::cerr << "usage: kvnet_example_fastest <network folder> <table.dbf> <x1> <y1> <x2> <y2>\n";
    return 2;
  }
  try {
    kvnet::TNetwork net;
    net.SetDirectory(argv[1]);
    net.Open(/*attributes=*/true, /*coord3Cache=*/true, /*spatialindex=*/true, /*externalid=*/0);
    CreateTimes(net, argv[2]);
    kvnet::TBitArray nonDriveLinks;
    kvnet::TBitArray nonDriveNodes;
    SelectNonDrive(net, nonDriveLinks, nonDriveNodes);
    kvnet::TSpatialSearch search(net);  // needs the spatial index
    search.SetSkipNodes(&nonDriveNodes);
    const std::int32_t from = search.NearestNodeSimple({std::stod(argv[3]), std::stod(argv[4])});
    const std::int32_t to = search.NearestNodeSimple({std::stod(argv[5]), std::stod(argv[6])});

    kvnet::TRouteCalc calc(net);
    calc.SetSkipLinkList(&nonDriveLinks);
    kvnet::TRoute route;
    for (const std::int32_t index : {0, 1}) {
      if (FastestRoute(calc, index, from, to, route) < 0) {
        std::cerr << "no route from node " << from << " to node " << to << '\n';
        return 1;
      }
      Print(index == 0 ? "fastest, class speeds" : "fastest, speed column", net, calc, route);
    }
    // The shortest route, timed with the speed column (time array 1 is still selected).
    calc.SetShortest(/*turncosts=*/false);
    calc.Route(from, to);
    Print("shortest, speed column", net, calc, calc.RouteFind(to));
  } catch (const std::exception& e) {
    std::cerr << "error: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
