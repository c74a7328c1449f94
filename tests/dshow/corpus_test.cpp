// The real-world corpus through whole graphs: which files give video and sound, and that a
// run delivers exactly the frames that exist (never a header's count) and ends with
// EC_COMPLETE, whatever the file's traps (empty AVI chunks, cut files, still frames).
#include <gtest/gtest.h>

#include "graph_support.h"
#include "reference.h"

namespace dshowtest {
namespace {

// Runs each corpus file through two graphs, one for video and one for sound, and holds the results
// against a table. A row drives both tests: it says whether each graph can be built at all and how
// many pictures must arrive. Both tests follow the same path: build, read the connected type, run,
// then take samples one at a time until the graph reports completion. The type is read first
// because the size of every sample is checked against it.
struct CorpusFile {
  const char* file;
  int frames;  // 0: no video that decodes to RGB24
  bool sound;
};

// The frame counts are what a run delivers, and the duration in frames must agree with them where
// a graph supports that format.
const CorpusFile kCorpus[] = {
    {"vcsamples/msrle8_dillo.avi", 71, false},  // 8 pictures and 63 repeating empty chunks
    {"vcsamples/msrle8_filecopy.avi", 17, false},
    {"vcsamples/msrle8_search.avi", 29, false},
    {"vcsamples/rgb24_uncompressed_MFC2.avi", 40, false},
    {"streamio/mpeg1ps_mp2_weird_aspect.small.mpg", 36, true},  // cut mid-pack
    {"streamio/h264_rotate-90_sideways_movie.mov", 25, true},
    {"streamio/h264_aac_awesome_movie.mov", 123, true},  // variable frame rate
    {"streamio/audioonly_mp3_napoleon.mp3", 0, true},
    {"fluent/mpeg4asp_fmp4_testvideo-43.avi", 10, false},
    {"fluent/audioonly_pcm16_testaudio-one.wav", 0, true},
    {"fate/cinepak_pcitva15.avi", 152, true},
    {"fate/cinepak_laracroft-partial.avi", 79, true},  // header says 326
    {"fate/msvideo1_pal8_skating.avi", 225, false},
    {"fate/msvideo1_rgb555_clock-cram16.avi", 30, false},
    {"fate/mpeg4asp_packed_bframes.avi", 15, false},
    {"fate/h264_mp3_ref_10.avi", 25, true},  // header says 30
    {"fate/mpeg2ps_mp2_roundup997.mpg", 5, true},
    {"fate/mpeg2ps_vob_pcmdvd_coolitnow-partial.vob", 17, true},
    {"fate/mpeg2ps_vob_dvd_still_frame.vob", 1, true},
    {"fate/audioonly_adpcm_dk3_sop.avi", 0, true},  // an AVI without video
};

class CorpusTest : public ::testing::TestWithParam<CorpusFile> {
 protected:
  void SetUp() override {
    // The skip returns from SetUp, and the test body does not run, so path_ is used only when the
    // corpus folder is set.
    if (vktest::SamplesDir().empty()) GTEST_SKIP() << "corpus absent (VK_SAMPLES_DIR)";
    ASSERT_TRUE(SUCCEEDED(com_.hr));
    path_ = vktest::SamplesDir() + "/" + GetParam().file;
  }
  ComScope com_;
  std::string path_;
};

TEST_P(CorpusTest, VideoGraphDeliversEveryFrameThatExists) {
  CaptureGraph g;
  const HRESULT built = g.Build(path_, MEDIATYPE_Video, MEDIASUBTYPE_RGB24);
  // A file without usable video must be refused at connection, not give a graph that delivers
  // nothing.
  if (GetParam().frames == 0) {
    EXPECT_EQ(VFW_E_CANNOT_CONNECT, built);
    return;
  }
  ASSERT_EQ(S_OK, built);
  // Not every graph need count in frames; without that format only the delivered pictures are
  // counted.
  if (g.seeking->IsFormatSupported(&TIME_FORMAT_FRAME) == S_OK) {
    ASSERT_EQ(S_OK, g.seeking->SetTimeFormat(&TIME_FORMAT_FRAME));
    LONGLONG frames = 0;
    EXPECT_EQ(S_OK, g.seeking->GetDuration(&frames));
    EXPECT_EQ(GetParam().frames, frames);
    // Back to media time before the run, so that the query does not change how the graph is
    // played.
    ASSERT_EQ(S_OK, g.seeking->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME));
  }
  MediaTypeRecord type;
  ASSERT_EQ(S_OK, g.ConnectedType(&type));
  const auto* info = type.Format<VIDEOINFOHEADER>();
  ASSERT_NE(nullptr, info);
  ASSERT_EQ(S_OK, g.Run());
  int frames = 0;
  // The count rises only after a sample was checked and released, so Complete ends the loop with
  // the exact number delivered.
  for (CaptureGraph::Next next; (next = g.WaitNext()) != CaptureGraph::Next::Complete; ++frames) {
    // Anything other than a sample or completion ends the test here, so a stalled graph cannot
    // loop on.
    ASSERT_EQ(CaptureGraph::Next::Sample, next) << "after frame " << frames;
    EXPECT_EQ(info->bmiHeader.biSizeImage, g.callback->Data().size());
    // Comes after the last use of Data(), which belongs to the current sample.
    g.callback->ReleaseSample();
  }
  EXPECT_EQ(GetParam().frames, frames);
}

TEST_P(CorpusTest, AudioGraphDeliversWholeSampleFramesToTheEnd) {
  CaptureGraph g;
  const HRESULT built = g.Build(path_, MEDIATYPE_Audio, MEDIASUBTYPE_PCM);
  if (!GetParam().sound) {
    EXPECT_EQ(VFW_E_CANNOT_CONNECT, built);
    return;
  }
  ASSERT_EQ(S_OK, built);
  MediaTypeRecord type;
  ASSERT_EQ(S_OK, g.ConnectedType(&type));
  const auto* wave = type.Format<WAVEFORMATEX>();
  ASSERT_NE(nullptr, wave);
  // Fatal, since the loop below divides by the block size.
  ASSERT_GT(wave->nBlockAlign, 0);
  ASSERT_EQ(S_OK, g.Run());
  size_t bytes = 0;
  for (CaptureGraph::Next next; (next = g.WaitNext()) != CaptureGraph::Next::Complete;) {
    ASSERT_EQ(CaptureGraph::Next::Sample, next) << "after " << bytes << " bytes";
    // A sample must not split a sample frame: with 4-byte blocks, 4096 bytes pass and 4098 do not.
    EXPECT_EQ(0u, g.callback->Data().size() % wave->nBlockAlign);
    bytes += g.callback->Data().size();
    g.callback->ReleaseSample();
  }
  // A graph that completes at once would pass the loop without a single check.
  EXPECT_GT(bytes, 0u);
}

// Test names may hold only letters, digits and underscores, so fate/h264_mp3_ref_10.avi becomes
// fate_h264_mp3_ref_10_avi. Names must also be unique, so two files may not differ in punctuation
// alone.
INSTANTIATE_TEST_SUITE_P(Samples, CorpusTest, ::testing::ValuesIn(kCorpus), [](const auto& info) {
  std::string name = info.param.file;
  for (char& c : name)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
});

}  // namespace
}  // namespace dshowtest
