// RAII over the core's public API for the command line: the loaded plug-in and an opened
// multimedia file. Errors come back as text made from the calling thread's error stack.
#pragma once

#include <cstdint>
#include <string>

#include "vkcore/vkcore.h"

namespace vkmult {

// Describes the error records of the calling thread and clears the stack.
std::string TakeErrors();

class Plugin {
 public:
  // Loads and initialises the component; throws std::runtime_error on failure.
  explicit Plugin(const std::string& path);
  ~Plugin();
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;
  const VkPluginInfo& Info() const { return info_; }

 private:
  VkPluginHandle handle_ = 0;
  VkPluginInfo info_{};
};

// Where the component is when no --component is given: VK_COMPONENT, else beside the
// build's tools folder, else where it is installed beside vkmult, else the loader's search
// path.
std::string DefaultComponentPath();

class MultFile {
 public:
  explicit MultFile(const std::string& path);  // throws std::runtime_error
  ~MultFile();
  MultFile(const MultFile&) = delete;
  MultFile& operator=(const MultFile&) = delete;

  VkMultHandle Handle() const { return handle_; }
  uint64_t FrameCount() const;
  int64_t DurationMs() const;
  int64_t FrameTime() const;  // 100 ns
  bool HasVideo() const;
  // Frame `index` as top-down RGB24 rows without padding; throws on failure.
  void Frame(uint64_t index, int* width, int* height, std::string* rgb) const;

 private:
  VkMultHandle handle_ = 0;
};

}  // namespace vkmult
