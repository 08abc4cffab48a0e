// TNetwork: attribute words, one-way signs, cul-de-sac links, no-drive-through areas, limit
// slots and one-way twin links.

#include <algorithm>

#include "foundation/kvnet_exceptions.h"
#include "foundation/kvnet_format.h"
#include "foundation/kvnet_io.h"
#include "store/kvnet_arealist.h"
#include "store/kvnet_coord3file.h"
#include "store/kvnet_encryption.h"
#include "store/kvnet_network.h"

namespace kvnet {

namespace {

// Returns a 16-bit mask with only the given bit set, for example Bit(9) is 0x0200; callers keep
// bit within 0..15 through CheckBit first.
constexpr std::uint16_t Bit(int bit) {
  return static_cast<std::uint16_t>(1U << bit);
}

// The range 0..15 matches the 16 bits of one attribute word, so any accepted bit maps to a real
// position.
void CheckBit(int bit) {
  if (bit < 0 || bit > 15)
    throw EOutOfRange(Format("Attribute bit must be between 0 and 15: %d", bit));
}

// Writes bytes as the whole new content of fileName (never leaving a partial file).
void WriteFileAtomically(const std::string& fileName, const void* data, std::int64_t size) {
  ReplaceFile(fileName, [&](const std::string& temporary) {
    TKVFileStream file(temporary, fmCreate);
    file.WriteBuffer(data, size);
  });
}

}  // namespace

// ---- attribute words

std::uint16_t TNetwork::AttributeGet(std::int32_t link) const {
  CheckLink(link);
  return AttributeOf(link);
}

void TNetwork::AttributeSet(std::int32_t link, std::uint16_t value) {
  CheckLink(link);
  // A loop link (same start and end node) never keeps one-way bits, whatever value asks for.
  if (FromNodeOf(link) == ToNodeOf(link)) value &= static_cast<std::uint16_t>(~kAttrOneway);
  Fattribute[static_cast<std::size_t>(link)] = value;
  // UpdateSigns runs after every change that goes through here, so the sign data follows the new
  // word.
  UpdateSigns(link);
}

bool TNetwork::AttributeGetBit(std::int32_t link, int bit) const {
  CheckBit(bit);
  return (AttributeGet(link) & Bit(bit)) != 0;
}

// Goes through AttributeSet, so the loop rule and UpdateSigns apply here too; for example word
// 0x0005 with bit 1 set true becomes 0x0007.
void TNetwork::AttributeSetBit(std::int32_t link, int bit, bool value) {
  CheckBit(bit);
  const std::uint16_t word = AttributeGet(link);
  AttributeSet(link, value ? static_cast<std::uint16_t>(word | Bit(bit))
                           : static_cast<std::uint16_t>(word & ~Bit(bit)));
}

// Index 0 of the array is unused because links are numbered from 1, so it needs at least
// FLinkCount + 1 bits. The word is written directly, so unlike AttributeSet this does not clear
// one-way bits on loop links.
void TNetwork::AttributeSetBits(int bit, const TBitArray& ba) {
  CheckOpen();
  CheckBit(bit);
  if (ba.Size() < static_cast<std::int64_t>(FLinkCount) + 1) {
    throw EBitArrayError("TBitArray: Not the same size");
  }
  for (std::int32_t link = 1; link <= FLinkCount; ++link) {
    std::uint16_t& word = Fattribute[static_cast<std::size_t>(link)];
    word = ba.GetBit(link) ? static_cast<std::uint16_t>(word | Bit(bit))
                           : static_cast<std::uint16_t>(word & ~Bit(bit));
    UpdateSigns(link);
  }
}

void TNetwork::AttributeSave() {
  CheckOpen();
  SetProgressStart(0);
  SetProgressStop(100);
  SetProgressMaxValue(100);
  // Slot 0 is left out of the file, and encryption works on this copy so the words in memory stay
  // plain.
  std::vector<std::uint16_t> words(Fattribute.begin() + 1, Fattribute.end());
  T32Encryption cipher(fEncryptionKey);
  cipher.Apply(std::span<std::uint16_t>(words));
  ProgressExecute(50);
  // Each word takes two bytes, so 1000 links give a 2000-byte file.
  WriteFileAtomically(FilePath("attribute.bin"), words.data(),
                      2 * static_cast<std::int64_t>(words.size()));
  ProgressExecute(100);
  ProgressExecuteZero();
}

std::uint16_t TNetwork::OneWayGet(std::int32_t link) const {
  // The one-way bits come back masked in place, not shifted down.
  return static_cast<std::uint16_t>(AttributeGet(link) & kAttrOneway);
}

void TNetwork::OneWaySet(std::int32_t link, std::uint16_t value) {
  // CheckLinkRange, not CheckLink, so this also accepts links that are not valid; bits of value
  // outside kAttrOneway are dropped.
  CheckLinkRange(link);
  std::uint16_t& word = Fattribute[static_cast<std::size_t>(link)];
  // A non-valid link has both end nodes 0 but is no loop link.
  const bool loop = LengthOf(link) != 0 && FromNodeOf(link) == ToNodeOf(link);
  word = static_cast<std::uint16_t>((word & ~kAttrOneway) | (loop ? 0 : value & kAttrOneway));
  UpdateSigns(link);
}

void TNetwork::SwapOneWay() {
  CheckOpen();
  for (std::int32_t link = 1; link <= FLinkCount; ++link) {
    std::uint16_t& word = Fattribute[static_cast<std::size_t>(link)];
    const std::uint16_t code = word & kAttrOneway;
    // Only a field holding exactly one of the two direction bits is flipped; a field with neither
    // or both bits is left as it is.
    if (code == Bit(kBitOnewayFT) || code == Bit(kBitOnewayTF)) {
      word = static_cast<std::uint16_t>(word ^ kAttrOneway);
      UpdateSigns(link);
    }
  }
}

std::uint8_t TNetwork::GetRoadClass(std::int32_t link) const {
  CheckLinkRange(link);
  // Road class sits in the lowest bits of the word, so masking is enough and no shift is needed.
  return static_cast<std::uint8_t>(AttributeOf(link) & kAttrRoadClass);
}

void TNetwork::SetRoadClass(std::int32_t link, std::uint8_t value) {
  CheckLink(link);
  // Five bits hold the class, hence the 0..31 range.
  if (value > 31) throw EOutOfRange(Format("RoadClass must be between 0 and 31: %d", value));
  std::uint16_t& word = Fattribute[static_cast<std::size_t>(link)];
  word = static_cast<std::uint16_t>((word & ~kAttrRoadClass) | value);
}

std::uint8_t TNetwork::GetHierarchy(std::int32_t link) const {
  CheckLinkRange(link);
  // Hierarchy occupies bits 5 to 7, just above the road class.
  return static_cast<std::uint8_t>((AttributeOf(link) & kAttrHierarchy) >> 5);
}

void TNetwork::SetHierarchy(std::int32_t link, std::uint8_t value) {
  CheckLink(link);
  if (value > 7) throw EOutOfRange(Format("Hierarchy must be between 0 and 7: %d", value));
  std::uint16_t& word = Fattribute[static_cast<std::size_t>(link)];
  // For example value 3 becomes 0x60 in the word, with all other bits kept.
  word = static_cast<std::uint16_t>((word & ~kAttrHierarchy) | (value << 5));
}

void TNetwork::AttributeSetSkipInSearchBit() {
  CheckOpen();
  for (std::int32_t link = 1; link <= FLinkCount; ++link) {
    std::uint16_t& word = Fattribute[static_cast<std::size_t>(link)];
    // The search bit ends up set exactly when both one-way bits are set and is cleared on every
    // other link, so repeated calls give the same result.
    word = (word & kAttrOneway) == kAttrOneway
               ? static_cast<std::uint16_t>(word | Bit(kBitSearchLink))
               : static_cast<std::uint16_t>(word & ~Bit(kBitSearchLink));
  }
}

void TNetwork::SkipLinks2BitArray(TBitArray& ba) const {
  // The size comes from the attribute vector rather than FLinkCount and no open check runs; an
  // empty vector gives a one-bit array with no link bits.
  const auto links = static_cast<std::int64_t>(Fattribute.empty() ? 0 : Fattribute.size() - 1);
  ba.SetSize(links + 1);
  for (std::int64_t link = 1; link <= links; ++link) {
    ba.SetBit2(link, (Fattribute[static_cast<std::size_t>(link)] & Bit(kBitSearchLink)) != 0);
  }
}

// ---- cul-de-sac links

bool TNetwork::GetCulDeSac(std::int32_t link) const {
  CheckLinkRange(link);
  // FCDS keeps one bit per link, indexed by link number.
  return FCDS.GetBit(link);
}

void TNetwork::NonCulDeSacNodes(TIntegerList& nonCDSnodes) const {
  CheckOpen();
  nonCDSnodes.Clear();
  for (std::int32_t node = 1; node <= FNodeCount; ++node) {
    const auto slots = NodeSlots(node);
    if (std::any_of(slots.begin(), slots.end(),
                    [&](std::int32_t slot) { return !FCDS.GetBit(std::abs(slot)); })) {
      nonCDSnodes.Add(node);
    }
  }
}

// ---- no-drive-through areas

void TNetwork::NoDriveThroughInit() {
  CheckOpen();
  // A new list replaces any earlier one, so each call rebuilds every area from the current bit-8
  // words.
  FAreaList = std::make_unique<TAreaList>();
  TAreaList& areas = *FAreaList;
  const auto hasBit8 = [&](std::int32_t link) {
    return (AttributeOf(link) & Bit(kBitNoDriveThrough)) != 0;
  };
  // 1. Areas are the connected groups of bit-8 links.
  std::int32_t nextArea = 0;
  std::vector<std::int32_t> stack;
  for (std::int32_t link = 1; link <= FLinkCount; ++link) {
    // Zero-length links and links already given an area never start a new area; numbering starts
    // at 1 because GetArea returns 0 for a link without an area.
    if (LengthOf(link) == 0 || !hasBit8(link) || areas.GetArea(link) != 0) continue;
    const std::int32_t area = ++nextArea;
    areas.Add(link, area);
    stack = {FromNodeOf(link), ToNodeOf(link)};
    while (!stack.empty()) {
      const std::int32_t node = stack.back();
      stack.pop_back();
      for (const std::int32_t slot : NodeSlots(node)) {
        const std::int32_t other = std::abs(slot);
        if (!hasBit8(other) || areas.GetArea(other) != 0) continue;
        areas.Add(other, area);
        // The walk goes on from the far end of the link just added, so every node reachable over
        // bit-8 links is visited.
        stack.push_back(FromNodeOf(other) == node ? ToNodeOf(other) : FromNodeOf(other));
      }
    }
  }
  // With no areas at all, steps 2 and 3 are skipped and the list stays empty.
  if (nextArea == 0) return;

  // 2. A dead-end branch whose junction lies only among area links joins that area.
  for (std::int32_t node = 1; node <= FNodeCount; ++node) {
    std::int32_t areaLinks = 0;
    std::int32_t deadEnds = 0;
    std::int32_t area = 0;
    bool all = true;
    for (const std::int32_t slot : NodeSlots(node)) {
      const std::int32_t link = std::abs(slot);
      // A node qualifies only if each of its links is either a bit-8 link that is not a cul-de-sac
      // or a cul-de-sac link, with at least one of each.
      if (hasBit8(link) && !FCDS.GetBit(link)) {
        ++areaLinks;
        // When the area links at the node belong to different areas, the last one met decides the
        // area the branch joins.
        area = areas.GetArea(link);
      } else if (FCDS.GetBit(link)) {
        ++deadEnds;
      } else {
        all = false;
        break;
      }
    }
    if (!all || areaLinks == 0 || deadEnds == 0) continue;
    stack = {node};
    while (!stack.empty()) {
      const std::int32_t at = stack.back();
      stack.pop_back();
      for (const std::int32_t slot : NodeSlots(at)) {
        const std::int32_t link = std::abs(slot);
        if (hasBit8(link)) continue;
        // Setting bit 8 here also marks the link as visited, so the hasBit8 test above stops the
        // walk from taking it again; UpdateSigns is not called for these words.
        Fattribute[static_cast<std::size_t>(link)] |= Bit(kBitNoDriveThrough);
        areas.Add(link, area);
        stack.push_back(FromNodeOf(link) == at ? ToNodeOf(link) : FromNodeOf(link));
      }
    }
  }

  // 3. Exits: area links at nodes where area links meet other links.
  const auto mixed = [&](std::int32_t node) {
    bool with = false;
    bool without = false;
    for (const std::int32_t slot : NodeSlots(node))
      (hasBit8(std::abs(slot)) ? with : without) = true;
    return with && without;
  };
  for (std::int32_t link = 1; link <= FLinkCount; ++link) {
    if (LengthOf(link) == 0 || !hasBit8(link)) continue;
    // The flag tells which end is the exit: true when the mixed node is the to-node, false when it
    // is the from-node; a link with both ends mixed is marked twice.
    if (mixed(ToNodeOf(link))) areas.SetExit(link, true);
    if (mixed(FromNodeOf(link))) areas.SetExit(link, false);
  }
}

bool TNetwork::NoDriveThroughSet() const {
  CheckOpen();
  for (std::int32_t link = 1; link <= FLinkCount; ++link) {
    // Reads the attribute words directly, so the answer does not depend on whether
    // NoDriveThroughInit has run.
    if (AttributeOf(link) & Bit(kBitNoDriveThrough)) return true;
  }
  return false;
}

bool TNetwork::NoDriveThroughCheck(const TRoute& route) const {
  CheckOpen();
  const auto n = route.links.size();
  // A route of two links or fewer has no inner link and is never flagged.
  if (n <= 2) return false;
  // FAreaList is dereferenced, so NoDriveThroughInit has to be called before this.
  const std::int32_t first = FAreaList->GetArea(std::abs(route.links.front()));
  const std::int32_t last = FAreaList->GetArea(std::abs(route.links.back()));
  for (std::size_t i = 1; i + 1 < n; ++i) {
    const std::int32_t c = FAreaList->GetArea(std::abs(route.links[i]));
    // Areas of the first and last links may be crossed. For example with first area 3 and last
    // area 0, an inner link in area 5 flags the route, while one in area 3 or outside any area
    // does not.
    if (c != 0 && c != first && c != last) return true;
  }
  return false;
}

bool TNetwork::RoundAboutExit(std::int32_t node, bool countAll) const {
  CheckNode(node);
  const auto slots = NodeSlots(node);
  // A node with two slots or fewer is never a roundabout exit.
  if (slots.size() <= 2) return false;
  std::int32_t roundabout = 0;
  bool leaving = false;
  for (const std::int32_t slot : slots) {
    if (AttributeOf(std::abs(slot)) & Bit(kBitRoundAbout)) {
      ++roundabout;
    } else if (slot > 0) {
      leaving = true;
    }
  }
  // Needs exactly two roundabout links at the node. For example with three slots, two on the
  // roundabout and the third +17, the result is true; with -17 it is true only when countAll is
  // set.
  return roundabout == 2 && (countAll || leaving);
}

// ---- limit slots

void TNetwork::CheckLimitID(std::int32_t limitID) const {
  CheckOpen();
  // FlimitX counts the filled slots from 1 without a gap, so a slot past the first empty one is
  // rejected.
  if (limitID < 1 || limitID > FlimitX) throw Exception("Invalid limitID");
}

void TNetwork::OpenLimit(std::int32_t fileNumber, std::int32_t limitID, bool bitpattern) {
  CheckOpen();
  if (limitID < 1 || limitID > kLimitSlots) {
    throw EOutOfRange(Format("LimitID should be from 1 to 9, not %d", limitID));
  }
  if (fileNumber < 0 || fileNumber > 255) {
    throw EOutOfRange(Format("Limit file number should be from 0 to 255, not %d", fileNumber));
  }
  TKVFileStream file(FilePath(("limit" + std::to_string(fileNumber) + ".bin").c_str()),
                     fmOpenRead | fmShareDenyWrite);
  const std::int64_t size = file.Size();
  // The file must hold exactly one byte per link.
  if (size != FLinkCount) {
    throw EWrongFileSize(Format("Wrong size of limitfile %d, expected %d", size, FLinkCount));
  }
  // The bytes are read into index 1 onward, so link numbers index the vector directly and index 0
  // stays 0.
  std::vector<std::uint8_t> values(static_cast<std::size_t>(FLinkCount) + 1, 0);
  file.ReadBuffer(values.data() + 1, size);
  T32Encryption cipher(fEncryptionKey);
  cipher.Apply(std::span<std::uint8_t>(values.data() + 1, static_cast<std::size_t>(size)));
  const auto slot = static_cast<std::size_t>(limitID);
  QTVindex[slot] = static_cast<std::uint8_t>(fileNumber);
  FLimit[slot] = std::move(values);
  FLimitBP[slot] = bitpattern;
  // Recounts the filled slots from 1 up to the first empty one. For example with slots 1, 2 and 4
  // loaded FlimitX is 2, and slot 4 stays out of reach of CheckLimitID until slot 3 is loaded.
  FlimitX = 0;
  while (FlimitX < kLimitSlots && !FLimit[static_cast<std::size_t>(FlimitX) + 1].empty())
    ++FlimitX;
}

void TNetwork::SaveLimit(std::int32_t fileNumber, std::int32_t limitID) const {
  CheckOpen();
  if (limitID < 1 || limitID > kLimitSlots) {
    throw EOutOfRange(Format("LimitID should be from 1 to 9, not %d", limitID));
  }
  if (fileNumber < 0 || fileNumber > 255) {
    throw EOutOfRange(Format("Limit file number should be from 0 to 255, not %d", fileNumber));
  }
  const auto& values = FLimit[static_cast<std::size_t>(limitID)];
  // Tests the slot itself rather than FlimitX, so a filled slot after a gap can still be saved.
  if (values.empty()) throw Exception("Invalid limitID");
  // Index 0 is dropped and the copy is encrypted, giving a file of FLinkCount bytes that OpenLimit
  // accepts as long as the link count has not changed.
  std::vector<std::uint8_t> bytes(values.begin() + 1, values.end());
  T32Encryption cipher(fEncryptionKey);
  cipher.Apply(std::span<std::uint8_t>(bytes));
  WriteFileAtomically(FilePath(("limit" + std::to_string(fileNumber) + ".bin").c_str()),
                      bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

std::uint8_t TNetwork::GetLimit(std::int32_t limitID, std::int32_t link) const {
  CheckLimitID(limitID);
  CheckLink(link);
  return FLimit[static_cast<std::size_t>(limitID)][static_cast<std::size_t>(link)];
}

bool TNetwork::GetLimitBit(std::int32_t limitID, std::int32_t link, int bit) const {
  const std::uint8_t value = GetLimit(limitID, link);
  // A bit outside 0..7 gives false instead of throwing.
  return bit >= 0 && bit <= 7 && (value >> bit) & 1U;
}

void TNetwork::SetLimit(std::int32_t limitID, std::int32_t link, std::uint8_t value) {
  CheckLimitID(limitID);
  CheckLink(link);
  FLimit[static_cast<std::size_t>(limitID)][static_cast<std::size_t>(link)] = value;
}

void TNetwork::SetLimitBit(std::int32_t limitID, std::int32_t link, int bit, bool value) {
  CheckLimitID(limitID);
  CheckLink(link);
  // A bit outside 0..7 leaves the byte untouched and raises no error.
  if (bit < 0 || bit > 7) return;
  std::uint8_t& byte = FLimit[static_cast<std::size_t>(limitID)][static_cast<std::size_t>(link)];
  byte = value ? static_cast<std::uint8_t>(byte | (1U << bit))
               : static_cast<std::uint8_t>(byte & ~(1U << bit));
}

bool TNetwork::LimitIsBitPattern(std::int32_t limitID) const {
  CheckLimitID(limitID);
  return FLimitBP[static_cast<std::size_t>(limitID)];
}

void TNetwork::SelectLimit(TBitArray& ba, std::int32_t limitID, std::uint8_t limitMin,
                           std::uint8_t limitMax) const {
  CheckLimitID(limitID);
  if (limitMax < limitMin) throw Exception("Min need to be smaller than Max");
  ba.SetSize(static_cast<std::int64_t>(FLinkCount) + 1);
  const auto& values = FLimit[static_cast<std::size_t>(limitID)];
  for (std::int32_t link = 1; link <= FLinkCount; ++link) {
    const std::uint8_t v = values[static_cast<std::size_t>(link)];
    // Both bounds are inclusive and zero-length links are skipped; for example with min 3 and max
    // 5 a value of 4 is selected and 6 is not. Bits are only ever set to true here.
    if (LengthOf(link) != 0 && v >= limitMin && v <= limitMax) ba.SetBit2(link, true);
  }
}

void TNetwork::SelectLinksWithLimits(TBitArray& ba, bool includeoneway) const {
  CheckOpen();
  ba.SetSize(static_cast<std::int64_t>(FLinkCount) + 1);
  for (std::int32_t link = 1; link <= FLinkCount; ++link) {
    if (LengthOf(link) == 0) continue;
    // A link is selected when includeoneway is on and a one-way bit is set, or when any filled
    // slot from 1 to FlimitX holds a nonzero value for it.
    bool selected = includeoneway && (AttributeOf(link) & kAttrOneway) != 0;
    for (std::size_t slot = 1; slot <= FlimitX && !selected; ++slot) {
      selected = FLimit[slot][static_cast<std::size_t>(link)] != 0;
    }
    if (selected) ba.SetBit2(link, true);
  }
}

// ---- one-way twins

std::int32_t TNetwork::FindDuplicateLinks() {
  // Twins join the same two nodes, so only links sharing both ends with another one-way link need
  // a closer look. One pass over the links finds the one-way candidates, sorted by their pair of
  // nodes; each pair with two or more candidates is then settled at its lower node, in the order
  // of that node's slots, which is the order a walk over all nodes would meet them in.
  CheckOpen();
  FDuplicates.clear();
  // The one-way field is bits 9 and 10; codes 1 and 2 each name one direction, while 0 and 3 never
  // take part.
  const auto onewayCode = [&](std::int32_t link) { return (AttributeOf(link) >> 9) & 3; };
  struct TCandidate {
    std::uint64_t ends;  // lower node in the high half
    std::int32_t link;
  };
  std::vector<TCandidate> candidates;
  for (std::int32_t link = 1; link <= FLinkCount; ++link) {
    const int code = onewayCode(link);
    if ((code != 1 && code != 2) || LengthOf(link) == 0) continue;
    const std::int32_t from = FromNodeOf(link);
    const std::int32_t to = ToNodeOf(link);
    if (from == to) continue;  // loops have no twins
    const auto low = static_cast<std::uint64_t>(std::min(from, to));
    const auto high = static_cast<std::uint64_t>(std::max(from, to));
    // The lower node goes in the high half, so for nodes 7 and 3 the key is (3 << 32) | 7, and
    // links joining the same pair sort together whichever way they run.
    candidates.push_back({low << 32 | high, link});
  }
  std::sort(candidates.begin(), candidates.end(),
            [](const TCandidate& x, const TCandidate& y) { return x.ends < y.ends; });

  std::vector<std::int32_t> group;
  TFloatPointArrayEx lineA;
  TFloatPointArrayEx lineB;
  for (std::size_t first = 0; first < candidates.size();) {
    std::size_t last = first + 1;
    while (last < candidates.size() && candidates[last].ends == candidates[first].ends)
      ++last;
    // A pair of nodes reached by a single candidate cannot hold twins and is passed over.
    if (last - first >= 2) {
      const auto low = static_cast<std::int32_t>(candidates[first].ends >> 32);
      const auto high = static_cast<std::int32_t>(candidates[first].ends & 0xFFFFFFFFU);
      group.clear();
      for (const std::int32_t slot : NodeSlots(low)) {
        const std::int32_t link = std::abs(slot);
        const int code = onewayCode(link);
        if ((code == 1 || code == 2) && (FromNodeOf(link) == high || ToNodeOf(link) == high) &&
            FromNodeOf(link) != ToNodeOf(link)) {
          group.push_back(link);
        }
      }
      std::vector<bool> paired(group.size(), false);
      for (std::size_t j = 0; j + 1 < group.size(); ++j) {
        const std::int32_t linkA = group[j];
        // Each link joins at most one pair, and the first match in slot order wins.
        for (std::size_t k = j + 1; k < group.size() && !paired[j]; ++k) {
          const std::int32_t linkB = group[k];
          // Codes differ and both are 1 or 2, so a pair always runs in opposite directions.
          if (paired[k] || onewayCode(linkA) == onewayCode(linkB)) continue;
          if (LengthOf(linkA) != LengthOf(linkB)) continue;
          GetGISSection(linkA, lineA);
          GetGISSection(linkB, lineB);
          if (lineA.Count != lineB.Count ||
              !std::equal(lineA.Pnt.begin(), lineA.Pnt.begin() + lineA.Count, lineB.Pnt.begin())) {
            continue;
          }
          // Both directions go into the map, so each pair adds two entries.
          FDuplicates[linkA] = linkB;
          FDuplicates[linkB] = linkA;
          paired[j] = true;
          paired[k] = true;
        }
      }
    }
    first = last;
  }
  // The count is entries, not pairs; three twin pairs give 6.
  return static_cast<std::int32_t>(FDuplicates.size());
}

std::int32_t TNetwork::GetDuplicateLink(std::int32_t index) const {
  // index is a link number; 0 means no twin was found in the latest FindDuplicateLinks call, which
  // clears the map before it starts.
  const auto found = FDuplicates.find(index);
  return found == FDuplicates.end() ? 0 : found->second;
}

}  // namespace kvnet
