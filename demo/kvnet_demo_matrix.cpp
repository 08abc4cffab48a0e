// Page "Matrix": node, location and point matrices written as tables, a small matrix in the
// memo, the nearest points and the routes of location pairs.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "foundation/kvnet_bitarray.h"
#include "foundation/kvnet_format.h"
#include "foundation/kvnet_random.h"
#include "gisout/kvnet_giswriter.h"
#include "kvnet_demo_session.h"
#include "optimize/kvnet_optimizer.h"
#include "routes/kvnet_routecalc.h"
#include "spatial/kvnet_spatialsearch.h"
#include "store/kvnet_network.h"

namespace kvnet::demo {
namespace {

// Each scenario seeds its own generator with this value. Its random nodes, locations and points
// are therefore the same on every run and do not depend on which scenarios ran before.
constexpr std::uint32_t kSeed = 987654321;

// One label per row or column, counted from 1: "Record 1" through "Record n".
std::vector<std::string> Records(std::int32_t n) {
  std::vector<std::string> records;
  for (std::int32_t i = 1; i <= n; ++i)
    records.push_back("Record " + std::to_string(i));
  return records;
}

// "Matrix": 20 random nodes, every pair with its route, within 10 minutes.
void MatrixNodes(TDemoSession& session) {
  TNetwork& net = session.Network();
  std::ostream& memo = session.Memo();
  memo << '\n';
  TCalc calc(net);
  calc.OnProgress = session.Progress();
  // Time array 0 and cost array 0 are the arrays that OpenNetwork fills.
  calc.SetTime(0);
  calc.SetCost(0);
  TRandom random;
  random.SetSeed(kSeed);
  // The nodes are not sorted and duplicates are not removed. The same list serves as both origins
  // and destinations, so every node is also paired with itself.
  TIntegerList nl;
  for (int i = 0; i < 20; ++i)
    nl.Add(net.RandomNode(random));
  const std::vector<std::string> records = Records(20);
  calc.SetCheapest(false);
  // Passes a cost limit of 10 to the calculation before the matrix is written.
  calc.MaxCost = 10;
  memo << '\n';
  calc.MatrixOut(session.LayerPath("matrix"), session.Format(), nl, nl, &records, &records, true,
                 true, true, true, false, true);
  session.RecordLayer("matrix");
  session.ArrayDisplay(calc.GISarray());
  memo << "20 x 20 node-2-node matrix calculated\n";
}

// "Matrix, dynamic segmentation": 20 random locations avoiding the first one's link.
void MatrixDyn(TDemoSession& session) {
  TNetwork& net = session.Network();
  std::ostream& memo = session.Memo();
  memo << '\n';
  TCalc calc(net);
  calc.OnProgress = session.Progress();
  calc.SetTime(0);
  calc.SetCost(0);
  TRandom random;
  random.SetSeed(kSeed);
  TLocationList ll;
  for (int i = 0; i < 20; ++i)
    ll.Add1(net.RandomLocation(random));
  // Sized LinkCount + 1 so that link numbers 1 to LinkCount index bits directly.
  TBitArray skip;
  skip.SetSize(static_cast<std::int64_t>(net.LinkCount()) + 1);
  skip.SetBit2(ll[0].loc.link, true);
  const std::vector<std::string> records = Records(20);
  calc.SetCheapest(false);
  // The calculation gets a pointer to the local bit array, which lives until the end of the
  // scenario and so through MatrixDynOut.
  calc.SetSkipLinkList(&skip);
  memo << '\n';
  calc.MatrixDynOut(session.LayerPath("matrixdyn"), session.Format(), ll, ll, &records, &records,
                    true, true, true, true, false, true, true);
  session.RecordLayer("matrixdyn");
  session.ArrayDisplay(calc.GISarray());
  memo << "20 x 20 dynamic segmentation matrix calculated\n";
}

// Fixed notation with digits decimals after rounding to precision significant digits; a value
// with more integer digits than that in exponent notation ("1.0000E+38").
std::string FixedText(double value, int precision, int digits) {
  char text[64];
  // Zero is handled on its own because log10(0) is minus infinity.
  if (value == 0) {
    std::snprintf(text, sizeof text, "%.*f", digits, 0.0);
    return text;
  }
  // Counts the digits before the decimal point. For example, 123.456 gives floor(2.09) + 1 = 3,
  // and 0.05 gives floor(-1.30) + 1 = -1.
  const int integerDigits = static_cast<int>(std::floor(std::log10(std::fabs(value)))) + 1;
  if (integerDigits > precision) {
    // For example, 1e38 with precision 5 has 39 integer digits, so it is printed with 4 decimals
    // as "1.0000E+38".
    std::snprintf(text, sizeof text, "%.*E", precision - 1, value);
    // Two exponent digits at least, as the C library writes them.
    return text;
  }
  // The number of decimals the precision leaves room for. For example, 1234.567 with precision 5
  // leaves 1 decimal. That is fewer than 2 digits, so the value rounds to 1234.6 and prints as
  // "1234.60".
  const int significant = precision - integerDigits;
  if (significant < digits) {
    const double scale = std::pow(10.0, significant);
    // std::nearbyint uses the current rounding mode, which rounds halves to even by default.
    value = std::nearbyint(value * scale) / scale;
  }
  std::snprintf(text, sizeof text, "%.*f", digits, value);
  return text;
}

// "Simple Matrix": nodes 1..10 to nodes 21..25 in the memo.
void MatrixSimple(TDemoSession& session) {
  TNetwork& net = session.Network();
  std::ostream& memo = session.Memo();
  memo << '\n';
  TCalc calc(net);
  TIntegerList nl1;
  TIntegerList nl2;
  // Fixed node numbers: origins 1 to 10 and destinations 21 to 25.
  for (std::int32_t node = 1; node <= 10; ++node)
    nl1.Add(node);
  for (std::int32_t node = 21; node <= 25; ++node)
    nl2.Add(node);
  calc.SetShortest(false);
  calc.MatrixBuffer = 10;
  const TMatrix m = calc.Matrix2(nl1, nl2);
  memo << "10 x 5 node-2-node matrix calculated\n\n";
  // Rows are counted from 0, so "Row 0" holds the costs from the first origin, node 1.
  for (std::size_t r = 0; r < m.size(); ++r) {
    memo << "Row " << r;
    for (const float value : m[r])
      memo << "  " << FixedText(value, 5, 2);
    memo << '\n';
  }
}

// "Districting": 1000 random customers of demand 3.85 shared among 10 random centres with
// capacities between 100 and 1100, by straight-line distance (heuristic 2). A customer left
// unassigned has no line in district_line.
void Districting(TDemoSession& session) {
  TNetwork& net = session.Network();
  std::ostream& memo = session.Memo();
  memo << '\n';
  constexpr std::int32_t kCenters = 10;
  constexpr std::int32_t kCustomers = 1000;
  TRandom random;
  random.SetSeed(kSeed);
  TLocationList centers;
  // Centres are drawn first and customers after them from the same generator, so the customers
  // depend on how many centres were drawn.
  for (std::int32_t j = 0; j < kCenters; ++j)
    centers.Add1(net.RandomLocation(random));
  TLocationList customers;
  for (std::int32_t k = 0; k < kCustomers; ++k)
    customers.Add1(net.RandomLocation(random));
  // Fills each location's coordinate P, which the distances and the written points use.
  net.Location2CoordinateList(centers, 0);
  net.Location2CoordinateList(customers, 0);
  TCostArray capacity(kCenters);
  // Drawn after the customers from the same generator. Each capacity is NextDouble() * 1000 + 100.
  for (float& c : capacity)
    c = static_cast<float>(random.NextDouble() * 1000 + 100);
  // 550 stops a day x 0.7 x 10 days over the 1000 customers.
  const TCostArray demand(kCustomers, 3.85F);
  // One row per centre and one column per customer. Each cell holds the straight-line distance,
  // not a network cost.
  TMatrix m(kCenters, std::vector<float>(kCustomers));
  for (std::int32_t j = 0; j < kCenters; ++j) {
    for (std::int32_t k = 0; k < kCustomers; ++k)
      m[j][k] = static_cast<float>(net.DistanceBetweenPoints(centers[j].P, customers[k].P));
  }
  TOptimizer optimizer;
  // The optimizer is given pointers to the locals of this scenario, which all stay alive until it
  // returns.
  optimizer.SetCapacity(&capacity);
  optimizer.SetDemand(&demand);
  optimizer.SetMatrix(&m);
  optimizer.District(2);
  memo << "Districting, unassigned: " << optimizer.Unassigned() << '\n';
  {
    std::unique_ptr<TGISWriter> writer = session.Writer("district_center");
    writer->StartHeader(3, otPoint);
    writer->AddField("ID", gfInteger, 0, 0);
    writer->AddField("Capacity", gfFloat, 0, 0);
    writer->AddField("Load", gfFloat, 0, 0);
    for (std::int32_t j = 0; j < kCenters; ++j) {
      // The record text lists the values in field order, separated by commas: ID, Capacity and
      // Load.
      writer->AddPoint2(centers[j].P, std::to_string(j) + ',' + FormatGeneral(capacity[j]) + ',' +
                                          FormatGeneral(optimizer.Load()[j]));
    }
    session.Finish(*writer, "district_center");
  }
  {
    std::unique_ptr<TGISWriter> writer = session.Writer("district_line");
    writer->StartHeader(2, otPline);
    writer->AddField("ID", gfInteger, 0, 0);
    writer->AddField("Demand", gfFloat, 0, 0);
    for (std::int32_t k = 0; k < kCustomers; ++k) {
      // A negative centre index marks a customer the optimizer left unassigned.
      const std::int32_t j = optimizer.Assignment()[k];
      if (j < 0) continue;
      writer->AddLine2(customers[k].P, centers[j].P,
                       std::to_string(j) + ',' + FormatGeneral(demand[k]));
    }
    session.Finish(*writer, "district_line");
  }
  memo << kCustomers << " customers, " << kCenters << " centers\n";
}

// The 10 random points of the point scenarios, as coordinate-only locations.
TLocationList RandomPoints(TNetwork& net) {
  TRandom random;
  random.SetSeed(kSeed);
  TLocationList ll;
  // Add3 builds locations from coordinates only.
  for (int i = 0; i < 10; ++i)
    ll.Add3(net.RandomPoint(random));
  return ll;
}

// "Matrix, points, offroad": 10 random points, the link nearest to the first one closed.
void MatrixPoints(TDemoSession& session) {
  TNetwork& net = session.Network();
  std::ostream& memo = session.Memo();
  memo << '\n';
  TCalc calc(net);
  calc.OnProgress = session.Progress();
  calc.SetTime(0);
  TLocationList ll = RandomPoints(net);
  TSpatialSearch search(net);
  // The link nearest to the first point is found by a plain spatial search.
  const std::int32_t link = search.NearestLocationSimple(ll[0].P).link;
  // Built from the link before OneWaySet changes it, so it sees the link's earlier state. Its
  // lifetime ends with the scenario, on return or on a throw.
  const TOneWayRestore restore(net, link);
  net.OneWaySet(link, 1536);
  const std::vector<std::string> records = Records(10);
  calc.SetFastest(false);
  memo << '\n';
  calc.MatrixPOut(session.LayerPath("matrixPout"), session.Format(), ll, ll, &records, &records,
                  true, true, false, true, false, true, true, 5.0, false);
  session.RecordLayer("matrixPout");
  session.ArrayDisplay(calc.GISarray());
  memo << "10 x 10 point matrix calculated\n";
}

// "NearestNP": the 4 nearest of the 10 random points for each of them.
void NearestPoints(TDemoSession& session) {
  TNetwork& net = session.Network();
  std::ostream& memo = session.Memo();
  memo << '\n';
  TRouteCalc calc(net);
  calc.OnProgress = session.Progress();
  calc.SetTime(0);
  TLocationList ll = RandomPoints(net);
  TSpatialSearch search(net);
  // The same link is found as in MatrixPoints, because the points are the same.
  const std::int32_t link = search.NearestLocationSimple(ll[0].P).link;
  const TOneWayRestore restore(net, link);
  net.OneWaySet(link, 1536);
  const std::vector<std::string> records = Records(10);
  calc.SetFastest(false);
  memo << '\n';
  calc.NearestNP(session.LayerPath("nearestNP"), session.Format(), ll, ll, 4, &records, &records,
                 true, true, false, true, true, true, 5.0);
  session.RecordLayer("nearestNP");
  session.ArrayDisplay(calc.GISarray());
  memo << "10 x 4 point nearest calculated\n";
}

// "RoutePairs": the routes between 20 pairs of random locations.
void RoutePairsScenario(TDemoSession& session) {
  TNetwork& net = session.Network();
  std::ostream& memo = session.Memo();
  memo << '\n';
  TRouteCalc calc(net);
  calc.OnProgress = session.Progress();
  calc.SetTime(0);
  calc.SetCost(0);
  TRandom random;
  random.SetSeed(kSeed);
  // The origins are drawn first, then the destinations. Pair i joins ll1[i] with ll2[i].
  TLocationList ll1;
  TLocationList ll2;
  for (int i = 0; i < 20; ++i)
    ll1.Add1(net.RandomLocation(random));
  for (int i = 0; i < 20; ++i)
    ll2.Add1(net.RandomLocation(random));
  const std::vector<std::string> records = Records(20);
  calc.SetCheapest(false);
  memo << '\n';
  // Only the origins get record labels; the destination labels are null.
  calc.RoutePairs(session.LayerPath("routepairs"), session.Format(), ll1, ll2, &records, nullptr,
                  true, true, true, true, true, true);
  session.RecordLayer("routepairs");
  session.ArrayDisplay(calc.GISarray());
  memo << "20 route pairs calculated\n";
}

// The order here is the order of the commands in the help text and in "all".
constexpr TDemoCommand kCommands[] = {
    {"matrix", "Matrix", MatrixNodes},
    {"matrix-dyn", "Matrix, dynamic segmentation", MatrixDyn},
    {"matrix-simple", "Simple Matrix", MatrixSimple},
    {"districting", "Districting", Districting},
    {"matrix-points", "Matrix, points, offroad", MatrixPoints},
    {"nearest-np", "NearestNP", NearestPoints},
    {"route-pairs", "RoutePairs", RoutePairsScenario},
};

}  // namespace

// The page's command table, in the order of kCommands.
std::span<const TDemoCommand> MatrixPageCommands() {
  return kCommands;
}

}  // namespace kvnet::demo
