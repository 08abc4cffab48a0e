/*
 * Builds the benchmark network folders once per process: a synthetic grid, and Baltimore from its
 * shapefile lines paired with the "attribute4" field of its dbf table. Each folder is a temporary
 * one named after the process, and the destructor of its static TBenchNetworkDir deletes it at
 * exit. Finish totals the written file sizes and prints the build time. DirectedArcs turns an open
 * network into directed arcs, giving zero, one or two arcs per link depending on two one-way bits
 * of its attribute word.
 */
#include "support/kvnet_bench_networks.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "gisin/kvnet_dbffiles.h"
#include "store/kvnet_network.h"
#include "support/kvnet_network_generator.h"
#include "support/kvnet_network_shapefile.h"

namespace kvnet::bench {

namespace {

// The process id in the name stops two benchmark processes from writing into, or deleting, each
// other's folder. The trailing '/' lets callers append file names directly.
std::string TemporaryFolder(const std::string& name) {
  const std::string folder = (std::filesystem::temp_directory_path() /
                              ("kvnet_bench_" + name + "_" + std::to_string(::getpid())))
                                 .string() +
                             "/";
  std::filesystem::create_directories(folder);
  return folder;
}

// directory_iterator does not recurse, so only files directly in the folder are counted. It must
// run after the network is written. The printed time runs from start to this call.
void Finish(TBenchNetworkDir& dir, std::chrono::steady_clock::time_point start) {
  for (const auto& entry : std::filesystem::directory_iterator(dir.directory)) {
    dir.fileBytes += static_cast<std::int64_t>(entry.file_size());
  }
  std::printf("%s network: %d links (%.1f MB of files), written in %.1f s\n", dir.name.c_str(),
              dir.links, static_cast<double>(dir.fileBytes) / 1e6,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

}  // namespace

// An empty directory means no folder was made, so there is nothing to remove.
TBenchNetworkDir::~TBenchNetworkDir() {
  if (!directory.empty()) std::filesystem::remove_all(directory);
}

const TBenchNetworkDir& GeneratedNetwork() {
  // The lambda runs only on the first call, and every later call returns the same folder.
  static const TBenchNetworkDir network = [] {
    const auto start = std::chrono::steady_clock::now();
    TBenchNetworkDir dir;
    dir.name = "Generated";
    dir.directory = TemporaryFolder("generated");
    test::TRoadNetworkOptions options;
    options.columns = 708;
    options.rows = 708;
    const auto links = test::GenerateRoadNetwork(options);
    dir.links = static_cast<std::int32_t>(links.size());
    test::WriteNetwork(dir.directory, links);
    Finish(dir, start);
    return dir;
  }();
  return network;
}

const TBenchNetworkDir* BaltimoreNetwork() {
  // The result, including nullptr, is cached, so missing data is reported once. dir is a
  // function-local static, so the folder outlives the lambda and is removed at exit.
  static const TBenchNetworkDir* network = []() -> const TBenchNetworkDir* {
    const std::string data = std::string(KVNET_DATA_DIR) + "/baltimore";
    if (!std::filesystem::exists(data + "/link.shp")) {
      std::printf("Baltimore data not found under %s: its benchmarks are skipped\n",
                  KVNET_DATA_DIR);
      return nullptr;
    }
    const auto start = std::chrono::steady_clock::now();
    static TBenchNetworkDir dir;
    dir.name = "Baltimore";
    dir.directory = TemporaryFolder("baltimore");
    const auto lines = test::ReadShapefileLines(data + "/link.shp");
    // dbf record numbers start at 1, so shape k is paired with record k+1 by position. The cast
    // keeps the low 16 bits of the value.
    TDbfFile table(data + "/link.dbf", 0);
    table.Open(false);
    const std::int32_t attribute = table.FindField("attribute4");
    std::vector<test::TSupportLink> links(lines.size());
    for (std::size_t k = 0; k < lines.size(); ++k) {
      links[k].points = lines[k];
      links[k].attribute = static_cast<std::uint16_t>(
          table.ReadInteger(attribute, static_cast<std::int64_t>(k) + 1));
    }
    test::TNetworkWriterOptions options;
    options.unit = cuDeg;
    options.allowLoops = false;
    dir.links = static_cast<std::int32_t>(links.size());
    test::WriteNetwork(dir.directory, links, options);
    Finish(dir, start);
    return &dir;
  }();
  return network;
}

// Lengths stay index-aligned with arcs. For example, link 5 from node 3 to node 7 with word 0
// yields (3,7) and (7,3), both with its length. If bit 0x0400 is set, only (7,3) is added. If both
// bits are set, nothing is added. Zero-length links are skipped entirely.
TBenchArcs DirectedArcs(const TNetwork& net) {
  TBenchArcs result;
  for (std::int32_t link = 1; link <= net.LinkCount(); ++link) {
    const float length = net.LengthOf(link);
    if (length == 0) continue;
    const std::int32_t from = net.FromNodeOf(link);
    const std::int32_t to = net.ToNodeOf(link);
    const std::uint16_t word = net.AttributeOf(link);
    if ((word & 0x0400) == 0) {  // not one-way against the digitised direction
      result.arcs.emplace_back(from, to);
      result.lengths.push_back(length);
    }
    if ((word & 0x0200) == 0) {  // not one-way along it
      result.arcs.emplace_back(to, from);
      result.lengths.push_back(length);
    }
  }
  return result;
}

}  // namespace kvnet::bench
