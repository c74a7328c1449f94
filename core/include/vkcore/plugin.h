// The plug-in contract: the four exports of a component, the lookup callback through which
// it binds core functions, and the format filter's control and work callbacks.
#pragma once

#include "vkcore/types.h"

// lookup(name, slot, tag): name is "CORE.<function>", slot the address of a function
// pointer to fill, tag the requester tag ("MULT", "MULTIMEDIA", "LZW"). 0 = slot filled.
using VkLookupFn = int64_t (*)(const char* name, void* slot, const char* tag);

// Exports of a component, resolved by the core with dlsym.
using VkPluginAttachFn = int64_t (*)();
using VkPluginInfoGetFn = int64_t (*)(const char** name, int32_t* major, int32_t* minor,
                                      int32_t* update, const char** date,
                                      const char** description);
using VkPluginInitFn = int64_t (*)(VkLookupFn lookup);
using VkPluginDoneFn = int64_t (*)();

// Filter control callback: (unused, request, input record, unused, output, output size).
using VkFilterControlFn = int64_t (*)(intptr_t context, uint32_t request, void* input,
                                      intptr_t reserved, void* output, uint32_t outputSize);

// Callbacks a filter hands out through its control requests.
using VkFilterDetectFn = int32_t (*)(VkIoContext io);                      // request 10
using VkFilterInfoFn = int64_t (*)(VkIoContext io, VkDibInfoHandle* info,  // request 11
                                   intptr_t unused, const char* fileName);
using VkFilterPageReadFn = int64_t (*)(VkIoContext io, const char* fileName,  // request 12
                                       uint32_t page, intptr_t unused);
using VkFilterPageCountFn = int64_t (*)(VkIoContext io, const char* fileName,  // request 14
                                        int32_t* pageCount, intptr_t unused);

// Control requests the core sends while registering a filter.
enum VkFilterRequest : uint32_t {
  VK_FLTR_NAME = 1,
  VK_FLTR_NAME_ALT = 2,
  VK_FLTR_PATTERNS = 3,
  VK_FLTR_FORMAT_ID = 9,
  VK_FLTR_DETECT_FN = 10,
  VK_FLTR_INFO_FN = 11,
  VK_FLTR_PAGE_READ_FN = 12,
  VK_FLTR_PAGE_COUNT_FN = 14,
  VK_FLTR_PARAM_NAMES = 35,
  VK_FLTR_PARAM_DESCRIBE = 36,
  VK_FLTR_PARAM_COPY = 37,
};

// Input record of requests 36 and 37 (four pointer-sized fields).
struct VkCtrlValueRecord {
  void* target;      // 36: text described when value is 0; 37: destination of the copy
  const char* name;  // parameter name
  uintptr_t value;   // 36: nonzero selects the value storage; 37: text bytes or text pointer
  uintptr_t size;    // 37: value size in bytes (<= 4: text held in `value` itself)
};
// Answer of request 36.
struct VkCtrlParamDescription {
  uintptr_t typeAndFlags;
  uintptr_t size;  // bytes including the terminator
  const char* text;
};
