#include "png_writer.h"

#include <png.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace vkmult {

namespace {

[[noreturn]] void CannotWrite(const std::string& path, int error, const char* detail) {
  std::string why =
      error != 0 ? std::strerror(error) : (detail && *detail ? detail : "write error");
  throw std::runtime_error("cannot write " + path + ": " + why);
}

}  // namespace

void WritePng(const std::string& path, int width, int height, const std::string& rgb) {
  errno = 0;
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) CannotWrite(path, errno, nullptr);
  struct stat status {};
  const bool regular = fstat(fileno(file), &status) == 0 && S_ISREG(status.st_mode);

  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGB;
  errno = 0;
  bool written = png_image_write_to_stdio(&image, file, 0, rgb.data(), width * 3, nullptr) != 0;
  int error = written ? 0 : errno;
  const std::string detail = written ? "" : image.message;
  // Buffered bytes reach the file only here: a full disk often shows first at the flush or
  // the close.
  if (written && (std::fflush(file) != 0 || std::ferror(file))) {
    written = false;
    error = errno;
  }
  errno = 0;
  if (std::fclose(file) != 0 && written) {
    written = false;
    error = errno;
  }
  if (written) return;
  if (regular) std::remove(path.c_str());
  CannotWrite(path, error, detail.c_str());
}

}  // namespace vkmult
