// DIB descriptions: size, depth, resolution and (once allocated) palette of an image to be.
// Threading: the table is locked; one description is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "handle_table.h"
#include "vkcore/types.h"

struct DibInfo {
  int64_t width = 0;
  int64_t height = 0;
  int64_t bitDepth = 0;
  VkResolution resolution{};
  std::vector<uint8_t> palette;  // 4 bytes per entry; empty until DIB_palette_alloc
};

HandleTable<DibInfo>& DibInfos();
