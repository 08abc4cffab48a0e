// The demo's shared state: the working folders, the output format and the other options, the
// open network, the memo (standard output) and the progress line (standard error). Every
// scenario is a short function of library calls on a session; the pages list them as commands.
//
// The session publishes a network only once Open has finished every step, so a failed Open
// leaves none behind. A scenario that changes a setting of the shared network restores it
// through the guards below, also when it raises.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <span>
#include <streambuf>
#include <string>
#include <vector>

#include "foundation/kvnet_gistypes.h"
#include "foundation/kvnet_progress.h"
#include "foundation/kvnet_types.h"
#include "optimize/kvnet_tsp.h"

namespace kvnet {
class TGISArray;
class TGISWriter;
class TNetwork;
}  // namespace kvnet

namespace kvnet::demo {

// The working folders, relative to the working directory, each ending in '/'.
struct TDemoFolders {
  std::string Source = "../shp_data/";  // the sample region
  std::string Network = "bin_data/";    // the network directory
  std::string Output = "output/";       // result layers
};

// Raises when the library has no writer for an output format in this build.
void CheckFormat(TGISFormat format);

// The fixed key of the "Encrypted" box, shared by Import and Open.
inline constexpr std::int64_t kDemoEncryptionKey = 0x4B564E657434;

class TDemoSession;

// The memo's stream buffer: it passes everything on to the memo's own buffer, and clears the
// session's progress line first, so that the two never share a line of a terminal.
class TDemoMemoBuffer : public std::streambuf {
 public:
  TDemoMemoBuffer(TDemoSession& session, std::streambuf* target)
      : FSession(session), FTarget(target) {}
  // Whether the memo's last line is finished (or nothing was written yet).
  bool AtLineStart() const { return FAtLineStart; }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  TDemoSession& FSession;
  std::streambuf* FTarget;
  bool FAtLineStart = true;
};

class TDemoSession {
 public:
  TDemoSession(std::ostream& memo, std::ostream& progress, TDemoFolders folders = {});
  ~TDemoSession();
  TDemoSession(const TDemoSession&) = delete;
  TDemoSession& operator=(const TDemoSession&) = delete;

  const TDemoFolders& Folders() const { return FFolders; }
  std::string SourceFile(const std::string& name) const { return FFolders.Source + name; }

  // ---- options (the menu and the check boxes)

  TGISFormat Format() const { return FFormat; }
  // Raises, keeping the format, when the library has no writer for it in this build.
  void SetFormat(TGISFormat format);
  bool Encrypted() const { return FEncrypted; }
  void SetEncrypted(bool value) { FEncrypted = value; }
  // "With output" of the route scenarios.
  bool WithOutput() const { return FWithOutput; }
  void SetWithOutput(bool value) { FWithOutput = value; }
  // The radio group and the "Straight lines in output" box of the page "Travelling Salesman".
  TTSPmode TourMode() const { return FTourMode; }
  void SetTourMode(TTSPmode value) { FTourMode = value; }
  bool StraightLines() const { return FStraightLines; }
  void SetStraightLines(bool value) { FStraightLines = value; }

  // ---- the network

  bool IsOpen() const { return FNetwork != nullptr; }
  // The open network; raises when Open has not succeeded (the analysis pages are closed then).
  TNetwork& Network();
  // Makes net the session's network for the rest of the run.
  void Publish(std::unique_ptr<TNetwork> net);

  // ---- output

  // The memo; whatever is written to it clears the progress line first.
  std::ostream& Memo() { return FMemo; }
  // The progress handler of every long operation: the label and the percentage on the progress
  // line. The line is drawn only while the memo's last line is finished.
  TProgressCancelEvent Progress();
  void SetProgressLabel(const std::string& label) { FProgressLabel = label; }
  // Blanks the progress line, if one is shown, and returns to its start.
  void ClearProgress();
  // Ends the progress line of a command.
  void EndProgress();
  // A writer for layer name in the output folder (created when missing) in the chosen format;
  // for the array format it fills the network's array.
  std::unique_ptr<TGISWriter> Writer(const std::string& name);
  // Closes a writer from Writer and records the layer it wrote.
  void Finish(TGISWriter& writer, const std::string& name);
  // For a layer that a library call writes itself: the path to give it (the output folder
  // created, the layer's files of earlier runs removed), and RecordLayer once it is written
  // (nothing to record for the array format).
  std::string LayerPath(const std::string& name);
  void RecordLayer(const std::string& name);
  // The layers written so far in this run, each once, in the order of their first writing, and
  // the files each of them wrote (file names, sorted).
  const std::vector<std::string>& Layers() const { return FLayers; }
  std::vector<std::string> LayerFiles(const std::string& name) const;
  // For the array format: the array's fields, its first five records and their sections.
  void ArrayDisplay(const TGISArray& array);

 private:
  TDemoMemoBuffer FMemoBuffer;
  std::ostream FMemo;
  std::ostream& FProgressLine;
  TDemoFolders FFolders;
  TGISFormat FFormat = gfSHP;
  bool FEncrypted = false;
  bool FWithOutput = true;
  TTSPmode FTourMode = tspRoundTrip;
  bool FStraightLines = false;
  std::unique_ptr<TNetwork> FNetwork;
  std::vector<std::string> FLayers;
  std::map<std::string, std::set<std::string>> FLayerFiles;  // by layer name
  std::set<std::string> FWrittenFiles;                       // every file of this run's layers
  std::string FProgressLabel;
  int FLastPercent = -1;
  std::size_t FProgressShown = 0;  // the width of the progress line on the screen, 0 for none
};

// Restores the one-way code of a link when the scenario that changed it ends.
class TOneWayRestore {
 public:
  TOneWayRestore(TNetwork& net, std::int32_t link);
  ~TOneWayRestore();
  TOneWayRestore(const TOneWayRestore&) = delete;
  TOneWayRestore& operator=(const TOneWayRestore&) = delete;

 private:
  TNetwork& FNet;
  std::int32_t FLink;
  std::uint16_t FCode;
};

// Restores every value of a cost array when the scenario that changed it ends.
class TCostArrayRestore {
 public:
  TCostArrayRestore(TNetwork& net, std::int32_t index);
  ~TCostArrayRestore();
  TCostArrayRestore(const TCostArrayRestore&) = delete;
  TCostArrayRestore& operator=(const TCostArrayRestore&) = delete;

 private:
  TNetwork& FNet;
  std::int32_t FIndex;
  std::vector<float> FCosts;  // entry k for link k
};

// ---- commands

using TScenario = void (*)(TDemoSession& session);

// One button: the command that runs it and the button's caption.
struct TDemoCommand {
  const char* Name;
  const char* Caption;
  TScenario Run;
};

// One page of buttons; the pages after the first need the open network.
struct TDemoPage {
  const char* Title;
  std::span<const TDemoCommand> Commands;
};

// The pages in the order of the window.
std::span<const TDemoPage> DemoPages();

// The commands of each page, one unit per page.
std::span<const TDemoCommand> ImportPageCommands();
std::span<const TDemoCommand> NetworkPageCommands();
std::span<const TDemoCommand> SpatialPageCommands();
std::span<const TDemoCommand> RoutePageCommands();
std::span<const TDemoCommand> MatrixPageCommands();
std::span<const TDemoCommand> TravellingSalesmanPageCommands();
std::span<const TDemoCommand> IsochronesPageCommands();

// The kerb-side tour of the page "Travelling Salesman".
void TspCurbScenario(TDemoSession& session);

// The "Open" scenario's own steps, for the sound-behaviour tests: everything but publishing.
std::unique_ptr<TNetwork> OpenNetwork(TDemoSession& session);

// Writes the links of a route as a layer: the link number and its road name per object, the
// polyline in travel direction.
void WriteRouteLinks(TDemoSession& session, const std::string& name, const TRoute& route);

// Runs a command line: options and commands in order, each option applying to the commands
// after it. Returns 0 when every command succeeded, 1 when one failed (its message goes to
// err and the run goes on) and 2 for a command line it does not understand (nothing runs).
int RunDemo(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
            const TDemoFolders& folders = {});

}  // namespace kvnet::demo
