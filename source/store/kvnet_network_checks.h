// The course every check that writes one layer follows: a writer from the network's
// GISoutputInit feeding the owner's array, closed at the end (or dropped when it holds no
// record), the GeoJSON text handed over, and the files removed when an exception passes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/kvnet_gistypes.h"
#include "gisout/kvnet_gisarray.h"

namespace kvnet {

class TGISWriter;
class TNetwork;

// What a layer cut at the writer's size limit raises: the network exports, and every other layer.
inline constexpr const char* kNetworkExportFull =
    "Full network could not be exported (2 GB limit reached)";
inline constexpr const char* kLayerFull = "Layer could not be completed (2 GB limit reached)";

// Asked before each record of a layer: when the writer reports a full file, removes what it wrote
// and raises Exception(message), so no layer cut at the size limit is left to look complete.
void RequireRoom(TGISWriter& writer, const char* message = kLayerFull);

class TLayerOutput {
 public:
  TLayerOutput(TNetwork& net, const std::string& filename, TGISFormat GF, TGISArray& array,
               std::string& geoJSON);
  ~TLayerOutput();
  TLayerOutput(const TLayerOutput&) = delete;
  TLayerOutput& operator=(const TLayerOutput&) = delete;

  TGISWriter& Writer() { return *FWriter; }
  // Whether a layer without records is removed (the default) or kept.
  void SetDropEmpty(bool value) { FDropEmpty = value; }
  // Closes (or drops) the layer; returns the number of records written.
  std::int32_t Finish();
  // Finish, or Discard when the walk was cancelled and stopped early: returns the records kept.
  std::int32_t Conclude(bool cancelled);
  // Removes the layer's files, also after Finish: for layers that stand or fall together.
  void Discard() noexcept;

 private:
  TGISFormat FGF;
  std::string& FGeoJSON;
  std::unique_ptr<TGISWriter> FWriter;
  bool FDone = false;
  bool FDropEmpty = true;
};

}  // namespace kvnet
