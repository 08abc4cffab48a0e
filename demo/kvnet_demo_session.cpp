#include "kvnet_demo_session.h"

#include <algorithm>
#include <filesystem>

#include "foundation/kvnet_exceptions.h"
#include "foundation/kvnet_format.h"
#include "gisout/kvnet_gisarray.h"
#include "gisout/kvnet_giswriter.h"
#include "store/kvnet_network.h"

namespace kvnet::demo {

TDemoMemoBuffer::int_type TDemoMemoBuffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  FSession.ClearProgress();
  FAtLineStart = traits_type::to_char_type(c) == '\n';
  return FTarget->sputc(traits_type::to_char_type(c));
}

std::streamsize TDemoMemoBuffer::xsputn(const char* s, std::streamsize n) {
  if (n <= 0) return 0;
  FSession.ClearProgress();
  FAtLineStart = s[n - 1] == '\n';
  return FTarget->sputn(s, n);
}

int TDemoMemoBuffer::sync() {
  return FTarget->pubsync();
}

TDemoSession::TDemoSession(std::ostream& memo, std::ostream& progress, TDemoFolders folders)
    : FMemoBuffer(*this, memo.rdbuf()),
      FMemo(&FMemoBuffer),
      FProgressLine(progress),
      FFolders(std::move(folders)) {}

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
    // A line of the memo that is not finished keeps its place on the screen.
    if (percent == FLastPercent || !FMemoBuffer.AtLineStart()) return;
    FLastPercent = percent;
    FMemo.flush();  // what the memo holds goes on the screen before the progress line
    const std::string line = FProgressLabel + ' ' + std::to_string(percent) + "% ";
    FProgressLine << '\r' << line;
    if (line.size() < FProgressShown)
      FProgressLine << std::string(FProgressShown - line.size(), ' ');
    FProgressLine << std::flush;
    FProgressShown = std::max(FProgressShown, line.size());
  };
}

void TDemoSession::ClearProgress() {
  if (FProgressShown == 0) return;
  FProgressLine << '\r' << std::string(FProgressShown, ' ') << '\r' << std::flush;
  FProgressShown = 0;
}

void TDemoSession::EndProgress() {
  ClearProgress();
  FLastPercent = -1;
}

namespace {

// The files of a layer in a folder: those named as the layer, with any extension.
std::vector<std::filesystem::path> FilesOfLayer(const std::string& folder,
                                                const std::string& name) {
  std::vector<std::filesystem::path> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.is_regular_file() && entry.path().stem() == name) files.push_back(entry.path());
  }
  return files;
}

}  // namespace

std::unique_ptr<TGISWriter> TDemoSession::Writer(const std::string& name) {
  TNetwork& net = Network();
  if (FFormat == gfArray) {  // no file: the network's array
    std::unique_ptr<TGISWriter> writer = net.GISoutputInit(FFolders.Output + name, FFormat);
    writer->GISarray = &net.GISarray();
    return writer;
  }
  return net.GISoutputInit(LayerPath(name), FFormat);
}

void TDemoSession::Finish(TGISWriter& writer, const std::string& name) {
  writer.Close();
  RecordLayer(name);
}

std::string TDemoSession::LayerPath(const std::string& name) {
  std::filesystem::create_directories(FFolders.Output);
  // A layer written again in another format keeps the files of its first writing in this run;
  // those of earlier runs go, so that the folder and the list of layers hold this run's only.
  for (const std::filesystem::path& file : FilesOfLayer(FFolders.Output, name)) {
    if (!FWrittenFiles.contains(file.filename().string())) std::filesystem::remove(file);
  }
  return FFolders.Output + name;
}

void TDemoSession::RecordLayer(const std::string& name) {
  if (FFormat == gfArray) return;  // the array holds the output: no files to record
  if (std::find(FLayers.begin(), FLayers.end(), name) == FLayers.end()) FLayers.push_back(name);
  for (const std::filesystem::path& file : FilesOfLayer(FFolders.Output, name)) {
    FWrittenFiles.insert(file.filename().string());
    FLayerFiles[name].insert(file.filename().string());
  }
}

std::vector<std::string> TDemoSession::LayerFiles(const std::string& name) const {
  const auto it = FLayerFiles.find(name);
  if (it == FLayerFiles.end()) return {};
  return {it->second.begin(), it->second.end()};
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
