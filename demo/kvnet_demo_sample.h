// The demo's sample region: a generated road network around a river town, written into the
// demo's source folder as the layers, turn rules, barrier and points its scenarios read.
//
// The region is fictional and the same on every run (a seeded generator, no clock): a town
// centre with an irregular street grid, a one-way pair and a river crossed by a few bridges;
// ring roads and radial main roads with housing estates of curved streets and
// cul-de-sacs; villages joined by rural roads with farm drives; a dual-carriageway motorway
// whose interchange ramps and carriageways pass over or under other roads without a shared
// node; roundabouts, and a few of the faults that the network checks look for. Coordinates are
// WGS 84 degrees.
//
// The scenarios name fixed link and node numbers (below). Link numbers are the record order of
// link.shp and node numbers follow from the import's numbering (by degree, then x, then y), so
// the generator builds the network, numbers its nodes as the import will, and then places the
// fitting records at those positions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/kvnet_types.h"

namespace kvnet::demo {

// ---- what the scenarios rely on

// Points of the scenarios: P0 with road class 1-2 links nearby, P1 next to the barrier, P2
// with links within 85 m, and the two ends of the alternative-routes scenario.
inline constexpr TFloatPoint kP0{-72, 41.5};
inline constexpr TFloatPoint kP1{-72.077847, 41.517958};
inline constexpr TFloatPoint kP2{-72.007377, 41.367416};
inline constexpr TFloatPoint kAltFrom{-72.210797, 41.604081};
inline constexpr TFloatPoint kAltTo{-72.019615, 41.491855};

// Open: the forbidden turn from kTurnFrom to kTurnTo (two links that meet) and the forbidden
// sequence kChain (a drivable chain), and a cost of 10 added on the links of kCostIds.
inline constexpr std::int32_t kTurnFrom = 6535;
inline constexpr std::int32_t kTurnTo = 9548;
inline constexpr std::int32_t kChain[3] = {440, 7666, 1166};
inline constexpr const char* kCostIds[2] = {"28430400_1", "121787399_1"};
// The first rule of turn.txt forbids kFileTurnFrom -> kFileTurnTo, a turn of the shortest route
// between the nodes kRouteFrom and kRouteTo (which the turn-mode route then avoids).
inline constexpr std::int32_t kFileTurnFrom = 7654;
inline constexpr std::int32_t kFileTurnTo = 6474;
inline constexpr std::int32_t kRouteFrom = 5647;
inline constexpr std::int32_t kRouteTo = 13704;
// A link near P0, a curved link, a one-way link inside a one-way chain without a one-way cycle,
// a link in the town centre, a link for a point of interest, and the node that the dynamic-
// segmentation route skips (its seeded positions lie on links whose shortest route passes it).
inline constexpr std::int32_t kDistanceLink = 7557;
inline constexpr std::int32_t kCoordinateLink = 12301;
inline constexpr std::int32_t kStreamLink = 15382;
inline constexpr std::int32_t kCentreLink = 100;
inline constexpr std::int32_t kPoiLink = 7556;
inline constexpr std::int32_t kSkipNode = 5121;

// ---- the generator

struct TSampleRegion {
  std::int32_t LinkCount = 0;  // records of link.shp
  std::int32_t NodeCount = 0;  // nodes the import makes of them
  // The dead ends that stop 4 m short of a junction on purpose (node numbers): the only ends
  // that come near a link they do not meet.
  std::vector<std::int32_t> ShortEndNodes;
};

// Writes the region into folder (created when missing), replacing earlier files: link.shp with
// its .shx, .dbf (fields attribute4, max_weight, bridges, streetname, ext_id, speed), .prj and
// .cpg; link_1.* and link_2.*, the same records in two halves; turn.txt, geobarrier.txt and
// points.txt; then the marker.
TSampleRegion WriteSampleRegion(const std::string& folder);

// The version of the generator: raise it with every change of what it writes, so that a
// region written by another version is written anew by 'all'.
inline constexpr std::int32_t kSampleRegionVersion = 3;
// The file written last into the folder: the generator's version, then the name, size and
// digest of every file of the region.
inline constexpr const char* kSampleMarker = "kvnet_sample.txt";

// Whether folder holds the region of this generator version whole: the marker of this version,
// and every file of the region with the size and digest it records.
bool SampleRegionUpToDate(const std::string& folder);

}  // namespace kvnet::demo
