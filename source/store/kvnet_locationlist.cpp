/*
 * Implements the out-of-line members of the position and point lists. These delete the positions
 * at link ends and look up a node's coordinate. For TPOIList they also find the points on a link
 * by binary search and cache the longest name lengths; each Add resets that cache.
 */
#include "store/kvnet_locationlist.h"

#include <algorithm>
#include <cstdlib>

#include "foundation/kvnet_unicode.h"

namespace kvnet {

void TLocationList::RemoveStartEndPos() {
  // Runs backwards so that Delete does not shift items that are still to be visited.
  for (std::int32_t i = Count() - 1; i >= 0; --i) {
    const double percent = GetItem(i).loc.percent;
    if (percent == 0 || percent == 1) Delete(i);
  }
}

bool TJoinNodeList::IndexOfNode(std::int32_t node, TFloatPoint& p) const {
  // IsEqual compares nodes only, so the empty coordinate of the probe does not matter.
  const std::int32_t index = IndexOf(TJoinNodeListItem{node, {}});
  if (index < 0) return false;
  p = GetItem(index).P;
  return true;
}

std::int32_t TPOIList::Add(const TPOI& item) {
  FMaxTextLength = -1;
  FMaxTextLengthUTF8 = -1;
  return TBaseListSort<TPOI>::Add(item);
}

bool TPOIList::Search(std::int32_t signlink, std::int32_t& first, std::int32_t& last) {
  // Sorting first gives the binary search its link-then-percent order; Search therefore can change
  // the order of the items.
  Sort();
  const std::int32_t link = std::abs(signlink);
  std::int32_t lo = 0;
  std::int32_t hi = Count() - 1;
  while (lo <= hi) {
    const std::int32_t mid = lo + (hi - lo) / 2;
    const std::int32_t at = GetItem(mid).Location.link;
    if (at == link) {
      first = mid;
      last = mid;
      // A hit can land inside a run of equal links, so both ends are walked out. Example: links
      // 3,5,5,5,7 with a hit at 2 give first 1 and last 3.
      while (first > 0 && GetItem(first - 1).Location.link == link)
        --first;
      while (last + 1 < Count() && GetItem(last + 1).Location.link == link)
        ++last;
      return true;
    }
    if (at > link) {
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
  }
  return false;
}

std::int32_t TPOIList::MaxTextLength() {
  // -1 marks the cached value as stale, which Add sets.
  if (FMaxTextLength < 0) {
    FMaxTextLength = 0;
    for (const TPOI& poi : *this)
      FMaxTextLength = std::max(FMaxTextLength, static_cast<std::int32_t>(Utf16Length(poi.Name)));
  }
  return FMaxTextLength;
}

std::int32_t TPOIList::MaxTextLengthUTF8() {
  if (FMaxTextLengthUTF8 < 0) {
    FMaxTextLengthUTF8 = 0;
    for (const TPOI& poi : *this)
      FMaxTextLengthUTF8 = std::max(FMaxTextLengthUTF8, static_cast<std::int32_t>(poi.Name.size()));
  }
  return FMaxTextLengthUTF8;
}

}  // namespace kvnet
