// Districting by road distance: customers at random nodes shared among depots at random nodes,
// each depot with a capacity (how many customers it can serve), by the length of the shortest
// route from the depot to the customer.
//
//   kvnet_example_district <network folder> <depots> <customers>
//
// Prints one line per depot and a summary; the same arguments give the same answer.
#include <cstdint>
#include <exception>
#include <iostream>
#include <string>

#include "foundation/kvnet_format.h"
#include "foundation/kvnet_random.h"
#include "optimize/kvnet_optimizer.h"
#include "routes/kvnet_routecalc.h"
#include "store/kvnet_network.h"

namespace {

// Customers that some depot cannot reach (another piece of the network) are left out: the
// districting wants a real cost from every depot.
kvnet::TIntegerList Reachable(const kvnet::TMatrix& m, const kvnet::TIntegerList& customers) {
  kvnet::TIntegerList kept;
  for (std::int32_t k = 0; k < customers.Count(); ++k) {
    bool reached = true;
    for (const std::vector<float>& row : m)
      reached = reached && row[static_cast<std::size_t>(k)] < kvnet::InfiniteCost;
    if (reached) kept.Add(customers[k]);
  }
  return kept;
}

// One row per depot, one column per customer: the cost of the calculator's criterion (one tree
// per depot). District(2) fills Assignment (the depot of each customer, -1 when none had room)
// and Load (the customers of each depot).
float DistrictByRoad(kvnet::TRouteCalc& calc, const kvnet::TIntegerList& depots,
                     const kvnet::TIntegerList& customers, const kvnet::TCostArray& capacity,
                     kvnet::TOptimizer& optimizer, kvnet::TMatrix& m) {
  m = calc.Matrix2(depots, customers);
  optimizer.SetMatrix(&m);           // the optimizer keeps pointers: m and capacity
  optimizer.SetCapacity(&capacity);  // must outlive its use
  optimizer.SetDemand(nullptr);      // every customer counts 1
  return optimizer.District(2);      // total km of the assigned customers
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: kvnet_example_district <network folder> <depots> <customers>\n";
    return 2;
  }
  try {
    const std::int32_t depotCount = std::stoi(argv[2]);
    const std::int32_t customerCount = std::stoi(argv[3]);
    if (depotCount < 1 || customerCount < 1) {
      std::cerr << "need at least one depot and one customer\n";
      return 2;
    }
    kvnet::TNetwork net;
    net.SetDirectory(argv[1]);
    net.Open(/*attributes=*/false, /*coord3Cache=*/false, /*spatialindex=*/false,
             /*externalid=*/0);
    kvnet::TRandom random;
    random.SetSeed(20261214);
    kvnet::TIntegerList depots;
    for (std::int32_t i = 0; i < depotCount; ++i)
      depots.Add(net.RandomNode(random));
    kvnet::TIntegerList drawn;
    for (std::int32_t i = 0; i < customerCount; ++i)
      drawn.Add(net.RandomNode(random));
    kvnet::TRouteCalc calc(net);
    calc.SetShortest(/*turncosts=*/false);  // km of the shortest route
    const kvnet::TIntegerList customers = Reachable(calc.Matrix2(depots, drawn), drawn);
    // Room for a fifth more customers than there are, shared unevenly: depot i weighs i + 1.
    kvnet::TCostArray capacity(static_cast<std::size_t>(depotCount));
    const double weights = depotCount * (depotCount + 1) / 2.0;
    for (std::int32_t i = 0; i < depotCount; ++i) {
      capacity[static_cast<std::size_t>(i)] = static_cast<float>(
          static_cast<std::int32_t>(customers.Count() * 1.2 * (i + 1) / weights) + 1);
    }
    kvnet::TOptimizer optimizer;
    kvnet::TMatrix m;
    const float km = DistrictByRoad(calc, depots, customers, capacity, optimizer, m);
    for (std::int32_t i = 0; i < depotCount; ++i) {
      const auto at = static_cast<std::size_t>(i);
      std::cout << "depot " << i << " at node " << depots[i] << ": capacity "
                << kvnet::FormatGeneral(capacity[at]) << ", customers "
                << kvnet::FormatGeneral(optimizer.Load()[at]) << '\n';
    }
    std::cout << customers.Count() << " customers, " << optimizer.Unassigned() << " unassigned, "
              << drawn.Count() - customers.Count() << " left out, " << kvnet::FormatFixed(km, 3)
              << " km\n";
  } catch (const std::exception& e) {
    std::cerr << "error: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
