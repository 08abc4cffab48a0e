// Grouping customers by network cost. TOptimizer works on costs only: the caller builds the
// matrices (normally with the matrix operations of the route calculator, or from straight-line
// distances) and maps the indexes back to its own objects.
//
// Clustering works on a square matrix between customers, [i][j] = cost from customer i to j:
// - Cluster1 grows clusters under a capacity from remote seeds, then optionally (Swap) exchanges
//   customers between clusters while that lowers the summed cost within the clusters;
// - Cluster2 is a demand-weighted p-median and Cluster3 a minimax p-centre search, both
//   alternating between assigning every customer to its nearest centre and moving each centre to
//   its cluster's best member.
// Districting assigns customers to given centres with capacities, from a matrix with one row per
// centre and one column per customer ([c][k] = cost of serving customer k from centre c), by one
// of three heuristics (District).
//
// The matrix, the demands and the capacities are the caller's: the optimizer keeps pointers to
// them, so they must outlive the calls. Every method checks its input before it changes a result
// (Cluster2 and Cluster3 size Center and Assignment before their loop) and replaces the results of
// the previous method. Without Demand every customer has demand 1.
//
// Sums of costs are formed in double; where rounding could change a decision of Cluster1 (a seed,
// an exchange), exact sums decide. Every loop ends: each kept exchange or move lowers the exact
// total cost (the comparisons are made so that rounding can only refuse an improvement, never
// accept a worsening), each insertion assigns a customer, and the centre searches remember the
// centre sets they have visited.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/kvnet_baselist.h"
#include "foundation/kvnet_types.h"
#include "routing/kvnet_calc.h"

namespace kvnet {

// A list of items with a cost, ordered by cost; equal costs keep the order the list sort gives
// them.
template <class T>
class TByCostList : public TBaseListSort<T> {
 public:
  bool IsEqual(const T& a, const T& b) const override { return a.cost == b.cost; }
  bool IsLess(const T& a, const T& b) const override { return a.cost < b.cost; }
  bool IsGreater(const T& a, const T& b) const override { return a.cost > b.cost; }
};

struct TCustomerCost {
  std::int32_t Customer = 0;
  float cost = 0;
};

class TCustomerCostList : public TByCostList<TCustomerCost> {};

struct TCenterCost {
  std::int32_t Center = 0;
  float cost = 0;
};

class TCenterCostList : public TByCostList<TCenterCost> {};

// The centre sets a centre search has visited, each as the list of centres in cluster order.
class TSolutions : public TBaseList<TIntegerList> {
 public:
  bool Contains(const TIntegerList& centers) const;
};

class TOptimizer {
 public:
  // One capacity per centre (districting).
  const TCostArray* Capacity() const { return FCapacity; }
  void SetCapacity(const TCostArray* value) { FCapacity = value; }
  // One demand per customer; nullptr gives every customer demand 1.
  const TCostArray* Demand() const { return FDemand; }
  void SetDemand(const TCostArray* value) { FDemand = value; }
  const TMatrix* Matrix() const { return FMatrix; }
  void SetMatrix(const TMatrix* value) { FMatrix = value; }
  // Enables the exchange phases of Cluster1 and of districting heuristic 3.
  bool Swap() const { return FSwap; }
  void SetSwap(bool value) { FSwap = value; }

  // The total demand of each cluster or centre: the sum of its members' demands.
  const TCostArray& Load() const { return FLoad; }
  // The cluster or centre of each customer, -1 when unassigned.
  const TIntegerArray& Assignment() const { return FAssignment; }
  // The customer chosen as the centre of each cluster (clustering only; empty after District).
  const TIntegerArray& Center() const { return FCenter; }
  // Customers District left unassigned (0 after clustering).
  std::int32_t Unassigned() const { return FUnassigned; }

  // Clusters whose demand stays within sCapacity, grown from the most remote unassigned customer
  // in the order of cost from it; the first customer that does not fit ends a cluster. With Swap,
  // two customers of different clusters change places while that lowers the two clusters' summed
  // internal cost and keeps both within sCapacity. Returns the number of clusters. Raises the
  // matrix checks, "Matrix dimension is wrong", "Demands need to be >= 0", "Demands need to be <
  // Capacity" (a demand equal to the capacity is accepted) and EInvalidParameter for a capacity
  // that is not a number (an infinite one makes one cluster), an infinite demand, or a matrix
  // element that is NaN or infinite.
  std::int32_t Cluster1(float sCapacity);
  // nCluster clusters around centres chosen among the customers. Cluster2 lowers the demand-
  // weighted cost from the centre to the members, Cluster3 (which ignores Demand) the largest
  // cost from the centre to a member. Raises the checks of Cluster1 (without the capacity),
  // "nCluster need to be >0", and EInvalidParameter for more clusters than customers. The
  // starting centres are spread evenly over the customers in index order; where that spacing
  // would give a customer twice (more than half as many clusters as customers), the next customer
  // that is no centre yet is taken. The search stops when no centre moves or when a set of
  // centres comes back; then every centre is the best member of its cluster.
  void Cluster2(std::int32_t nCluster);
  void Cluster3(std::int32_t nCluster);
  // Assigns customers to the centres of the matrix's rows within their capacities by heuristic
  // 1 (cheapest centre, repair, exchanges; may leave a centre over capacity), 2 (regret insertion
  // and local search; may leave customers unassigned) or 3 (most expensive customer first,
  // exchanges). Returns the total cost of the assigned customers. Raises "Capacity need to be
  // defined", "Matrix need to be defined", "Matrix dimension is wrong", "Demands need to be >=
  // 0", "Capacities need to be >= 0", "Total demand need to be less than total capacity",
  // "Demand for customer %d do not fit with any capacities", and EInvalidParameter for another
  // heuristic number or a matrix element that is NaN or infinite (an infinite demand fails the
  // total). Heuristic 3 gives a centre a customer while its load plus the customer's demand
  // stays within its capacity.
  float District(std::int32_t heuristic);

 private:
  // The clustering checks; returns the number of customers.
  std::int32_t CheckClustering() const;
  // finite: also refuse an infinite demand.
  void CheckDemands(std::size_t n, bool finite) const;
  double DemandOf(std::int32_t k) const {
    return FDemand == nullptr ? 1.0 : static_cast<double>((*FDemand)[static_cast<std::size_t>(k)]);
  }
  // Load[k] := the sum of the demands of the customers assigned to k, in customer order.
  void SumLoads(std::int32_t groups);
  void CenterSearch(std::int32_t nCluster, bool minimax);
  void ExchangeClusters(float sCapacity, std::int32_t clusters);
  void MedianCenters(std::int32_t clusters);

  void DistrictCheapest();
  void DistrictRegret();
  void DistrictUnits();

  const TCostArray* FCapacity = nullptr;
  const TCostArray* FDemand = nullptr;
  const TMatrix* FMatrix = nullptr;
  bool FSwap = false;
  TCostArray FLoad;
  TIntegerArray FAssignment;
  TIntegerArray FCenter;
  std::int32_t FUnassigned = 0;
};

}  // namespace kvnet
