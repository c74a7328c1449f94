// The format filter's work callbacks: detect, information, page count and page read. Each
// works through the core's multimedia API under the component lock, opens the file afresh
// and leaves nothing open when it returns.
#include <cstring>

#include "core_table.h"
#include "i_MULT.h"
#include "multread.h"
#include "multread_handles.h"

namespace {

// Failure sites of the callbacks when the component has no lock (error record lines).
constexpr int64_t kInfoLine = 330;
constexpr int64_t kPageCountLine = 360;
constexpr int64_t kPageReadLine = 480;

constexpr int64_t kNoSuchPageLine = 512;
constexpr int64_t kNoSuchPageCode = -2005;
constexpr int64_t kBilevelLine = 560;
constexpr int64_t kBilevelCode = -2413;
constexpr int64_t kPageRefusedLine = 568;
constexpr int64_t kPageRefusedCode = -1013;
constexpr int64_t kRowSizeLine = 587;
constexpr int64_t kRowSizeCode = -1005;

// Page attributes: the resolution record's address, then the frame delay in ms.
constexpr int64_t kResolutionAttribute = 4;
constexpr int64_t kFrameDelayAttribute = 2;
// Layout selector of iVk_DIB_raster_size_get_ex: packed rows, in stored order.
constexpr int64_t kRasterPacked = 2;
constexpr int64_t kRasterStoredOrder = 1;

constexpr int64_t k100nsPerMs = 10000;

// Bytes of the detect callback's name buffer: 259 characters and the terminator.
constexpr size_t kNameBuffer = 260;

int64_t Record(int64_t line, int64_t code, int64_t value) {
  return g_core.AF_err_record_set(kMultreadSourcePath, line, code, 0, value, 0, nullptr);
}

// The I/O context's file name, or else the callback's file-name argument.
const char* ResolveFileName(VkIoContext io, const char* fileName) {
  const char* contextName = nullptr;
  if (g_core.IO_get_file_name(io, &contextName) && contextName) return contextName;
  return fileName;
}

// The header record a callback fills from the frame image: all zero but size and depth.
VkDibHeader HeaderOf(VkImageHandle image, int64_t* height, int32_t* bitsPerPixel) {
  int64_t width = 0;
  *height = 0;
  *bitsPerPixel = 0;
  g_core.iVk_image_dimensions_get(image, &width, height, bitsPerPixel);
  VkDibHeader header{};
  header.biWidth = static_cast<int32_t>(width);
  header.biHeight = static_cast<int32_t>(*height);
  header.biBitCount = static_cast<uint16_t>(*bitsPerPixel);
  return header;
}

// Frame delay in ms: the duration's low 32 bits, signed, truncated toward zero.
int32_t FrameDelayMs(int64_t duration100ns) {
  return static_cast<int32_t>(duration100ns) / static_cast<int32_t>(k100nsPerMs);
}

}  // namespace

int64_t BuildDibInfo(VkDibHeader* header, VkDibInfoHandle* info) {
  header->resolution = {header->biXPelsPerMeter, 1, header->biYPelsPerMeter, 1, 2};
  int64_t depth = header->biBitCount;
  // Frames of 9 to 16 and of 32 bits are handed over as 24-bit DIBs.
  if ((depth >= 9 && depth <= 16) || depth == 32) depth = 24;
  g_core.DIB_info_create_cnvt_res(info, header->biWidth, header->biHeight, depth, 0,
                                  &header->resolution);
  return g_core.AF_error_check();
}

void CopyFramePalette(VkImageHandle image, VkDibInfoHandle info) {
  void* entries = nullptr;
  int32_t count = 0;
  g_core.iVk_image_DIB_palette_pntr_get(image, &entries, &count);
  if (count <= 0 || !entries) return;
  g_core.DIB_palette_alloc(info);
  void* palette = g_core.DIB_palette_pointer_get(info);
  // A DIB info that got no palette has nowhere to take the entries.
  if (palette) std::memcpy(palette, entries, static_cast<size_t>(count) * 4);
}

int32_t MultDetect(VkIoContext io) {
  char name[kNameBuffer] = {};
  const ComponentLockHold hold;
  if (!hold.held()) return 0;
  const char* contextName = nullptr;
  if (g_core.IO_get_file_name(io, &contextName) && contextName) {
    std::strncpy(name, contextName, kNameBuffer - 1);
  } else {
    g_core.GPb_fltrm_ctrl_get(0, kMultFormatId, "FILENAME", 0, 0, 0, name, kNameBuffer);
  }
  name[kNameBuffer - 1] = '\0';
  if (name[0] == '\0') return 0;
  int32_t code = 0;
  return g_core.iVk_mult_detect_file_format(name, 0, &code) == 0 && code != 0 ? 1 : 0;
}

int64_t MultInfo(VkIoContext io, VkDibInfoHandle* info, intptr_t /*unused*/, const char* fileName) {
  {
    const ComponentLockHold hold;
    if (!hold.held()) return RefuseWithoutComponentLock(kInfoLine);
    OpenedMultFile file(ResolveFileName(io, fileName));
    if (file.valid()) {
      VkImageHandle image = 0;
      g_core.iVk_mult_frame_image_get(file.handle(), 0, &image);
      if (g_core.iVk_image_is_valid(image)) {
        int64_t height = 0;
        int32_t bitsPerPixel = 0;
        VkDibHeader header = HeaderOf(image, &height, &bitsPerPixel);
        if (BuildDibInfo(&header, info) == 0) CopyFramePalette(image, *info);
      }
    }
  }
  return g_core.AF_error_check();
}

int64_t MultPageCount(VkIoContext io, const char* fileName, int32_t* pageCount,
                      intptr_t /*unused*/) {
  if (!pageCount) return 0;
  const ComponentLockHold hold;
  if (!hold.held()) return RefuseWithoutComponentLock(kPageCountLine);
  OpenedMultFile file(ResolveFileName(io, fileName));
  if (!file.valid()) return 1;
  int64_t count = 0;
  const int64_t status = g_core.iVk_mult_duration_get(file.handle(), &count, 0);
  if (status == 0) *pageCount = static_cast<int32_t>(count);
  return status;
}

int64_t MultPageRead(VkIoContext io, const char* fileName, uint32_t page, intptr_t /*unused*/) {
  const uint32_t index = page == 0 ? 0 : page - 1;
  int32_t delayMs = 0;

  // Declared so that leaving the scope closes the file, then deletes the DIB info, then
  // leaves the lock.
  const ComponentLockHold hold;
  if (!hold.held()) return RefuseWithoutComponentLock(kPageReadLine);
  OwnedDibInfo dib;
  OpenedMultFile file(ResolveFileName(io, fileName));
  if (!file.valid()) return 1;

  int64_t count = 0;
  if (const int64_t status = g_core.iVk_mult_duration_get(file.handle(), &count, 0)) {
    return status;
  }
  if (count == 0 || index > static_cast<uint64_t>(count) - 1) {
    Record(kNoSuchPageLine, kNoSuchPageCode, 0);
    return 1;
  }

  int64_t duration = 0;
  int64_t status = g_core.iVk_mult_frame_duration_get(file.handle(), index, &duration);
  delayMs = FrameDelayMs(duration);
  if (status != 0) return status;

  VkImageHandle image = 0;
  if (const int64_t got = g_core.iVk_mult_frame_image_get(file.handle(), index, &image)) {
    return got;
  }

  int64_t height = 0;
  int32_t bitsPerPixel = 0;
  VkDibHeader header = HeaderOf(image, &height, &bitsPerPixel);
  status = BuildDibInfo(&header, dib.out());
  if (status == 0) CopyFramePalette(image, dib.get());
  if (bitsPerPixel == 1) status = Record(kBilevelLine, kBilevelCode, 1);
  if (status != 0) return status;

  if (g_core.IO_DIB_create_ex(io, dib.get()) != 0) {
    return Record(kPageRefusedLine, kPageRefusedCode, 0);
  }
  g_core.IO_attribute_set(io, kResolutionAttribute, reinterpret_cast<intptr_t>(&header.resolution));
  g_core.IO_attribute_set(io, kFrameDelayAttribute, static_cast<intptr_t>(delayMs));

  int64_t frameRowSize = 0;
  g_core.iVk_DIB_raster_size_get_ex(image, kRasterPacked, kRasterStoredOrder, &frameRowSize);
  const int64_t dibRowSize = g_core.DIBStd_raster_size_get(dib.get());
  if (frameRowSize != dibRowSize) {
    Record(kRowSizeLine, kRowSizeCode, 0);
    return 1;
  }

  // Rows go over by address, straight from the frame image; every row is delivered and the
  // status is the sum of what the core answered for each.
  status = 0;
  for (int64_t row = 0; row < height; ++row) {
    const void* pixels = g_core.GPb_image_row_pointer_get(image, row);
    status += g_core.IO_raster_set(io, pixels, row, static_cast<uint32_t>(dibRowSize));
  }
  return status;
}
