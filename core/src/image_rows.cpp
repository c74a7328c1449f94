// Row copies into images and the red/blue swap, fused where a swap follows the copies.
#include <atomic>
#include <cstring>

#include "image_store.h"
#include "swap_red_blue.h"

namespace {

// Whether the last image whose rows were copied in had red and blue swapped next (true) or
// was looked at before that (false). A wrong guess costs a new image one pass over the rows it
// copied, to put them back, and the next image guesses right.
std::atomic<bool> recentCopiesSwapped{false};

void NoteRecentCopiesSwapped(bool swapped) {
  if (recentCopiesSwapped.load(std::memory_order_relaxed) != swapped)
    recentCopiesSwapped.store(swapped, std::memory_order_relaxed);
}

}  // namespace

void Image::MarkUnzeroed() {
  unzeroedRows_.assign(static_cast<size_t>(height), 1);
  unzeroedRowCount_ = height;
}

void Image::NoteRowWritten(int64_t row, size_t bytes) {
  uint8_t& unzeroed = unzeroedRows_[static_cast<size_t>(row)];
  if (!unzeroed) return;
  unzeroed = 0;
  --unzeroedRowCount_;
  std::memset(pixels.get() + row * stride + bytes, 0, static_cast<size_t>(stride) - bytes);
}

void Image::ZeroUnwrittenRows() const {
  for (int64_t r = 0; r < height; ++r) {
    uint8_t& unzeroed = unzeroedRows_[static_cast<size_t>(r)];
    if (!unzeroed) continue;
    std::memset(pixels.get() + r * stride, 0, static_cast<size_t>(stride));
    unzeroed = 0;
  }
  unzeroedRowCount_ = 0;
}

void Image::CopyIntoRow(int64_t row, const uint8_t* bytes, size_t size) {
  if (swappedRowCount_ != 0) SettleRows();
  if (unzeroedRowCount_ != 0) NoteRowWritten(row, size);
  std::memcpy(pixels.get() + row * stride, bytes, size);
}

void Image::SetRow(int64_t row, const uint8_t* bytes) {
  uint8_t* target = pixels.get() + row * stride;
  ++rowsSetSinceSwap_;
  if (unzeroedRowCount_ != 0) NoteRowWritten(row, static_cast<size_t>(RowPixelBytes()));
  if (bitsPerPixel == 24 && swapFollowsRows_) {
    if (swappedRows_.empty()) swappedRows_.assign(static_cast<size_t>(height), 0);
    CopySwapRedBlueRow(target, bytes, width);
    uint8_t& flag = swappedRows_[static_cast<size_t>(row)];
    if (!flag) {
      flag = 1;
      ++swappedRowCount_;
    }
    return;
  }
  // A plain copy over a swapped row would leave its flag wrong.
  if (swappedRowCount_ != 0) SettleRows();
  std::memcpy(target, bytes, static_cast<size_t>(RowPixelBytes()));
}

void Image::FollowRecentRowCopies() {
  swapFollowsRows_ = bitsPerPixel == 24 && recentCopiesSwapped.load(std::memory_order_relaxed);
}

// Rows never written swap too: their old bytes stay flagged, and read as zeros all the same.
void Image::SwapRedBlue() {
  swapFollowsRows_ = rowsSetSinceSwap_ > 0;
  if (swapFollowsRows_) NoteRecentCopiesSwapped(true);
  rowsSetSinceSwap_ = 0;
  uint8_t* first = pixels.get();
  if (swappedRowCount_ == 0) {
    SwapRedBlueRows(first, width, height, stride);
    return;
  }
  // Rows copied in swapped are already where the swap takes them; the others still swap.
  for (int64_t r = 0; r < height; ++r) {
    uint8_t& flag = swappedRows_[static_cast<size_t>(r)];
    if (flag)
      flag = 0;
    else
      SwapRedBlueRow(first + r * stride, width);
  }
  swappedRowCount_ = 0;
}

void Image::SettleRows() const {
  for (int64_t r = 0; r < height; ++r) {
    uint8_t& flag = swappedRows_[static_cast<size_t>(r)];
    if (!flag) continue;
    SwapRedBlueRow(pixels.get() + r * stride, width);
    flag = 0;
  }
  swappedRowCount_ = 0;
  // Someone looked between the copies and the swap: this image does not follow the pattern.
  swapFollowsRows_ = false;
  NoteRecentCopiesSwapped(false);
}
