#include "dshow/conversion_plan.h"

#include <sched.h>

#include <algorithm>
#include <thread>

#include "vkplatform/settings.h"

namespace vkp::dshow {

ConversionPlan PlanConversion(int placement, int decoderThreads, bool frameThreadedDecoder,
                              int cores, int64_t pixels) {
  ConversionPlan plan;
  plan.ahead = placement == VK_CONVERT_AHEAD ||
               (placement == VK_CONVERT_AUTO && frameThreadedDecoder && cores >= kCoresToSpare);
  if (plan.ahead) {
    // A single-threaded setting stays single-threaded wherever the conversion runs.
    plan.threads = decoderThreads == 1 ? 1 : kConversionSlices;
  } else if (frameThreadedDecoder) {
    // Frame threads keep the cores busy; slices of the conversion would only compete.
    plan.threads = 1;
  } else {
    // Slice-threaded (or single) decoders: the conversion follows the decoder's setting.
    plan.threads = decoderThreads < 0 ? 0 : decoderThreads;
    // FFmpeg's default would spread even a small picture over every core, where handing out
    // the slices costs more than they save: a slice per kPixelsPerSlice, up to the cores.
    if (plan.threads == 0 && pixels > 0) {
      const int64_t slices = std::max<int64_t>(1, pixels / kPixelsPerSlice);
      if (slices < cores) plan.threads = static_cast<int>(slices);
    }
  }
  return plan;
}

int AvailableCores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return CPU_COUNT(&set);
  const unsigned n = std::thread::hardware_concurrency();
  return n ? static_cast<int>(n) : 1;
}

}  // namespace vkp::dshow
