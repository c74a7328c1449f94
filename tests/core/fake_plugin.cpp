// A minimal plug-in for the loader tests: binds two core functions through the lookup it
// receives in init and registers a filter with them; done unregisters it. It does not link
// the core, so registering anything proves the lookup handed out working functions.
#include <cstdlib>
#include <cstring>

#include "vkcore/core_functions.h"

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr int64_t kFakeFormatId = 9001;
decltype(&::GPb_fltrm_filter_register) g_register = nullptr;
decltype(&::GPb_fltrm_filter_unregister) g_unregister = nullptr;
int64_t g_initResult = 0;
int64_t g_doneCalls = 0;

int64_t Control(intptr_t, uint32_t request, void*, intptr_t, void* output, uint32_t size) {
  switch (request) {
    case VK_FLTR_NAME:
      std::strncpy(static_cast<char*>(output), "FAKEPLUGIN", size);
      return 0;
    case VK_FLTR_PATTERNS:
      std::strncpy(static_cast<char*>(output), "*.fake", size);
      return 0;
    case VK_FLTR_FORMAT_ID:
      *static_cast<int64_t*>(output) = kFakeFormatId;
      return 0;
    default:
      *static_cast<void**>(output) = nullptr;
      return 0;
  }
}

}  // namespace

FAKE_EXPORT int64_t CPb_MULT_attach() {
  return 0;
}

FAKE_EXPORT int64_t CPb_MULT_info_get(const char** name, int32_t* major, int32_t* minor,
                                      int32_t* update, const char** date,
                                      const char** description) {
  if (name) *name = "FAKEPLUGIN";
  if (major) *major = 1;
  if (minor) *minor = 2;
  if (update) *update = 3;
  if (date) *date = "Jan  1 2024";
  if (description) *description = "fake plug-in for core tests";
  return 0;
}

FAKE_EXPORT int64_t CPb_MULT_init(VkLookupFn lookup) {
  if (int64_t status = lookup("CORE.GPb_fltrm_filter_register", &g_register, "MULT")) {
    return status;
  }
  if (int64_t status = lookup("CORE.GPb_fltrm_filter_unregister", &g_unregister, "MULT")) {
    return status;
  }
  if (int64_t status = g_register(&Control)) return status;
  return g_initResult;
}

#ifndef FAKE_PLUGIN_WITHOUT_DONE
FAKE_EXPORT int64_t CPb_MULT_done() {
  ++g_doneCalls;
  if (g_unregister) g_unregister(0, kFakeFormatId);
  g_register = nullptr;
  g_unregister = nullptr;
  return 0;
}
#endif

// Test controls, reached through the test's own dlopen of this module.
FAKE_EXPORT void FakePluginSetInitResult(int64_t result) {
  g_initResult = result;
}
FAKE_EXPORT int64_t FakePluginDoneCalls() {
  return g_doneCalls;
}

// Stands in for the media platform's index-source query: the answer is the number the path
// names ("answer 2" gives 2), so that the core's passing on of every value can be checked.
FAKE_EXPORT int VkPlatformIndexSource(const char* path) {
  constexpr const char kPrefix[] = "answer ";
  if (std::strncmp(path, kPrefix, sizeof kPrefix - 1) != 0) return 0;
  return std::atoi(path + sizeof kPrefix - 1);
}
