// The planar Voronoi diagram and Delaunay triangulation of a point set, by Fortune's sweep line.
//
// The sweep moves upward in y over sites that the caller has sorted by y, then x, with duplicate
// points removed (Run checks this). The beach line is a doubly linked list of half-edges between
// the sentinels ELLeftEnd and ELRightEnd, found through a bucket index over x (ELHash,
// ELHashSize = 2 x SqrtNSites buckets); the circle events wait in PQHash, PQHashSize = 4 x
// SqrtNSites buckets over y, each a list sorted by event y, then x (PQCount events, PQMin the
// lowest bucket that may hold one); SqrtNSites = round(sqrt(Nsites + 4)). The next site is taken
// while it lies below the lowest pending circle event, or at the same y with a smaller x. Sites,
// Voronoi vertices, edges and half-edges come from three TMemoryPools (SFL, EFL, HFL).
//
// The combinatorial decisions are made by predicates that are exact for integer coordinates
// whose differences stay below 2^21 (evaluated in 64-bit-mantissa long double): whether a site
// lies right of a breakpoint of the beach line, and whether three consecutive arcs converge
// (their orientation). Only event positions are rounded. Where several sites are cocircular,
// the sweep joins them by the diagonals that its event order gives (the zero-length Voronoi edges
// between the coincident vertices are handed over like any other edge); every triangle comes
// once and no two Delaunay edges cross. The predicates stay consistent on other input too, but
// a near-degenerate set beyond that range may be resolved either way.
//
// Output goes through three hooks, each optional:
// - OnBisector(a, b): a new bisector between sites a and b, i.e. a Delaunay edge; each pair once.
// - OnVertex(a, b, c, v): a new Voronoi vertex v, i.e. the Delaunay triangle a, b, c, given
//   counter-clockwise.
// - OnEdge(p1, p2, left, right): a finished Voronoi edge, clipped to the plot rectangle: the part
//   of the bisector between its known end vertices, or towards infinity where an end is open,
//   that lies inside the rectangle; an edge wholly outside is dropped. Site left lies on the left
//   when walking from p1 to p2. Edges are finished when their second vertex is found; after the
//   last event every edge still on the beach line is finished.
// Site numbers are positions in the list given to Run (0-based). OnProgress receives the number
// of sites taken so far (also SiteReadCount) after each site.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "foundation/kvnet_memorypool.h"
#include "foundation/kvnet_types.h"

namespace kvnet {

class TVoronoiSweep {
 public:
  TVoronoiSweep() = default;
  TVoronoiSweep(const TVoronoiSweep&) = delete;
  TVoronoiSweep& operator=(const TVoronoiSweep&) = delete;
  ~TVoronoiSweep();

  std::function<void(std::int32_t a, std::int32_t b)> OnBisector;
  std::function<void(std::int32_t a, std::int32_t b, std::int32_t c, const TFloatPoint& v)>
      OnVertex;
  std::function<void(const TFloatPoint& p1, const TFloatPoint& p2, std::int32_t left,
                     std::int32_t right)>
      OnEdge;
  std::function<void(std::int32_t sitesTaken)> OnProgress;

  // Sweeps over sites (sorted by y, then x, no duplicate point, all coordinates finite) and
  // clips the Voronoi edges to plot. Raises Exception for sites out of order, a duplicate point,
  // a coordinate that is not finite, or a plot rectangle that is empty or not finite; nothing is
  // output then. No site, or one, gives no output at all.
  void Run(std::span<const TFloatPoint> sites, const TFloatRect& plot);

  std::int32_t Nsites() const { return FNsites; }
  std::int32_t SqrtNSites() const { return FSqrtNSites; }
  std::int32_t SiteReadCount() const { return FSiteReadCount; }
  // Voronoi vertices and bisectors found by the last Run.
  std::int32_t NVertices() const { return FNVertices; }
  std::int32_t NEdges() const { return FNEdges; }

  // Bytes the three pools held at the end of the last Run (they grow by clusters of 65536
  // blocks and are freed when Run ends).
  std::int64_t PoolBytes() const { return FPoolBytes; }

  struct TSite;
  struct TEdge;
  struct THalfEdge;

 private:
  void Sweep();
  void Release();

  TSite* NextSite();
  TSite* NewVertex(double x, double y);
  void Ref(TSite* v) const;
  void Deref(TSite* v);

  TEdge* Bisect(TSite* s1, TSite* s2);
  // Sets the end of e in direction pm; an edge with both ends (or with its one end, for a ray
  // between two sites of the lowest line) is clipped, handed over and freed.
  void EndPoint(TEdge* e, std::uint8_t pm, TSite* v);
  void ClipEdge(TEdge* e);

  THalfEdge* HECreate(TEdge* e, std::uint8_t pm);
  void ELInsert(THalfEdge* lb, THalfEdge* he);
  void ELDelete(THalfEdge* he);
  THalfEdge* ELGetHash(std::int32_t b);
  THalfEdge* ELLeftBnd(const TSite* p);
  void FreeHalfEdgeIfUnused(THalfEdge* he);
  TSite* LeftReg(const THalfEdge* he) const;
  TSite* RightReg(const THalfEdge* he) const;
  bool RightOf(const THalfEdge* he, const TSite* p) const;
  // The vertex where the breakpoints el1 (left) and el2 (right) meet, when they converge.
  TSite* Intersect(const THalfEdge* el1, const THalfEdge* el2, double* ystar);

  std::int32_t PQBucket(const THalfEdge* he) const;
  void PQInsert(THalfEdge* he, TSite* v, double ystar);
  void PQDelete(THalfEdge* he);
  TFloatPoint PQMinPoint();
  THalfEdge* PQExtractMin();

  // The record layout's own names.
  // NOLINTBEGIN(readability-identifier-naming)
  std::span<const TFloatPoint> FSites;
  TFloatRect FPlot;
  std::int32_t FNsites = 0;
  double XMin = 0, XMax = 0, YMin = 0, YMax = 0;
  double DeltaX = 0, DeltaY = 0;
  TSite* BottomSite = nullptr;
  std::int32_t FSiteReadCount = 0;
  std::int32_t FNVertices = 0;
  std::int32_t FSqrtNSites = 0;
  std::int32_t FNEdges = 0;
  THalfEdge* ELLeftEnd = nullptr;
  THalfEdge* ELRightEnd = nullptr;
  std::int32_t ELHashSize = 0;
  std::vector<THalfEdge*> ELHash;
  std::int32_t PQHashSize = 0;
  std::vector<THalfEdge*> PQHash;  // each bucket the head of a list through FPQNext
  std::int32_t PQCount = 0;
  std::int32_t PQMin = 0;
  std::unique_ptr<TMemoryPool> SFL;  // sites and Voronoi vertices
  std::unique_ptr<TMemoryPool> EFL;  // edges
  std::unique_ptr<TMemoryPool> HFL;  // half-edges
  // NOLINTEND(readability-identifier-naming)
  std::int64_t FPoolBytes = 0;
};

}  // namespace kvnet
