// The multimedia API (iVk_mult_*): opened files as handles, every call passed to the source
// instance behind the handle with its exceptions turned into statuses.
#include <vector>

#include "error_stack.h"
#include "find_or_fail.h"
#include "mult_registry.h"
#include "test_hooks.h"
#include "vkcore/vkcore.h"

namespace {

constexpr const char* kUnit = "vkcore/mult_api";
// The two units iVk_mult_duration_get accepts; other values are refused.
constexpr int64_t kDurationInFrames = 0;
constexpr int64_t kDurationInMilliseconds = 1;

// Takes the line of the calling function, so the record points at the entry point that was
// misused.
int64_t NullArgument(int64_t line) {
  return CoreFail(kUnit, line, VK_ERR_NULL_ARGUMENT, "multimedia: null argument");
}

// Runs `op(instance)` on an open handle, serialised with other calls on that handle.
template <class Op>
int64_t WithInstance(VkMultHandle mult, int64_t line, Op&& op) {
  // The share keeps the entry, and with it the mutex, alive even if another thread closes the
  // handle while this call waits for the lock.
  auto entry = FindOrFail(MultHandles(), mult, kUnit, line, "invalid multimedia handle");
  if (!entry) return VK_ERR_INVALID_HANDLE;
  std::lock_guard lock(entry->mutex);
  // The handle can be closed between the lookup and the lock. FreeEntryInstance clears the pointer
  // under this same mutex, so a call that waited sees null here instead of a freed instance.
  if (!entry->instance) {
    return CoreFail(kUnit, line, VK_ERR_INVALID_HANDLE, "multimedia handle was closed");
  }
  return CallSource([&] { return op(entry->instance); });
}

// The first source, in registration order, that says it can play the file (null if none);
// a throw ends the search with its status.
int64_t FindAcceptingSource(const std::vector<CVkMultSource*>& sources,
                            const VkMultOpenParams& params, CVkMultSource** accepting) {
  *accepting = nullptr;
  // Order decides: if the second and third of three sources both accept the file, the second is
  // chosen and the third is not asked.
  for (CVkMultSource* source : sources) {
    bool accepted = false;
    // The answer leaves through `accepted`, because the lambda's return value is the status. The
    // lambda itself returns VK_OK, so a nonzero status here means that DetectFile threw.
    if (int64_t status = CallSource([&] {
          accepted = source->DetectFile(&params) != 0;
          return VK_OK;
        })) {
      return status;
    }
    if (accepted) {
      *accepting = source;
      break;
    }
  }
  return VK_OK;
}

}  // namespace

// Having no accepting source is an answer, not a failure: *code is 0 and the status VK_OK, even
// when no source is registered. iVk_mult_open_file reports both cases as errors.
VKCORE_API int64_t iVk_mult_detect_file_format(const char* fileName, int64_t /*reserved*/,
                                               int32_t* code) {
  VK_COUNT_CALL(iVk_mult_detect_file_format);
  if (!fileName || !code) return NullArgument(__LINE__);
  *code = 0;
  const VkMultOpenParams params{fileName, 0, 0};
  std::vector<CVkMultSource*> sources;
  // Works on a copy of the list, so the registry is not locked while the sources run. The failure
  // is already recorded there and only needs to be returned.
  if (!SourceSnapshot(&sources)) return VK_ERR_OUT_OF_MEMORY;
  CVkMultSource* accepting = nullptr;
  if (int64_t status = FindAcceptingSource(sources, params, &accepting)) return status;
  *code = accepting ? 1 : 0;
  return VK_OK;
}

VKCORE_API int64_t iVk_mult_open_file(const char* fileName, VkMultHandle* mult) {
  VK_COUNT_CALL(iVk_mult_open_file);
  // The out-pointer is checked before the file name, so that *mult is already 0 when a null name
  // is refused.
  if (!mult) return NullArgument(__LINE__);
  *mult = 0;
  if (!fileName) return NullArgument(__LINE__);
  const VkMultOpenParams params{fileName, 0, 0};
  std::vector<CVkMultSource*> sources;
  if (!SourceSnapshot(&sources)) return VK_ERR_OUT_OF_MEMORY;
  if (sources.empty()) {
    return CoreFail(kUnit, __LINE__, VK_ERR_NOT_FOUND, "no multimedia source registered");
  }
  CVkMultSource* chosen = nullptr;
  if (sources.size() == 1) {
    // The only candidate: its open fails anyway if it cannot play the file, and its format
    // probe is not cheap enough to run twice.
    chosen = sources.front();
  } else {
    if (int64_t status = FindAcceptingSource(sources, params, &chosen)) return status;
    if (!chosen) return CoreFail(kUnit, __LINE__, VK_ERR_UNSUPPORTED, "no source plays the file");
  }
  CVkMultInstance* instance = nullptr;
  // The instance comes back through the capture, so that a throw from CreateInstance can become
  // the status.
  if (int64_t status = CallSource([&] {
        instance = chosen->CreateInstance(&params);
        return VK_OK;
      })) {
    return status;
  }
  // A source may also fail by returning null without throwing; this keeps a null instance out of
  // the handle table.
  if (!instance) return CoreFail(kUnit, __LINE__, VK_ERR_FAILED, "source created no instance");
  // Until the insert succeeds nothing else refers to the new instance, and MultEntry has no
  // destructor that would free it. Each failure in this block must therefore give it back to the
  // source that made it.
  try {
    auto entry = std::make_shared<MultEntry>();
    entry->source = chosen;
    entry->instance = instance;
    *mult = MultHandles().Insert(std::move(entry));
  } catch (...) {
    // The status of this cleanup is dropped; the caller gets the allocation failure that caused
    // it.
    CallSource([&] { return chosen->FreeInstance(instance); });
    return CoreFail(kUnit, __LINE__, VK_ERR_OUT_OF_MEMORY, "multimedia handle not allocated");
  }
  return VK_OK;
}

VKCORE_API int64_t iVk_mult_close(VkMultHandle mult) {
  VK_COUNT_CALL(iVk_mult_close);
  // Removing the handle first makes later calls fail their lookup, and FreeEntryInstance then
  // waits for the call in progress. The handle is gone even if freeing reports an error, so a
  // close cannot be repeated.
  auto entry = MultHandles().Remove(mult);
  if (!entry) return CoreFail(kUnit, __LINE__, VK_ERR_INVALID_HANDLE, "invalid multimedia handle");
  return FreeEntryInstance(*entry);
}

// Returns 1 or 0 as an answer, not a status. With several threads a 1 may be outdated at once, so
// the other calls still check the handle themselves.
VKCORE_API int64_t iVk_mult_is_valid(VkMultHandle mult) {
  VK_COUNT_CALL(iVk_mult_is_valid);
  return MultHandles().Find(mult) ? 1 : 0;
}

VKCORE_API int64_t iVk_mult_duration_get(VkMultHandle mult, int64_t* duration, int64_t unit) {
  VK_COUNT_CALL(iVk_mult_duration_get);
  if (!duration) return NullArgument(__LINE__);
  // Checked before the handle, so an unknown unit is reported as such even when the handle is
  // invalid too.
  if (unit != kDurationInFrames && unit != kDurationInMilliseconds) {
    return CoreFail(kUnit, __LINE__, VK_ERR_UNSUPPORTED, "unknown duration unit");
  }
  return WithInstance(mult, __LINE__, [&](CVkMultInstance* instance) {
    *duration = unit == kDurationInFrames ? static_cast<int64_t>(instance->GetFrameCount())
                                          : instance->GetDurationMs();
    return VK_OK;
  });
}

VKCORE_API int64_t iVk_mult_frame_duration_get(VkMultHandle mult, uint32_t index,
                                               int64_t* duration) {
  VK_COUNT_CALL(iVk_mult_frame_duration_get);
  if (!duration) return NullArgument(__LINE__);
  return WithInstance(mult, __LINE__, [&](CVkMultInstance* instance) {
    // With 300 frames the indexes 0 to 299 pass and 300 is refused. An empty file refuses index 0
    // as well.
    if (index >= instance->GetFrameCount()) {
      return CoreFail(kUnit, __LINE__, VK_ERR_OUT_OF_RANGE, "frame index beyond the count");
    }
    *duration = instance->GetFrameTime();  // constant frame rate: every frame lasts as long
    return VK_OK;
  });
}

VKCORE_API int64_t iVk_mult_frame_image_get(VkMultHandle mult, uint64_t index,
                                            VkImageHandle* image) {
  VK_COUNT_CALL(iVk_mult_frame_image_get);
  if (!image) return NullArgument(__LINE__);
  *image = 0;
  return WithInstance(mult, __LINE__, [&](CVkMultInstance* instance) {
    // The index goes to the source unchecked, unlike in iVk_mult_frame_duration_get; a source
    // refuses it by throwing or by returning a zero handle. In both cases *image stays 0.
    const VkImageHandle frame = instance->GetFrameImage(index);
    if (!frame) return CoreFail(kUnit, __LINE__, VK_ERR_FAILED, "source delivered no image");
    *image = frame;
    return VK_OK;
  });
}

// Gives the same value as iVk_mult_frame_duration_get, without needing a valid frame index.
VKCORE_API int64_t iVk_mult_frame_time_get(VkMultHandle mult, int64_t* frameTime) {
  if (!frameTime) return NullArgument(__LINE__);
  return WithInstance(mult, __LINE__, [&](CVkMultInstance* instance) {
    *frameTime = instance->GetFrameTime();
    return VK_OK;
  });
}

VKCORE_API int64_t iVk_mult_time_to_frame_index(VkMultHandle mult, uint64_t milliseconds,
                                                uint64_t* index) {
  if (!index) return NullArgument(__LINE__);
  // The source does the conversion; a time past the end of the file is not caught here.
  return WithInstance(mult, __LINE__, [&](CVkMultInstance* instance) {
    *index = instance->TimeToFrameIndex(milliseconds);
    return VK_OK;
  });
}

VKCORE_API int64_t iVk_mult_has_video(VkMultHandle mult, int32_t* hasVideo) {
  if (!hasVideo) return NullArgument(__LINE__);
  // If the source throws, the assignment does not happen and *hasVideo keeps the caller's old
  // value, so the status has to be looked at first.
  return WithInstance(mult, __LINE__, [&](CVkMultInstance* instance) {
    *hasVideo = instance->HasVideo();
    return VK_OK;
  });
}

VKCORE_API int64_t iVk_mult_has_audio(VkMultHandle mult, int32_t* hasAudio) {
  if (!hasAudio) return NullArgument(__LINE__);
  return WithInstance(mult, __LINE__, [&](CVkMultInstance* instance) {
    *hasAudio = instance->HasAudio();
    return VK_OK;
  });
}

VKCORE_API int64_t iVk_mult_stream_present(VkMultHandle mult, uint32_t stream, int32_t* present) {
  if (!present) return NullArgument(__LINE__);
  return WithInstance(mult, __LINE__, [&](CVkMultInstance* instance) {
    *present = 0;
    // The source writes through the pointer itself. The zero set beforehand makes the answer
    // "absent" if it leaves the value alone.
    instance->IsStreamPresent(stream, present);
    return VK_OK;
  });
}

VKCORE_API int64_t iVk_mult_stream_value_get(VkMultHandle mult, uint32_t stream, int32_t* value) {
  if (!value) return NullArgument(__LINE__);
  return WithInstance(mult, __LINE__, [&](CVkMultInstance* instance) {
    *value = instance->GetStreamValue(stream);
    return VK_OK;
  });
}

VKCORE_API int64_t iVk_mult_audio_format_get(VkMultHandle mult, uint64_t* samplesPerSec,
                                             uint64_t* bitsPerSample, uint64_t* channels) {
  // Each out-pointer is optional, as the source's own operation allows.
  return WithInstance(mult, __LINE__, [&](CVkMultInstance* instance) {
    instance->GetAudioFormat(samplesPerSec, bitsPerSample, channels);
    return VK_OK;
  });
}

VKCORE_API int64_t iVk_mult_audio_read(VkMultHandle mult, void* buffer, uint64_t* count) {
  // A null buffer is accepted only with a count of 0: null with 4096 is refused, null with 0
  // reaches the source. The count is passed on by pointer, so the source can change it.
  if (!count || (!buffer && *count > 0)) return NullArgument(__LINE__);
  return WithInstance(mult, __LINE__, [&](CVkMultInstance* instance) {
    instance->ReadAudio(buffer, count);
    return VK_OK;
  });
}

VKCORE_API int64_t iVk_mult_audio_seek(VkMultHandle mult, int64_t milliseconds) {
  return WithInstance(mult, __LINE__, [&](CVkMultInstance* instance) {
    // No range check here: negative times and times past the end reach the source.
    instance->SeekAudio(milliseconds);
    return VK_OK;
  });
}

// Lends out the instance; the source still owns it. The pointer ends with iVk_mult_close or with
// the source's unregistration, and calls made directly through it are not serialised by the
// entry's mutex.
VKCORE_API int64_t iVk_mult_instance_get(VkMultHandle mult, CVkMultInstance** instance) {
  if (!instance) return NullArgument(__LINE__);
  *instance = nullptr;
  return WithInstance(mult, __LINE__, [&](CVkMultInstance* opened) {
    *instance = opened;
    return VK_OK;
  });
}
