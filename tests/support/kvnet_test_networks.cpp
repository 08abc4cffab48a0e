/*
 * Builds the small road networks that the store tests share, and writes and opens them in
 * temporary folders. The link lists come from ParseLinks or from a seeded generator. TNetworkDir
 * writes a list with WriteNetwork into its own TTempDir, and TKmNetwork opens that folder in
 * kilometres. NodeAt and WriteRoadNames then work on a network already written this way.
 */
#include "support/kvnet_test_networks.h"

#include "import/kvnet_importattributes.h"
#include "store/kvnet_network.h"

namespace kvnet::test {

// Scans nodes 1 to NodeCount and compares coordinates exactly, so 0, which the scan never yields
// as a node, means no match; a point off by any rounding is not found.
std::int32_t NodeAt(const TNetwork& net, double x, double y) {
  for (std::int32_t n = 1; n <= net.NodeCount(); ++n) {
    if (net.Node2Coordinate(n) == TFloatPoint{x, y}) return n;
  }
  return 0;
}

std::vector<TSupportLink> RandomGridLinks(std::mt19937& rng) {
  std::vector<TSupportLink> links;
  // 10 plus 0 to 39 gives 10 to 49 links.
  const int count = 10 + static_cast<int>(rng() % 40);
  for (int i = 0; i < count; ++i) {
    TSupportLink link;
    // A braced initialiser evaluates its rng() calls left to right, so one seed gives the same
    // links with any compiler.
    const TFloatPoint a{static_cast<double>(rng() % 6), static_cast<double>(rng() % 6)};
    TFloatPoint b{static_cast<double>(rng() % 6), static_cast<double>(rng() % 6)};
    // Avoids a zero-length link by moving b one step in x while staying on the grid: a=(5,2) gives
    // b=(4,2), and a=(0,2) gives b=(1,2).
    if (b == a) b.x = a.x < 5 ? a.x + 1 : a.x - 1;
    link.points = {a};
    // About one link in five gets a middle point pushed 0.5 in x; a=(0,0) and b=(0,2) give
    // (0.5,1).
    if (rng() % 5 == 0) link.points.push_back({(a.x + b.x) / 2 + 0.5, (a.y + b.y) / 2});
    link.points.push_back(b);
    const std::uint32_t oneway = rng() % 10;
    // These are the values SampleLinks gives its one-way links 10 and 11; each has a chance of 1
    // in 10, and the rest get 0.
    link.attribute = static_cast<std::uint16_t>(oneway == 0 ? 0x0200 : oneway == 1 ? 0x0400 : 0);
    links.push_back(link);
  }
  return links;
}

std::vector<TSupportLink> SampleLinks() {
  auto links = ParseLinks(
      "0 0, 100 0;"                     // 1 A-B
      "100 0, 200 0;"                   // 2 B-C
      "100 0, 100 100;"                 // 3 B-D
      "100 100, 100 200;"               // 4 D-E
      "100 200, 100 300;"               // 5 E-F
      "200 0, 250 50, 300 0;"           // 6 C-G
      "200 0, 250 -50, 300 0;"          // 7 C-G
      "50 50;"                          // 8 non-valid
      "300 0, 350 50, 350 -50, 300 0;"  // 9 loop at G
      "0 0, 0 100;"                     // 10 A-H one-way FT
      "0 0, 0 100;"                     // 11 A-H one-way TF
      "100 100, 200 0");                // 12 D-C
  // Indices start at 0, so links[9] is link 10.
  links[9].attribute = 0x0200;
  links[10].attribute = 0x0400;
  links[0].attribute = 3;       // road class 3
  links[1].attribute = 0x00E5;  // road class 5, hierarchy 7
  return links;
}

std::vector<TSupportLink> NoDriveThroughLinks() {
  auto links = ParseLinks(
      "-10 0, 0 0; 0 0, 10 0; 10 0, 20 0; 0 0, 0 20; 0 20, 20 20; 20 20, 20 0; 20 0, 30 0");
  // Indices 1 and 2 are links 2 and 3, the straight 20 m way; the detour over links 4 to 6 keeps
  // attribute 0.
  links[1].attribute = 0x0100;
  links[2].attribute = 0x0100;
  return links;
}

TNetworkDir::TNetworkDir(const std::vector<TSupportLink>& links,
                         const TNetworkWriterOptions& options)
    : FResult(WriteNetwork(FDir.Path().string(), links, options)) {}

TKmNetwork::TKmNetwork(const std::vector<TSupportLink>& links, bool spatialIndex)
    : dir(links, [spatialIndex] {
        TNetworkWriterOptions options;
        options.unit = cuKm;
        options.allowLoops = false;
        options.spatialIndex = spatialIndex;
        return options;
      }()) {
  net.SetDirectory(dir.Path());
  // spatialIndex reaches both the writer and Open, so the index is opened only when it was
  // written.
  net.Open(true, true, spatialIndex, 0);
}

void WriteRoadNames(const TNetworkDir& dir, std::int32_t file,
                    const std::vector<std::string>& names) {
  TImportAttributes attributes;
  attributes.SetDirectory(dir.Path());
  attributes.SetRoadNameFileIndex(file);
  attributes.OnReadRoadName = [&](TImportAttributes&, std::int32_t link, std::string& name,
                                  bool& last) {
    // Link numbers start at 1, and names needs one entry for each link that is asked for; with
    // names {"a","b"}, link 1 gets "a" and link 2 gets "b" with last set.
    name = names[static_cast<std::size_t>(link - 1)];
    last = link == static_cast<std::int32_t>(names.size());
  };
  attributes.ExecuteRoadnameEvent();
}

}  // namespace kvnet::test
