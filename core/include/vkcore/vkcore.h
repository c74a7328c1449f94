// The core library's public API: what an application includes. Besides the core functions
// that plug-ins bind (core_functions.h) it offers plug-in loading, the error stack, the
// filter manager's application side and the rest of the multimedia API.
//
// Statuses: 0 = success; a negative value is a core error code; a positive value returned by
// an iVk_mult_* call is the error count a multimedia source reported (its records are in the
// calling thread's error stack). No exception ever leaves the core.
#pragma once

#include "vkcore/core_functions.h"
#include "vkcore/mult_source.h"
#include "vkcore/plugin.h"
#include "vkcore/status.h"
#include "vkcore/types.h"

// ---- plug-ins -----------------------------------------------------------------------------
using VkPluginHandle = uint64_t;
struct VkPluginInfo {
  const char* name;  // static texts of the plug-in, valid while it is loaded
  int32_t major, minor, update;
  const char* date;
  const char* description;
};
// dlopen + the four exports; calls nothing. The handle owns the library until Close.
VKCORE_API int64_t vkCorePluginOpen(const char* path, VkPluginHandle* plugin);
VKCORE_API int64_t vkCorePluginInfo(VkPluginHandle plugin, VkPluginInfo* info);
VKCORE_API int64_t vkCorePluginAttach(VkPluginHandle plugin);
// Calls the plug-in's init with the core's lookup; returns init's own status.
VKCORE_API int64_t vkCorePluginInit(VkPluginHandle plugin);
VKCORE_API int64_t vkCorePluginDone(VkPluginHandle plugin);
VKCORE_API int64_t vkCorePluginClose(VkPluginHandle plugin);  // dlclose; no call into it
// Open + attach + init. On a failed init the plug-in is done and closed again.
VKCORE_API int64_t vkCorePluginLoad(const char* path, VkPluginHandle* plugin);
// Done + close.
VKCORE_API int64_t vkCorePluginUnload(VkPluginHandle plugin);
// The core's lookup callback itself (what plug-ins receive in init).
VKCORE_API int64_t vkCoreLookup(const char* name, void* slot, const char* tag);

// ---- error stack (calling thread) ---------------------------------------------------------
struct VkErrorRecord {
  char file[260];
  int64_t line;
  int64_t code;
  int64_t level;
  int64_t value;
  int64_t value2;
  char text[256];  // empty when the record has none
  bool hasText;
};
VKCORE_API int64_t vkErrorCount();
VKCORE_API int64_t vkErrorGet(int64_t index, VkErrorRecord* record);  // 0 = oldest
VKCORE_API void vkErrorClear();

// ---- filter manager (application side) ----------------------------------------------------
struct VkFilterInfo {
  int64_t formatId;
  char name[64];
  char patterns[128];
  VkFilterControlFn control;
  VkFilterDetectFn detect;
  VkFilterInfoFn info;
  VkFilterPageReadFn pageRead;
  VkFilterPageCountFn pageCount;
};
VKCORE_API int64_t vkFilterCount();
VKCORE_API int64_t vkFilterFind(int64_t formatId, VkFilterInfo* info);  // 0 = registered
// Sends one raw control request to a registered filter and returns its status.
VKCORE_API int64_t vkFilterControl(int64_t formatId, uint32_t request, void* input,
                                   void* output, uint32_t outputSize);
// Sets a control parameter's text value through the filter's value-copy request.
VKCORE_API int64_t GPb_fltrm_ctrl_set(int64_t formatId, const char* name, const char* value);

// ---- multimedia (beyond core_functions.h) -------------------------------------------------
VKCORE_API int64_t iVk_mult_frame_time_get(VkMultHandle mult, int64_t* frameTime);  // 100 ns
VKCORE_API int64_t iVk_mult_time_to_frame_index(VkMultHandle mult, uint64_t milliseconds,
                                                uint64_t* index);
VKCORE_API int64_t iVk_mult_has_video(VkMultHandle mult, int32_t* hasVideo);
VKCORE_API int64_t iVk_mult_has_audio(VkMultHandle mult, int32_t* hasAudio);
VKCORE_API int64_t iVk_mult_stream_present(VkMultHandle mult, uint32_t stream, int32_t* present);
VKCORE_API int64_t iVk_mult_stream_value_get(VkMultHandle mult, uint32_t stream, int32_t* value);
VKCORE_API int64_t iVk_mult_audio_format_get(VkMultHandle mult, uint64_t* samplesPerSec,
                                             uint64_t* bitsPerSample, uint64_t* channels);
VKCORE_API int64_t iVk_mult_audio_read(VkMultHandle mult, void* buffer, uint64_t* count);
VKCORE_API int64_t iVk_mult_audio_seek(VkMultHandle mult, int64_t milliseconds);
// The source instance behind a handle, for tests that call its operations directly.
VKCORE_API int64_t iVk_mult_instance_get(VkMultHandle mult, CVkMultInstance** instance);
// Where the frame index of the media file at `path` came from in this process (its last open
// that numbered the frames): asked of the media platform the loaded plug-ins run on, which may
// not tell (unknown, as on Windows).
inline constexpr int32_t VK_MULT_INDEX_UNKNOWN = 0;
inline constexpr int32_t VK_MULT_INDEX_CONTAINER = 1;  // the container's own index
inline constexpr int32_t VK_MULT_INDEX_CACHE = 2;      // kept on disk by an earlier open
inline constexpr int32_t VK_MULT_INDEX_PASS = 3;       // a pass over the file
VKCORE_API int64_t iVk_mult_index_source_get(const char* path, int32_t* source);
// Number of registered multimedia sources, and the i-th one.
VKCORE_API int64_t vkMultSourceCount();
VKCORE_API CVkMultSource* vkMultSourceGet(int64_t index);
