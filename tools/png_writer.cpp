#include "png_writer.h"

#include <vkcore/image_file.h>
#include <vkcore/vkcore.h>

#include <stdexcept>
#include <string_view>

namespace vkmult {

void WritePng(const std::string& path, int width, int height, const std::string& rgb) {
  const int64_t status =
      vkPngWriteRgb(path.c_str(), width, height, reinterpret_cast<const uint8_t*>(rgb.data()),
                    static_cast<int64_t>(width) * 3);
  if (status == 0) return;
  // The core's record says why ("cannot write PNG: No space left on device"); the stack is
  // this thread's own, so it is emptied here.
  std::string why = "write error";
  VkErrorRecord record{};
  if (const int64_t n = vkErrorCount();
      n > 0 && vkErrorGet(n - 1, &record) == 0 && record.hasText) {
    constexpr std::string_view kPrefix = "cannot write PNG: ";
    std::string_view text = record.text;
    if (text.substr(0, kPrefix.size()) == kPrefix) text.remove_prefix(kPrefix.size());
    why = text;
  }
  vkErrorClear();
  throw std::runtime_error("cannot write " + path + ": " + why);
}

}  // namespace vkmult
