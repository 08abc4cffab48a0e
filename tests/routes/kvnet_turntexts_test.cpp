// The instruction texts by turn code, their lengths and their checks.
#include "routes/kvnet_turntexts.h"

#include <gtest/gtest.h>

#include "foundation/kvnet_exceptions.h"

namespace kvnet {
namespace {

// Codes 0 to 360 are split into ranges, and the cases probe both edges of each range plus a middle
// value, so a shifted boundary fails here. Codes above 360 are roundabout exits numbered code
// minus 360; for example, 379 gives exit 19. Negative codes read as an empty text rather than
// raising.
TEST(TurnTexts, EveryRangeHasItsText) {
  TTurnTexts texts;
  const std::vector<std::pair<std::int32_t, std::string>> cases = {
      {0, "Straight on"},
      {22, "Straight on"},
      {23, "Slight turn to the left"},
      {67, "Slight turn to the left"},
      {68, "Turn to the left"},
      {90, "Turn to the left"},
      {112, "Turn to the left"},
      {113, "Sharp turn to the left"},
      {157, "Sharp turn to the left"},
      {158, "U-turn like"},
      {200, "U-turn like"},
      {202, "U-turn like"},
      {203, "Sharp turn to the right"},
      {247, "Sharp turn to the right"},
      {248, "Turn to the right"},
      {270, "Turn to the right"},
      {292, "Turn to the right"},
      {293, "Slight turn to the right"},
      {337, "Slight turn to the right"},
      {338, "Straight on"},
      {360, "Straight on"},
      {361, "Take exit 1 from roundabout"},
      {362, "Take exit 2 from roundabout"},
      {379, "Take exit 19 from roundabout"},
      {-1, ""},
      {-200, ""},
  };
  for (const auto& [index, text] : cases)
    EXPECT_EQ(texts.GetTurnText(index), text) << index;
  // A count of 380 means indices 0 to 379 are valid, so 379 is the last exit text and 380 is the
  // first index the next test expects to be rejected.
  EXPECT_EQ(texts.Count(), 380);
  // "Take exit 19 from roundabout" is the longest.
  EXPECT_EQ(texts.MaxTextLength(), 28);
  // Both maxima are 28 because every default text is ASCII, where one character is one byte.
  EXPECT_EQ(texts.MaxTextLengthUTF8(), 28);
}

TEST(TurnTexts, EditsAreCheckedAndForgetTheCachedLength) {
  TTurnTexts texts;
  // Reading the maximum first fills whatever cache MaxTextLength keeps, so the check after the
  // edit shows that SetTurnText drops it.
  EXPECT_EQ(texts.MaxTextLength(), 28);
  // The new text holds the two-byte UTF-8 sequence C3 9F. That makes it 49 characters but 50
  // bytes, which is why the two maxima below differ by one.
  texts.SetTurnText(90,
                    "Links abbiegen in die Stra\xC3\x9F"
                    "e mit dem langen Namen");
  EXPECT_EQ(texts.GetTurnText(90),
            "Links abbiegen in die Stra\xC3\x9F"
            "e mit dem langen Namen");
  EXPECT_EQ(texts.MaxTextLength(), 49);
  EXPECT_EQ(texts.MaxTextLengthUTF8(), 50);
  // The neighbouring index 89 lies in the same range and keeps its default, so an edit changes one
  // index only.
  EXPECT_EQ(texts.GetTurnText(89), "Turn to the left");
  // Reading at or past Count raises, whereas negative reads return an empty text. The catch block
  // checks the message and rethrows so that EXPECT_THROW still sees the exception.
  for (const std::int32_t bad : {380, 1000}) {
    EXPECT_THROW(
        {
          try {
            texts.GetTurnText(bad);
          } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), "Index for TTurnTexts is invalid");
            throw;
          }
        },
        Exception);
  }
  // Writing rejects negative indices as well as indices past the end.
  for (const std::int32_t bad : {-1, 380}) {
    EXPECT_THROW(texts.SetTurnText(bad, "x"), Exception) << bad;
  }
  // Failed writes leave both the texts and the recomputed maximum unchanged.
  EXPECT_EQ(texts.MaxTextLength(), 49);
}

}  // namespace
}  // namespace kvnet
