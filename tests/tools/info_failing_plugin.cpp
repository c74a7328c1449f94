// A plug-in that loads and initialises but cannot describe itself: the command line's plug-in
// wrapper must unload it when reading its information fails.
#include <cstdint>

#define PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

PLUGIN_EXPORT int64_t CPb_MULT_attach() {
  return 0;
}
PLUGIN_EXPORT int64_t CPb_MULT_info_get(const char**, int32_t*, int32_t*, int32_t*, const char**,
                                        const char**) {
  return -7;
}
PLUGIN_EXPORT int64_t CPb_MULT_init(void*) {
  return 0;
}
PLUGIN_EXPORT int64_t CPb_MULT_done() {
  return 0;
}
