// TNetwork: selection by attributes and road names, the road-name slots, external-id queries and
// z-levels from external node ids.

#include <filesystem>
#include <system_error>
#include <utility>

#include "foundation/kvnet_exceptions.h"
#include "foundation/kvnet_format.h"
#include "gisin/kvnet_csvfiles.h"
#include "gisout/kvnet_giswriter.h"
#include "store/kvnet_externid.h"
#include "store/kvnet_fromtonode.h"
#include "store/kvnet_network.h"
#include "store/kvnet_network_checks.h"
#include "store/kvnet_roadnamefile.h"

namespace kvnet {

namespace {

// Whether a bit satisfies its filter: 0 = must be clear, 1 = must be set, 2 or more = either.
bool BitMatches(std::uint16_t word, int bit, std::uint8_t filter) {
  if (filter >= 2) return true;
  return ((word >> bit) & 1U) == filter;
}

}  // namespace

// ---- selection

void TNetwork::Select(TBitArray& ba, std::uint8_t roadclassMin, std::uint8_t roadclassMax,
                      std::uint8_t hierarchyMin, std::uint8_t hierarchyMax, std::int32_t roadFileID,
                      std::int32_t roadNameID, std::uint8_t bit8, std::uint8_t bit9,
                      std::uint8_t bit10, std::uint8_t bit11, std::uint8_t bit12,
                      std::uint8_t bit13, std::uint8_t bit14, std::uint8_t bit15) const {
  // CheckOpen runs first, so a closed network fails before any road-name slot or link data is
  // read.
  CheckOpen();
  const TRoadNameFile* names = nullptr;
  // A road-file id of 0 turns the name filter off. Any other id must name a loaded slot, even when
  // roadNameID is 0.
  if (roadFileID != 0) {
    CheckRoadNameFile(roadFileID);
    // The name filter applies only when both ids are non-zero, so roadNameID 0 accepts any name.
    if (roadNameID != 0) names = FRoadNameFiles[static_cast<std::size_t>(roadFileID)].get();
  }
  // filters[k] applies to attribute bit k + 8, so filters[0] is bit 8 and filters[7] is bit 15.
  const std::uint8_t filters[8] = {bit8, bit9, bit10, bit11, bit12, bit13, bit14, bit15};
  // One bit more than the link count, so link numbers index bits directly and bit 0 is never set
  // here.
  ba.SetSize(static_cast<std::int64_t>(FLinkCount) + 1);
  for (std::int32_t link = 1; link <= FLinkCount; ++link) {
    // Links of length 0 are skipped and never selected, whatever the filters say.
    if (LengthOf(link) == 0) continue;
    const std::uint16_t word = AttributeOf(link);
    // The road class is the part of the attribute word kept by kAttrRoadClass. Both ranges are
    // inclusive, so min 2 and max 2 select class 2 alone.
    const auto roadclass = static_cast<std::uint8_t>(word & kAttrRoadClass);
    const std::uint8_t hierarchy = HierarchyOf(link);
    if (roadclass < roadclassMin || roadclass > roadclassMax) continue;
    if (hierarchy < hierarchyMin || hierarchy > hierarchyMax) continue;
    bool match = true;
    // The loop stops at the first bit whose filter fails.
    for (int bit = 8; bit <= 15 && match; ++bit)
      match = BitMatches(word, bit, filters[bit - 8]);
    if (!match) continue;
    // Only the link's first road-name id is compared.
    if (names != nullptr && names->RoadNameID1(link) != roadNameID) continue;
    // This loop only sets bits and never clears one.
    ba.SetBit2(link, true);
  }
}

// ---- road names

void TNetwork::OpenRoadName(std::int32_t roadFileID, bool cache) {
  CheckOpen();
  // Slots are numbered 1 to kRoadNameFileSlots. Refusing 0 here is what lets Select use 0 to mean
  // no file.
  if (roadFileID < 1 || roadFileID > kRoadNameFileSlots) {
    throw EOutOfRange(
        Format("RoadFileID should be from 1 to %d, not %d", kRoadNameFileSlots, roadFileID));
  }
  // The file is fully loaded before it takes the slot, so a Load that throws leaves any file
  // already in that slot in place.
  auto file = std::make_shared<TRoadNameFile>();
  file->Load(fDirectory, cache, fEncryptionKey, roadFileID, FLinkCount);
  // Replacing a slot drops only this network's pointer to the old file; any other holder of that
  // shared_ptr keeps it alive.
  FRoadNameFiles[static_cast<std::size_t>(roadFileID)] = std::move(file);
}

void TNetwork::CloseRoadNameFile(std::int32_t roadFileID) {
  // Unlike OpenRoadName, this does not require an open network. Resetting an empty slot does
  // nothing.
  if (roadFileID < 1 || roadFileID > kRoadNameFileSlots) {
    throw EOutOfRange(
        Format("RoadFileID should be from 1 to %d, not %d", kRoadNameFileSlots, roadFileID));
  }
  FRoadNameFiles[static_cast<std::size_t>(roadFileID)].reset();
}

std::string TNetwork::Link2RoadName(std::int32_t roadFileID, std::int32_t link) const {
  CheckRoadNameFile(roadFileID);
  CheckLinkRange(link);
  // RoadName1 gives the name text of the link; Link2RoadNameID asks the same file for the id
  // through RoadNameID1.
  return FRoadNameFiles[static_cast<std::size_t>(roadFileID)]->RoadName1(link);
}

std::int32_t TNetwork::Link2RoadNameID(std::int32_t roadFileID, std::int32_t link) const {
  CheckRoadNameFile(roadFileID);
  CheckLinkRange(link);
  return FRoadNameFiles[static_cast<std::size_t>(roadFileID)]->RoadNameID1(link);
}

std::string TNetwork::RoadNameID2RoadName(std::int32_t roadFileID, std::int32_t roadNameID) const {
  CheckRoadNameFile(roadFileID);
  const TRoadNameFile& file = *FRoadNameFiles[static_cast<std::size_t>(roadFileID)];
  // Ids run from 1 to the MaxRoadNameID of the file loaded in that slot.
  if (roadNameID < 1 || roadNameID > file.MaxRoadNameID()) {
    throw EOutOfRange(
        Format("RoadNameID should be from 1 to %d, not %d", file.MaxRoadNameID(), roadNameID));
  }
  return file.RoadName2(roadNameID);
}

std::int32_t TNetwork::RoadName2RoadNameID(std::int32_t roadFileID, const std::string& roadname,
                                           bool ignorecase) const {
  CheckRoadNameFile(roadFileID);
  // The result of RoadNameID2 is returned as is, with no range check on it.
  return FRoadNameFiles[static_cast<std::size_t>(roadFileID)]->RoadNameID2(roadname, ignorecase);
}

std::int32_t TNetwork::RoadNameMaxWidth(std::int32_t roadFileID, std::uint16_t aCodepage) const {
  CheckRoadNameFile(roadFileID);
  const TRoadNameFile& file = *FRoadNameFiles[static_cast<std::size_t>(roadFileID)];
  // Code page 65001 (UTF-8) uses the UTF-8 length. Any other code page halves MaxRoadNameLength,
  // so 40 gives 20.
  return aCodepage == 65001 ? file.MaxRoadNameLengthUTF8() : file.MaxRoadNameLength() / 2;
}

// ---- external ids

std::int32_t TNetwork::ExternalID2Link(const std::string& id) const {
  CheckExternalOpen();
  std::int32_t link = 0;
  // A failed lookup returns 0, which is never a link number.
  return FexternalID->FindIndex(id, link) ? link : 0;
}

std::string TNetwork::Link2ExternalID(std::int32_t link) const {
  CheckExternalOpen();
  CheckLinkRange(link);
  return FexternalID->FindExternalid(link);
}

void TNetwork::CloseExternalID() {
  // The index may be shared with clones: this network only lets go of it.
  if (fIsOpen) FexternalID.reset();
}

// ---- z-levels from external node ids

void TNetwork::ExternalNodeId2ZLevels(const std::string& inputFile, const std::string& outputFile,
                                      TGISFormat GF) {
  CheckOpen();
  std::error_code ec;
  // The error_code overload does not throw; a missing or unreadable path just yields false.
  if (!std::filesystem::is_regular_file(inputFile, ec)) throw Exception("Input file is missing");

  // One pass over the input: the two node ids of every line, checked against the link count
  // before anything is written.
  SetProgressStart(0);
  SetProgressStop(100);
  // The maximum is the link count, and both passes over the links below report link numbers
  // against it.
  SetProgressMaxValue(FLinkCount);
  std::vector<std::pair<std::int64_t, std::int64_t>> ids;
  // One pair per input line, in line order: line n holds the from and to node ids of link n.
  ids.reserve(static_cast<std::size_t>(FLinkCount));
  {
    // The reader lives in this block only, so it is gone before the grouping starts.
    TCSVFiles csv(1252);
    csv.Add(inputFile);
    csv.Open();
    std::vector<std::string> values;
    while (!csv.Eof()) {
      csv.ReadLine(values);
      // This test runs before the line is stored, so an extra line fails at once instead of after
      // the whole file is read.
      if (ids.size() == static_cast<std::size_t>(FLinkCount)) {
        throw Exception("Invalid number of links in input file");
      }
      const auto line = static_cast<std::int32_t>(ids.size()) + 1;
      if (values.size() < 2) {
        throw Exception(Format("Line %d of %s does not hold two node ids", line, inputFile));
      }
      // Only the first two columns are used; further columns are ignored.
      ids.emplace_back(CSVStrToInt64(values[0]), CSVStrToInt64(values[1]));
    }
  }
  // Too few lines fail as well, so every link has its pair.
  if (ids.size() != static_cast<std::size_t>(FLinkCount)) {
    throw Exception("Invalid number of links in input file");
  }

  TFromToNodeTree tree;
  for (std::int32_t link = 1; link <= FLinkCount; ++link) {
    // A non-valid link joins no node: its ids stay out of the grouping.
    if (FromNodeOf(link) != 0) {
      const auto& [from, to] = ids[static_cast<std::size_t>(link) - 1];
      // Each network node is grouped with the external node id seen at that end. CreateZ runs
      // once, after all pairs are added and before any GetZ.
      tree.Add(FromNodeOf(link), from);
      tree.Add(ToNodeOf(link), to);
    }
    ProgressExecute(link);
  }
  tree.CreateZ();

  std::unique_ptr<TGISWriter> writer = GISoutputInit(outputFile, GF);
  if (GF == gfArray) writer->GISarray = &FGISarray;
  // There are two integer fields and no geometry: one record per link, in link order.
  writer->StartHeader(2, otNone);
  writer->AddField("ZFrom", gfInteger, 9, 0);
  writer->AddField("ZTo", gfInteger, 9, 0);
  for (std::int32_t link = 1; link <= FLinkCount; ++link) {
    std::int32_t zFrom = 0;
    std::int32_t zTo = 0;
    // Non-valid links keep 0,0, so the record count still equals FLinkCount.
    if (FromNodeOf(link) != 0) {
      const auto& [from, to] = ids[static_cast<std::size_t>(link) - 1];
      // Z-levels are small signed numbers, not characters.
      zFrom = tree.GetZ(from);  // NOLINT(bugprone-signed-char-misuse)
      zTo = tree.GetZ(to);      // NOLINT(bugprone-signed-char-misuse)
    }
    RequireRoom(*writer, kNetworkExportFull);
    writer->AddObject(0, false, Format("%d,%d", zFrom, zTo));
    ProgressExecute(link);
  }
  writer->Close();
  // For GeoJSON the text is kept on the network after the writer closes.
  if (GF == gfGeoJSON) FGeoJSON = writer->GeoJSON;
  ProgressExecuteZero();
}

}  // namespace kvnet
