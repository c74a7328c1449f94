// The component as an application meets it: MULTIMEDIA.dll loaded through the core's plug-in
// loader, multimedia handles opened by file name, frames read back from core images.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vkcore/vkcore.h"

namespace wintest {

// Loads the component beside the program (vkCorePluginLoad) and unloads it on scope exit.
class ComponentSession {
 public:
  ComponentSession();
  ~ComponentSession();
  ComponentSession(const ComponentSession&) = delete;
  ComponentSession& operator=(const ComponentSession&) = delete;

  bool loaded() const { return plugin_ != 0; }
  int64_t loadStatus() const { return status_; }
  VkPluginHandle plugin() const { return plugin_; }
  static std::string ComponentPath();

 private:
  VkPluginHandle plugin_ = 0;
  int64_t status_ = 0;
};

// A multimedia handle closed on scope exit.
class MultFile {
 public:
  MultFile() = default;
  ~MultFile() { Close(); }
  MultFile(const MultFile&) = delete;
  MultFile& operator=(const MultFile&) = delete;
  int64_t Open(const std::string& path);  // iVk_mult_open_file's status
  void Close();
  VkMultHandle handle() const { return handle_; }

 private:
  VkMultHandle handle_ = 0;
};

// A core image's picture as packed R,G,B rows, top row first; empty when it is not 24-bit.
std::vector<uint8_t> ImagePixels(VkImageHandle image, int64_t* width, int64_t* height);

}  // namespace wintest
