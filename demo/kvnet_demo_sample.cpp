/*
 * Generates the sample region's files, then writes a marker that records each file's size and
 * digest. TRegion::Write first builds every link's record text from one seeded draw. It then
 * writes the full link layer and its two halves, the turn file, the barrier and the points, and
 * returns the counts and the short-end node numbers. WriteSampleRegion deletes the marker before
 * writing and writes it again only at the end. SampleRegionUpToDate rereads the marker and
 * compares each line with one computed afresh from the file on disk.
 */
#include "kvnet_demo_sample.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "foundation/kvnet_exceptions.h"
#include "foundation/kvnet_format.h"
#include "gisout/kvnet_giswriter.h"
#include "kvnet_demo_sample_region.h"

namespace kvnet::demo {
namespace region {

// ---- output

// The attribute values of a link's record: the attribute word, the weight limit in tonnes, the
// bridge bits (1 over the river, 2 over the motorway, 4 an old bridge with a weight limit), the
// street name, the external id and a speed in km/h (0 where unknown).
std::string TRegion::RecordText(std::int32_t l, TDraw& draw) const {
  const TLink& link = FLinks[static_cast<std::size_t>(l)];
  const TRoad& road = FRoads[static_cast<std::size_t>(link.road)];
  const TKindInfo& kind = kKinds[road.kind];
  // The road class fills the low bits and the hierarchy starts at bit 5. For example, class 3 with
  // hierarchy 2 gives 3 | 64 = 67, and one-way direction 1 then adds bit 9, giving 579.
  std::uint16_t word = static_cast<std::uint16_t>(kind.roadClass | (kind.hierarchy << 5));
  if (link.oneway == 1) word |= 1U << 9;
  if (link.oneway == 2) word |= 1U << 10;
  if (link.roundabout) word |= 1U << 11;
  std::int32_t bridges = 0;
  std::int32_t weight = 0;
  // Only links at level 0 that are not loops can get bridge bits. Crossing the river sets a 20 t
  // limit, which drops to 12 t with bit 4 in town.
  if (!link.loop && road.level == 0) {
    if (CrossesRiver(link)) {
      bridges |= 1;
      weight = 20;
      if (road.area == arTown) {
        bridges |= 4;
        weight = 12;
      }
    }
    const TLine line = LinkLine(link);
    for (std::size_t i = 1; i < line.size(); ++i) {
      if (FMotorwayGrid.Crosses(line[i - 1], line[i])) bridges |= 2;
    }
  }
  // These three draws run for every link, whatever the branches below use. That keeps the draw
  // sequence, and with it every later record, the same.
  const bool limited = draw.Chance(0.03);
  const std::int32_t step = draw.Int(3) - 1;
  const bool unknown = draw.Chance(0.04);
  // The 7 t limit applies only to town streets that have no bridge limit already.
  if (weight == 0 && road.area == arTown && road.kind == rkStreet && limited) weight = 7;
  std::int32_t speed = kind.speed;
  // Drives and residential roads keep the kind's speed. For other kinds, with step -1, a kind
  // speed of 50 becomes 40.
  if (road.kind != rkDrive && road.kind != rkResidential) speed += 10 * step;
  if (unknown) speed = 0;
  return std::to_string(word) + "," + std::to_string(weight) + "," + std::to_string(bridges) + "," +
         QuoteAttribute(FNames[static_cast<std::size_t>(road.name)]) + "," + QuoteAttribute(Id(l)) +
         "," + std::to_string(speed);
}

void TRegion::WriteLayer(const std::string& file, std::size_t first, std::size_t last) const {
  std::unique_ptr<TGISWriter> writer = TGISWriter::GetGISObject(gfSHP);
  writer->FileName = file;
  writer->SetCodepage(1252);
  writer->StartHeader(6, otPline);
  writer->AddField("attribute4", gfInteger, 0, 0);
  writer->AddField("max_weight", gfInteger, 0, 0);
  writer->AddField("bridges", gfInteger, 0, 0);
  writer->AddField("streetname", gfChar, 40, 0);
  writer->AddField("ext_id", gfChar, 16, 0);
  writer->AddField("speed", gfInteger, 0, 0);
  TFloatPointArrayEx section;
  // The range first to last is half-open. FOrder maps a record position to its link, and
  // FRecordTexts is indexed by that same record position.
  for (std::size_t k = first; k < last; ++k) {
    const TLink& link = FLinks[static_cast<std::size_t>(FOrder[k])];
    section.Pnt = link.pts;
    section.Count = static_cast<std::int32_t>(link.pts.size());
    writer->AddObject(1, false, FRecordTexts[k]);
    writer->AddSection(0, section);
  }
  writer->Close();
}

namespace {

std::string Fixed7(double v) {
  return FormatFixed(v, 7);
}

}  // namespace

// Lines ending in CR LF.
void WriteText(const std::string& file, const std::vector<std::string>& lines) {
  // Binary mode keeps "\r\n" untranslated, and trunc replaces an earlier file.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  for (const std::string& line : lines)
    out << line << "\r\n";
  out.close();
  // The check comes after close, so a failure while flushing also throws.
  if (!out) throw Exception("Cannot write " + file);
}

// One line of each type the turn import knows; turn.txt is plain ASCII, so code page 1252.
void TRegion::WriteTurnFile(const std::string& file) const {
  // q wraps the external id in double quotes and n gives the link number. Rule types 0 and 3 use
  // the quoted form, while type 5 writes the ids bare.
  const auto q = [&](std::int32_t l) { return std::string(1, '"').append(Id(l)).append(1, '"'); };
  const auto n = [&](std::int32_t l) { return std::to_string(Number(l)); };
  // The names j0 to j4 follow the rule they serve, not their index in FRuleJunctions.
  const TJunction& j1 = FRuleJunctions[0];
  const TJunction& j0 = FRuleJunctions[1];
  const TJunction& j3 = FRuleJunctions[2];
  const TJunction& j4 = FRuleJunctions[3];
  const TJunction& j2 = FRuleJunctions[4];
  const TFloatPoint& p = FNodes[static_cast<std::size_t>(j2.node)];
  WriteText(file,
            {"// Turn rules of the sample region. Types 1 and 6: link numbers; 0 and 5: external "
             "ids; 2: only straight on at the node nearest to x, y; 3 and 4: mandatory turns.",
             Format("1 %d %d -1", kFileTurnFrom, kFileTurnTo),
             "1 " + n(j1.links[0]) + " " + n(j1.links[2]) + " 1.5",
             "6 " + n(FChain2[0]) + " " + n(FChain2[1]) + " " + n(FChain2[2]) + " -1",
             "0 " + q(j0.links[0]) + " " + q(j0.links[1]) + " -1",
             "5 " + Id(FChain3[0]) + " " + Id(FChain3[1]) + " " + Id(FChain3[2]) + " -1",
             "3 " + q(j3.links[0]) + " " + q(j3.links[1]),
             "4 " + n(j4.links[0]) + " " + n(j4.links[1]), "2 " + Fixed7(p.x) + " " + Fixed7(p.y)});
}

// A wall between P1 and the road nearest to it, so that the nearest location from P1 lies
// across it.
void TRegion::WriteBarrier(const std::string& file) const {
  const TXY p1 = ToKm(kP1);
  TXY nearest = p1;
  double best = 1e9;
  for (const std::int32_t l : FOrder) {
    const TLink& link = FLinks[static_cast<std::size_t>(l)];
    if (link.loop || FRoads[static_cast<std::size_t>(link.road)].level != 0) continue;
    const TLine line = LinkLine(link);
    for (std::size_t i = 1; i < line.size(); ++i) {
      const TXY ab = line[i] - line[i - 1];
      // Projects P1 onto each segment, with t clamped to 0..1 so that the candidate point stays on
      // the segment.
      const double t = std::clamp(Dot(p1 - line[i - 1], ab) / Dot(ab, ab), 0.0, 1.0);
      const TXY q = line[i - 1] + ab * t;
      if (Dist(q, p1) < best) {
        best = Dist(q, p1);
        nearest = q;
      }
    }
  }
  // The distance is in the km units of ToKm, so any road within 2 m of P1 leaves no room for a
  // wall.
  if (best < 0.002) throw Exception("Sample region: P1 lies on a road");
  // across points from P1 towards the road and along runs square to it. The wall is centred
  // halfway between them and its five points span from -0.14 to +0.15 along, bending slightly
  // across.
  const TXY across = Unit(nearest - p1);
  const TXY along = Left(across);
  const TXY mid = Lerp(p1, nearest, 0.5);
  // The first line gives the number of points that follow.
  std::vector<std::string> lines{"5"};
  for (const TXY p : {mid - along * 0.14 - across * 0.01, mid - along * 0.05, mid,
                      mid + along * 0.06 + across * 0.004, mid + along * 0.15 + across * 0.012}) {
    const TFloatPoint d = ToDeg(p);
    lines.push_back(Fixed7(d.x) + "," + Fixed7(d.y));
  }
  WriteText(file, lines);
}

// Fifteen stops near town streets, for the curb-side travelling salesman.
void TRegion::WritePoints(const std::string& file) const {
  // The points use their own seed, so they do not depend on the draws made for the records.
  TDraw draw(2501);
  std::vector<std::int32_t> streets;
  for (const std::int32_t l : FOrder) {
    const TLink& link = FLinks[static_cast<std::size_t>(l)];
    // The candidates are town links whose first point lies within 1.5 km of the centre.
    if (FRoads[static_cast<std::size_t>(link.road)].area == arTown &&
        Dist(ToKm(link.pts.front()), FCentre) < 1.5) {
      streets.push_back(l);
    }
  }
  std::vector<std::string> lines;
  for (int k = 0; k < 15; ++k) {
    const TLink& link = FLinks[static_cast<std::size_t>(
        streets[static_cast<std::size_t>(draw.Int(static_cast<std::int32_t>(streets.size())))])];
    const TLine line = LinkLine(link);
    // Each stop lies between 20 % and 80 % of the way along its link and is offset to a random
    // side by 0.008 to 0.02.
    const double s = LineLength(line) * draw.Uniform(0.2, 0.8);
    const TXY side = Left(DirectionAt(line, VertexAt(line, s))) * draw.Sign();
    const TFloatPoint d = ToDeg(PointAt(line, s) + side * draw.Uniform(0.008, 0.02));
    lines.push_back(Fixed7(d.x) + " " + Fixed7(d.y));
  }
  WriteText(file, lines);
}

TSampleRegion TRegion::Write(const std::string& folder) {
  std::filesystem::create_directories(folder);
  const std::filesystem::path dir(folder);
  const std::size_t count = FOrder.size();
  TDraw draw(2701);
  // The texts are built in FOrder order, so they line up with the record positions that WriteLayer
  // reads.
  for (const std::int32_t l : FOrder)
    FRecordTexts.push_back(RecordText(l, draw));
  WriteLayer((dir / "link").string(), 0, count);
  // The halves split at (count + 1) / 2. For example, with 7 records link_1 gets records 0 to 3
  // and link_2 gets records 4 to 6.
  WriteLayer((dir / "link_1").string(), 0, (count + 1) / 2);
  WriteLayer((dir / "link_2").string(), (count + 1) / 2, count);
  WriteTurnFile((dir / "turn.txt").string());
  WriteBarrier((dir / "geobarrier.txt").string());
  WritePoints((dir / "points.txt").string());
  TSampleRegion written{static_cast<std::int32_t>(count), FNodeCount, {}};
  for (const std::int32_t l : FShortEnds) {
    const TLink& link = FLinks[static_cast<std::size_t>(l)];
    // A short end is reported as its link's from-node, translated through FNodeNumber into the
    // import's node numbering.
    written.ShortEndNodes.push_back(FNodeNumber[static_cast<std::size_t>(link.from)]);
  }
  return written;
}

}  // namespace region

namespace {

// The marker lists the files in this order, and SampleRegionUpToDate reads its lines back in the
// same order.
const char* const kSampleFiles[] = {
    "link.shp",   "link.shx",   "link.dbf",   "link.prj",   "link.cpg",       "link_1.shp",
    "link_1.shx", "link_1.dbf", "link_1.prj", "link_1.cpg", "link_2.shp",     "link_2.shx",
    "link_2.dbf", "link_2.prj", "link_2.cpg", "turn.txt",   "geobarrier.txt", "points.txt"};

// FNV-1a, 64 bits, of a file's bytes.
std::uint64_t Digest(const std::string& bytes) {
  std::uint64_t h = 14695981039346656037ULL;
  for (const char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ULL;
  }
  return h;
}

std::string MarkerHeader() {
  return "KV Net demo sample region, generator version " + std::to_string(kSampleRegionVersion);
}

// The marker's line for a file; empty when the file cannot be read.
std::string MarkerLine(const std::filesystem::path& dir, const char* name) {
  std::ifstream in(dir / name, std::ios::binary);
  if (!in) return {};
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  char digest[17];
  // The digest is written as 16 zero-padded hex digits, and the buffer of 17 leaves room for the
  // terminator.
  std::snprintf(digest, sizeof digest, "%016llx", static_cast<unsigned long long>(Digest(bytes)));
  return std::string(name) + ' ' + std::to_string(bytes.size()) + ' ' + digest;
}

}  // namespace

TSampleRegion WriteSampleRegion(const std::string& folder) {
  const std::filesystem::path dir(folder);
  // Without a marker the folder counts as incomplete until the last file is written.
  std::filesystem::remove(dir / kSampleMarker);
  region::TRegion region;
  // The marker is written only after Write returns, so a write that fails or is cut off leaves the
  // folder without a marker.
  const TSampleRegion written = region.Write(folder);
  std::vector<std::string> lines{MarkerHeader()};
  for (const char* name : kSampleFiles)
    lines.push_back(MarkerLine(dir, name));
  region::WriteText((dir / kSampleMarker).string(), lines);
  return written;
}

bool SampleRegionUpToDate(const std::string& folder) {
  const std::filesystem::path dir(folder);
  std::ifstream marker(dir / kSampleMarker, std::ios::binary);
  std::string line;
  // WriteText ends each line with CR LF and getline stops at the LF, so each line read keeps its
  // CR. A missing marker fails at this first getline.
  if (!std::getline(marker, line) || line != MarkerHeader() + "\r") return false;
  for (const char* name : kSampleFiles) {
    const std::string expected = MarkerLine(dir, name);
    // A file that cannot be read gives an empty expected line, which counts as out of date.
    if (!std::getline(marker, line) || expected.empty() || line != expected + "\r") return false;
  }
  // Any lines after the last file's line are ignored.
  return true;
}

}  // namespace kvnet::demo
