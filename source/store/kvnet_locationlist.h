// Lists of positions on links and of nodes with coordinates, sortable by the list rules:
// TLocationList (positions, each optionally with its coordinate, (0, 0) = none; ordered by link
// id, then percent), TJoinNodeList (nodes with a coordinate, ordered by node) and TPOIList
// (named positions with an approach side, ordered by link, then percent).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/kvnet_baselist.h"
#include "foundation/kvnet_types.h"

namespace kvnet {

enum TApproach : std::uint8_t { apIgnore = 0, apForward = 1, apReverse = 2 };
using TApproachArray = std::vector<TApproach>;

struct TLocationListItem {
  TLocation loc;
  TFloatPoint P;
};

class TLocationList : public TBaseListSort<TLocationListItem> {
 public:
  bool IsEqual(const TLocationListItem& a, const TLocationListItem& b) const override {
    return a.loc.link == b.loc.link && a.loc.percent == b.loc.percent;
  }
  bool IsLess(const TLocationListItem& a, const TLocationListItem& b) const override {
    return a.loc.link < b.loc.link || (a.loc.link == b.loc.link && a.loc.percent < b.loc.percent);
  }
  bool IsGreater(const TLocationListItem& a, const TLocationListItem& b) const override {
    return IsLess(b, a);
  }

  // Each returns the item's position. Add1 and Add2 add a position without coordinate, Add3 and
  // Add5 a coordinate whose position (0, 0) is found later, Add4 both.
  std::int32_t Add1(const TLocation& item) { return Add(TLocationListItem{item, {}}); }
  std::int32_t Add2(std::int32_t link, double percent) { return Add1(TLocation{link, percent}); }
  std::int32_t Add3(const TFloatPoint& p) { return Add(TLocationListItem{{}, p}); }
  std::int32_t Add4(const TLocation& item, const TFloatPoint& p) {
    return Add(TLocationListItem{item, p});
  }
  std::int32_t Add5(double x, double y) { return Add3(TFloatPoint{x, y}); }
  using TBaseListSort<TLocationListItem>::Add;
  // Deletes every item whose percent is exactly 0 or exactly 1.
  void RemoveStartEndPos();
};

struct TJoinNodeListItem {
  std::int32_t node = 0;
  TFloatPoint P;
};

class TJoinNodeList : public TBaseListSort<TJoinNodeListItem> {
 public:
  bool IsEqual(const TJoinNodeListItem& a, const TJoinNodeListItem& b) const override {
    return a.node == b.node;
  }
  bool IsLess(const TJoinNodeListItem& a, const TJoinNodeListItem& b) const override {
    return a.node < b.node;
  }
  bool IsGreater(const TJoinNodeListItem& a, const TJoinNodeListItem& b) const override {
    return a.node > b.node;
  }

  std::int32_t Add1(std::int32_t node, const TFloatPoint& p) {
    return Add(TJoinNodeListItem{node, p});
  }
  // True, with the stored coordinate, when the node is listed.
  bool IndexOfNode(std::int32_t node, TFloatPoint& p) const;
};

struct TPOI {
  std::string Name;
  TLocation Location;
  TApproach Approach = apIgnore;
};

class TPOIList : public TBaseListSort<TPOI> {
 public:
  bool IsEqual(const TPOI& a, const TPOI& b) const override {
    return a.Location.link == b.Location.link && a.Location.percent == b.Location.percent;
  }
  bool IsLess(const TPOI& a, const TPOI& b) const override {
    return a.Location.link < b.Location.link ||
           (a.Location.link == b.Location.link && a.Location.percent < b.Location.percent);
  }
  bool IsGreater(const TPOI& a, const TPOI& b) const override { return IsLess(b, a); }

  // Adds a point and forgets the cached name lengths.
  std::int32_t Add(const TPOI& item) override;
  // Sorts the list and finds the first and last positions of the points on link |signlink|;
  // false when there are none.
  bool Search(std::int32_t signlink, std::int32_t& first, std::int32_t& last);
  // The longest name in UTF-16 code units and in UTF-8 bytes (computed once, then cached).
  std::int32_t MaxTextLength();
  std::int32_t MaxTextLengthUTF8();

 private:
  std::int32_t FMaxTextLength = -1;
  std::int32_t FMaxTextLengthUTF8 = -1;
};

}  // namespace kvnet
