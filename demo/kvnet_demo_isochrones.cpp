// Page "Isochrones": the service areas and drive-time areas of a few random nodes as link
// layers, and the drive-time bands around one location as polygons.
#include <string>

#include "foundation/kvnet_random.h"
#include "kvnet_demo_session.h"
#include "routing/kvnet_calc.h"
#include "store/kvnet_network.h"

namespace kvnet::demo {
namespace {

constexpr std::uint32_t kSeed = 987654321;

TIntegerList RandomNodes(const TNetwork& net, std::int32_t n) {
  TRandom random;
  random.SetSeed(kSeed);
  TIntegerList nl;
  for (std::int32_t i = 0; i < n; ++i)
    nl.Add(net.RandomNode(random));
  return nl;
}

TStepList Steps() {
  TStepList steps;
  for (const float s : {1.f, 3.f, 5.f})
    steps.Add(s);
  return steps;
}

// The service nodes, written first as their own point layer.
void ExportServices(TDemoSession& session, const TIntegerList& nl) {
  session.Network().ExportNodeList(session.LayerPath("Services"), session.Format(), nl);
  session.RecordLayer("Services");
}

// "IsoLinkServiceArea": every reached link part with the nearest of 5 random nodes.
void ServiceArea(TDemoSession& session) {
  TNetwork& net = session.Network();
  session.Memo() << '\n';
  TCalc calc(net);
  calc.OnProgress = session.Progress();
  const TIntegerList nl = RandomNodes(net, 5);
  ExportServices(session, nl);
  calc.SetShortest(false);
  calc.IsoLinkServiceArea(session.LayerPath("IsoLinkServiceArea"), session.Format(), nl, nullptr);
  session.RecordLayer("IsoLinkServiceArea");
  session.ArrayDisplay(calc.GISarray());
  session.Memo() << "IsoLinkServiceArea calculated\n";
}

// "IsoLinkDriveTime": the links within 1, 3 and 5 km of 3 random nodes, cut into the bands.
void DriveTime(TDemoSession& session) {
  TNetwork& net = session.Network();
  session.Memo() << '\n';
  TCalc calc(net);
  calc.OnProgress = session.Progress();
  const TIntegerList nl = RandomNodes(net, 3);
  ExportServices(session, nl);
  const TStepList steps = Steps();
  calc.SetShortest(false);
  calc.IsoLinkDriveTime(session.LayerPath("IsoLinkDriveTime"), session.Format(), nl, nullptr,
                        &steps, nullptr);
  session.RecordLayer("IsoLinkDriveTime");
  session.ArrayDisplay(calc.GISarray());
  session.Memo() << "IsoLinkDriveTime calculated\n";
}

// "DriveTimeSimple": band polygons of 1, 3 and 5 km around the middle of link 100, as doughnuts.
void DriveTimeSimple(TDemoSession& session) {
  TNetwork& net = session.Network();
  session.Memo() << '\n';
  TCalc calc(net);
  calc.SetShortest(false);
  const TStepList steps = Steps();
  calc.MaxCost = steps.Max();
  calc.DriveTimeSimpleDyn(session.LayerPath("DriveTimeSimpleDyn"), session.Format(), {100, 0.5},
                          &steps, 0, true, true);
  session.RecordLayer("DriveTimeSimpleDyn");
  session.Memo() << "DriveTimeSimpleDyn calculated\n";
}

constexpr TDemoCommand kCommands[] = {
    {"iso-servicearea", "IsoLinkServiceArea", ServiceArea},
    {"iso-drivetime", "IsoLinkDriveTime", DriveTime},
    {"drivetime-simple", "DriveTimeSimple", DriveTimeSimple},
};

}  // namespace

std::span<const TDemoCommand> IsochronesPageCommands() {
  return kCommands;
}

}  // namespace kvnet::demo
