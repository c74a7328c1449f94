// Core images: DIB-style pixel buffers with rows padded to 4 bytes, row 0 the top row,
// 24-bit pixels in R,G,B order, and a palette of 4-byte entries for depths up to 8 bits.
// Threading: the table is locked; the pixels of one image are not (one user at a time, which
// also covers the swapped- and unzeroed-row bookkeeping, changed even by const accessors).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "handle_table.h"
#include "pixel_blocks.h"

inline constexpr int64_t kMaxImageSide = 32768;

// Pixels go back to the keep of pixel blocks (pixel_blocks.h), which needs their size.
struct PixelsDeleter {
  size_t size = 0;
  void operator()(uint8_t* block) const { GiveBackPixels(block, size); }
};

// Frame copies set every row of a 24-bit image and then swap red and blue. An image that has
// seen that pattern once takes its next rows with the swap done during the copy (one pass over
// the bytes instead of two) and remembers which rows it holds that way; the swap then leaves
// those rows alone. Every other access goes through Row() or Pixels(), which first put such
// rows back into the order they were set in, so nobody sees the difference. A new image starts
// as the last one whose rows were copied in went on (swapped after, or looked at first): a page
// read makes a new frame image for a single frame, and its copy would otherwise never be fused.
//
// A new image reads as zeros. Its memory, when it was an earlier image's, is zeroed row by row
// only where nobody has written the row whole before the first look (a frame or a page has
// every row copied in straight away, and zeroing them first was a pass over the picture).
struct Image {
  int64_t width = 0;
  int64_t height = 0;
  int32_t bitsPerPixel = 0;
  int64_t stride = 0;                                // bytes per row, padded to 4
  std::unique_ptr<uint8_t[], PixelsDeleter> pixels;  // height * stride bytes, read as zeros
  std::vector<uint8_t> palette;                      // 4 bytes per entry; empty above 8 bits

  // The pixels as set (settled first): for every reader and writer but the row copies and the
  // swap below.
  uint8_t* Row(int64_t row) const {
    Settle();
    return pixels.get() + row * stride;
  }
  uint8_t* Pixels() const {
    Settle();
    return pixels.get();
  }
  int64_t RowPixelBytes() const { return (width * bitsPerPixel + 7) / 8; }

  // iVk_DIB_raster_set_ex: copies one row of pixels in (row in range, bytes not null).
  void SetRow(int64_t row, const uint8_t* bytes);
  // IO_raster_set: copies `size` bytes (at most stride) to the start of a row in range.
  void CopyIntoRow(int64_t row, const uint8_t* bytes, size_t size);
  // On a new image whose memory holds an earlier image's bytes: every row reads as zeros
  // until it is written.
  void MarkUnzeroed();
  // iVk_IP_swap_red_blue on a 24-bit image.
  void SwapRedBlue();
  // On a new image: expect a swap after the row copies when the last image saw one.
  void FollowRecentRowCopies();

 private:
  // Puts every row copied in swapped back into the order it was set in, and zeroes the rows
  // never written.
  void Settle() const {
    if (swappedRowCount_ != 0) SettleRows();
    if (unzeroedRowCount_ != 0) ZeroUnwrittenRows();
  }
  void SettleRows() const;
  void ZeroUnwrittenRows() const;
  // Before `row` is written from its start for `bytes` bytes: the rest of it is zeroed when
  // its memory still held old bytes.
  void NoteRowWritten(int64_t row, size_t bytes);

  // One flag per row (allocated on first use): the row holds its pixels red/blue swapped.
  mutable std::vector<uint8_t> swappedRows_;
  mutable int64_t swappedRowCount_ = 0;
  int64_t rowsSetSinceSwap_ = 0;
  // The last swap followed row copies and nothing settled them: copy the next ones swapped.
  mutable bool swapFollowsRows_ = false;
  // One flag per row of an image made on old memory: the row still holds those bytes.
  mutable std::vector<uint8_t> unzeroedRows_;
  mutable int64_t unzeroedRowCount_ = 0;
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
