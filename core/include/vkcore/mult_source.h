// Abstract multimedia source and instance, shared by the core and the component that
// implements them. The core calls the operations by slot, so their order is fixed; neither
// class has a virtual destructor (an instance is destroyed only by FreeInstance).
//
// Failure: an operation records an error in the core's error stack and throws the error
// count (an int64_t, see VkErrorCountException). The core catches it; it never reaches an
// application.
#pragma once

#include "vkcore/types.h"

using VkErrorCountException = int64_t;

// Open parameters record. The first member is the only one a source reads.
struct VkMultOpenParams {
  const char* fileName;  // NUL-terminated ANSI path, owned by the caller
  uint32_t flags;        // reserved, 0
  uint32_t reserved;
};

class CVkMultInstance;

class CVkMultSource {
 public:
  virtual int32_t DetectFile(const VkMultOpenParams* params) = 0;  // 1 = can play
  virtual int32_t GetTypeId() = 0;
  // Returns an opened instance owned by the source until FreeInstance.
  virtual CVkMultInstance* CreateInstance(const VkMultOpenParams* params) = 0;
  virtual int64_t FreeInstance(CVkMultInstance* instance) = 0;

 protected:
  ~CVkMultSource() = default;
};

class CVkMultInstance {
 public:
  virtual int64_t Open(const VkMultOpenParams* params) = 0;
  virtual int32_t GetTypeId() = 0;
  virtual uint64_t GetFrameCount() = 0;
  virtual int64_t GetDurationMs() = 0;
  virtual int32_t HasVideo() = 0;
  // The handle is the instance's own image, reused for every frame.
  virtual VkImageHandle GetFrameImage(uint64_t index) = 0;
  virtual int64_t GetFrameTime() = 0;  // 100-ns units
  virtual uint64_t TimeToFrameIndex(uint64_t milliseconds) = 0;
  virtual int32_t HasAudio() = 0;
  virtual void GetAudioFormat(uint64_t* samplesPerSec, uint64_t* bitsPerSample,
                              uint64_t* channels) = 0;
  virtual void UnsupportedOperationA() = 0;
  virtual void ReadAudio(void* buffer, uint64_t* count) = 0;  // count: in capacity, out bytes
  virtual void SeekAudio(int64_t milliseconds) = 0;
  virtual void IgnoredOperationA() = 0;
  virtual void IsStreamPresent(uint32_t stream, int32_t* present) = 0;  // 0 video, 1 audio
  virtual int32_t GetStreamValue(uint32_t stream) = 0;
  virtual void IgnoredOperationB() = 0;
  virtual void UnsupportedOperationB(int64_t argument, int32_t value) = 0;
  virtual void UnsupportedOperationC(int64_t argument, int32_t value) = 0;

 protected:
  ~CVkMultInstance() = default;
};
