// Frames by index from the shared real-world corpus (VK_SAMPLES_DIR), checked against
// ffmpeg's own decode; skipped when the corpus is absent.
#include <random>

#include "source_harness.h"

namespace sourcetest {
namespace {

// Real-world traps: palettised and RLE codecs, files cut short, packed B-frames, H.264 in AVI
// without timestamps, an MPEG-2 program stream. (Variable-rate files and MPEG streams with a
// gap in their timestamps are left out: there an index on the average frame grid and the
// decoded sequence disagree by design.)
const char* const kSampleFiles[] = {
    "vcsamples/rgb24_uncompressed_MFC2.avi",
    "vcsamples/msrle8_filecopy.avi",
    "fate/cinepak_pcitva15.avi",
    "fate/cinepak_laracroft-partial.avi",
    "fate/msvideo1_pal8_skating.avi",
    "fate/mpeg4asp_packed_bframes.avi",
    "fate/h264_mp3_ref_10.avi",
    "fate/mpeg2ps_mp2_roundup997.mpg",
};

class SampleFileTest : public SourceTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(SampleFileTest, FramesAreFfmpegsFramesInAnyOrder) {
  if (vktest::SamplesDir().empty()) GTEST_SKIP() << "no sample corpus (VK_SAMPLES_DIR)";
  const std::string path = vktest::SamplesDir() + "/" + GetParam();
  vktest::RgbFrames reference;
  ASSERT_TRUE(vktest::ReferenceFrames(path, vktest::FrameTiming::Decoded, &reference));
  MultFile file;
  ASSERT_EQ(file.Open(path), 0);
  int64_t frames = 0;
  ASSERT_EQ(iVk_mult_duration_get(file.handle(), &frames, 0), 0);
  EXPECT_EQ(static_cast<size_t>(frames), reference.frames.size());
  for (uint64_t i = 0; i < reference.frames.size(); ++i) ASSERT_TRUE(FrameIs(file, reference, i));
  std::mt19937 random(7);
  std::uniform_int_distribution<uint64_t> pick(0, reference.frames.size() - 1);
  for (int n = 0; n < 20; ++n) ASSERT_TRUE(FrameIs(file, reference, pick(random)));
}

INSTANTIATE_TEST_SUITE_P(Corpus, SampleFileTest, ::testing::ValuesIn(kSampleFiles),
                         [](const auto& info) {
                           std::string name = info.param;
                           for (char& c : name)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

}  // namespace
}  // namespace sourcetest
