// Writing a polyline shape-file set (.shp, .shx, .dbf, .prj, .cpg) of about a million records
// through TGISWriterSHP, against the peer of writing the same bytes with a bare loop that knows
// the layout in advance (no value splitting, no checks, no section bookkeeping).
//
// Writing the same layer as GeoJSON through TGISWriterGeoJSON, against GDAL's ogr2ogr converting
// the layer's shape file to GeoJSON (the peer's time includes reading the shape file; the
// process is started by the benchmark). Both run five times; the ratio is that of the medians.
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/kvnet_io.h"
#include "gisout/kvnet_giswritergeojson.h"
#include "gisout/kvnet_giswritershp.h"
#include "support/kvnet_bench_ratio.h"
#include "support/kvnet_network_generator.h"

namespace {

constexpr std::int32_t kGrid = 708;  // about a million streets

struct TBenchLayer {
  std::string directory;
  std::vector<kvnet::test::TSupportLink> streets;
  std::vector<std::string> attributes;  // the value list of each record, as callers build it

  // The directory name carries the process id, so runs at the same time do not share files. The
  // destructor removes the directory with everything written into it.
  TBenchLayer() {
    directory =
        (std::filesystem::temp_directory_path() / ("kvnet_bench_shp_" + std::to_string(::getpid())))
            .string();
    std::filesystem::create_directories(directory);
    kvnet::test::TRoadNetworkOptions options;
    options.columns = kGrid;
    options.rows = kGrid;
    streets = kvnet::test::GenerateRoadNetwork(options);
    attributes.reserve(streets.size());
    // Builds each record's value list as ID, attribute and quoted name. For example, i = 0 gives
    // "1,<attribute>,\"Street 0\"", and names repeat every 977 records.
    for (std::size_t i = 0; i < streets.size(); ++i) {
      attributes.push_back(std::to_string(i + 1) + "," + std::to_string(streets[i].attribute) +
                           ",\"Street " + std::to_string(i % 977) + "\"");
    }
    std::printf("Layer: %zu polyline records\n", streets.size());
  }
  ~TBenchLayer() { std::filesystem::remove_all(directory); }
  std::string File(const char* name) const { return directory + "/" + name; }
};

// Built on first use and shared by every benchmark, so generating the network is never timed.
const TBenchLayer& Layer() {
  static const TBenchLayer layer;
  return layer;
}

// kIsIterationInvariantRate multiplies the record count by the iterations and divides by the time,
// giving records per second.
void SetRate(benchmark::State& state, std::size_t records) {
  state.counters["records_per_second"] = benchmark::Counter(
      static_cast<double>(records), benchmark::Counter::kIsIterationInvariantRate);
}

void Shapefile_kvnet(benchmark::State& state) {
  const TBenchLayer& layer = Layer();
  kvnet::TFloatPointArrayEx section;
  for (auto _ : state) {
    // A new writer each iteration writes the "kvnet" set again. The peer's 38-byte dBASE row is
    // laid out for these same three fields.
    kvnet::TGISWriterSHP writer;
    writer.FileName = layer.File("kvnet");
    writer.StartHeader(3, kvnet::otPline);
    writer.AddField("ID", kvnet::gfInteger, 0, 0);
    writer.AddField("Attribute", kvnet::gfSmallInt, 0, 0);
    writer.AddField("Name", kvnet::gfChar, 20, 0);
    for (std::size_t i = 0; i < layer.streets.size(); ++i) {
      const auto& points = layer.streets[i].points;
      section.Pnt.assign(points.begin(), points.end());
      section.Count = static_cast<std::int32_t>(points.size());
      // Each record is opened with its values first, then its single part is added as section 0.
      writer.AddObject(1, false, layer.attributes[i]);
      writer.AddSection(0, section);
    }
    writer.Close();
  }
  SetRate(state, layer.streets.size());
}

// The peer: the same files from a loop that writes each record's bytes directly.
void PutBE32(char* at, std::uint32_t v) {
  // Writes the most significant byte first; for example, 0x01020304 becomes 01 02 03 04. The
  // record headers and index entries use this order.
  for (int i = 0; i < 4; ++i)
    at[i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
}

void Shapefile_peer(benchmark::State& state) {
  const TBenchLayer& layer = Layer();
  std::string record;
  // One leading byte (a space) followed by columns of 11, 6 and 20 characters for ID, attribute
  // and name.
  std::string row(1 + 11 + 6 + 20, ' ');
  for (auto _ : state) {
    kvnet::TKVBufferedStream shp(
        std::make_unique<kvnet::TKVFileStream>(layer.File("peer.shp"), kvnet::fmCreate));
    kvnet::TKVBufferedStream shx(
        std::make_unique<kvnet::TKVFileStream>(layer.File("peer.shx"), kvnet::fmCreate));
    kvnet::TKVBufferedStream dbf(
        std::make_unique<kvnet::TKVFileStream>(layer.File("peer.dbf"), kvnet::fmCreate));
    // Zero bytes of the 100-byte main-file and index headers.
    std::string header(100, '\0');
    shp.WriteBuffer(header.data(), 100);
    shx.WriteBuffer(header.data(), 100);
    // 129 bytes: a 32-byte file header, 32 bytes for each of the three field descriptors, and one
    // terminator byte.
    std::string dbfHeader(32 * 3 + 33, '\0');
    dbf.WriteBuffer(dbfHeader.data(), static_cast<std::int64_t>(dbfHeader.size()));
    // Byte position of the next record. The first record starts right after the 100-byte header.
    std::int64_t offset = 100;
    for (std::size_t i = 0; i < layer.streets.size(); ++i) {
      const auto& points = layer.streets[i].points;
      // 44 bytes cover the type, box, part count and point count, 4 more hold the one part index,
      // then 16 bytes per point. For 3 points: 44 + 4 + 48 = 96 bytes, a length of 48 words, and a
      // 104-byte record with its 8-byte header.
      const std::size_t content = 44 + 4 + 16 * points.size();
      // Zero fill leaves the part index at byte 52 as 0, so the single part starts at the first
      // point.
      record.assign(8 + content, '\0');
      PutBE32(record.data(), static_cast<std::uint32_t>(i + 1));
      PutBE32(record.data() + 4, static_cast<std::uint32_t>(content / 2));
      // The box starts from the first point, so each street needs at least one point.
      double box[4] = {points[0].x, points[0].y, points[0].x, points[0].y};
      // Points begin at byte 56, after the 8-byte header, the 44 fixed bytes and the 4-byte part
      // index.
      char* p = record.data() + 8 + 44 + 4;
      for (const auto& point : points) {
        box[0] = std::min(box[0], point.x);
        box[1] = std::min(box[1], point.y);
        box[2] = std::max(box[2], point.x);
        box[3] = std::max(box[3], point.y);
        std::memcpy(p, &point.x, 8);
        std::memcpy(p + 8, &point.y, 8);
        p += 16;
      }
      const std::int32_t type = 3;
      const std::int32_t parts = 1;
      const auto count = static_cast<std::int32_t>(points.size());
      // These fields are copied in host byte order, unlike the big-endian record header written
      // above.
      std::memcpy(record.data() + 8, &type, 4);
      std::memcpy(record.data() + 12, box, 32);
      std::memcpy(record.data() + 44, &parts, 4);
      std::memcpy(record.data() + 48, &count, 4);
      shp.WriteBuffer(record.data(), static_cast<std::int64_t>(record.size()));
      char entry[8];
      // The index entry gives offset and length in 16-bit words; the first record's offset of 100
      // bytes is stored as 50.
      PutBE32(entry, static_cast<std::uint32_t>(offset / 2));
      PutBE32(entry + 4, static_cast<std::uint32_t>(content / 2));
      shx.WriteBuffer(entry, 8);
      offset += static_cast<std::int64_t>(record.size());

      // The spaces are reset, then the numbers are right-aligned: the ID ends at byte 12 and the
      // attribute at byte 18. For example, ID 42 fills bytes 10 and 11.
      std::fill(row.begin(), row.end(), ' ');
      char number[16];
      auto end = std::to_chars(number, number + sizeof number, i + 1).ptr;
      std::memcpy(row.data() + 1 + 11 - (end - number), number,
                  static_cast<std::size_t>(end - number));
      end = std::to_chars(number, number + sizeof number, layer.streets[i].attribute).ptr;
      std::memcpy(row.data() + 12 + 6 - (end - number), number,
                  static_cast<std::size_t>(end - number));
      // The name is left-aligned from byte 18. The longest, "Street 976", takes 10 of its 20
      // characters.
      const std::string name = "Street " + std::to_string(i % 977);
      std::memcpy(row.data() + 18, name.data(), name.size());
      dbf.WriteBuffer(row.data(), static_cast<std::int64_t>(row.size()));
    }
    // The flushes sit inside the timed loop, so the last buffered bytes are counted.
    shp.Flush();
    shx.Flush();
    dbf.Flush();
  }
  SetRate(state, layer.streets.size());
}

// The layer as written by the library, for the GeoJSON peer to convert.
void WriteWriterInput(kvnet::TGISWriter& writer, const TBenchLayer& layer) {
  kvnet::TFloatPointArrayEx section;
  writer.StartHeader(3, kvnet::otPline);
  writer.AddField("ID", kvnet::gfInteger, 0, 0);
  writer.AddField("Attribute", kvnet::gfSmallInt, 0, 0);
  writer.AddField("Name", kvnet::gfChar, 20, 0);
  for (std::size_t i = 0; i < layer.streets.size(); ++i) {
    const auto& points = layer.streets[i].points;
    section.Pnt.assign(points.begin(), points.end());
    section.Count = static_cast<std::int32_t>(points.size());
    writer.AddObject(1, false, layer.attributes[i]);
    writer.AddSection(0, section);
  }
  writer.Close();
}

void GeoJSON_kvnet(benchmark::State& state) {
  const TBenchLayer& layer = Layer();
  for (auto _ : state) {
    kvnet::TGISWriterGeoJSON writer;
    writer.FileName = layer.File("kvnet");
    WriteWriterInput(writer, layer);
  }
  SetRate(state, layer.streets.size());
}

void GeoJSON_peer(benchmark::State& state) {
  const TBenchLayer& layer = Layer();
  // Checks that ogr2ogr can run at all and skips the benchmark with an error otherwise.
  if (std::system("ogr2ogr --version > /dev/null 2>&1") != 0) {
    state.SkipWithError("ogr2ogr (Debian package gdal-bin) is not installed");
    return;
  }
  const std::string shp = layer.File("input");
  // The input set is written by the library only when it is missing, outside the timed loop, and
  // is reused by later repetitions.
  if (!std::filesystem::exists(shp + ".shp")) {
    kvnet::TGISWriterSHP writer;
    writer.FileName = shp;
    WriteWriterInput(writer, layer);
  }
  const std::string command =
      "ogr2ogr -f GeoJSON '" + layer.File("peer.geojson") + "' '" + shp + ".shp' > /dev/null 2>&1";
  for (auto _ : state) {
    // Each run begins without the previous run's output.
    std::filesystem::remove(layer.File("peer.geojson"));
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("ogr2ogr failed");
      return;
    }
  }
  SetRate(state, layer.streets.size());
}

// Five repetitions of one iteration each give the runs whose medians form the ratio.
BENCHMARK(GeoJSON_kvnet)
    ->Name("Polyline GeoJSON, 965k records/kvnet")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->UseRealTime();
BENCHMARK(GeoJSON_peer)
    ->Name("Polyline GeoJSON, 965k records/peer")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->UseRealTime();

// The shape-file runs use three iterations of a single measurement.
BENCHMARK(Shapefile_kvnet)
    ->Name("Polyline shapefile, 965k records/kvnet")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(Shapefile_peer)
    ->Name("Polyline shapefile, 965k records/peer")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

KVNET_BENCHMARK_MAIN_WITH_RATIOS();
