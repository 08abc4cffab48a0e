// Imports a road layer and the columns of its table into a network directory.
//
//   kvnet_example_import <layer.shp> <network folder>
//
// The table beside the layer (<layer>.dbf) holds one record per polyline with the columns
// attribute4 (the attribute word: road class, one-way bits, ...), max_weight (tonnes),
// streetname and ext_id, as the Baltimore sample does.
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>

#include "import/kvnet_import.h"
#include "import/kvnet_importattributes.h"
#include "store/kvnet_networkdirectory.h"

namespace {

// The geometry: one link per polyline, a node wherever end points have exactly equal coordinates,
// and the spatial index (spatialindex.bin, which the nearest searches need). Lines that cross or
// touch anywhere else stay apart: a layer must be split at its junctions before the import.
void ImportLayer(const std::string& layer, const std::string& folder) {
  kvnet::TImport import;
  import.SetDirectory(folder);
  import.Add(layer);      // .shp, .mif or .tab; several files of one kind make one network
  import.Execute();       // raises on bad input and leaves the folder as it was
  import.CreateReport();  // network_report.txt
  std::cout << import.LinkCount() << " links, " << import.NodeCount() << " nodes, "
            << import.ImportErrorList().size() << " objects not imported\n";
}

// The attributes, column by column: record k of the table belongs to link k.
void ImportAttributes(const std::string& table, const std::string& folder) {
  kvnet::TImportAttributes attributes;
  attributes.SetDirectory(folder);
  attributes.Add(table);  // .dbf or .dat with fkDBF; .csv or .mid with fkCSV
  attributes.ExecuteAttribute(0, "attribute4", kvnet::fkDBF);     // attribute.bin
  attributes.ExecuteLimit(0, "max_weight", kvnet::fkDBF, 0, 1);   // limit1.bin
  attributes.ExecuteRoadname(0, "streetname", kvnet::fkDBF);      // road-name set 1
  attributes.ExecuteExternalIDstring(0, "ext_id", kvnet::fkDBF);  // index1.bin, index2.bin
}

// Both steps write into a build folder beside the network folder, which gets the new network only
// when both have succeeded: a failure in either leaves it with the network it had, or none.
void ImportNetwork(const std::string& layer, const std::string& folder) {
  std::filesystem::create_directories(folder);  // the network folder must exist
  kvnet::TNetworkBuild build(folder);
  ImportLayer(layer, build.Folder());
  ImportAttributes(std::filesystem::path(layer).replace_extension(".dbf").string(), build.Folder());
  build.Commit();  // the network (and network_report.txt) move into the folder
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: kvnet_example_import <layer.shp> <network folder>\n";
    return 2;
  }
  try {
    ImportNetwork(argv[1], argv[2]);
  } catch (const std::exception& e) {
    std::cerr << "error: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
