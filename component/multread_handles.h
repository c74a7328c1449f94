// Scoped core handles of the format filter's callbacks: the multimedia file a callback opens
// and the DIB info it builds for a page. Each is released through the core function table
// when its scope ends; the frame image belongs to the multimedia handle and has no owner here.
// Threading: used by the one callback (and thread) that made them, under the component lock.
#pragma once

#include "core_table.h"
#include "vkcore/types.h"

// Opens `fileName` with iVk_mult_open_file (its result is not read: the handle is tested
// instead) and closes the handle on scope exit if the core still reports it valid.
class OpenedMultFile {
 public:
  explicit OpenedMultFile(const char* fileName) { g_core.iVk_mult_open_file(fileName, &handle_); }
  ~OpenedMultFile() {
    if (g_core.iVk_mult_is_valid(handle_)) g_core.iVk_mult_close(handle_);
  }
  OpenedMultFile(const OpenedMultFile&) = delete;
  OpenedMultFile& operator=(const OpenedMultFile&) = delete;

  bool valid() const { return g_core.iVk_mult_is_valid(handle_) != 0; }
  VkMultHandle handle() const { return handle_; }

 private:
  VkMultHandle handle_ = 0;
};

// A DIB info handle the callback created; deleted on scope exit when one was made.
class OwnedDibInfo {
 public:
  OwnedDibInfo() = default;
  ~OwnedDibInfo() {
    if (handle_) g_core.DIB_info_delete(handle_);
  }
  OwnedDibInfo(const OwnedDibInfo&) = delete;
  OwnedDibInfo& operator=(const OwnedDibInfo&) = delete;

  VkDibInfoHandle* out() { return &handle_; }
  VkDibInfoHandle get() const { return handle_; }

 private:
  VkDibInfoHandle handle_ = 0;
};
