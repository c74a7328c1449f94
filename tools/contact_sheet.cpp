/*
 * Picks evenly spaced frames, shrinks each by averaging and pastes it into a grid held in one
 * RGB24 buffer. MakeContactSheet settles the grid shape from the frame count, sizes the buffer
 * once the first frame gives the aspect ratio, then fills cells left to right and top to bottom
 * through PasteScaled.
 */
#include "contact_sheet.h"

#include <algorithm>
#include <stdexcept>

namespace vkmult {

namespace {
// Box-filtered downscale of one frame into its cell of the sheet.
void PasteScaled(const std::string& src, int sw, int sh, std::string* dst, int dstWidth, int x0,
                 int y0, int tw, int th) {
  for (int ty = 0; ty < th; ++ty) {
    // The max keeps at least one source row per output row when enlarging: with sh 2 and th 4, row
    // 0 would otherwise cover 0 to 0 and leave n at zero.
    const int sy0 = ty * sh / th, sy1 = std::max(sy0 + 1, (ty + 1) * sh / th);
    for (int tx = 0; tx < tw; ++tx) {
      const int sx0 = tx * sw / tw, sx1 = std::max(sx0 + 1, (tx + 1) * sw / tw);
      unsigned sum[3] = {0, 0, 0}, n = 0;
      for (int sy = sy0; sy < sy1; ++sy)
        for (int sx = sx0; sx < sx1; ++sx, ++n)
          for (int c = 0; c < 3; ++c)
            sum[c] += static_cast<unsigned char>(src[(static_cast<size_t>(sy) * sw + sx) * 3 + c]);
      char* out = dst->data() + (static_cast<size_t>(y0 + ty) * dstWidth + x0 + tx) * 3;
      for (int c = 0; c < 3; ++c) out[c] = static_cast<char>(sum[c] / n);
    }
  }
}
}  // namespace

void MakeContactSheet(const MultFile& file, const SheetLayout& layout, int* width, int* height,
                      std::string* rgb, void (*progress)(uint64_t, uint64_t)) {
  const uint64_t frames = file.FrameCount();
  if (frames == 0 || !file.HasVideo()) throw std::runtime_error("the file has no video frames");
  const uint64_t count =
      std::min<uint64_t>(frames, static_cast<uint64_t>(std::max(1, layout.count)));
  const int columns = static_cast<int>(std::min<uint64_t>(count, std::max(1, layout.columns)));
  // Rounds up so that a part-filled last row counts: 12 thumbnails in 5 columns give 16 / 5 = 3.
  const int rows = static_cast<int>((count + columns - 1) / columns);
  std::string frame;
  int fw = 0, fh = 0;
  int tw = std::max(1, layout.thumbWidth), th = 0;
  for (uint64_t i = 0; i < count; ++i) {
    // With 100 frames and 20 thumbnails this gives 0, 5, 10 up to 95.
    const uint64_t index = i * frames / count;
    file.Frame(index, &fw, &fh, &frame);
    if (i == 0) {
      // The first frame sets the cell height for the whole sheet: 160 wide from 1920x1080 gives
      // 90.
      th = std::max(1, static_cast<int>(static_cast<int64_t>(tw) * fh / std::max(1, fw)));
      *width = columns * tw;
      *height = rows * th;
      // The zero fill leaves unused cells black.
      rgb->assign(static_cast<size_t>(*width) * *height * 3, '\0');
    }
    PasteScaled(frame, fw, fh, rgb, *width, static_cast<int>(i % columns) * tw,
                static_cast<int>(i / columns) * th, tw, th);
    if (progress) progress(i + 1, count);
  }
}

}  // namespace vkmult
