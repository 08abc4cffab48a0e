// The pieces of the drive-time and service-area layers: which part of a link each side reaches
// within a bound, and how a part is cut into cost bands. Kept apart from TCalc so that the rules
// can be checked on their own.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "routing/kvnet_calc.h"

namespace kvnet::iso {

// Facilities are numbered from 0 below kNoFacility: at most this many in one search.
inline constexpr std::int32_t kMaxFacilities = kNoFacility;

// Best cost and facility per node, and the nodes with a finite cost (in the order reached).
struct TMultiResult {
  TCostArray best;
  TWordArray facility;
  std::vector<std::int32_t> reached;
  void Reset(std::int32_t nodeCount);
  // Reset that clears only the reached entries when the arrays already have the size.
  void Clear(std::int32_t nodeCount);
  // Takes (cost, site) when it is lower, or equal with an earlier site; an unreached cost
  // changes nothing.
  void Merge(std::int32_t node, float cost, std::uint16_t site);
  void MergeAll(const TMultiResult& other);
};

// A link (or a stretch of it) between end A (fraction 0) and end B (fraction 1): the costs at
// the ends (InfiniteCost when unreached) and their facilities, the cost of the whole stretch
// from A to B and from B to A, and whether travel may start at A (ft) or at B (tf).
struct TLinkEnds {
  double a = InfiniteCost;
  double b = InfiniteCost;
  std::uint16_t fa = kNoFacility;
  std::uint16_t fb = kNoFacility;
  double cf = 0;
  double ct = 0;
  bool ft = true;
  bool tf = true;
};

// The fractions [from, to] reached from one end: from A (forward, cost0 = a, rate = cf) or
// from B (cost0 = b, rate = ct).
struct TLinkPart {
  double from = 0;
  double to = 0;
  double cost0 = 0;
  double rate = 0;
  bool forward = true;
  std::uint16_t site = 0;
};

// The reached parts within bound M (InfiniteCost: none). When both reached parts meet, the
// stretch is split where both sides arrive at the same cost (kept within 0..1); a service area
// writes a stretch whole when one facility reaches both ends.
void LinkParts(const TLinkEnds& e, double M, bool serviceArea, std::vector<TLinkPart>& parts);

// One band's piece of a part: fractions along the part counted from its start end, the costs
// at the two ends of the piece and the band (0-based position in the steps).
struct TBandPiece {
  double from = 0;
  double to = 0;
  double cost1 = 0;
  double cost2 = 0;
  std::int32_t band = 0;
};

// Cuts a part at the steps: the first band is the first step above the start cost, the last the
// step that the part's end cost reaches (or the last step). Empty pieces are left out.
void BandPieces(const TLinkPart& part, std::span<const float> steps,
                std::vector<TBandPiece>& pieces);

}  // namespace kvnet::iso
