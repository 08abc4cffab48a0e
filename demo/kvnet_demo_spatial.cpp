// Page "Spatial search": nearest nodes, positions and links, and selections within a radius,
// each through a search object on the network's spatial index.
#include "foundation/kvnet_baselist.h"
#include "foundation/kvnet_bitarray.h"
#include "foundation/kvnet_format.h"
#include "kvnet_demo_analysis.h"
#include "kvnet_demo_checks.h"
#include "kvnet_demo_sample.h"
#include "kvnet_demo_session.h"
#include "spatial/kvnet_spatialsearch.h"
#include "store/kvnet_network.h"

namespace kvnet::demo {
namespace {

// Prints the node nearest to kP0 and its distance in km. The label "(-72,41.5)" is a literal, so
// it must be kept in step with kP0 by hand.
void NearestNode(TDemoSession& session) {
  TSpatialSearch search(session.Network());
  std::int32_t node = 0;
  double distance = 0;
  search.NearestNode(kP0, node, distance);
  session.Memo() << "\nFrom (-72,41.5):\nNode: " << node
                 << "\nDistance: " << FormatGeneral(distance) << " km\n";
}

// For every whole bearing, the best candidate link within 85 m of P2.
void NearestLink(TDemoSession& session) {
  TSpatialSearch search(session.Network());
  std::ostream& memo = session.Memo();
  memo << "\nThis lists what seems to be the link, for all bearings\n";
  for (int bearing = 0; bearing < 360; ++bearing) {
    // 0.085 is the search radius in km. Each bearing runs its own search, and an empty list skips
    // that bearing, so the memo may show far fewer than 360 lines. Each line holds the link,
    // percent, distance, bearing difference, and -1 for a one-way mismatch or 0 otherwise.
    const TGPSMatchList list = search.NearestLink(kP2, bearing, 0.085);
    if (list.IsEmpty()) continue;
    const TGPSMatch& m = list[0];
    memo << m.Loc.link << ' ' << FormatGeneral(m.Loc.percent) << ' ' << FormatGeneral(m.Distance)
         << ' ' << FormatGeneral(m.DifBearing) << ' ' << (m.OneWayMisMatch ? "-1" : "0") << '\n';
  }
}

void NearestLocationClass12(TDemoSession& session) {
  TNetwork& net = session.Network();
  TSpatialSearch search(net);
  TBitArray skip;
  net.Select(skip, 1, 2, 0, 7, 0, 0, 2, 2, 2, 2, 2, 2, 2, 2);
  skip.P_Not();  // every link but those of road class 1 and 2
  // Links whose bit is set in skip are passed over, so only class 1 and 2 links can be found.
  search.SetSkipLinks(&skip);
  TLocation loc;
  std::int32_t side = 0;
  double distance = 0;
  TFloatPoint pnew;
  // side and pnew are filled here but not printed.
  search.NearestLocation(kP0, loc, side, distance, pnew);
  session.Memo() << "\nFrom (-72,41.5), but only for roadclass 1-2:\nLink: " << loc.link
                 << "\n%: " << FormatGeneral(loc.percent)
                 << "\nDistance: " << FormatGeneral(distance) << " km\n";
}

void SelectNodes(TDemoSession& session) {
  TSpatialSearch search(session.Network());
  TIntegerList list;
  // The radius is 1 km. The nodes are printed in the order the search adds them to the list.
  search.SelectNodesList(kP0, 1, list);
  std::ostream& memo = session.Memo();
  memo << "\nList of nodes within 1 km radius from (-72,41.5):\n";
  for (const std::int32_t node : list)
    memo << node << '\n';
}

void SelectLinks(TDemoSession& session) {
  TNetwork& net = session.Network();
  TSpatialSearch search(net);
  TBitArray bits;
  search.SelectLinksArray(kP0, 1, bits);
  std::ostream& memo = session.Memo();
  memo << "\nList of links within 1 km radius from (-72,41.5):\n";
  // Link numbers start at 1, so bit 0 is never read.
  for (std::int32_t link = 1; link < bits.Size(); ++link) {
    if (bits.GetBit(link)) memo << link << '\n';
  }
}

// The order of the entries is the order of the page's buttons. Name is the command-line word and
// Caption is the button text. Several entries run scenarios defined in other units.
constexpr TDemoCommand kCommands[] = {
    {"nearest-node", "NearestNode", NearestNode},
    {"nearest-location", "Nearest Location", NearestLocationScenario},
    {"nearest-link", "NearestLink", NearestLink},
    {"nearest-location-class12", "Nearest Location (class 1-2)", NearestLocationClass12},
    {"select-nodes", "Select Nodes", SelectNodes},
    {"select-links", "Select Links", SelectLinks},
    {"overpasses", "Overpasses", OverpassesScenario},
    {"nonconnected", "NonConnected", NonConnectedScenario},
    {"split-and-snap", "SplitAndSnap", SplitAndSnapScenario},
};

}  // namespace

// A span over the static table, valid for the whole run.
std::span<const TDemoCommand> SpatialPageCommands() {
  return kCommands;
}

}  // namespace kvnet::demo
