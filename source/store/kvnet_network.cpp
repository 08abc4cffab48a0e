// TNetwork: lifecycle, topology, checks and distances. Reading the network files is in
// kvnet_network_open.cpp, attributes and limits in kvnet_network_attributes.cpp, positions and
// sections in kvnet_network_geometry.cpp.
#include "store/kvnet_network.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <type_traits>

#include "foundation/kvnet_codepage.h"
#include "foundation/kvnet_exceptions.h"
#include "foundation/kvnet_format.h"
#include "foundation/kvnet_random.h"
#include "store/kvnet_arealist.h"
#include "store/kvnet_coord3file.h"
#include "store/kvnet_externid.h"
#include "store/kvnet_quadtree.h"
#include "store/kvnet_roadnamefile.h"
#include "store/kvnet_turn.h"

namespace kvnet {

// The area list is created here and again in Close, so it exists in every state; Clone relies on
// that when it assigns into v's list. The code page starts as the system's and can be changed with
// SetCodepage.
TNetwork::TNetwork() : FCodepage(SystemCodePage()), FAreaList(std::make_unique<TAreaList>()) {}

TNetwork::~TNetwork() = default;

// ---- lifecycle

void TNetwork::Close() {
  // Releases everything Open built, also after a failed Open. Attribute words and limit slots
  // stay until the next Open. Arrays are swapped with empty ones so that their memory goes too.
  const auto release = [](auto& array) { std::decay_t<decltype(array)>().swap(array); };
  release(FLength);
  release(FEnds);
  release(FEndSlots);
  release(FX);
  release(FY);
  release(FOffsets);
  release(FAdjacency);
  release(FPerm);
  release(FInv);
  // Swapped out like the other per-node arrays, so that ComputeCulDeSac and DegreeCounts see
  // nothing left from an earlier network.
  release(a);
  // A TBitArray is not a standard container, so it is replaced by an empty one instead of being
  // swapped.
  FCDS = TBitArray();
  release(FTime);
  release(FCost);
  FTurnList.clear();
  // A new empty list rather than a reset pointer, so AreaList() and Clone can always dereference
  // it.
  FAreaList = std::make_unique<TAreaList>();
  FDuplicates.clear();
  // The quadtree and external-id index may be shared with clones: resetting drops only this
  // network's use, and a clone keeps the object alive.
  FCoord3file.reset();
  FQuadtree.reset();
  FexternalID.reset();
  for (auto& file : FRoadNameFiles)
    file.reset();
  // From here on every Check* method raises ENetworkIsClosed, and with it every checked query.
  fIsOpen = false;
}

void TNetwork::Clone(TNetwork& v) const {
  // Cloning into itself must stop here, because v.Close() below would otherwise wipe the source
  // before anything is copied.
  if (&v == this) return;
  // Closing v first means that parts this network lacks, such as a Coord3 file or a road-name
  // slot, end up empty in v. Members not assigned below, such as AllowNegativeCost, the turn
  // factors, events and caller streams, keep v's values.
  v.Close();
  v.fEncryptionKey = fEncryptionKey;
  v.fDirectory = fDirectory;
  v.FCoordinateUnit = FCoordinateUnit;
  v.Fepsg = Fepsg;
  v.Fprj = Fprj;
  v.Fcoordsys = Fcoordsys;
  v.FCodepage = FCodepage;
  v.Fmaxdegree = Fmaxdegree;
  v.FCoordinateWindow = FCoordinateWindow;
  v.Fmbr = Fmbr;
  v.FmbrX = FmbrX;
  v.FcompactMIF = FcompactMIF;
  v.fLoopLinks = fLoopLinks;
  v.FDistfactor = FDistfactor;
  v.FLinkCount = FLinkCount;
  v.FNodeCount = FNodeCount;
  v.FX = FX;
  v.FY = FY;
  v.FEnds = FEnds;
  v.FEndSlots = FEndSlots;
  v.FOffsets = FOffsets;
  v.FAdjacency = FAdjacency;
  v.FPerm = FPerm;
  v.FInv = FInv;
  v.a = a;
  *v.FAreaList = *FAreaList;
  v.FCDS = FCDS;
  v.FLength = FLength;
  v.Fattribute = Fattribute;
  v.FQuadtree = FQuadtree;  // read-only once loaded: shared
  // Without a Coord3 file in the source, v keeps the empty pointer Close left.
  if (FCoord3file) {
    v.FCoord3file = std::make_unique<TCoord3File>();
    FCoord3file->Clone(*v.FCoord3file);
  }
  v.FTime = FTime;
  v.FCost = FCost;
  // Each restriction set is copied into a new object of the source's size, so turn edits on one
  // network do not reach the other.
  for (const auto& set : FTurnList) {
    auto copy = std::make_unique<TTurnRestrictions>(set->Size());
    set->Clone(*copy);
    v.FTurnList.push_back(std::move(copy));
  }
  v.FLimit = FLimit;
  v.FLimitBP = FLimitBP;
  v.QTVindex = QTVindex;
  v.FlimitX = FlimitX;
  v.FLengthAlpha = FLengthAlpha;
  v.FTimeAlpha = FTimeAlpha;
  v.FCostAlpha = FCostAlpha;
  v.FTimeAlphaUpdateNeeded = FTimeAlphaUpdateNeeded;
  v.FCostAlphaUpdateNeeded = FCostAlphaUpdateNeeded;
  v.fTag = fTag;
  v.FexternalID = FexternalID;  // the same index object, kept alive by either network
  // Road-name readers hold a stream position: each clone gets readers of its own.
  for (std::size_t slot = 1; slot < FRoadNameFiles.size(); ++slot) {
    if (!FRoadNameFiles[slot]) continue;
    auto copy = std::make_shared<TRoadNameFile>();
    FRoadNameFiles[slot]->Clone(*copy);
    v.FRoadNameFiles[slot] = std::move(copy);
  }
  v.FDuplicates = FDuplicates;  // its own table, so that a rebuild here cannot disturb it
  v.fIsOpen = fIsOpen;
  ++v.FOpenSerial;  // v holds another network now: what was kept from its searches is stale
}

// ---- validation

void TNetwork::CheckOpen() const {
  if (!fIsOpen) throw ENetworkIsClosed("Network is not open");
}

// Only the number range is tested: a non-valid link of length 0 passes, and callers that need a
// valid link use CheckLink.
void TNetwork::CheckLinkRange(std::int32_t link) const {
  CheckOpen();
  if (link < 1) throw EOutOfRange(Format("Link-ID must be >=1: %d", link));
  if (link > FLinkCount) throw EOutOfRange(Format("Link-ID must be <=%d: %d", FLinkCount, link));
}

void TNetwork::CheckLink(std::int32_t link) const {
  CheckLinkRange(link);
  // Length 0 is what marks a non-valid link in every check of this file.
  if (FLength[static_cast<std::size_t>(link)] == 0) {
    throw Exception(Format("Link %d is a non-valid link", link));
  }
}

void TNetwork::CheckNode(std::int32_t node) const {
  CheckOpen();
  if (node < 1) throw EOutOfRange(Format("Node-ID must be >=1: %d", node));
  if (node > FNodeCount) throw EOutOfRange(Format("Node-ID must be =<%d: %d", FNodeCount, node));
}

void TNetwork::CheckNodeList(const TIntegerList& nl) const {
  CheckOpen();
  // An empty list raises before the loop. The index in the message below counts from 0, the node
  // ids from 1.
  if (nl.IsEmpty()) throw Exception("Nodelist is empty");
  for (std::int32_t i = 0; i < nl.Count(); ++i) {
    if (nl[i] < 1 || nl[i] > FNodeCount) {
      throw EOutOfRange(
          Format("Node at index %d in list, %d, must be between 1 and %d", i, nl[i], FNodeCount));
    }
  }
}

void TNetwork::CheckPercent(double percent) {
  // The test is written as a negated conjunction so that NaN, which fails both comparisons, also
  // raises.
  if (!(percent >= 0 && percent <= 1)) throw EWrongPercent("Percent need to be from 0 to 1");
}

void TNetwork::CheckLocation(const TLocation& loc) const {
  CheckLinkRange(loc.link);
  if (!(loc.percent >= 0 && loc.percent <= 1)) {
    throw EOutOfRange(Format("Percentage must be 0<=percent<=1: %n", loc.percent));
  }
  if (FLength[static_cast<std::size_t>(loc.link)] == 0) {
    throw Exception(Format("Location (link %d), is a non-valid link", loc.link));
  }
}

// The checks of CheckLocation are repeated inline so that each message can name the failing index.
void TNetwork::CheckLocationList(const TLocationList& ll) const {
  CheckOpen();
  if (ll.IsEmpty()) throw Exception("Locationlist is empty");
  for (std::int32_t i = 0; i < ll.Count(); ++i) {
    const TLocation& loc = ll[i].loc;
    if (loc.link < 1 || loc.link > FLinkCount) {
      throw EOutOfRange(Format("Location (link) at index %d in list, %d, must be between 1 and %d",
                               i, loc.link, FLinkCount));
    }
    if (!(loc.percent >= 0 && loc.percent <= 1)) {
      throw EOutOfRange(
          Format("Location (percentage) at index %d in list, %n, must be between 0 and 1", i,
                 loc.percent));
    }
    if (FLength[static_cast<std::size_t>(loc.link)] == 0) {
      throw Exception(
          Format("Location (link) at index %d in list, %d, is a non-valid link", i, loc.link));
    }
  }
}

void TNetwork::CheckLocationListP(const TLocationList& ll) const {
  CheckOpen();
  if (ll.IsEmpty()) throw Exception("Locationlist is empty");
  // Only the coordinate of each item is tested. Links and percentages are not looked at here.
  for (const TLocationListItem& item : ll)
    CheckCoordinate(item.P);
}

void TNetwork::CheckCoordinate(const TFloatPoint& p) const {
  CheckOpen();
  // NaN and infinities are refused first; the range tests below would let NaN through, because all
  // its comparisons are false.
  if (!std::isfinite(p.x) || !std::isfinite(p.y)) {
    throw ECoordinateCheck(Format("(%g , %g) are not valid coordinates", p.x, p.y));
  }
  // The ranges are symmetric about 0. For example, in degrees (181, 10) fails on x, and (-179.5,
  // 89) passes.
  const auto outside = [&](double xLimit, double yLimit) {
    return p.x < -xLimit || p.x > xLimit || p.y < -yLimit || p.y > yLimit;
  };
  switch (FCoordinateUnit) {
    case cuRad:
      if (outside(std::numbers::pi, std::numbers::pi / 2)) {
        throw ECoordinateCheck(Format("(%g , %g) are not valid radian coordinates", p.x, p.y));
      }
      break;
    case cuDeg:
      if (outside(180, 90)) {
        throw ECoordinateCheck(Format("(%g , %g) are not valid degree coordinates", p.x, p.y));
      }
      break;
    case cuGrad:
      if (outside(200, 100)) {
        throw ECoordinateCheck(Format("(%g , %g) are not valid grad coordinates", p.x, p.y));
      }
      break;
    // Other units have no fixed range, so only the search-area test below applies to them.
    default:
      break;
  }
  // A negative window switches this test off. FmbrX is only recomputed for windows of 0 or more,
  // see SetCoordinateWindow.
  if (FCoordinateWindow >= 0 &&
      (p.x < FmbrX.xmin || p.x > FmbrX.xmax || p.y < FmbrX.ymin || p.y > FmbrX.ymax)) {
    throw ECoordinateCheck(Format("Coordinates (%g , %g) are beyond search area", p.x, p.y));
  }
}

void TNetwork::CheckRoadNameFile(std::int32_t roadFileID) const {
  CheckOpen();
  if (roadFileID < 1 || roadFileID > kRoadNameFileSlots) {
    throw EOutOfRange(
        Format("RoadFileID should be from 1 to %d, not %d", kRoadNameFileSlots, roadFileID));
  }
  // Index 0 of FRoadNameFiles is unused, so roadFileID indexes it directly.
  if (!FRoadNameFiles[static_cast<std::size_t>(roadFileID)]) {
    throw ERoadNameFileNotOpen(Format("Roadnamefile %d is not open", roadFileID));
  }
}

void TNetwork::CheckExternalOpen() const {
  CheckOpen();
  // The index may be missing entirely, or present but not open. Either way the message is the
  // same.
  if (!FexternalID || !FexternalID->IsOpen()) throw Exception("External ID is not open");
}

void TNetwork::CheckTurnIndex(std::int32_t index) const {
  CheckOpen();
  // Set numbers count from 0. When no set exists, the message shows the upper bound as -1.
  if (index < 0 || index >= TurnListCount()) {
    throw EOutOfRange(Format("Turn index must be between 0 and %d", TurnListCount() - 1));
  }
}

// ---- topology

std::int32_t TNetwork::Link2FromNode(std::int32_t link) const {
  CheckLink(link);
  return FromNodeOf(link);
}

std::int32_t TNetwork::Link2ToNode(std::int32_t link) const {
  CheckLink(link);
  return ToNodeOf(link);
}

std::int32_t TNetwork::Degree(std::int32_t node) const {
  CheckNode(node);
  // The degree is the number of adjacency slots of the node; a loop link fills two of them.
  return static_cast<std::int32_t>(NodeSlots(node).size());
}

std::int32_t TNetwork::Node2Link(std::int32_t node, std::int32_t linkindex) const {
  const std::int32_t degree = Degree(node);
  if (linkindex < 1 || linkindex > degree) {
    throw EOutOfRange(
        Format("Link index of node %d must be between 1 and %d: %d", node, degree, linkindex));
  }
  // linkindex counts from 1. The absolute value drops the sign that marks a link which may not be
  // entered from this node.
  return std::abs(NodeSlots(node)[static_cast<std::size_t>(linkindex - 1)]);
}

bool TNetwork::NodesConnected(std::int32_t node1, std::int32_t node2) const {
  CheckOpen();
  // Only node1 is range-checked; a node2 out of range simply matches no link.
  if (node1 < 1 || node1 > FNodeCount) return false;
  // Every link of node1 has node1 as one end, so its end-node sum equals node1 + node2 exactly
  // when its other end is node2. For node1 5 and node2 9, a link 5-9 sums to 14 and a link 5-7 to
  // 12. The 64-bit sum cannot overflow.
  const std::int64_t sum = static_cast<std::int64_t>(node1) + node2;
  for (const std::int32_t slot : NodeSlots(node1)) {
    const std::int32_t link = std::abs(slot);
    if (static_cast<std::int64_t>(FromNodeOf(link)) + ToNodeOf(link) == sum) return true;
  }
  return false;
}

bool TNetwork::LoopLink(std::int32_t link) const {
  CheckLinkRange(link);
  const auto k = static_cast<std::size_t>(link);
  // Length is tested first because a non-valid link has both ends 0, which would otherwise count
  // as a loop.
  return FLength[k] != 0 && FromNodeOf(link) == ToNodeOf(link);
}

// ---- geometry

float TNetwork::LinkLength(std::int32_t link) const {
  CheckLinkRange(link);
  // Only a range check, so a non-valid link returns 0 instead of raising.
  return FLength[static_cast<std::size_t>(link)];
}

float TNetwork::Length() const {
  CheckOpen();
  // The sum is kept in double so that rounding does not build up over many float lengths. Entry 0
  // is skipped, and non-valid links add 0.
  double sum = 0;
  for (std::size_t k = 1; k < FLength.size(); ++k)
    sum += FLength[k];
  return static_cast<float>(sum);
}

TFloatPoint TNetwork::Node2Coordinate(std::int32_t node) const {
  CheckNode(node);
  return {FX[static_cast<std::size_t>(node)], FY[static_cast<std::size_t>(node)]};
}

void TNetwork::GetGISSection(std::int32_t link, TFloatPointArrayEx& list) const {
  CheckLink(link);
  // Shape points in the file are counted from 0, links from 1. The first and last points are then
  // overwritten with the node coordinates, so the polyline meets its nodes exactly.
  FCoord3file->ReadSection(link - 1, list);
  const auto from = static_cast<std::size_t>(FromNodeOf(link));
  const auto to = static_cast<std::size_t>(ToNodeOf(link));
  list.Pnt[0] = {FX[from], FY[from]};
  list.Pnt[static_cast<std::size_t>(list.Count - 1)] = {FX[to], FY[to]};
}

TFloatPointArrayEx TNetwork::GetGISSection(std::int32_t link) const {
  TFloatPointArrayEx list;
  GetGISSection(link, list);
  return list;
}

void TNetwork::SwapList(TFloatPointArrayEx& list) {
  // Count is clamped to the stored points, so a negative Count reverses nothing. With Count 3 and
  // 5 stored points, only the first three are reversed.
  const auto count = static_cast<std::size_t>(
      std::clamp<std::int32_t>(list.Count, 0, static_cast<std::int32_t>(list.Pnt.size())));
  std::reverse(list.Pnt.begin(), list.Pnt.begin() + static_cast<std::ptrdiff_t>(count));
}

double TNetwork::DistanceBetweenPoints(const TFloatPoint& p1, const TFloatPoint& p2) const {
  CheckOpen();
  // UnitDistance measures in the coordinate unit, and FDistfactor turns that into kilometres.
  return UnitDistance(FCoordinateUnit, p1, p2) * FDistfactor;
}

double TNetwork::DistanceBetweenNodes(std::int32_t node1, std::int32_t node2) const {
  // Node2Coordinate checks both nodes and raises for ids out of range.
  return DistanceBetweenPoints(Node2Coordinate(node1), Node2Coordinate(node2));
}

double TNetwork::DistanceToNode(const TFloatPoint& p, std::int32_t node) const {
  return DistanceBetweenPoints(p, Node2Coordinate(node));
}

std::int32_t TNetwork::RandomNode(TRandom& r) const {
  CheckOpen();
  if (FNodeCount < 1) throw Exception("The network has no nodes");
  // The generator's result is shifted by one into node numbering, which starts at 1.
  return r.NextInt(FNodeCount) + 1;
}

// ---- search area and derived values

void TNetwork::SetCoordinateWindow(double x) {
  // NaN is refused outright because it would silently fail the >= 0 test and switch the
  // search-area test off.
  if (std::isnan(x)) throw EInvalidParameter("CoordinateWindow must be a number");
  FCoordinateWindow = x;
  // A negative value is stored but leaves FmbrX as it was; CheckCoordinate then skips the test.
  if (x >= 0) ComputeSearchArea();
}

void TNetwork::ComputeSearchArea() {
  // The margin is a percentage of each side. For example, MBR x 0..100 with window 20 gives dx 20,
  // and the search area runs from -20 to 120.
  const double dx = (Fmbr.xmax - Fmbr.xmin) * FCoordinateWindow / 100;
  const double dy = (Fmbr.ymax - Fmbr.ymin) * FCoordinateWindow / 100;
  FmbrX = {Fmbr.xmin - dx, Fmbr.ymin - dy, Fmbr.xmax + dx, Fmbr.ymax + dy};
}

void TNetwork::ComputeLengthAlpha() {
  double best = 0;
  for (std::int32_t link = 1; link <= FLinkCount; ++link) {
    const float length = LengthOf(link);
    // Non-valid links of length 0 are skipped, which also avoids dividing by zero.
    if (length == 0) continue;
    const auto from = static_cast<std::size_t>(FromNodeOf(link));
    const auto to = static_cast<std::size_t>(ToNodeOf(link));
    const double straight =
        UnitDistance(FCoordinateUnit, {FX[from], FY[from]}, {FX[to], FY[to]}) * FDistfactor;
    best = std::max(best, straight / length);
    // Near 1 the scan stops early. Any best above 0.999, including ratios above 1, is then stored
    // as exactly 1. For example, 0.9995 km straight over a 1 km link stores 1.0.
    if (best > 0.999) break;
  }
  FLengthAlpha = static_cast<float>(best > 0.999 ? 1.0 : best);
}

void TNetwork::ComputeCulDeSac() {
  // Walk from every dead end into the network, marking links, while the way on is unambiguous:
  // through nodes of degree 2, and through junctions where exactly one unmarked slot remains.
  FCDS = TBitArray(static_cast<std::int64_t>(FLinkCount) + 1);
  if (Fmaxdegree < 1) return;
  // The walks start just past entry 2 of the degree counts. With nodes numbered by non-increasing
  // degree, those are the nodes of degree below 2.
  const std::int32_t firstDeadEnd = (Fmaxdegree >= 2 ? a[2] : 0) + 1;
  // Every step marks a link or re-walks marked ones; no walk can need more steps than this.
  const std::int64_t stepLimit = 2 * static_cast<std::int64_t>(FLinkCount) + 2;
  for (std::int32_t start = firstDeadEnd; start <= FNodeCount; ++start) {
    std::int32_t node = start;
    // This is the single slot of the dead end, and the walk leaves along it.
    std::int32_t link = std::abs(NodeSlots(node)[0]);
    for (std::int64_t step = 0; step < stepLimit; ++step) {
      FCDS.SetBit2(link, true);
      // Step to the far end of the link just marked.
      node = FromNodeOf(link) == node ? ToNodeOf(link) : FromNodeOf(link);
      const auto slots = NodeSlots(node);
      std::int32_t next = 0;
      if (slots.size() == 2) {
        // The other slot; for a loop link both slots hold it and the walk stops below.
        next = std::abs(slots[0]) == link ? std::abs(slots[1]) : std::abs(slots[0]);
        if (next == link) break;
      } else {
        std::int32_t unmarked = 0;
        for (const std::int32_t slot : slots) {
          if (!FCDS.GetBit(std::abs(slot))) {
            ++unmarked;
            next = std::abs(slot);
          }
        }
        // The walk stops with no unmarked slot, for example at another dead end or back in a
        // marked area, and also at a junction with several ways on.
        if (unmarked != 1) break;
      }
      link = next;
    }
  }
}

// ---- search layout

void TNetwork::BuildSearchLayout(const std::int32_t* slots, const std::int32_t* far,
                                 const std::function<void(std::int32_t, std::int32_t)>& twice) {
  // Breadth-first order over the adjacency, one component after the other: nodes that are near
  // each other in the network get near numbers, so a search touches few cache lines. The order
  // changes only where data lie in memory, never the order in which a search does its work.
  // The nodes come in file order, scattered over memory: the queue shows which nodes are next,
  // so their offsets, far ends and marks are fetched some steps ahead.
  const auto nodes = static_cast<std::size_t>(FNodeCount);
  // On entry FOffsets is indexed by node number, so entry nodes + 1 holds the total slot count.
  const std::uint32_t slotCount = FOffsets[nodes + 1];
  const std::uint32_t* oldOffsets = FOffsets.data();
  // A perm entry of 0 means the node has no search number yet; each unnumbered start below opens a
  // new component.
  FPerm.assign(nodes + 1, 0);
  FInv.assign(nodes + 1, 0);
  std::int32_t* perm = FPerm.data();
  std::int32_t* inv = FInv.data();
  const auto farNode = [far](std::uint32_t s) {
    return static_cast<std::size_t>(std::abs(far[s]));
  };
  std::int32_t next = 0;
  for (std::int32_t start = 1; start <= FNodeCount; ++start) {
    if (perm[start] != 0) continue;
    perm[start] = ++next;
    inv[next] = start;
    // inv[head..next] is the queue: next grows as far ends are numbered, and the loop ends when
    // the component is exhausted.
    for (std::int32_t head = next; head <= next; ++head) {
      // The prefetches only change speed; removing them leaves the order and the result the same.
      if (head + 40 <= next) __builtin_prefetch(&oldOffsets[inv[head + 40]]);
      if (head + 20 <= next) __builtin_prefetch(&far[oldOffsets[inv[head + 20]]]);
      if (head + 10 <= next) {
        const auto v = static_cast<std::size_t>(inv[head + 10]);
        for (std::uint32_t s = oldOffsets[v]; s < oldOffsets[v + 1]; ++s)
          __builtin_prefetch(&perm[farNode(s)]);
      }
      const auto u = static_cast<std::size_t>(inv[head]);
      for (std::uint32_t s = oldOffsets[u]; s < oldOffsets[u + 1]; ++s) {
        const std::size_t w = farNode(s);
        if (perm[w] != 0) continue;
        perm[w] = ++next;
        inv[next] = static_cast<std::int32_t>(w);
      }
    }
  }
  // The adjacency in that order: each slot with its link entry, the far end (by search order,
  // negative when the node is the link's to-node) and the link's length.
  TLargeVector<std::uint32_t> offsets(nodes + 2, 0);
  std::uint32_t position = 0;
  for (std::size_t i = 1; i <= nodes; ++i) {
    offsets[i] = position;
    const auto u = static_cast<std::size_t>(inv[i]);
    // Each search number takes the slot count of its node. For example, if inv[1] is node 7 with 3
    // slots, offsets[1] is 0 and offsets[2] is 3.
    position += oldOffsets[u + 1] - oldOffsets[u];
  }
  // Filled in the old order, which reads the old arrays in sequence. Each end of a link takes
  // one slot: a second slot for the same end is refused, a loop's second slot is its to-end.
  TLargeVector<TAdjacency> adjacency(slotCount);
  constexpr std::uint32_t kAhead = 16;
  for (std::size_t u = 1; u <= nodes; ++u) {
    if (u + 8 <= nodes) __builtin_prefetch(&offsets[static_cast<std::size_t>(perm[u + 8])]);
    if (u + 4 <= nodes) {
      __builtin_prefetch(&adjacency[offsets[static_cast<std::size_t>(perm[u + 4])]], 1);
    }
    // This is where node u's slots start in the new order. Within the node, slots keep their old
    // sequence, see `at` below.
    const std::uint32_t base = offsets[static_cast<std::size_t>(perm[u])];
    for (std::uint32_t s = oldOffsets[u]; s < oldOffsets[u + 1]; ++s) {
      if (s + kAhead < slotCount) {
        const auto ahead = static_cast<std::size_t>(slots[s + kAhead]);
        __builtin_prefetch(&FEndSlots[2 * ahead], 1);
        __builtin_prefetch(&FLength[ahead]);
        __builtin_prefetch(&perm[farNode(s + kAhead)]);
      }
      const std::int32_t link = slots[s];
      const auto k = 2 * static_cast<std::size_t>(link);
      // A positive far end means u is the link's from-node.
      bool fromEnd = far[s] > 0;
      std::size_t end = fromEnd ? k : k + 1;
      // An end that is already filled is accepted only for a loop link: its from-end taken and its
      // to-end, at u, still free. Any other repeat goes to twice.
      if (FEndSlots[end] != kNoSlot) {
        if (!fromEnd || FEnds[k + 1] != static_cast<std::int32_t>(u) ||
            FEndSlots[k + 1] != kNoSlot) {
          twice(static_cast<std::int32_t>(u), link);
          // Returning before the swap below leaves FOffsets and FAdjacency as they were on entry.
          return;
        }
        fromEnd = false;
        end = k + 1;
      }
      // The far end is stored by search number so that searches never need to map it back.
      const std::int32_t target = perm[farNode(s)];
      const std::uint32_t at = base + (s - oldOffsets[u]);
      adjacency[at] = {link, fromEnd ? target : -target, FLength[static_cast<std::size_t>(link)]};
      FEndSlots[end] = at;  // non-valid links keep "no slot"
    }
  }
  // The closing entry lets NodeSlots and SearchAdjacency read a node's end from entry i + 1,
  // including the last node.
  offsets[nodes + 1] = position;
  FOffsets = std::move(offsets);
  FAdjacency = std::move(adjacency);
}

// ---- optional parts

std::int64_t TNetwork::MemoryUsage() const {
  // Capacity rather than size is counted, so reserved but unused memory is included.
  const auto bytes = [](const auto& v) {
    return static_cast<std::int64_t>(v.capacity() *
                                     sizeof(typename std::decay_t<decltype(v)>::value_type));
  };
  std::int64_t total = bytes(FLength) + bytes(FEnds) + bytes(Fattribute) + bytes(FEndSlots) +
                       bytes(FX) + bytes(FY) + bytes(FOffsets) + bytes(FAdjacency) + bytes(FPerm) +
                       bytes(FInv) + bytes(a) + FCDS.Size() / 8;
  for (const auto& slot : FLimit)
    total += bytes(slot);
  for (const auto& array : FTime)
    total += bytes(array);
  for (const auto& array : FCost)
    total += bytes(array);
  if (FCoord3file) total += FCoord3file->MemoryUsage();
  return total;
}

TTurnRestrictions& TNetwork::TurnList(std::int32_t index) {
  // The index is checked first, so the vector is never read out of range.
  CheckTurnIndex(index);
  return *FTurnList[static_cast<std::size_t>(index)];
}

const TTurnRestrictions& TNetwork::TurnList(std::int32_t index) const {
  // The const overload checks the index the same way and gives read-only access.
  CheckTurnIndex(index);
  return *FTurnList[static_cast<std::size_t>(index)];
}

}  // namespace kvnet
