#include "kvnet_demo_session.h"

#include <algorithm>
#include <filesystem>

#include "foundation/kvnet_exceptions.h"
#include "foundation/kvnet_format.h"
#include "gisout/kvnet_gisarray.h"
#include "gisout/kvnet_giswriter.h"
#include "store/kvnet_network.h"

namespace kvnet::demo {

TDemoSession::TDemoSession(std::ostream& memo, std::ostream& progress, TDemoFolders folders)
    : FMemo(memo), FProgressLine(progress), FFolders(std::move(folders)) {}

TDemoSession::~TDemoSession() = default;

void CheckFormat(TGISFormat format) {
  // The array writer needs no file; every other format must have a writer in this build.
  if (format != gfArray) TGISWriter::GetGISObject(format);
}

void TDemoSession::SetFormat(TGISFormat format) {
  CheckFormat(format);
  FFormat = format;
}

TNetwork& TDemoSession::Network() {
  if (!FNetwork) {
    throw Exception("The network is not open: run 'open' first (the analysis pages open with it)");
  }
  return *FNetwork;
}

void TDemoSession::Publish(std::unique_ptr<TNetwork> net) {
  FNetwork = std::move(net);
}

TProgressCancelEvent TDemoSession::Progress() {
  return [this](TProgress&, int percent, bool&) {
    if (percent == FLastPercent) return;
    FLastPercent = percent;
    FProgressLine << '\r' << FProgressLabel << ' ' << percent << "% " << std::flush;
  };
}

void TDemoSession::EndProgress() {
  if (FLastPercent >= 0) {
    FProgressLine << '\r' << std::string(FProgressLabel.size() + 6, ' ') << '\r' << std::flush;
  }
  FLastPercent = -1;
}

std::unique_ptr<TGISWriter> TDemoSession::Writer(const std::string& name) {
  TNetwork& net = Network();
  std::filesystem::create_directories(FFolders.Output);
  std::unique_ptr<TGISWriter> writer = net.GISoutputInit(FFolders.Output + name, FFormat);
  if (FFormat == gfArray) writer->GISarray = &net.GISarray();
  return writer;
}

void TDemoSession::Finish(TGISWriter& writer, const std::string& name) {
  writer.Close();
  if (FFormat != gfArray && std::find(FLayers.begin(), FLayers.end(), name) == FLayers.end()) {
    FLayers.push_back(name);
  }
}

void TDemoSession::ArrayDisplay(const TGISArray& array) {
  if (FFormat != gfArray) return;
  constexpr const char* kDashes = "--------------------------";
  FMemo << '\n' << "Number of fields: " << array.Field.size() << '\n';
  for (const TFieldInfo& field : array.Field)
    FMemo << field.Name << '\n';
  FMemo << kDashes << '\n';
  const std::int32_t records = std::min(array.RecCount, 5);
  for (std::int32_t r = 0; r < records; ++r) {
    const TRec& rec = array.Rec[static_cast<std::size_t>(r)];
    FMemo << "Record: " << r + 1 << '\n';
    for (std::size_t f = 0; f < rec.Attr.size(); ++f) {
      FMemo << "Field " << f + 1 << ": " << GISValueToText(rec.Attr[f]) << '\n';
    }
    for (std::size_t s = 0; s < rec.Coord.size(); ++s) {
      FMemo << "Section: " << s + 1 << '\n';
      for (const TFloatPoint& p : rec.Coord[s]) {
        FMemo << FormatGeneral(p.x) << ' ' << FormatGeneral(p.y) << '\n';
      }
      FMemo << kDashes << '\n';
    }
  }
  FMemo << "A maximum of 5 records were printed" << '\n';
}

TOneWayRestore::TOneWayRestore(TNetwork& net, std::int32_t link)
    : FNet(net), FLink(link), FCode(net.OneWayGet(link)) {}

TOneWayRestore::~TOneWayRestore() {
  try {
    FNet.OneWaySet(FLink, FCode);
  } catch (...) {  // the link was checked when the code was saved; nothing is left to undo
  }
}

TCostArrayRestore::TCostArrayRestore(TNetwork& net, std::int32_t index) : FNet(net), FIndex(index) {
  net.GetCost(index, 1);  // checks the index (and that the network has links)
  const float* costs = net.CostArray(index);
  FCosts.assign(costs, costs + net.LinkCount() + 1);
}

TCostArrayRestore::~TCostArrayRestore() {
  try {
    const float* costs = FNet.CostArray(FIndex);
    for (std::int32_t link = 1; link < static_cast<std::int32_t>(FCosts.size()); ++link) {
      const float saved = FCosts[static_cast<std::size_t>(link)];
      if (costs[link] != saved) FNet.SetCost(FIndex, link, saved);
    }
  } catch (...) {  // the saved values were valid costs of this array; nothing is left to undo
  }
}

}  // namespace kvnet::demo
