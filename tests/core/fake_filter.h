// A small format filter for the filter-manager and file-format tests: answers the control
// requests the core sends and implements the four callbacks over 4x2 24-bit pages.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vkcore/vkcore.h"

struct FakeFilterState {
  int64_t formatId = 4242;
  std::string name = "FAKEFORMAT";
  std::string patterns = "*.fake;*.fk";
  uint32_t failRequest = 0;  // this request is refused with failStatus
  int64_t failStatus = -555;
  char storage[260] = {};  // the FILENAME value, like a real filter's
  std::vector<uint32_t> requests;
  VkCtrlValueRecord lastCopy{};
  std::string lastFileName;  // file-name argument of the last callback
  int32_t pageCount = 7;
};

// The fake's state; tests reset it with `FakeFilter() = {}`.
FakeFilterState& FakeFilter();
int64_t FakeFilterControl(intptr_t, uint32_t request, void* input, intptr_t, void* output,
                          uint32_t outputSize);
// A second filter (id 4343, "OTHER") whose detect callback never recognises anything.
int64_t OtherFilterControl(intptr_t, uint32_t request, void* input, intptr_t, void* output,
                           uint32_t outputSize);

inline constexpr int64_t kFakePageWidth = 4;
inline constexpr int64_t kFakePageHeight = 2;
// Byte value of every pixel byte of row `row` of page `page`.
inline uint8_t FakePixel(uint32_t page, int64_t row) {
  return static_cast<uint8_t>(page * 16 + row);
}
