// A contact sheet: evenly spaced frames of a video scaled down into one grid image.
#pragma once

#include <string>

#include "mult_session.h"

namespace vkmult {

struct SheetLayout {
  int columns = 5;
  int count = 20;        // thumbnails, at most the frame count
  int thumbWidth = 160;  // pixels; the height keeps the aspect ratio
};

// Top-down RGB24 sheet; reports progress through `progress(done, total)` when given.
void MakeContactSheet(const MultFile& file, const SheetLayout& layout, int* width, int* height,
                      std::string* rgb, void (*progress)(uint64_t done, uint64_t total));

}  // namespace vkmult
