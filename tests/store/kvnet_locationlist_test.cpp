#include "store/kvnet_locationlist.h"

#include <gtest/gtest.h>

namespace kvnet {
namespace {

TEST(LocationLists, AddRemoveAndFind) {
  TLocationList ll;
  EXPECT_EQ(ll.Add2(7, 0.5), 0);
  EXPECT_EQ(ll.Add5(3, 4), 1);  // a coordinate whose position is found later
  EXPECT_EQ(ll.Add4({2, 1}, {5, 6}), 2);
  EXPECT_EQ(ll.Add1({4, 0}), 3);
  EXPECT_EQ(ll[1].loc.link, 0);
  EXPECT_EQ(ll[1].P.y, 4);
  ll.RemoveStartEndPos();  // the coordinate-only item sits at percent 0 as well
  ASSERT_EQ(ll.Count(), 1);
  EXPECT_EQ(ll[0].loc.link, 7);

  TJoinNodeList joins;
  joins.Add1(9, {1, 2});
  joins.Add1(3, {3, 4});
  joins.Sort();
  TFloatPoint p;
  EXPECT_TRUE(joins.IndexOfNode(9, p));
  EXPECT_EQ(p.y, 2);
  EXPECT_FALSE(joins.IndexOfNode(4, p));

  TPOIList pois;
  pois.Add({"Baker", {5, 0.7}, apForward});
  pois.Add({"Crêpé", {2, 0.1}, apIgnore});
  pois.Add({"Mill", {5, 0.2}, apReverse});
  pois.Add({"Ash", {8, 0.5}, apIgnore});
  EXPECT_EQ(pois.MaxTextLength(), 5);
  EXPECT_EQ(pois.MaxTextLengthUTF8(), 7);  // ê and é take two bytes each
  std::int32_t first = -1;
  std::int32_t last = -1;
  ASSERT_TRUE(pois.Search(-5, first, last));
  EXPECT_EQ(first, 1);
  EXPECT_EQ(last, 2);
  EXPECT_EQ(pois[first].Name, "Mill");
  EXPECT_FALSE(pois.Search(6, first, last));
  pois.Add({"Longer name", {1, 0}, apIgnore});  // the cached lengths are forgotten
  EXPECT_EQ(pois.MaxTextLength(), 11);
}

}  // namespace
}  // namespace kvnet
