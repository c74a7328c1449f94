// With the default decoder threads, video graphs opened beside others take a share of the
// cores instead of FFmpeg's full set each, and a closed graph gives its share back. Counted
// as the process's threads: frame threads start when the decoder opens, while the graph is
// built.
#include <gtest/gtest.h>
#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "graph_support.h"
#include "reference.h"
#include "vkplatform/settings.h"

namespace {

using dshowtest::CaptureGraph;

long ProcessThreads() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long threads = -1;
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, "Threads:", 8) == 0) threads = std::strtol(line + 8, nullptr, 10);
  std::fclose(f);
  return threads;
}

class DefaultDecoderThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = VkPlatformGetDecoderThreads();
    VkPlatformSetDecoderThreads(0);
  }
  void TearDown() override { VkPlatformSetDecoderThreads(saved_); }

  // Threads that building one more graph on the frame-threaded H.264 file started.
  long AddGraph(std::vector<std::unique_ptr<CaptureGraph>>* graphs) {
    const long before = ProcessThreads();
    graphs->push_back(std::make_unique<CaptureGraph>());
    EXPECT_EQ(S_OK, graphs->back()->Build(vktest::TestMedia("h264_bframes.avi"), MEDIATYPE_Video,
                                          MEDIASUBTYPE_RGB24));
    return ProcessThreads() - before;
  }

  dshowtest::ComScope com_;
  int saved_ = 0;
};

TEST_F(DefaultDecoderThreads, GraphsOpenedBesideOthersShareTheCores) {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0 || CPU_COUNT(&set) < 2)
    GTEST_SKIP() << "one core: FFmpeg's default is a single thread already";
  std::vector<std::unique_ptr<CaptureGraph>> graphs;
  const long alone = AddGraph(&graphs);
  long beside = 0;
  for (int k = 0; k < 3; ++k) beside += AddGraph(&graphs);
  // Each full set would start as many threads as the first graph did.
  EXPECT_LT(beside, 3 * alone) << "first graph: " << alone << " threads";
  graphs.clear();
  EXPECT_EQ(AddGraph(&graphs), alone) << "closed graphs give their shares back";
}

}  // namespace
