#include "dshow/conversion_plan.h"

#include <sched.h>

#include <thread>

#include "vkplatform/settings.h"

namespace vkp::dshow {

ConversionPlan PlanConversion(int placement, int decoderThreads, bool frameThreadedDecoder,
                              int cores) {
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
