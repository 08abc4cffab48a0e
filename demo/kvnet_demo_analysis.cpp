// Network analyses on the open sample region: sub-networks, one-way traps, bridges, unused
// links, the route tree to random nodes, the centre location, alternative routes, a traffic
// assignment from one origin, and the nearest position that no barrier separates from a point.
#include "kvnet_demo_analysis.h"

#include <ostream>

#include "foundation/kvnet_format.h"
#include "foundation/kvnet_random.h"
#include "kvnet_demo_sample.h"
#include "routes/kvnet_routecalc.h"
#include "spatial/kvnet_spatialsearch.h"
#include "store/kvnet_geobarrier.h"
#include "store/kvnet_network.h"

namespace kvnet::demo {
namespace {

void PrintCodes(std::ostream& memo, const TIntegerArray& ia, const char* text) {
  for (std::size_t link = 1; link < ia.size(); ++link) {
    if (ia[link] != 0) memo << "Link " << link << text << ia[link] << '\n';
  }
}

}  // namespace

void SubNetScenario(TDemoSession& session) {
  TCalc calc(session.Network());
  TIntegerArray ia;
  const std::int32_t n = calc.SubNet(ia);
  std::ostream& memo = session.Memo();
  memo << '\n';
  PrintCodes(memo, ia, " is in sub net ");
  memo << n << " subnets\n";
}

void SubNetExScenario(TDemoSession& session) {
  TRouteCalc calc(session.Network());
  TIntegerArray ia;
  const std::int32_t n = calc.SubNetEx(ia);
  std::ostream& memo = session.Memo();
  memo << '\n';
  PrintCodes(memo, ia, " has code ");
  memo << n << " links identified in subnetex function\n";
}

void BridgesScenario(TDemoSession& session) {
  TRouteCalc calc(session.Network());
  TIntegerArray ia;
  const std::int32_t n = calc.Bridges(ia);
  std::ostream& memo = session.Memo();
  memo << '\n';
  PrintCodes(memo, ia, " has code ");
  memo << n << " links identified in bridges function\n";
}

void UnusedLinksScenario(TDemoSession& session) {
  TCalc calc(session.Network());
  TBitArray ba;
  calc.UnusedLinks(ba);
  std::ostream& memo = session.Memo();
  memo << '\n';
  for (std::int64_t link = 1; link < ba.Size(); ++link) {
    if (ba.GetBit(link)) memo << "Link " << link << " is not in use\n";
  }
  memo << ba.CountTrue() << " links identified as unused\n";
}

void SubNetSimpleScenario(TDemoSession& session) {
  TCalc calc(session.Network());
  session.Memo() << '\n'
                 << (calc.SubNetSimple() ? "There are subnets" : "There are no subnets") << '\n';
}

void TreeScenario(TDemoSession& session) {
  TNetwork& net = session.Network();
  TCalc calc(net);
  calc.SetTime(0);
  TRandom random;
  random.SetSeed(987654321);
  TIntegerList nl;
  for (int i = 0; i < 20; ++i)
    nl.Add(net.RandomNode(random));
  const std::string name = "tree";
  const bool array = session.Format() == gfArray;
  calc.Tree(array ? session.Folders().Output + name : session.LayerPath(name), session.Format(), 1,
            nl);
  session.RecordLayer(name);
  std::ostream& memo = session.Memo();
  memo << '\n';
  if (array) session.ArrayDisplay(net.GISarray());
  memo << "Tree calculated\n";
}

void CenterLocationScenario(TDemoSession& session) {
  TRouteCalc calc(session.Network());
  calc.SetShortest(false);
  calc.IgnoreOneway = true;
  const TLocation loc = calc.CenterLocation1();
  session.Memo() << "Link: " << loc.link << '\n' << "%: " << FormatGeneral(loc.percent) << '\n';
}

// Alternatives between two fixed points by the penalty method, routed on a scratch cost array
// whose values come back afterwards (array 0, which Open prepared, is never touched).
void AltRouteScenario(TDemoSession& session) {
  TNetwork& net = session.Network();
  TLocation loc1;
  TLocation loc2;
  {
    TSpatialSearch search(net);
    loc1 = search.NearestLocationSimple(kAltFrom);
    loc2 = search.NearestLocationSimple(kAltTo);
  }
  if (net.CostCount() < 2) net.CreateArrayCost(2);
  const std::int32_t scratch = net.CostCount() - 1;
  TAltRouteList arl;
  {
    TCostArrayRestore restore(net, scratch);
    TRouteCalc calc(net);
    calc.SetCost(scratch);
    calc.SetCheapest(false);
    calc.AltRouteDyn(loc1, loc2, 0, scratch, 0, 0.1, 1.3, arl);
  }
  session.Memo() << arl.Count() << " alternative routes found\n";
  // Red, orange, yellow and magenta.
  constexpr std::uint32_t kColours[4] = {255, 0x50A8FF, 0xFFFF, 0xFF00FF};
  const std::string name = "alt_routes";
  std::unique_ptr<TGISWriter> writer = session.Writer(name);
  writer->StartHeader(3, otPline);
  writer->AddField("route", gfInteger, 0, 0);
  writer->AddField("distance", gfFloat, 0, 0);
  writer->AddField("time", gfFloat, 0, 0);
  writer->Pen.Width = 4;
  for (std::int32_t i = 0; i < arl.Count(); ++i) {
    writer->Pen.Color = kColours[i % 4];
    TFloatPointArrayEx line = net.GetGISSectionRoute(arl[i].route);
    writer->AddObject(1, false,
                      std::to_string(i + 1) + ',' + FormatGeneral(arl[i].distance) + ',' +
                          FormatGeneral(arl[i].time));
    writer->AddSection(0, line);
  }
  session.Finish(*writer, name);
}

// 100 trips of volume 1 from one random point to random points, loaded onto the parts of the
// links they travel.
void TrafficAssignmentScenario(TDemoSession& session) {
  TNetwork& net = session.Network();
  std::ostream& memo = session.Memo();
  memo << '\n';
  TTrafficList tl;
  {
    TRandom random;
    random.SetSeed(987654321);
    const TFloatPoint origin = net.RandomPoint(random);
    for (int i = 0; i < 100; ++i)
      tl.Add(TTraffic{origin, net.RandomPoint(random), 1.0f});
  }
  TRouteCalc calc(net);
  std::unique_ptr<TIntegerList> errors;
  const std::string name = "assignmentdyn";
  calc.TrafficAssignmentDyn(session.LayerPath(name), session.Format(), tl, errors);
  session.RecordLayer(name);
  memo << "Dynamic Traffic Assignment\n";
  if (errors) {
    for (const std::int32_t trip : *errors)
      memo << "No route found for " << trip << '\n';
  }
  session.ArrayDisplay(calc.GISarray());
  memo << "Done\n";
}

// The nearest position to P0, then the nearest one to P1 that the barriers of geobarrier.txt do
// not separate from it: a link whose position lies across a barrier is skipped and the search
// runs again.
void NearestLocationScenario(TDemoSession& session) {
  TNetwork& net = session.Network();
  std::ostream& memo = session.Memo();
  TSpatialSearch search(net);
  TLocation loc;
  std::int32_t side = 0;
  double distance = 0;
  TFloatPoint pnew;
  search.NearestLocation(kP0, loc, side, distance, pnew);
  memo << "\nFrom (-72,41.5):\nLink: " << loc.link << "\n%: " << FormatGeneral(loc.percent)
       << "\nDistance: " << FormatGeneral(distance) << " km\n";
  TGeoBarrierList barriers;
  barriers.ReadGeoBarrier(session.SourceFile("geobarrier.txt"));
  TBitArray skip(static_cast<std::int64_t>(net.LinkCount()) + 1);
  search.SetSkipLinks(&skip);
  for (;;) {
    search.NearestLocation(kP1, loc, side, distance, pnew);
    // No candidate left (every link skipped) ends the loop as well.
    if (loc.link == 0 || !barriers.Intersection(kP1, pnew)) break;
    skip.SetBit(loc.link, true);
  }
  memo << "\nFrom (-72.077847,41.517958) with barrier:\nLink: " << loc.link
       << "\n%: " << FormatGeneral(loc.percent) << "\nDistance: " << FormatGeneral(distance)
       << " km\n";
}

}  // namespace kvnet::demo
