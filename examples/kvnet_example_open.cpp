// Opens a network directory that kvnet_example_import wrote and describes one link, found by
// its external id.
//
//   kvnet_example_open <network folder> <external id>
#include <cstdint>
#include <exception>
#include <iostream>
#include <string>

#include "foundation/kvnet_format.h"
#include "store/kvnet_network.h"

namespace {

// Attribute words, shape points cached in memory, no spatial index (only the nearest searches
// need it) and the external-id index read from its files (externalid 1).
void OpenNetwork(kvnet::TNetwork& net, const std::string& folder) {
  net.SetDirectory(folder);
  net.Open(/*attributes=*/true, /*coord3Cache=*/true, /*spatialindex=*/false, /*externalid=*/1);
  net.OpenRoadName(1, /*cache=*/true);        // road-name set 1 (roadname01.bin)
  net.OpenLimit(1, 1, /*bitpattern=*/false);  // limit1.bin as limit 1 (weight)
}

// Links are numbered 1..LinkCount() in the order of the layer, nodes 1..NodeCount().
void DescribeLink(const kvnet::TNetwork& net, std::int32_t link) {
  std::cout << "link " << link << " (" << net.Link2ExternalID(link) << "): \""
            << net.Link2RoadName(1, link) << "\", road class " << int{net.GetRoadClass(link)}
            << ", " << kvnet::FormatGeneral(net.LinkLength(link)) << " km"
            << (net.OneWayGet(link) != 0 ? ", one-way" : "") << ", weight limit "
            << int{net.GetLimit(1, link)} << " t\n";
  std::cout << "from node " << net.Link2FromNode(link) << " to node " << net.Link2ToNode(link)
            << '\n';
  // Pnt[0 .. Count - 1] are in use (Pnt may hold more): the from-node, the shape points, the
  // to-node, in the network's coordinate unit (here x = longitude, y = latitude).
  const kvnet::TFloatPointArrayEx line = net.GetGISSection(link);
  for (std::int32_t i = 0; i < line.Count; ++i) {
    const kvnet::TFloatPoint& p = line.Pnt[static_cast<std::size_t>(i)];
    std::cout << "  " << kvnet::FormatGeneral(p.x) << ' ' << kvnet::FormatGeneral(p.y) << '\n';
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: kvnet_example_open <network folder> <external id>\n";
    return 2;
  }
  try {
    kvnet::TNetwork net;
    OpenNetwork(net, argv[1]);
    std::cout << net.LinkCount() << " links, " << net.NodeCount() << " nodes, "
              << kvnet::FormatGeneral(net.Length()) << " km\n";
    const std::int32_t link = net.ExternalID2Link(argv[2]);  // 0 when the id is unknown
    if (link == 0) {
      std::cerr << "no link has the id " << argv[2] << '\n';
      return 1;
    }
    DescribeLink(net, link);
  } catch (const std::exception& e) {
    std::cerr << "error: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
