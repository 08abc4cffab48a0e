// The command line of the demo: the pages and their commands, the options, and the commands
// that belong to no page (help, about, sample, all).
#include <algorithm>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kvnet_demo_sample.h"
#include "kvnet_demo_session.h"

namespace kvnet::demo {
namespace {

// Maps each name accepted after --format to a library output format. FindFormat takes the first
// entry whose name matches exactly, and Help lists the formats in this order.
constexpr std::pair<const char*, TGISFormat> kFormats[] = {
    {"shp", gfSHP},   {"mif", gfMIF},     {"dbf", gfDBF},
    {"csv", gfCSV},   {"array", gfArray}, {"mitab", gfMITAB},
    {"gml2", gfGML2}, {"kml2", gfKML2},   {"geojson", gfGeoJSON}};

// The array is a function-local static, built on the first call and shared by every later call.
// Its order is the order of the pages in the help text and in the command "all". Entry 0 is the
// page that holds import and open.
std::span<const TDemoPage> Pages() {
  static const TDemoPage pages[] = {
      {"Import / Open", ImportPageCommands()},
      {"Network", NetworkPageCommands()},
      {"Spatial search", SpatialPageCommands()},
      {"Route", RoutePageCommands()},
      {"Matrix", MatrixPageCommands()},
      {"Travelling Salesman", TravellingSalesmanPageCommands()},
      {"Isochrones", IsochronesPageCommands()},
      // The page "Isochrones" comes with its scenarios.
  };
  return pages;
}

// Compares addresses, not titles. Only a reference into the array Pages returns counts as the
// first page; a copy of that page never does.
bool IsFirstPage(const TDemoPage& page) {
  return &page == &Pages()[0];
}

// A command of a page and the page it is on.
struct TFound {
  // Both pointers stay null when FindCommand finds no command of that name.
  const TDemoPage* page = nullptr;
  const TDemoCommand* command = nullptr;
};

// Searches the pages in order and the commands of each page in order, so the first page that uses
// a name wins. An unknown name gives a TFound with null pointers. RunDemo has checked every bare
// word before any command runs.
TFound FindCommand(const std::string& name) {
  for (const TDemoPage& page : Pages()) {
    for (const TDemoCommand& command : page.Commands) {
      if (name == command.Name) return {&page, &command};
    }
  }
  return {};
}

// The items of the page "Travelling Salesman"'s radio group.
constexpr std::pair<const char*, TTSPmode> kTourModes[] = {{"round-trip", tspRoundTrip},
                                                           {"start-end", tspStartEnd},
                                                           {"open-end", tspOpenEnd},
                                                           {"open-start", tspOpenStart},
                                                           {"open", tspOpen}};

// Exact, case-sensitive match against the tour mode names; std::nullopt when nothing matches.
std::optional<TTSPmode> FindTourMode(const std::string& name) {
  for (const auto& [text, mode] : kTourModes) {
    if (name == text) return mode;
  }
  return std::nullopt;
}

// Exact, case-sensitive match; std::nullopt for an unknown name. A format found here may still be
// missing from this build; CheckFormat decides that.
std::optional<TGISFormat> FindFormat(const std::string& name) {
  for (const auto& [text, format] : kFormats) {
    if (name == text) return format;
  }
  return std::nullopt;
}

// The names of the formats, as a list after the given words, wrapped to lines that go on after
// fifteen blanks.
void FormatList(std::ostream& out, std::string line, const std::vector<std::string>& names) {
  // Every name but the last gets a trailing comma. Each item is added with one blank in front of
  // it.
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string item = names[i] + (i + 1 < names.size() ? "," : "");
    // A line that would pass 90 characters is written first. For example, the heading "  --format
    // F   output format of the layers:" is 43 characters long, so "shp (the default)," fits after
    // it. An item longer than the limit still goes alone on a new line, which may then run past
    // 90.
    if (line.size() + 1 + item.size() > 90) {
      out << line << '\n';
      // Fourteen blanks plus the blank added before each item put the wrapped names in column 16,
      // under the captions of the options.
      line = std::string(14, ' ');
    }
    line += ' ' + item;
  }
  // Always writes the last line. With an empty list, only the heading is printed.
  out << line << '\n';
}

void Help(std::ostream& out) {
  out << "Usage: kvnet_demo [option | command]...\n"
         "Runs the demo's commands in order on one session; each option applies to the\n"
         "commands after it. Folders, relative to the working directory: the sample region in\n"
         "../shp_data/, the network in bin_data/, result layers in output/.\n\n"
         "Options:\n";
  // The library decides which formats this build writes.
  std::vector<std::string> offered;
  // CheckFormat throwing is taken to mean that this build does not write the format. Each format
  // lands in exactly one of the two lists.
  std::vector<std::string> missing;
  for (const auto& [name, format] : kFormats) {
    try {
      CheckFormat(format);
      // Only gfSHP gets the default mark in the text.
      offered.push_back(format == gfSHP ? std::string(name) + " (the default)" : name);
    } catch (const std::exception&) {
      missing.push_back(name);
    }
  }
  FormatList(out, "  --format F   output format of the layers:", offered);
  // The line about missing formats is printed only when there is at least one.
  if (!missing.empty()) FormatList(out, "               not available in this build:", missing);
  out << "  --encrypted  import and open the network with the demo's key (--plain: without)\n"
         "  --no-output  the route commands write no layers (--output: they do, the default)\n"
         "  --tour-mode M  the tours' ends: round-trip (the default), start-end, open-end,\n"
         "               open-start or open\n"
         "  --straight-lines  tour layers draw straight lines between the stops (--route-lines:\n"
         "               the routes, the default)\n\n"
         "Commands:\n"
         "  help                       this list\n"
         "  about                      the demo and the library version\n"
         "  sample                     write the sample region into ../shp_data/\n"
         "  all                        sample (when missing), import1, open, then every\n"
         "                             command of the analysis pages; lists the layers\n";
  // One block per page, in the order of Pages. Commands keep the order of the page's own command
  // table.
  for (const TDemoPage& page : Pages()) {
    out << "\nPage \"" << page.Title << "\""
        << (IsFirstPage(page) ? " (closed once the network is open)" : " (after open)") << ":\n";
    for (const TDemoCommand& command : page.Commands) {
      std::string name = command.Name;
      // Pads the name to at least 27 characters with at least one blank after it. For example,
      // "iso-drivetime" (13 characters) gets 14 blanks, so every caption starts in column 30
      // unless a name is 26 characters or longer.
      name.resize(std::max<std::size_t>(name.size() + 1, 27), ' ');
      out << "  " << name << command.Caption << '\n';
    }
  }
}

// Writes to the session's memo, not to the out stream, like every other command.
void About(TDemoSession& session) {
  session.Memo() << "KV Net 4 Demo: the scenarios of the KV Net routing library, version 4, on "
                    "a generated sample region\n";
}

// Writes the region into the source folder and reports the counts that WriteSampleRegion returns.
void Sample(TDemoSession& session) {
  const TSampleRegion region = WriteSampleRegion(session.Folders().Source);
  session.Memo() << "Sample region written to " << session.Folders().Source << ": "
                 << region.LinkCount << " links, " << region.NodeCount << " nodes\n";
}

// Runs one command, reporting a failure on err; false when it failed.
bool Run(TDemoSession& session, const std::string& name, TScenario scenario, std::ostream& err) {
  // The label is set before the scenario runs. EndProgress is called on both the success path and
  // the failure path, so progress ends the same way either way.
  session.SetProgressLabel(name);
  try {
    // Only std::exception and its subclasses are caught here. Anything else thrown by a scenario
    // leaves Run and RunDemo.
    scenario(session);
    session.EndProgress();
    return true;
  } catch (const std::exception& e) {
    session.EndProgress();
    err << "kvnet_demo: " << name << ": " << e.what() << '\n';
    return false;
  }
}

// A page command, behind the page gate: the analysis pages open with the network, the first
// page closes then.
bool RunPageCommand(TDemoSession& session, const TFound& found, std::ostream& err) {
  // The equality is exactly the forbidden case. The first page while the network is open, or an
  // analysis page while it is closed, is refused. For example, "matrix" before "open" gives false
  // == false, so the command is refused without running.
  const bool firstPage = IsFirstPage(*found.page);
  if (firstPage == session.IsOpen()) {
    err << "kvnet_demo: " << found.command->Name << ": the page \"" << found.page->Title << "\" "
        << (firstPage ? "is closed once the network is open"
                      : "opens with the network: run 'open' first")
        << '\n';
    return false;
  }
  // The command's own name becomes the progress label and the prefix of any error.
  return Run(session, found.command->Name, found.command->Run, err);
}

// The layers of this run, each with the files it wrote.
void ListLayers(TDemoSession& session) {
  // Each layer is printed with the output folder in front, followed by the files the session
  // recorded for it.
  std::ostream& memo = session.Memo();
  memo << "\nLayers written:" << (session.Layers().empty() ? " none" : "") << '\n';
  for (const std::string& layer : session.Layers()) {
    memo << "  " << session.Folders().Output << layer << ':';
    for (const std::string& file : session.LayerFiles(layer))
      memo << ' ' << file;
    memo << '\n';
  }
}

// Everything the demo can do on its sample region, in page order.
bool All(TDemoSession& session, std::ostream& err) {
  // A folder that does not hold this generator's region whole is written anew.
  const std::string& source = session.Folders().Source;
  // The region is written again when it is missing, incomplete or not up to date. The note is
  // printed only when the folder already exists.
  if (!SampleRegionUpToDate(source)) {
    if (std::filesystem::exists(source)) {
      session.Memo() << "The sample region in " << source
                     << " is incomplete or not this generator's: writing it anew\n";
    }
    // Without a sample region nothing else can run, so a failure here ends "all" at once.
    if (!Run(session, "sample", Sample, err)) return false;
  }
  bool ok = true;
  // When the network is already open, import1 and open are skipped, since the gate would refuse
  // the first page. Either step failing returns false at once, without listing layers.
  if (!session.IsOpen()) {
    for (const char* step : {"import1", "open"}) {
      if (!RunPageCommand(session, FindCommand(step), err)) return false;
    }
  }
  for (const TDemoPage& page : Pages()) {
    if (IsFirstPage(page)) continue;
    for (const TDemoCommand& command : page.Commands) {
      // RunPageCommand is evaluated before "&& ok", so a failed command never stops the later ones
      // from running.
      ok = RunPageCommand(session, {&page, &command}, err) && ok;
    }
  }
  // The list covers every layer of the session so far, including layers from commands given before
  // "all".
  ListLayers(session);
  return ok;
}

}  // namespace

// Public access to the same static page array that the command line uses.
std::span<const TDemoPage> DemoPages() {
  return Pages();
}

// Works in two passes. The first pass checks the whole command line and returns 2 on any error.
// The second pass runs the arguments in order. The result is 0 when every command succeeded and 1
// when any failed.
int RunDemo(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
            const TDemoFolders& folders) {
  // The whole command line is checked before anything runs.
  const auto usage = [&](const std::string& message) {
    err << "kvnet_demo: " << message << " (kvnet_demo help lists the commands)\n";
    // A usage error returns 2, the same code as a call without arguments.
    return 2;
  };
  // With no arguments, the help text goes to out, but the exit code is still 2.
  if (args.empty()) {
    Help(out);
    return 2;
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--format") {
      // Checks that a value follows before ++i consumes it. The consumed value is then never taken
      // for a command.
      if (i + 1 == args.size()) return usage("--format needs a format");
      const std::optional<TGISFormat> format = FindFormat(args[++i]);
      if (!format) return usage("unknown output format '" + args[i] + "'");
      // Checking here lets a format missing from this build stop the run before any command has
      // run.
      try {
        CheckFormat(*format);
      } catch (const std::exception& e) {
        return usage("the output format " + args[i] + " is not available: " + e.what());
      }
    } else if (arg == "--tour-mode") {
      if (i + 1 == args.size()) return usage("--tour-mode needs a mode");
      if (!FindTourMode(args[++i])) return usage("unknown tour mode '" + args[i] + "'");
    } else if (arg.starts_with("-")) {
      if (arg != "--encrypted" && arg != "--plain" && arg != "--output" && arg != "--no-output" &&
          arg != "--straight-lines" && arg != "--route-lines") {
        return usage("unknown option '" + arg + "'");
      }
    } else if (arg != "help" && arg != "about" && arg != "sample" && arg != "all" &&
               !FindCommand(arg).command) {
      return usage("unknown command '" + arg + "'");
    }
  }

  // The session is created only after the whole command line has been checked.
  TDemoSession session(out, err, folders);
  bool ok = true;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--format") {
      // The first pass has already matched this name, so the optional holds a value.
      session.SetFormat(*FindFormat(args[++i]));
    } else if (arg == "--encrypted" || arg == "--plain") {
      // Each option changes session state and applies only to the commands after it. A later
      // option overrides an earlier one.
      session.SetEncrypted(arg == "--encrypted");
    } else if (arg == "--output" || arg == "--no-output") {
      session.SetWithOutput(arg == "--output");
    } else if (arg == "--tour-mode") {
      session.SetTourMode(*FindTourMode(args[++i]));
    } else if (arg == "--straight-lines" || arg == "--route-lines") {
      session.SetStraightLines(arg == "--straight-lines");
    } else if (arg == "help") {
      Help(out);
    } else if (arg == "about") {
      // The command runs before "&& ok" is evaluated, so one failure does not stop the later
      // commands.
      ok = Run(session, arg, About, err) && ok;
    } else if (arg == "sample") {
      ok = Run(session, arg, Sample, err) && ok;
    } else if (arg == "all") {
      ok = All(session, err) && ok;
    } else {
      // Only page commands reach this branch, and the first pass has checked that each of them
      // exists.
      ok = RunPageCommand(session, FindCommand(arg), err) && ok;
    }
    // Flushes after every argument, so each command's output is written before the next command
    // starts.
    out.flush();
  }
  return ok ? 0 : 1;
}

}  // namespace kvnet::demo
