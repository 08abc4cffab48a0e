// The quad-tree spatial index of a network: cells over the network's bounding rectangle, inner
// cells split into four equal quadrants, leaves holding node ids and runs of link segments.
// TQuadTree reads spatialindex.bin (or a caller's stream) and answers the two walks every
// coordinate search uses, FindLeaf and VisitLeaves.
//
// Thread rules: a tree is loaded once by one thread; after that it is never changed, and any
// number of threads may walk it at once.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "foundation/kvnet_baselist.h"
#include "foundation/kvnet_filebase.h"
#include "foundation/kvnet_types.h"
#include "store/kvnet_sublinklist.h"

namespace kvnet {

class TBitArray;
class TKVStream;

struct TRunBox {
  float xmin = 0;
  float ymin = 0;
  float xmax = 0;
  float ymax = 0;
};

class TQuadTreeCell {
 public:
  TQuadTreeCell() = default;
  TQuadTreeCell(double x1, double y1, double x2, double y2) : Rect{x1, y1, x2, y2} {}

  // Deep copy into v (flag, id, node list, rectangle, run list and all children); v's own
  // children are replaced.
  void Clone(TQuadTreeCell& v) const;

  bool Divided = false;
  std::int32_t ID = 0;
  TIntegerListUnsorted nodes;  // leaves only, increasing node ids
  // Children 1..4 at [0]..[3]: north-east, north-west, south-west, south-east. All present in an
  // inner cell, none in a leaf; a cancelled load leaves the ones not yet read absent.
  std::array<std::unique_ptr<TQuadTreeCell>, 4> QTCellArray;
  TFloatRect Rect;
  TSubLinkList SLL;  // leaves only, by link id, then vertex
};

class TQuadTreeBase : public TFileBase {
 public:
  std::int32_t CellCount() const { return fCellCount; }
  // The root, or nullptr when no tree is held.
  const TQuadTreeCell* MainCell() const { return fMainCell.get(); }

 protected:
  std::int32_t fCellCount = 0;
  std::unique_ptr<TQuadTreeCell> fMainCell;
};

class TQuadTree : public TQuadTreeBase {
 public:
  using TLeafAction = std::function<void(const TQuadTreeCell& leaf)>;

  // Reads spatialindex.bin from Directory(). Raises EFileMissing "File is missing: %s" when it
  // does not exist and Exception "Spatial index <path> is corrupt: ..." for a bad file.
  void Load();
  // Reads a tree from fs, starting at its current position, and leaves the position after the
  // tree. Replaces the tree held; after a failure the previous tree is kept. Progress runs over
  // the stream position; a cancelled load keeps the cells read so far and leaves the subtrees not
  // yet read absent (a cancel flag set before the load leaves no root).
  void LoadFromStream(TKVStream& fs);
  // Makes v a deep copy of this tree (cell count and cells).
  void Clone(TQuadTree& v) const;

  // The leaf holding p (a point on a dividing line goes west or south); nullptr when there is no
  // tree or the leaf was not loaded.
  const TQuadTreeCell* FindLeaf(const TFloatPoint& p) const;
  // The same leaf as a search-cell index (see Leaf), or -1.
  std::int32_t FindLeafIndex(const TFloatPoint& p) const;
  // Hands every leaf whose rectangle overlaps r (closed test) to action, children in the order
  // 1..4. Cells whose id is set in visited (size CellCount + 1) and absent cells are passed over.
  // The action may shrink r; later overlap tests use the changed rectangle.
  void VisitLeaves(TFloatRect& r, const TBitArray* visited, const TLeafAction& action) const;

  // Stores beside every leaf's nodes their coordinates (x[n], y[n] for node n). Call after
  // CheckAgainst, before the tree is shared.
  void AttachNodeCoordinates(const double* x, const double* y);
  // Stores beside every leaf's runs the bounding box of each run's vertices (rounded outwards to
  // floats); section(link, list) fills a link's polyline.
  void AttachRunBoxes(const std::function<void(std::int32_t, TFloatPointArrayEx&)>& section);

  // A leaf's contents as the nearest searches read them: all leaves' nodes, node coordinates,
  // runs and run boxes lie in four arrays, each leaf's entries side by side. The coordinate and
  // box spans are empty until the Attach calls filled them.
  struct TLeafView {
    const TQuadTreeCell* cell = nullptr;
    std::span<const std::int32_t> nodes;
    std::span<const TFloatPoint> nodeXY;
    std::span<const TSubLink> runs;
    std::span<const TRunBox> runBoxes;
  };
  TLeafView Leaf(std::int32_t index) const;

  // Walks the leaves whose rectangle overlaps r (closed test) in child order 1..4 and hands
  // action(index) each one's search-cell index; cells for which skip(index, id) is true, and
  // absent cells, are passed over (with their subtrees). The action may change r; later overlap
  // tests use the changed rectangle.
  template <class Skip, class Action>
  void WalkLeaves(const TFloatRect& r, const Skip& skip, const Action& action) const {
    if (!FSearchCells.empty()) WalkCell(0, r, skip, action);
  }

  // Raises the corrupt-index Exception when a node id exceeds nodeCount or a link id exceeds
  // linkCount: the file cannot be checked against the network while it is read.
  void CheckAgainst(std::int32_t nodeCount, std::int32_t linkCount) const;

 private:
  void LoadNamed(TKVStream& fs, const std::string& sourceName);
  // Lays the cells out for the walks: one array, the four children of a cell side by side.
  void BuildSearchCells();
  template <class Skip, class Action>
  void WalkCell(std::int32_t index, const TFloatRect& r, const Skip& skip,
                const Action& action) const {
    const TSearchCell& cell = FSearchCells[static_cast<std::size_t>(index)];
    if (cell.firstChild < 0 || skip(index, cell.id)) return;
    const TFloatRect& c = cell.rect;
    if (!(r.xmin <= c.xmax && r.xmax >= c.xmin && r.ymin <= c.ymax && r.ymax >= c.ymin)) return;
    if (cell.firstChild == 0) {
      action(index);
      return;
    }
    for (std::int32_t k = 0; k < 4; ++k)
      WalkCell(cell.firstChild + k, r, skip, action);
  }

  // A cell as the walks read it: its rectangle, where its children start (0 for a leaf, -1 for a
  // cell the load did not reach), its id, the cell itself and, for a leaf, where its nodes and
  // runs lie in the leaf arrays (64 bytes, a cache line).
  struct TSearchCell {
    TFloatRect rect;
    std::int32_t firstChild = -1;
    std::int32_t id = 0;
    const TQuadTreeCell* cell = nullptr;
    std::int32_t firstNode = 0;
    std::int32_t nodeCount = 0;
    std::int32_t firstRun = 0;
    std::int32_t runCount = 0;
  };
  std::vector<TSearchCell> FSearchCells;
  std::vector<std::int32_t> FLeafNodes;
  std::vector<TFloatPoint> FLeafNodeXY;
  std::vector<TSubLink> FLeafRuns;
  std::vector<TRunBox> FLeafRunBoxes;
  std::string FSourceName;  // the file (or stream) the tree came from, for messages
};

}  // namespace kvnet
