// The Windows cross build has no libpng: there PNG output of core images is refused with a
// record instead of being left undefined, so an application that calls it learns why.
#include "error_stack.h"
#include "vkcore/image_file.h"

VKCORE_API int64_t vkImageSavePng(VkImageHandle, const char*) {
  return CoreFail("vkcore/png_save", __LINE__, VK_ERR_UNSUPPORTED,
                  "this build of the core has no PNG output");
}

VKCORE_API int64_t vkPngWriteRgb(const char*, int64_t, int64_t, const uint8_t*, int64_t) {
  return CoreFail("vkcore/png_save", __LINE__, VK_ERR_UNSUPPORTED,
                  "this build of the core has no PNG output");
}
