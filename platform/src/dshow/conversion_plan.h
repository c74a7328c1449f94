// Where a video stream converts its pictures to BGR and on how many slice threads: decided
// beside the pump, which owns the two threads the choice is between, from the platform
// setting (VkPlatformSetConversionPlacement), the decoder's threading and the cores.
#pragma once

#include <cstdint>

namespace vkp::dshow {

struct ConversionPlan {
  bool ahead = false;  // right after decoding, on the decoding thread; else at delivery
  int threads = 1;     // swscale slice threads (0: as many as there are CPUs)
};

// From this many cores on, a frame-threaded decoder leaves cores to spare: automatic
// placement then converts ahead of delivery on slice threads (at 720p on 15 cores,
// sequential frames through the component went from 0.63-0.68 to 0.86-0.94 of the FFmpeg
// loop's rate; on 2 cores converting ahead measured worse).
inline constexpr int kCoresToSpare = 8;
inline constexpr int kConversionSlices = 4;
// Pixels per slice thread of a conversion at delivery under FFmpeg's default threading. A
// 640x480 picture to BGR took 110-120 us on one thread, 65-80 on three or four and 95-120
// on all 15 cores of a busy machine.
inline constexpr int64_t kPixelsPerSlice = 100'000;

// placement: VK_CONVERT_*; decoderThreads: the setting the decoder was opened with (0 =
// FFmpeg's default); frameThreadedDecoder: the decoder runs frame threads; cores: available
// to the process; pixels: of the delivered picture (0: unknown, no limit from it).
ConversionPlan PlanConversion(int placement, int decoderThreads, bool frameThreadedDecoder,
                              int cores, int64_t pixels = 0);
// Cores this process may run on (its affinity mask, as FFmpeg counts them).
int AvailableCores();

}  // namespace vkp::dshow
