// Page "Network": questions about the network as a whole and about single links.
#include "foundation/kvnet_bitarray.h"
#include "foundation/kvnet_format.h"
#include "kvnet_demo_checks.h"
#include "kvnet_demo_sample.h"
#include "kvnet_demo_session.h"
#include "store/kvnet_network.h"

namespace kvnet::demo {
namespace {

// "Export": every link with all its attributes, then every node with its degree.
void Export(TDemoSession& session) {
  // Writes the links layer first and then the nodes layer. RecordLayer and ArrayDisplay follow
  // each export, so each layer is recorded and its array shown before the next export runs.
  TNetwork& net = session.Network();
  session.Memo() << '\n';
  net.ExportLinks(session.LayerPath("links"), session.Format(), nullptr, nullptr, nullptr);
  session.RecordLayer("links");
  session.ArrayDisplay(net.GISarray());
  net.ExportNodes(session.LayerPath("nodes"), session.Format());
  session.RecordLayer("nodes");
  session.ArrayDisplay(net.GISarray());
  session.Memo() << "Done, network exported to link and nodes layer\n";
}

void SelectRoads(TDemoSession& session) {
  TNetwork& net = session.Network();
  std::ostream& memo = session.Memo();
  memo << '\n';
  // Bit 9 set, then bit 10 set: the links that are one-way in either direction.
  TBitArray ba;
  // The two calls differ only in which trailing argument is 1. They fill the same bit array, so
  // the list below holds the links picked by either call.
  net.Select(ba, 0, 31, 0, 7, 0, 0, 2, 1, 2, 2, 2, 2, 2, 2);
  net.Select(ba, 0, 31, 0, 7, 0, 0, 2, 2, 1, 2, 2, 2, 2, 2);
  memo << "List of one-way streets:\n";
  // Link numbers run from 1 through LinkCount inclusive, and the bit array is indexed by link
  // number.
  for (std::int32_t link = 1; link <= net.LinkCount(); ++link) {
    if (ba.GetBit(link)) memo << link << '\n';
  }
}

void DistanceToLink(TDemoSession& session) {
  TNetwork& net = session.Network();
  // The message below spells out the coordinates of kP0 as text, so a change of kP0 must also
  // change that text.
  const double d = net.DistanceToLinkSimple(kP0, kDistanceLink);
  session.Memo() << "\nDistance from (-72,41.5) to link " << kDistanceLink << ": "
                 << FormatGeneral(d) << " km\n";
}

void ListOfCoordinates(TDemoSession& session) {
  TNetwork& net = session.Network();
  std::ostream& memo = session.Memo();
  const TFloatPointArrayEx line = net.GetGISSection(kCoordinateLink);
  memo << "\nList of coordinates for link " << kCoordinateLink << '\n';
  // Count gives how many points Pnt holds, and the points are printed in the order they are
  // stored.
  for (std::int32_t i = 0; i < line.Count; ++i) {
    const TFloatPoint& p = line.Pnt[static_cast<std::size_t>(i)];
    memo << FormatGeneral(p.x) << " , " << FormatGeneral(p.y) << '\n';
  }
}

void LoopLinks(TDemoSession& session) {
  TNetwork& net = session.Network();
  std::ostream& memo = session.Memo();
  memo << '\n';
  // When the network reports no loop links at all, the per-link scan below is skipped.
  if (!net.LoopLinks()) {
    memo << "Network has no loop links\n";
    return;
  }
  memo << "List of loop links:\n";
  for (std::int32_t link = 1; link <= net.LinkCount(); ++link) {
    if (net.LoopLink(link)) memo << link << '\n';
  }
}

// Each entry pairs a command key, the title shown and the function it runs. NetworkPageCommands
// returns the entries in this order.
constexpr TDemoCommand kCommands[] = {
    {"export", "Export", Export},
    {"parallel-links", "Parallel Links", ParallelLinksScenario},
    {"topological-join", "Topological Join", TopologicalJoinScenario},
    {"object-check", "Object Check", ObjectCheckScenario},
    {"select-roads", "Select roads", SelectRoads},
    {"distance-to-link", "DistanceToLink", DistanceToLink},
    {"list-of-coordinates", "List of coordinates", ListOfCoordinates},
    {"loop-links", "Loop Links", LoopLinks},
    {"down-stream", "Down stream", DownStreamScenario},
    {"up-stream", "Up stream", UpStreamScenario},
};

}  // namespace

// The span views the static table, so it stays valid for the whole run of the program.
std::span<const TDemoCommand> NetworkPageCommands() {
  return kCommands;
}

}  // namespace kvnet::demo
