/*
 * Demo scenarios that check and repair the session's open network. Most call one library check
 * that writes a layer at the session's path in its format. Written then records the layer only
 * when the check found something and shows the library's array output, and the count goes to the
 * memo. The stream scenarios instead list the links reached from kStreamLink.
 */
#include "kvnet_demo_checks.h"

#include "foundation/kvnet_baselist.h"
#include "foundation/kvnet_bitarray.h"
#include "kvnet_demo_sample.h"
#include "spatial/kvnet_spatialsearch.h"
#include "store/kvnet_locationlist.h"
#include "store/kvnet_network.h"

namespace kvnet::demo {
namespace {

// Records a layer that a library call wrote (and kept: empty ones are removed), then shows the
// array output.
void Written(TDemoSession& session, const std::string& name, bool kept, const TGISArray& array) {
  // The array is shown even when the layer was not kept.
  if (kept) session.RecordLayer(name);
  session.ArrayDisplay(array);
}

// The radius of the repair searches: 5 metres.
constexpr double kRepairRadius = 0.005;

}  // namespace

void ParallelLinksScenario(TDemoSession& session) {
  TNetwork& net = session.Network();
  session.Memo() << '\n';
  // The layer is recorded only when at least one parallel link was found.
  const std::int32_t n = net.ParallelLinks(session.LayerPath("parallellinks"), session.Format());
  Written(session, "parallellinks", n > 0, net.GISarray());
  session.Memo() << n << " parallel links were found\n";
}

void TopologicalJoinScenario(TDemoSession& session) {
  TNetwork& net = session.Network();
  session.Memo() << '\n';
  TIntegerArray IA;
  // Join returns no count, so its layer is always recorded.
  net.Join(session.LayerPath("join"), session.Format(), 1, 1, false, IA);
  Written(session, "join", true, net.GISarray());
  session.Memo() << "Done, joined links identified\n";
}

void ObjectCheckScenario(TDemoSession& session) {
  TNetwork& net = session.Network();
  session.Memo() << '\n';
  const std::int32_t n = net.ObjectCheck(session.LayerPath("objectcheck"), session.Format(), 60);
  Written(session, "objectcheck", n > 0, net.GISarray());
  session.Memo() << n << " links with non-critical issues were found\n";
}

void DownStreamScenario(TDemoSession& session) {
  TNetwork& net = session.Network();
  TIntegerList list;
  // DownStream returns a list of links, while UpStream returns a bit array indexed by link number.
  net.DownStream(kStreamLink, list);
  std::ostream& memo = session.Memo();
  memo << "\nDownstream links from " << kStreamLink << ":\n";
  for (const std::int32_t link : list)
    memo << link << '\n';
}

void UpStreamScenario(TDemoSession& session) {
  TNetwork& net = session.Network();
  TBitArray bits;
  net.UpStream(kStreamLink, bits);
  std::ostream& memo = session.Memo();
  memo << "\nUpstream links from " << kStreamLink << ":\n";
  // Links are numbered from 1, so bit 0 is not read.
  for (std::int32_t link = 1; link < bits.Size(); ++link) {
    if (bits.GetBit(link)) memo << link << '\n';
  }
}

void OverpassesScenario(TDemoSession& session) {
  TNetwork& net = session.Network();
  session.Memo() << '\n';
  TSpatialSearch search(net);
  TLocationList LL;
  search.FindOverpasses(LL);
  // GISarray is read after each export, so each Written call shows that export's output. The same
  // LL is then passed to ExportLinks to write the split network.
  net.ExportLocationList(session.LayerPath("overpasses"), session.Format(), LL);
  Written(session, "overpasses", LL.Count() > 0, net.GISarray());
  net.ExportLinks(session.LayerPath("Split_overpass"), session.Format(), &LL, nullptr, nullptr);
  Written(session, "Split_overpass", true, net.GISarray());
  session.Memo() << LL.Count() << " overpasses were found\n"
                 << "Network split according to overpasses\n";
}

void NonConnectedScenario(TDemoSession& session) {
  TNetwork& net = session.Network();
  session.Memo() << '\n';
  TSpatialSearch search(net);
  const std::int32_t n = search.FindNonConnected(session.LayerPath("nonconnected_links"),
                                                 session.Format(), kRepairRadius);
  // This layer is recorded without showing its array, because only the node search's array is
  // displayed below.
  if (n > 0) session.RecordLayer("nonconnected_links");
  const std::int32_t m = search.FindNonConnectedNodes(session.LayerPath("nonconnected_nodes"),
                                                      session.Format(), kRepairRadius);
  Written(session, "nonconnected_nodes", m > 0, search.GISarray());
  session.Memo() << n << " non-connected link-node were found within a 5 meter radius\n"
                 << m << " non-connected node-node were found within a 5 meter radius\n";
}

void SplitAndSnapScenario(TDemoSession& session) {
  TNetwork& net = session.Network();
  session.Memo() << '\n';
  TSpatialSearch search(net);
  TLocationList LL;
  // The layer is kept when LL is not empty, whatever the returned count n.
  const std::int32_t n = search.SplitAndSnap(kRepairRadius, LL);
  net.ExportLocationList(session.LayerPath("snap"), session.Format(), LL);
  Written(session, "snap", LL.Count() > 0, net.GISarray());
  session.Memo() << n << " snap situations were found within a 5 meter radius\n";
}

}  // namespace kvnet::demo
