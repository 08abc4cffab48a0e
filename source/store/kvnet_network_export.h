// The link walks of the network exports, apart from the writer's frame: they declare the fields
// of the link layer on a writer that StartHeader has not seen yet and write its records. TNetwork's
// ExportLinks and ExportLinksFullSplit wrap them in ExportWriter and ExportClose; tests hand them
// writers of their own. Internal to the library.
#pragma once

#include <cstdint>

#include "foundation/kvnet_baselist.h"
#include "foundation/kvnet_bitarray.h"

namespace kvnet {

class TGISWriter;
class TLocationList;
class TNetwork;

// The width of a text column for the names of road-name file roadFileID in the writer's own
// encoding: UTF-8 bytes for UTF-8, two bytes per UTF-16 unit for a double-byte code page, one for
// a single-byte page; 1 to 254.
std::uint8_t RoadNameFieldWidth(const TNetwork& net, std::int32_t roadFileID,
                                const TGISWriter& writer);

// The records of ExportLinks. Returns false when the writer reported a full file and the walk
// stopped before the last link. A cancel through the network's progress event stops the walk too
// (the caller sees Cancelled).
bool WriteLinkLayer(TNetwork& net, TGISWriter& writer, const TLocationList* LL, const TBitArray* BA,
                    const TIntegerLists* JoinNodes);
// The records of ExportLinksFullSplit, with the same result.
bool WriteLinkSegmentLayer(TNetwork& net, TGISWriter& writer, const TBitArray* BA);

}  // namespace kvnet
