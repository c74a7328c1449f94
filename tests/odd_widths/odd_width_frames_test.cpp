// Frames of odd-width files (widths that are no whole number of swscale's SIMD blocks)
// through the core and the component, checked against ffmpeg's own decode, single- and
// frame-threaded and with both conversion placements. The valgrind pass of the suite runs
// this program: FFmpeg is not instrumented, so only memcheck sees its writes into our
// buffers.
#include <string>
#include <tuple>

#include "source_harness.h"
#include "vkplatform/settings.h"

namespace sourcetest {
namespace {

const char* const kFiles[] = {
    "odd_width_318x238_h264.mkv", "odd_width_318x238_mpeg4.avi", "odd_width_318x238_mjpeg.avi",
    "odd_width_426x240_h264.mkv", "odd_width_426x240_mpeg4.avi", "odd_width_426x240_mjpeg.avi",
    "odd_width_330x180_h264.mkv", "odd_width_330x180_mpeg4.avi", "odd_width_330x180_mjpeg.avi",
    "odd_width_638x360_h264.mkv", "odd_width_638x360_mpeg4.avi", "odd_width_638x360_mjpeg.avi",
};

struct Threading {
  const char* name;
  int decoderThreads;
  int placement;
};
const Threading kThreadings[] = {
    {"single", 1, VK_CONVERT_AT_DELIVERY},
    {"frame2_at_delivery", 2, VK_CONVERT_AT_DELIVERY},
    {"frame2_ahead_on_slices", 2, VK_CONVERT_AHEAD},
};

class OddWidthTest : public SourceTest,
                     public ::testing::WithParamInterface<std::tuple<const char*, Threading>> {
 protected:
  void SetUp() override {
    SourceTest::SetUp();
    savedThreads_ = VkPlatformGetDecoderThreads();
    savedPlacement_ = VkPlatformGetConversionPlacement();
    VkPlatformSetDecoderThreads(std::get<1>(GetParam()).decoderThreads);
    VkPlatformSetConversionPlacement(std::get<1>(GetParam()).placement);
  }
  void TearDown() override {
    VkPlatformSetDecoderThreads(savedThreads_);
    VkPlatformSetConversionPlacement(savedPlacement_);
    SourceTest::TearDown();
  }

 private:
  int savedThreads_ = 0, savedPlacement_ = VK_CONVERT_AUTO;
};

// Every frame in order, then the first again (a seek back): the last row converted comes
// first in memory, so a write past it would hit the end of the frame buffer, and a write
// past any other row would overwrite the start of the row above it.
TEST_P(OddWidthTest, FramesAreFfmpegsFrames) {
  const std::string name = std::get<0>(GetParam());
  const vktest::RgbFrames& reference = Reference(name);
  ASSERT_FALSE(reference.frames.empty()) << name;
  ASSERT_NE(reference.width % 16, 0) << "not an odd width";
  MultFile file;
  ASSERT_EQ(file.Open(Media(name)), 0) << name;
  for (uint64_t i = 0; i < reference.frames.size(); ++i) ASSERT_TRUE(FrameIs(file, reference, i));
  EXPECT_TRUE(FrameIs(file, reference, 0));
  ExpectNoSourceRecord();
}

std::string CaseName(const ::testing::TestParamInfo<OddWidthTest::ParamType>& info) {
  std::string name = std::string(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Files, OddWidthTest,
                         ::testing::Combine(::testing::ValuesIn(kFiles),
                                            ::testing::ValuesIn(kThreadings)),
                         CaseName);

}  // namespace
}  // namespace sourcetest
