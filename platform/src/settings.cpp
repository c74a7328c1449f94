// Process-wide settings of the media platform.
#include "vkplatform/settings.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/disk_index.h"
#include "engine/idle_engines.h"

namespace {

// VK_DECODER_THREADS, when it holds a non-negative number; otherwise FFmpeg's default (0).
int DecoderThreadsFromEnvironment() {
  const char* text = std::getenv("VK_DECODER_THREADS");
  if (!text || !*text) return 0;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  // The whole text must be a number within range: "8" gives 8, while "8x" stops strtol at the x
  // and "2000" passes the limit, so both give 0.
  return (*end == '\0' && value >= 0 && value <= 1024) ? static_cast<int>(value) : 0;
}

// The environment is read once, at the first get or set; later changes to the variable go
// unnoticed.
std::atomic<int>& DecoderThreads() {
  static std::atomic<int> threads{DecoderThreadsFromEnvironment()};
  return threads;
}

// Turns unknown values into VK_CONVERT_AUTO, so the setter stores only the three known placements.
int PlacementOrAuto(int placement) {
  return placement == VK_CONVERT_AT_DELIVERY || placement == VK_CONVERT_AHEAD ? placement
                                                                              : VK_CONVERT_AUTO;
}

// The match is exact and case-sensitive: "Ahead" gives VK_CONVERT_AUTO.
int PlacementFromEnvironment() {
  const char* text = std::getenv("VK_CONVERT_PLACEMENT");
  if (!text) return VK_CONVERT_AUTO;
  if (std::strcmp(text, "delivery") == 0) return VK_CONVERT_AT_DELIVERY;
  if (std::strcmp(text, "ahead") == 0) return VK_CONVERT_AHEAD;
  return VK_CONVERT_AUTO;
}

std::atomic<int>& Placement() {
  static std::atomic<int> placement{PlacementFromEnvironment()};
  return placement;
}

}  // namespace

// A negative count means nothing to FFmpeg; it is taken as the default.
void VkPlatformSetDecoderThreads(int threads) {
  // Relaxed order is enough, as the number publishes no other data.
  DecoderThreads().store(threads < 0 ? 0 : threads, std::memory_order_relaxed);
}

int VkPlatformGetDecoderThreads(void) {
  return DecoderThreads().load(std::memory_order_relaxed);
}

void VkPlatformSetConversionPlacement(int placement) {
  Placement().store(PlacementOrAuto(placement), std::memory_order_relaxed);
}

int VkPlatformGetConversionPlacement(void) {
  return Placement().load(std::memory_order_relaxed);
}

// Null restores the default folder; an empty string still goes to SetFolder.
void VkPlatformSetIndexCacheFolder(const char* folder) {
  if (folder)
    vkp::engine::disk_index::SetFolder(folder);
  else
    vkp::engine::disk_index::SetDefaultFolder();
}

// With a folder of 10 characters, a null buffer or a size of 10 writes nothing and returns 11, the
// size needed with the terminator; a size of 11 copies all and returns 10. Given a buffer, a
// result below size means success.
size_t VkPlatformGetIndexCacheFolder(char* buffer, size_t size) {
  const std::string folder = vkp::engine::disk_index::Folder();
  if (!buffer || size <= folder.size()) return folder.size() + 1;
  std::memcpy(buffer, folder.c_str(), folder.size() + 1);
  return folder.size();
}

void VkPlatformSetEngineKeep(int keep) {
  vkp::engine::IdleEngines::SetEnabled(keep != 0);
}

int VkPlatformGetEngineKeep(void) {
  return vkp::engine::IdleEngines::Enabled() ? 1 : 0;
}
