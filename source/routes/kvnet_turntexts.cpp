/*
 * Builds the instruction texts once at construction and serves them by turn code. Codes 0 to 360
 * get the fixed text for their angle range, and codes 361 up to kTextCount - 1 get a roundabout
 * exit text numbered from 1. The two longest-text lengths are computed on first request and
 * cached. SetTurnText drops both caches, so the next request measures the changed table again.
 */
#include "routes/kvnet_turntexts.h"

#include <algorithm>

#include "foundation/kvnet_exceptions.h"
#include "foundation/kvnet_unicode.h"

namespace kvnet {

namespace {

// The text of a turn angle 0..360 (both ends are straight on).
const char* AngleText(std::int32_t angle) {
  // Each band is 45 degrees wide, centred on a multiple of 45. For example, 45 gives a slight
  // left, 200 is still U-turn like, and 338 wraps back to straight on.
  if (angle <= 22 || angle >= 338) return "Straight on";
  if (angle <= 67) return "Slight turn to the left";
  if (angle <= 112) return "Turn to the left";
  if (angle <= 157) return "Sharp turn to the left";
  if (angle <= 202) return "U-turn like";
  if (angle <= 247) return "Sharp turn to the right";
  if (angle <= 292) return "Turn to the right";
  return "Slight turn to the right";
}

void CheckIndex(std::int32_t index) {
  if (index < 0 || index >= TTurnTexts::kTextCount) {
    throw Exception("Index for TTurnTexts is invalid");
  }
}

}  // namespace

TTurnTexts::TTurnTexts() {
  FTurnText.reserve(kTextCount);
  for (std::int32_t i = 0; i <= 360; ++i)
    FTurnText.emplace_back(AngleText(i));
  // Code 361 becomes exit 1 and code 379 becomes exit 19.
  for (std::int32_t i = 361; i < kTextCount; ++i)
    FTurnText.push_back("Take exit " + std::to_string(i - 360) + " from roundabout");
}

std::int32_t TTurnTexts::MaxTextLength() {
  // A value of -1 means not yet measured; the constructor's texts and every SetTurnText leave it
  // in that state.
  if (FMaxTextLength < 0) {
    std::size_t longest = 0;
    for (const std::string& text : FTurnText)
      longest = std::max(longest, Utf16Length(text));
    FMaxTextLength = static_cast<std::int32_t>(longest);
  }
  return FMaxTextLength;
}

std::int32_t TTurnTexts::MaxTextLengthUTF8() {
  if (FMaxTextLengthUTF8 < 0) {
    std::size_t longest = 0;
    for (const std::string& text : FTurnText)
      longest = std::max(longest, Utf8Length(text));
    FMaxTextLengthUTF8 = static_cast<std::int32_t>(longest);
  }
  return FMaxTextLengthUTF8;
}

std::string TTurnTexts::GetTurnText(std::int32_t index) const {
  // Negative codes return the empty text and do not raise; only codes of kTextCount and above
  // reach the check and raise.
  if (index < 0) return {};
  CheckIndex(index);
  return FTurnText[static_cast<std::size_t>(index)];
}

void TTurnTexts::SetTurnText(std::int32_t index, const std::string& value) {
  CheckIndex(index);
  FTurnText[static_cast<std::size_t>(index)] = value;
  // The replaced text may be longer or shorter than the old one, so both cached maxima are reset
  // to -1.
  FMaxTextLength = -1;
  FMaxTextLengthUTF8 = -1;
}

}  // namespace kvnet
