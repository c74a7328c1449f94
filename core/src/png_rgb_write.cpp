#include "png_rgb_write.h"

#include <png.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace vkcore {
namespace {

struct ErrorText {
  char text[160] = {};
};

[[noreturn]] void OnError(png_structp png, png_const_charp message) {
  auto* error = static_cast<ErrorText*>(png_get_error_ptr(png));
  std::snprintf(error->text, sizeof error->text, "%s", message ? message : "libpng error");
  png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

// Everything between setjmp and a longjmp from libpng is plain data: no destructor is skipped.
bool Encode(std::FILE* file, uint32_t width, uint32_t height, const uint8_t* pixels,
            ptrdiff_t stride, ErrorText* error) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, error, OnError, OnWarning);
  if (!png) {
    std::snprintf(error->text, sizeof error->text, "out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    if (!error->text[0]) std::snprintf(error->text, sizeof error->text, "out of memory");
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
  png_set_compression_level(png, 1);
  png_set_compression_strategy(png, Z_RLE);
  png_write_info(png, info);
  for (uint32_t y = 0; y < height; ++y)
    png_write_row(png, pixels + static_cast<ptrdiff_t>(y) * stride);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool WriteRgbPng(const char* path, uint32_t width, uint32_t height, const uint8_t* pixels,
                 ptrdiff_t stride, std::string* why) {
  errno = 0;
  std::FILE* file = std::fopen(path, "wb");
  if (!file) {
    *why = std::strerror(errno != 0 ? errno : EIO);
    return false;
  }
  // Only a regular file is ours to remove: a device (/dev/full) or a pipe stays as it was.
  struct stat status {};
  const bool regular = fstat(fileno(file), &status) == 0 && S_ISREG(status.st_mode);
  ErrorText error;
  errno = 0;
  bool written = Encode(file, width, height, pixels, stride, &error);
  // A failed write shows in libpng only as "Write Error": the system's reason says more.
  if (!written) *why = errno != 0 ? std::strerror(errno) : error.text;
  // Buffered bytes reach the file only at the flush or the close: a full disk shows there.
  if (written && (std::fflush(file) != 0 || std::ferror(file))) {
    written = false;
    *why = std::strerror(errno != 0 ? errno : EIO);
  }
  if (std::fclose(file) != 0 && written) {
    written = false;
    *why = std::strerror(errno != 0 ? errno : EIO);
  }
  if (!written && regular) std::remove(path);
  return written;
}

}  // namespace vkcore
