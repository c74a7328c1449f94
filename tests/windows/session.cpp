// Loading the component and reading its images back.
#include "session.h"

#include <cstring>

#include "wintest.h"

namespace wintest {

std::string ComponentSession::ComponentPath() {
  return ProgramDir() + "\\MULTIMEDIA.dll";
}

ComponentSession::ComponentSession() {
  status_ = vkCorePluginLoad(ComponentPath().c_str(), &plugin_);
  // Zeroing the handle makes loaded() false and the destructor skip the unload. The failure is
  // reported here, so callers just return false.
  if (status_ != 0) {
    plugin_ = 0;
    Fail(Say("cannot load ", ComponentPath(), ": status ", status_));
  }
}

ComponentSession::~ComponentSession() {
  if (plugin_) vkCorePluginUnload(plugin_);
}

int64_t MultFile::Open(const std::string& path) {
  // Releases a file opened earlier through this object before its handle is overwritten.
  Close();
  return iVk_mult_open_file(path.c_str(), &handle_);
}

void MultFile::Close() {
  if (handle_) iVk_mult_close(handle_);
  // Makes a second Close, such as the destructor's, do nothing.
  handle_ = 0;
}

std::vector<uint8_t> ImagePixels(VkImageHandle image, int64_t* width, int64_t* height) {
  int32_t bits = 0;
  *width = *height = 0;
  if (iVk_image_dimensions_get(image, width, height, &bits) != 0 || bits != 24) return {};
  const size_t rowBytes = static_cast<size_t>(*width) * 3;
  std::vector<uint8_t> pixels(rowBytes * static_cast<size_t>(*height));
  for (int64_t row = 0; row < *height; ++row) {
    // Rows are fetched one by one and packed without padding: a picture 5 pixels wide takes 15
    // bytes per row.
    const void* source = GPb_image_row_pointer_get(image, row);
    if (!source) return {};
    std::memcpy(&pixels[static_cast<size_t>(row) * rowBytes], source, rowBytes);
  }
  return pixels;
}

}  // namespace wintest
