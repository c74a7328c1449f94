#include "png_writer.h"

#include <png.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cerrno>
#include <csetjmp>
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

struct ErrorText {
  char text[160] = {};
};

[[noreturn]] void OnError(png_structp png, png_const_charp message) {
  auto* error = static_cast<ErrorText*>(png_get_error_ptr(png));
  std::snprintf(error->text, sizeof error->text, "%s", message ? message : "libpng error");
  png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

// zlib level 1, run-length matching on the "up" filter's residues: 4-8x faster than libpng's
// defaults on video frames for files 0-25% larger, so that writing a frame costs less than
// decoding it. Only plain data lives between setjmp and libpng's longjmp.
bool Encode(FILE* file, int width, int height, const std::string& rgb, ErrorText* error) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, error, OnError, OnWarning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
  png_set_compression_level(png, 1);
  png_set_compression_strategy(png, Z_RLE);
  png_write_info(png, info);
  const auto* pixels = reinterpret_cast<const uint8_t*>(rgb.data());
  const size_t rowBytes = static_cast<size_t>(width) * 3;
  for (int y = 0; y < height; ++y) png_write_row(png, pixels + rowBytes * static_cast<size_t>(y));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

void WritePng(const std::string& path, int width, int height, const std::string& rgb) {
  errno = 0;
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) CannotWrite(path, errno, nullptr);
  struct stat status {};
  const bool regular = fstat(fileno(file), &status) == 0 && S_ISREG(status.st_mode);

  ErrorText text;
  errno = 0;
  bool written = Encode(file, width, height, rgb, &text);
  int error = written ? 0 : errno;
  const std::string detail = written ? "" : text.text;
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
