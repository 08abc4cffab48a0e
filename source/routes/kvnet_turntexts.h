// TTurnTexts: the instruction texts of the driving directions, indexed by turn code. Codes 0..359
// are turn angles in whole degrees (0 straight on, 90 left, 180 back, 270 right; 360 is straight
// on as well), codes 361..379 take exit k = code - 360 of a roundabout. A negative code (the via
// and point records) has the empty text. Texts may be replaced one by one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kvnet {

class TTurnTexts {
 public:
  static constexpr std::int32_t kTextCount = 380;

  TTurnTexts();

  std::int32_t Count() const { return kTextCount; }
  // The longest text in characters (UTF-16 code units), computed once and cached.
  std::int32_t MaxTextLength();
  // The longest text in UTF-8 bytes, for writers in code page 65001.
  std::int32_t MaxTextLengthUTF8();
  // "" for a negative index; raises for 380 and above.
  std::string GetTurnText(std::int32_t index) const;
  // Replaces one text (0 <= index < 380) and forgets the cached lengths.
  void SetTurnText(std::int32_t index, const std::string& value);

 private:
  std::vector<std::string> FTurnText;
  std::int32_t FMaxTextLength = -1;
  std::int32_t FMaxTextLengthUTF8 = -1;
};

}  // namespace kvnet
