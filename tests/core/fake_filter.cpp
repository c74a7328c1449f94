/*
 * Plays the part of a format filter whose behaviour tests steer through one shared state object.
 * The core first sends describing requests to the control callback, which answers with names, an
 * id and pointers to the detect, info, page-count and page-read functions. Those functions then
 * work on the I/O context they are given and note the file name they received, so a test can check
 * what was passed. Parameter requests go through the same control callback and read or write the
 * FILENAME storage.
 */
#include "fake_filter.h"

#include <cstring>

#include "vkcore/vkio.h"

namespace {

bool EndsWithFake(const char* name) {
  const size_t length = std::strlen(name);
  // The length test must come first: for a shorter name, name + length - 5 would point before the
  // string.
  return length >= 5 && std::strcmp(name + length - 5, ".fake") == 0;
}

int32_t Detect(VkIoContext io) {
  const char* name = nullptr;
  if (IO_get_file_name(io, &name)) return EndsWithFake(name) ? 1 : 0;
  // Without a name in the context the filter asks the core for its own FILENAME parameter, which
  // comes back to FakeFilterControl as a request. The zeroed buffer makes an unanswered call read
  // as no match.
  char buffer[260] = {};
  GPb_fltrm_ctrl_get(0, FakeFilter().formatId, "FILENAME", 0, 0, 0, buffer, sizeof buffer);
  return EndsWithFake(buffer) ? 1 : 0;
}

int64_t Info(VkIoContext, VkDibInfoHandle* info, intptr_t, const char* fileName) {
  // The name is stored in a std::string, so fileName must not be null; an empty string is fine.
  FakeFilter().lastFileName = fileName;
  const VkResolution resolution{0, 1, 0, 1, 2};
  return DIB_info_create_cnvt_res(info, kFakePageWidth, kFakePageHeight, 24, 0, &resolution);
}

int64_t PageCount(VkIoContext, const char* fileName, int32_t* count, intptr_t) {
  FakeFilter().lastFileName = fileName;
  *count = FakeFilter().pageCount;
  return 0;
}

int64_t PageRead(VkIoContext io, const char* fileName, uint32_t page, intptr_t) {
  FakeFilter().lastFileName = fileName;
  // Pages count from 1: with a pageCount of 7, pages 1 to 7 load, while 0 and 8 return 1 before
  // any page is made.
  if (page == 0 || page > static_cast<uint32_t>(FakeFilter().pageCount)) return 1;
  VkDibInfoHandle info = 0;
  if (int64_t status = Info(io, &info, 0, fileName)) return status;
  int64_t status = IO_DIB_create_ex(io, info);
  if (status == 0) {
    // The delay identifies the page as well: page 7 gives 70.
    IO_attribute_set(io, VK_IO_ATTR_FRAME_DELAY_MS, static_cast<intptr_t>(page) * 10);
    const int64_t rowBytes = DIBStd_raster_size_get(info);
    std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
    for (int64_t r = 0; r < kFakePageHeight; ++r) {
      // Fills the row with one value derived from page and row, so page 7, row 1 holds 7 * 16 + 1
      // = 113 in its 12 bytes.
      std::memset(row.data(), FakePixel(page, r), row.size());
      status += IO_raster_set(io, row.data(), r, static_cast<uint32_t>(rowBytes));
    }
  }
  // The description belongs to this function and is released whether or not the page could be
  // made.
  DIB_info_delete(info);
  return status;
}

int32_t NeverDetect(VkIoContext) {
  return 0;
}

// Answers the describing requests; `detect` is what request 10 hands out.
int64_t Describe(const FakeFilterState& state, int64_t formatId, const std::string& name,
                 VkFilterDetectFn detect, uint32_t request, void* output, uint32_t size) {
  switch (request) {
    case VK_FLTR_NAME:
      // strncpy writes no terminator when the name is size bytes or longer, so the receiver has to
      // end the string itself.
      std::strncpy(static_cast<char*>(output), name.c_str(), size);
      return 0;
    case VK_FLTR_PATTERNS:
      std::strncpy(static_cast<char*>(output), state.patterns.c_str(), size);
      return 0;
    case VK_FLTR_FORMAT_ID:
      *static_cast<int64_t*>(output) = formatId;
      return 0;
    case VK_FLTR_DETECT_FN:
      *static_cast<VkFilterDetectFn*>(output) = detect;
      return 0;
    case VK_FLTR_INFO_FN:
      *static_cast<VkFilterInfoFn*>(output) = &Info;
      return 0;
    case VK_FLTR_PAGE_READ_FN:
      *static_cast<VkFilterPageReadFn*>(output) = &PageRead;
      return 0;
    case VK_FLTR_PAGE_COUNT_FN:
      *static_cast<VkFilterPageCountFn*>(output) = &PageCount;
      return 0;
    default:
      return -1005;
  }
}

}  // namespace

FakeFilterState& FakeFilter() {
  static FakeFilterState state;
  return state;
}

int64_t FakeFilterControl(intptr_t, uint32_t request, void* input, intptr_t, void* output,
                          uint32_t outputSize) {
  auto& state = FakeFilter();
  // Logged before the refusal below, so refused requests appear in the list too.
  state.requests.push_back(request);
  if (request == state.failRequest) return state.failStatus;
  if (request == VK_FLTR_PARAM_DESCRIBE || request == VK_FLTR_PARAM_COPY) {
    auto* record = static_cast<VkCtrlValueRecord*>(input);
    if (std::strcmp(record->name, "FILENAME") != 0) return state.failStatus;
    if (request == VK_FLTR_PARAM_DESCRIBE) {
      // A record with a non-zero value is answered with the filter's storage, otherwise with the
      // text at its target. The reported size includes the terminator: "movie.fake" gives 11.
      const char* text = record->value ? state.storage : static_cast<const char*>(record->target);
      *static_cast<VkCtrlParamDescription*>(output) = {0x00010001, std::strlen(text) + 1, text};
      return 0;
    }
    state.lastCopy = *record;
    // Above 4 bytes, value holds the address of the text; up to 4 bytes, the characters sit in the
    // value field itself.
    const char* text = record->size > 4 ? reinterpret_cast<const char*>(record->value)
                                        : reinterpret_cast<const char*>(&record->value);
    std::strcpy(static_cast<char*>(record->target), text);
    return 0;
  }
  return Describe(state, state.formatId, state.name, &Detect, request, output, outputSize);
}

// Shares the fake's patterns but neither logs requests nor obeys failRequest, so it can be
// registered alongside without disturbing a test's log.
int64_t OtherFilterControl(intptr_t, uint32_t request, void*, intptr_t, void* output,
                           uint32_t outputSize) {
  return Describe(FakeFilter(), 4343, "OTHER", &NeverDetect, request, output, outputSize);
}
