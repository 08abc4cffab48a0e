// The priority queues of the searches: one binary min-heap over items held by value, with the
// exact sift rules that decide the order of items with equal keys (and so which of several
// equal-cost routes a search finds):
//   Enq (sift-up): the new item rises only past parents with a strictly greater key;
//   Deq (sift-down): the right child is taken when its key is less than or equal to the left
//   child's, and the hole moves down only past children with a strictly smaller key.
// Slot 0 is unused; capacity starts at 10000 items and grows by a factor of 1.2 (rounded half to
// even), and storage is never given back, so a search that once needed many slots keeps them.
// Deq on an empty queue returns the "empty" item (TPQ: FromNode = 0; TPQturn: ToLink = 0).
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "foundation/kvnet_largealloc.h"

namespace kvnet {

// Node-mode item: reach ToNode from FromNode over link.
struct TPQitem {
  std::int32_t FromNode = 0;
  std::int32_t ToNode = 0;
  std::int32_t link = 0;
  float cost = 0;
  float sortvar = 0;
};

// Turn-mode item: enter ToLink from FromLink through Node; NextNode is ToLink's far end.
struct TPQturnitem {
  std::int32_t FromLink = 0;
  std::int32_t Node = 0;
  std::int32_t ToLink = 0;
  std::int32_t NextNode = 0;
  float cost = 0;
  float sortvar = 0;
};

// TItem must have a float member sortvar; TEmpty fills the item Deq returns on an empty queue.
// The searches use compact items of their own with the same rules.
//
// The keys are also kept in an array of their own, so that Deq's walk down compares keys that lie
// side by side: the two children of slot h are keys 2h and 2h+1, and their four children are
// keys 4h..4h+3, one aligned group of 16 bytes. Deq loads a slot's children and grandchildren at
// once and chooses among them without waiting for the first choice, which halves the chain of
// dependent loads per level; the choices themselves are those of the rules above.
template <class TItem, class TEmpty>
class TPQbase {
 public:
  static constexpr std::int32_t kInitialCapacity = 10000;

  TPQbase() { Reserve(); }

  void Clear() { bottom = 0; }
  bool Empty() const { return bottom == 0; }
  std::int32_t Count() const { return bottom; }
  std::int32_t Capacity() const { return maxitems; }

  void Enq(const TItem& newitem) {
    if (bottom == maxitems) Grow();
    const float key = newitem.sortvar;
    std::int32_t hole = ++bottom;
    TItem* heap = heapitems.data();
    float* keys = heapkeys.data();
    while (hole > 1) {
      const std::int32_t parent = hole >> 1;
      if (!(key < keys[parent])) break;
      heap[hole] = heap[parent];
      keys[hole] = keys[parent];
      hole = parent;
    }
    heap[hole] = newitem;
    keys[hole] = key;
  }

  TItem Deq() {
    if (bottom == 0) {
      TItem empty{};
      TEmpty()(empty);
      return empty;
    }
    return DeqNonEmpty();
  }

  // Deq on a queue known not to be empty.
  TItem DeqNonEmpty() {
    TItem* heap = heapitems.data();
    float* keys = heapkeys.data();
    const TItem result = heap[1];
    const TItem last = heap[bottom];
    const float key = keys[bottom];
    const std::int32_t n = --bottom;
    // With an infinite key just past the last item, "child != n" in the choice of the right
    // child is implied (keys are finite), so the choice compiles without a branch. Keys further
    // on are read ahead but never chosen: a slot beyond n ends the walk before its key is used.
    keys[n + 1] = std::numeric_limits<float>::infinity();
    std::int32_t hole = 1;
    for (;;) {
      std::int32_t child = hole << 1;
      if (child > n) break;
      const float* pair = keys + child;
      const float* quad = keys + (child << 1);
      // Both choices among the grandchildren are made before the choice among the children
      // is known, and picked by shifting: a branch here would be mispredicted half the time.
      const std::int32_t right = pair[1] <= pair[0] ? 1 : 0;
      const std::int32_t rightBelow = (quad[1] <= quad[0] ? 1 : 0) | (quad[3] <= quad[2] ? 2 : 0);
      child += right;
      const float childKey = keys[child];
      if (!(childKey < key)) break;
      heap[hole] = heap[child];
      keys[hole] = childKey;
      hole = child;
      std::int32_t grandchild = child << 1;
      if (grandchild > n) break;
      grandchild += (rightBelow >> right) & 1;
      const float grandchildKey = keys[grandchild];
      if (!(grandchildKey < key)) break;
      heap[hole] = heap[grandchild];
      keys[hole] = grandchildKey;
      hole = grandchild;
    }
    heap[hole] = last;
    keys[hole] = key;
    return result;
  }

 private:
  void Grow() {
    maxitems = static_cast<std::int32_t>(std::nearbyint(static_cast<double>(maxitems) * 1.2));
    Reserve();
  }
  // Slot 0 is unused and slot capacity + 1 holds Deq's infinite key. Deq reads the four
  // grandchildren of any slot up to the last item: keys up to 2 * capacity + 3.
  void Reserve() {
    heapitems.resize(static_cast<std::size_t>(maxitems) + 2);
    heapkeys.resize(2 * static_cast<std::size_t>(maxitems) + 4);
  }

  TLargeVector<TItem> heapitems;
  TLargeVector<float> heapkeys;
  std::int32_t bottom = 0;
  std::int32_t maxitems = kInitialCapacity;
};

// Nothing to fill: for queues whose users test Empty before Deq.
struct TPQNoEmpty {
  template <class TItem>
  void operator()(TItem&) const {}
};

struct TPQEmpty {
  void operator()(TPQitem& item) const {
    item.FromNode = 0;
    item.cost = 0;
  }
};

struct TPQturnEmpty {
  void operator()(TPQturnitem& item) const { item.ToLink = 0; }
};

class TPQ : public TPQbase<TPQitem, TPQEmpty> {};
class TPQturn : public TPQbase<TPQturnitem, TPQturnEmpty> {};

}  // namespace kvnet
