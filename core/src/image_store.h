// Core images: DIB-style pixel buffers with rows padded to 4 bytes, row 0 the top row,
// 24-bit pixels in R,G,B order, and a palette of 4-byte entries for depths up to 8 bits.
// Threading: the table is locked; the pixels of one image are not (one user at a time).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "handle_table.h"

inline constexpr int64_t kMaxImageSide = 32768;

struct FreeDeleter {
  void operator()(uint8_t* block) const { std::free(block); }
};

struct Image {
  int64_t width = 0;
  int64_t height = 0;
  int32_t bitsPerPixel = 0;
  int64_t stride = 0;                              // bytes per row, padded to 4
  std::unique_ptr<uint8_t[], FreeDeleter> pixels;  // height * stride bytes, zero-filled
  std::vector<uint8_t> palette;                    // 4 bytes per entry; empty above 8 bits

  uint8_t* Row(int64_t row) const { return pixels.get() + row * stride; }
  int64_t RowPixelBytes() const { return (width * bitsPerPixel + 7) / 8; }
};

HandleTable<Image>& Images();

// True for the depths images and DIB descriptions support: 1, 4, 8, 16, 24, 32.
bool IsSupportedDepth(int64_t bitsPerPixel);
// Bytes per row of a DIB of that width and depth, padded to 4 (DIB rule).
int64_t PaddedRowBytes(int64_t width, int64_t bitsPerPixel);
// Palette entries of a depth: 2^depth up to 8 bits, else 0.
int64_t PaletteEntries(int64_t bitsPerPixel);

// Creates an image (palette a grey ramp); status VK_OK or an error already recorded.
int64_t CreateImage(int64_t width, int64_t height, int64_t bitsPerPixel,
                    std::shared_ptr<Image>* image);
