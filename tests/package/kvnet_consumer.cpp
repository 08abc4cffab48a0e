// A program of another project: it sees the library only through the kvnet CMake target. It
// writes a small layer (a square with one diagonal), imports it, opens the network with its
// spatial index and routes across the square; the diagonal is the shortest way.
//
//   kvnet_consumer <work folder>
#include <cmath>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "kvnet.h"
#include "store/kvnet_network.h"  // the subsystem paths work as well

namespace {

void WriteLayer(const std::string& path) {
  const std::vector<std::vector<kvnet::TFloatPoint>> lines = {
      {{0, 0}, {0.01, 0}},
      {{0.01, 0}, {0.01, 0.01}},
      {{0.01, 0.01}, {0, 0.01}},
      {{0, 0.01}, {0, 0}},
      {{0, 0}, {0.005, 0.006}, {0.01, 0.01}}};
  auto writer = kvnet::TGISWriter::GetGISObject(kvnet::gfSHP);
  writer->FileName = path;
  writer->StartHeader(1, kvnet::otPline);
  writer->AddField("ID", kvnet::gfInteger, 0, 0);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    kvnet::TFloatPointArrayEx section;
    section.Pnt = lines[i];
    section.Count = static_cast<std::int32_t>(lines[i].size());
    writer->AddObject(1, false, std::to_string(i + 1));
    writer->AddSection(0, section);
  }
  writer->Close();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: kvnet_consumer <work folder>\n";
    return 2;
  }
  try {
    const std::filesystem::path work = argv[1];
    const std::string folder = (work / "network").string();
    std::filesystem::create_directories(folder);
    WriteLayer((work / "square").string());

    kvnet::TImport import;
    import.SetDirectory(folder);
    import.Add((work / "square.shp").string());
    import.Execute();

    kvnet::TNetwork net;
    net.SetDirectory(folder);
    net.Open(/*attributes=*/false, /*coord3Cache=*/true, /*spatialindex=*/true, 0);
    kvnet::TSpatialSearch search(net);
    const std::int32_t from = search.NearestNodeSimple({-0.001, -0.001});
    const std::int32_t to = search.NearestNodeSimple({0.011, 0.012});
    kvnet::TRouteCalc calc(net);
    const float km = calc.Route(from, to);
    const kvnet::TRoute route = calc.RouteFind(to);
    const double diagonal = net.LinkLength(5);
    if (net.LinkCount() != 5 || net.NodeCount() != 4 || route.links.size() != 1 ||
        std::abs(route.links[0]) != 5 || std::abs(km - diagonal) > 1e-4) {
      std::cerr << "kvnet consumer: unexpected route of " << route.links.size() << " links, " << km
                << " km\n";
      return 1;
    }
    std::cout << "kvnet consumer: route of " << kvnet::FormatGeneral(km) << " km along link "
              << route.links[0] << '\n';
  } catch (const std::exception& e) {
    std::cerr << "kvnet consumer: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
