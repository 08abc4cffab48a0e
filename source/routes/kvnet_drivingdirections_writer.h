// The table of TDrivingDirections (library-internal): fields, records of the five layouts, the
// instruction state machine and the running sums.
#pragma once

namespace kvnet {

class TDrivingDirections;
class TGISWriter;
class TLocationList;

// Writes the table of the legs in dd.Routes() (ll: the stops of a tour over locations, null for
// nodes) and closes output. Turn codes outside the turn texts raise before anything is written;
// any failure after the header drops the writer's files.
void WriteDirectionsTable(TDrivingDirections& dd, TGISWriter& output, const TLocationList* ll);

}  // namespace kvnet
